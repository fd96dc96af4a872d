// Running other programs from the shell: the user's own command shell
// (Alt-J) and the external viewer.
#pragma once

#include <string>

namespace zab {

struct Program;

// Runs $SHELL (default /bin/sh) on the terminal and comes back to the screen
// as it was, in the directory that was current. A second call while one runs
// does nothing. Returns 0.
int RunOsShell(Program& program);

// Runs the external viewer (Options.ExternalViewer: a program and its
// switches, separated by blanks) on path, given to it as one argument of its
// own: no shell reads the setting or the path. The terminal is the viewer's
// while it runs. A viewer that cannot be run gives an "ERROR" box.
void RunExternalViewer(Program& program, const std::string& path);

}  // namespace zab
