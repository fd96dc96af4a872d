// Child processes through fork, exec and waitpid.
#include "platform/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/secrets.h"

namespace zab::platform {

namespace {

// The search path execvp uses when PATH is not set.
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The regular-file test matters because a directory also passes access with X_OK, where that bit
// means search permission.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Runs the program at path with args and waits, as system() does. The child
// reports a failed chdir or exec through a close-on-exec pipe.
ChildResult RunAndWait(const std::string& path, const std::vector<std::string>& args,
                       const ChildSetup& setup) {
  ChildResult result;
  std::vector<char*> argv;
  // The pointers borrow the strings in args, so args must stay unchanged until the child has
  // called execv. The list is built before fork, so the child allocates nothing for it.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }

  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignoring starts before fork, so a Ctrl-C typed as soon as the child exists cannot end this
  // process.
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
    if (setup.inputFd >= 0 && setup.inputFd != 0) dup2(setup.inputFd, 0);
    if (setup.directory.empty() || chdir(setup.directory.c_str()) == 0)
      execv(path.c_str(), argv.data());
    // Reached only when chdir or execv failed, as a successful execv never returns. errno is saved
    // before write can change it.
    int error = errno;
    (void)!write(report[1], &error, sizeof error);
    // _exit skips the atexit handlers and the stdio flush, which would otherwise run in the child
    // on copies of the parent's state.
    _exit(127);
  }
  // The parent must drop its own write end first, or the read below would never see end of file
  // after a successful exec.
  close(report[1]);
  if (child < 0) {
    result.error = errno;
  } else {
    int error = 0;
    ssize_t got;
    do {
      got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // A successful exec closes the child's write end, so read gives 0 bytes; a whole int is the
    // errno of the failed step.
    result.started = got != static_cast<ssize_t>(sizeof error);
    if (!result.started) result.error = error;
    int status = 0;
    pid_t done;
    // The wait also follows a failed start, so that the child that left with 127 does not remain a
    // zombie.
    do {
      done = waitpid(child, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == child) {
      if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
      else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    }
  }
  close(report[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

// Exit statuses are 0..255, so -1 cannot be mistaken for one.
int StatusOf(const ChildResult& result) { return result.started ? result.status : -1; }

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : kDefaultPath;
  size_t start = 0;
  while (true) {
    // With PATH "/bin::/opt" the entries start at 0, 5 and 6: "/bin", the empty one, then "/opt",
    // where end is npos and the search stops after it.
    size_t end = path.find(':', start);
    std::string directory = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry is the current directory.
    std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

ChildResult RunProgram(const std::vector<std::string>& args, const ChildSetup& setup) {
  ChildResult result;
  const std::string path = args.empty() ? std::string() : FindProgram(args[0]);
  if (path.empty()) {
    result.error = ENOENT;
    return result;
  }
  return RunAndWait(path, args, setup);
}

int RunCommandLine(const std::string& commandLine) {
  // A command the shell cannot find still counts as started and gives the shell's own 127, not -1.
  return StatusOf(RunAndWait("/bin/sh", {"/bin/sh", "-c", commandLine}, {}));
}

std::string InteractiveShellPath() {
  const char* shell = std::getenv("SHELL");
  // The first-character test also turns down an empty SHELL. Whether the file exists shows only
  // when exec is tried.
  return shell != nullptr && shell[0] == '/' ? shell : "/bin/sh";
}

ChildResult RunInteractiveShell(int inputFd) {
  const std::string path = InteractiveShellPath();
  ChildSetup setup;
  setup.inputFd = inputFd;
  return RunAndWait(path, {path}, setup);
}

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t; the count of online processors
  // then serves instead.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

long OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(LONG_MAX))
    return LONG_MAX;
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace zab::platform
