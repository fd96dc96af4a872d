// Runs the built zab binary in a scratch directory, for whole-program tests.
//
// Each test gets a fresh directory (removed at the end) with ZAB_HOME pointing
// into it; standard output and error are pipes, so zab runs in stdout mode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace zab::test {

struct RunResult {
  int exitCode = -1;   // exit status, or 128 + signal number when killed
  std::string out;     // standard output
  std::string err;     // standard error
};

struct RunOptions {
  std::string input;                         // fed to standard input, then closed
  std::map<std::string, std::string> env;    // added to (or replacing in) the environment
  std::string cwd;                           // default: the scratch directory
  int timeoutMs = 60000;                     // the process is killed after this
  // Called once after the process started, with its pid (to send a signal, say).
  std::function<void(int pid)> whileRunning;
  uint64_t fileSizeLimit = 0;                // RLIMIT_FSIZE for the child, 0 = none
  uint64_t openFileLimit = 0;                // RLIMIT_NOFILE (soft) for the child, 0 = as it is
  bool holdInput = false;                    // keep standard input open until the process ends
  bool coreDumps = false;                    // RLIMIT_CORE as high as allowed ("ulimit -c unlimited")
  // Run as nobody (uid and gid 65534) when the tests run as root, so that permission bits
  // apply to zab as to any user; CliTest::Zab opens the scratch directory to every user
  // then. Exit code kCannotDropPrivileges when that is not possible.
  bool unprivileged = false;
  int umask = -1;  // the child's umask; -1 keeps the one of the tests
  std::string program;  // another program to run with the args instead of zab
};

// Exit code of a run whose unprivileged switch could not be made.
constexpr int kCannotDropPrivileges = 125;

// The path of the zab binary under test.
std::string ZabPath();

RunResult RunZab(const std::vector<std::string>& args, const RunOptions& options = {});

// A fixture with a scratch directory that is the working directory of each run.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs zab in the scratch directory with ZAB_HOME=<scratch>/home.
  RunResult Zab(const std::vector<std::string>& args, RunOptions options = {});

  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }
  void WriteFile(const std::string& relative, const std::string& data) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Names in the scratch directory (one level, sorted), without "home".
  std::vector<std::string> List(const std::string& relative = ".") const;

  ScratchDir scratch_{"cli"};
  std::string dir_ = scratch_.dir();
};

}  // namespace zab::test
