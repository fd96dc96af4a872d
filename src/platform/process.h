// Running other programs: from an argument vector (no shell sees the
// arguments), a command line through /bin/sh -c, or an interactive shell.
//
// The caller restores the terminal before and takes it back after; while the
// child runs, this process ignores SIGINT and SIGQUIT (the child gets them).
#pragma once

#include <string>
#include <vector>

namespace zab::platform {

// How a child is started.
struct ChildSetup {
  std::string directory;  // its working directory ("" = this process's)
  int inputFd = -1;       // becomes its standard input (-1: inherited)
};

// What became of a child.
struct ChildResult {
  bool started = false;  // the program was found and its image executed
  int error = 0;         // errno of the failed lookup, fork, chdir or exec when not started
  int status = -1;       // exit status, or 128 + the signal that ended it
};

// The path under which name would be executed: name itself when it holds a
// '/', else the first executable regular file of that name in the
// directories of $PATH. Empty when there is none.
std::string FindProgram(const std::string& name);

// Runs args[0] (looked up by FindProgram) with args as its argument vector,
// as it stands: blanks, quotes and shell characters in an argument are
// nothing but bytes of it. Waits for the child.
ChildResult RunProgram(const std::vector<std::string>& args, const ChildSetup& setup = {});

// Runs commandLine through "/bin/sh -c" and waits for it. Returns the exit
// status, 128 + the signal number when the child was killed, or -1 when it
// could not be started.
int RunCommandLine(const std::string& commandLine);

// The interactive shell: $SHELL when it is an absolute path, else /bin/sh.
std::string InteractiveShellPath();

// Runs InteractiveShellPath() with no arguments, its standard input inputFd
// (-1: inherited), and waits for it.
ChildResult RunInteractiveShell(int inputFd = -1);

// The processors this process may run on (its affinity mask), at least 1.
int UsableProcessorCount();

// The files this process may have open at once (its soft limit; a large
// number when there is none).
long OpenFileLimit();

}  // namespace zab::platform
