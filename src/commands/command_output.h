// Small output steps the commands share: the current file's name in the status
// panel, and a mark at a column of the line being written in the file window.
#pragma once

#include <string_view>

namespace zab {

struct Program;

// Outside stdout mode: the name without its path at column 3, row 2 of the
// status panel; the file window is selected again afterwards.
void ShowPanelName(Program& program, std::string_view name);

// Prints the text (markup with one "%`" position code first) at the given
// column of the line the cursor is on in the current window.
void PrintAtColumn(Program& program, const char* format, int column);

}  // namespace zab
