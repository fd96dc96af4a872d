// Running other programs from the shell: the user's own command shell
// (Alt-J) and the external viewer.
#pragma once

#include <string>

namespace zab {

struct Program;
struct ShellState;

// Runs $SHELL (default /bin/sh) on the terminal in its normal modes and comes
// back to the screen exactly as it was (cells, cursor, window, colours,
// mouse pointer), in the directory that was current. The shell's panel is
// read again before it is drawn next (ShellState::pendingRefresh). A second
// call while one runs does nothing. Returns 0.
int RunOsShell(Program& program, ShellState& shell);

// Runs the external viewer (Options.ExternalViewer: a program and its
// switches, separated by blanks) on path, given to it as one argument of its
// own: no shell reads the setting or the path. The terminal is the viewer's
// while it runs. A viewer that cannot be run gives an "ERROR" box.
void RunExternalViewer(Program& program, const std::string& path);

}  // namespace zab
