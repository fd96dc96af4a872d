// Small output steps the commands share: the current file's name in the status
// panel, and a mark at a column of the line being written in the file window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zab {

struct Program;

// Outside stdout mode: the name without its path, cut to its 12 columns, at
// column 3, row 2 of the status panel; the file window is selected again afterwards.
void ShowPanelName(Program& program, std::string_view name);

// Prints the text (markup with one "%`" position code first) at the given
// column of the line the cursor is on in the file window.
void PrintAtColumn(Program& program, const char* format, int column);

// A name for a column of the given width in the file window: in window mode a
// longer name shows "..." and its end, so that each line keeps to one row; in
// stdout mode the whole name.
std::string FitName(const Program& program, std::string_view name, size_t width);

}  // namespace zab
