// Whole-program test runner: fork, exec zab with pipes, collect output and status.
#include "support/cli_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a program as a child process and returns its exit status with everything it printed. RunZab
// sets up three pipes and the environment, then forks; the child applies the requested limits and
// calls execve, while the parent feeds the input, collects both outputs until they close or time
// runs out, and then reaps the child. CliTest wraps this for fixtures, filling in the scratch
// directory and ZAB_HOME where a test has not set its own.
extern char** environ;

namespace zab::test {

std::string ZabPath() {
  // The variable wins over the built-in path whenever it is set, even to an empty value.
  if (const char* override = std::getenv("ZAB_TEST_BINARY")) return override;
  return ZAB_BINARY_PATH;
}

namespace {

// The copy's directory, removed when the test program ends.
struct RunnableCopy {
  std::filesystem::path dir;
  std::string binary;
  // Runs at normal program end. Forked children leave through execve or _exit, so they never
  // delete the directory under the parent.
  ~RunnableCopy() {
    std::error_code error;
    if (!dir.empty()) std::filesystem::remove_all(dir, error);
  }
};

std::string BinaryEveryoneCanRun(const std::string& binary) {
  static RunnableCopy runnable;
  std::string& copy = runnable.binary;
  // The first successful copy serves all later calls, whatever path they pass, so the binary must
  // stay the same during a test program.
  if (!copy.empty()) return copy;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path dir = fs::temp_directory_path() / ("zab-nobody-" + std::to_string(getpid()));
  runnable.dir = dir;
  fs::create_directories(dir, error);
  // Set explicitly because the umask may have removed access for other users at creation.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec,
                  error);
  fs::path target = dir / "zab";
  fs::copy_file(binary, target, fs::copy_options::overwrite_existing, error);
  // copy stays empty on failure, so the next call tries again.
  if (error) return binary;
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  error);
  copy = target.string();
  return copy;
}

}  // namespace

RunResult RunZab(const std::vector<std::string>& args, const RunOptions& options) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
  std::string binary = options.program.empty() ? ZabPath() : options.program;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; e++) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    // Inherited entries that options.env replaces are left out, so no key appears twice.
    if (!options.env.count(key)) envStrings.push_back(entry);
  }
  for (const auto& [key, value] : options.env) envStrings.push_back(key + "=" + value);

  // Run as nobody, the binary must be reachable by every user: a build below a
  // private directory (mktemp -d) is not, so a copy is run from one that is.
  if (options.unprivileged && geteuid() == 0 && options.program.empty())
    binary = BinaryEveryoneCanRun(binary);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must drop its own copy of inPipe[1] too, or its standard input would never reach
    // end of file.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.unprivileged && geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      // The order matters: once setuid has given up root, the groups and gid could no longer be
      // changed.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
        _exit(kCannotDropPrivileges);
    }
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (options.fileSizeLimit) {
      rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      // An ignored signal stays ignored across execve, so this reaches the program being run.
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    }
    if (options.openFileLimit) {
      rlimit limit{};
      // Read first so that the hard limit is kept and only the soft one changes.
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = options.openFileLimit;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.coreDumps) {
      rlimit limit{};
      getrlimit(RLIMIT_CORE, &limit);
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_CORE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stream buffers inherited
    // from the test program.
    _exit(127);
  }
  close(inPipe[0]);
  // While the parent held a write end, reading would never see end of file and each run would last
  // until the deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  // A child that ends without reading its input then makes write fail instead of killing the test
  // program. The setting stays in force after this call.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    // Small inputs fit the pipe buffer; zab reads answers as it goes.
    ssize_t written = write(inPipe[1], options.input.data(), options.input.size());
    (void)written;
  }
  if (!options.holdInput) close(inPipe[1]);
  // Runs before any output is read and before the timeout starts, so a child that fills a pipe
  // waits until the callback returns.
  if (options.whileRunning) options.whileRunning(pid);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  // Ends when both outputs are closed, not when the child exits, so output still in the pipes is
  // not lost.
  while (open > 0) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll goes back to the clock check above.
    if (poll(fds, 2, left) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (options.holdInput) close(inPipe[1]);
  // A run killed at the deadline by SIGKILL (9) gives 128 + 9 = 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void CliTest::SetUp() { std::filesystem::create_directory(dir_ + "/home"); }

// options is taken by value so that defaults can be filled in without touching the caller's copy.
RunResult CliTest::Zab(const std::vector<std::string>& args, RunOptions options) {
  if (options.cwd.empty()) options.cwd = dir_;
  if (!options.env.count("ZAB_HOME")) options.env["ZAB_HOME"] = dir_ + "/home";
  if (!options.env.count("ZAB")) options.env["ZAB"] = "";
  if (options.unprivileged && geteuid() == 0) {
    // mkdtemp makes the scratch directory for its owner only, so nobody could not enter it
    // otherwise.
    for (const std::string& open : {dir_, dir_ + "/home"})
      std::filesystem::permissions(open, std::filesystem::perms::all,
                                   std::filesystem::perm_options::add);
  }
  return RunZab(args, options);
}

void CliTest::WriteFile(const std::string& relative, const std::string& data) const {
  std::filesystem::path path = Path(relative);
  // Missing parent directories are created, so a test can name a nested path directly.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string CliTest::ReadFile(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

bool CliTest::Exists(const std::string& relative) const {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(Path(relative).c_str(), &info) == 0;
}

std::vector<std::string> CliTest::List(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ignored;
  // A directory that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(Path(relative), ignored)) {
    std::string name = entry.path().filename();
    if (!(relative == "." && name == "home")) names.push_back(name);
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zab::test
