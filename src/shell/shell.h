// The interactive shell.
#pragma once

namespace zab {

struct Program;

// Lets the user browse; returns 1 with Options.Command, ArchiveName and the masks set,
// or 0 when the user leaves the shell.
int ShellNextCommand(Program& program);

// True: the shell is built (false made shell mode print the banner and usage).
bool ShellAvailable();

// True once the command s (convert an archive to self-extracting) is built.
// Until then F7 of the archive panel shows no label and does nothing.
bool SfxAvailable();

}  // namespace zab
