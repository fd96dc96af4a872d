// The shell's main screen: frame, column heads, entry lines, status line,
// key bar, the Alt box and the file panel's information panel.
//
// Every function paints from the shell state and the settings alone; the
// browsing loop calls them after each key.
#pragma once

#include <cstdint>
#include <string>

#include "shell/panel_model.h"

namespace zab {

struct Program;
struct ShellState;

// First list row and the number of visible lines (R - 7) for R rows.
constexpr int kFirstListRow = 4;
int VisibleLines(const Program& program);

// The cells of one entry line from column 2: 40 cells in the file panel, 53
// in the archive panel (the packed-size column added).
std::string EntryLineText(const PanelEntry& entry, bool archivePanel);
// The attribute of a whole line.
uint8_t EntryLineAttribute(const Program& program, bool selected, bool cursor);

// Clears the screen and draws the frame, title, heads, rules and separators.
void DrawPanelFrame(Program& program, bool archivePanel, const std::string& title);
void DrawEntries(Program& program, ShellState& shell);
void DrawStatusLine(Program& program, ShellState& shell);
// Key bar; alt shows the Alt labels; disabled is the 10-bit mask of blank labels.
void DrawKeyBar(Program& program, ShellState& shell, bool alt, int disabled);
void DrawAltBox(Program& program);
// The file panel's information panel (columns 42 to 80).
void DrawSettingsPanel(Program& program);

// The byte total with thousands separators ("1,234,567").
std::string GroupedNumber(uint64_t value);

}  // namespace zab
