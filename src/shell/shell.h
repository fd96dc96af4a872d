// The interactive shell.
#pragma once

#include <functional>

#include "shell/shell_state.h"

namespace zab {

struct Program;

// The shell of one run. The main flow owns it, so that its state lives from
// one ShellNextCommand call to the next; only src/shell reads the state.
struct Shell {
  ShellState state;
  // Saves the setup in ZAB.CFG (Alt-S), written by the layer above the shell;
  // ask: "Save current setup" is asked first. Returns 1 when it was written.
  std::function<int(Program& program, bool ask)> saveSetup;
};

// Lets the user browse; returns 1 with Options.Command, ArchiveName and the masks set,
// or 0 when the user leaves the shell.
int ShellNextCommand(Program& program, Shell& shell);

// True: the shell is built (false made shell mode print the banner and usage).
bool ShellAvailable();

}  // namespace zab
