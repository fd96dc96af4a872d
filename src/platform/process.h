// Running other programs: a command line through /bin/sh -c, or an interactive shell.
//
// The caller restores the terminal before and takes it back after; while the
// child runs, this process ignores SIGINT and SIGQUIT (the child gets them).
#pragma once

#include <string>

namespace zab::platform {

// Runs commandLine through "/bin/sh -c" and waits for it. Returns the exit
// status, 128 + the signal number when the child was killed, or -1 when it
// could not be started.
int RunCommandLine(const std::string& commandLine);

// Runs the interactive shell named by $SHELL (default /bin/sh); result as above.
int RunInteractiveShell();

}  // namespace zab::platform
