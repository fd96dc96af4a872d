// Alt-J: the user's own command shell, with the screen put back afterwards.
#pragma once

namespace zab {

struct Program;
struct ShellState;

// Runs $SHELL (default /bin/sh) on the terminal and comes back to the screen
// as it was, in the directory that was current. A second call while one runs
// does nothing. Returns 0.
int RunOsShell(Program& program, ShellState& shell);

}  // namespace zab
