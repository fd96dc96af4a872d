// The file panel: the current directory as a list, and the functions that
// act on the disk (changing directory, deleting, proposing an archive name).
#pragma once

#include <string>

namespace zab {

struct Program;
struct ShellState;

// The current directory as the frame title shows it ("/" at the root).
std::string CurrentDirectoryTitle();

// Fills shell.panel from the current directory. A directory that
// cannot be read gives an empty panel (Cursor and Top 0).
void ReadDirectory(Program& program, ShellState& shell);

// Redraws the whole file panel screen: frame, information panel, key bar.
void DrawFilePanel(Program& program);

// Enter on a directory entry (".." goes up).
void ChangeDirectoryTo(Program& program, ShellState& shell, int index);

// The archive name proposed for an add-type function; "?" when nothing can be
// proposed ("No file selected").
std::string DefaultArchiveName(Program& program, ShellState& shell);

// F8 and Del: asks, then deletes the selected files and empty directories.
// Returns true when the panel must be read again.
bool DeleteSelected(Program& program, ShellState& shell);

}  // namespace zab
