// The interactive shell.
#pragma once

namespace zab {

struct Program;

// Lets the user browse; returns 1 with Options.Command, ArchiveName and the masks set,
// or 0 when the user leaves the shell.
int ShellNextCommand(Program& program);

// True: the shell is built (false made shell mode print the banner and usage).
bool ShellAvailable();

}  // namespace zab
