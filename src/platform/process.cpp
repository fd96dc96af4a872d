// Child processes through fork, exec and waitpid.
#include "platform/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/secrets.h"

namespace zab::platform {

namespace {

// Runs argv[0] with the given arguments and waits, as system() does.
int RunAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  pid_t child = fork();
  if (child == 0) {
    // The child gets the default dispositions back, also for SIGPIPE and the
    // break signals whose handlers exec would keep as "ignored".
    for (int signalNumber : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP})
      signal(signalNumber, SIG_DFL);
    // The core size limit of this process may be 0 for its passwords' sake.
    RestoreCoreLimitInChild();
    execv(argv[0], argv.data());
    _exit(127);
  }
  int result = -1;
  if (child > 0) {
    int status = 0;
    pid_t done;
    do {
      done = waitpid(child, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == child) {
      if (WIFEXITED(status))
        result = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        result = 128 + WTERMSIG(status);
    }
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

}  // namespace

int RunCommandLine(const std::string& commandLine) {
  return RunAndWait({"/bin/sh", "-c", commandLine});
}

int RunInteractiveShell() {
  const char* shell = std::getenv("SHELL");
  std::string path = shell != nullptr && shell[0] == '/' ? shell : "/bin/sh";
  return RunAndWait({path});
}

}  // namespace zab::platform
