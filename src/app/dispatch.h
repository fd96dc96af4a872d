// The dispatcher: every command, from the command line or the shell, runs here.
#pragma once

namespace zab {

struct Program;

// Runs the command in Options.Command on Options.ArchiveName with the name list.
// An unknown command word prints the usage (single-command mode) or clears the
// screen (shell mode) and ends with FatalError, exit code 7.
void DispatchCommand(Program& program);

}  // namespace zab
