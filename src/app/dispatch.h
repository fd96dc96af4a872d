// The dispatcher: every command, from the command line or the shell, runs here.
#pragma once

namespace zab {

struct Program;
struct ShellState;

// Runs the command in Options.Command on Options.ArchiveName with the name list.
// An unknown command word prints the usage (single-command mode) or clears the
// screen (shell mode) and ends with FatalError, exit code 7.
// shell: the shell's state when the shell handed the command over (a command on
// a foreign archive it browses goes to that archive's program).
void DispatchCommand(Program& program, ShellState* shell = nullptr);

}  // namespace zab
