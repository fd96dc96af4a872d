// Tests of running command lines through the shell.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zab::platform {
namespace {

TEST(RunCommandLine, ReturnsExitStatusAndSignal) {
  EXPECT_EQ(RunCommandLine("exit 0"), 0);
  EXPECT_EQ(RunCommandLine("exit 7"), 7);
  EXPECT_EQ(RunCommandLine("kill -TERM $$"), 128 + SIGTERM);
  EXPECT_EQ(RunCommandLine("no_such_command_zab 2>/dev/null"), 127);
}

TEST(RunCommandLine, RunsThroughTheShell) {
  std::string path = "/tmp/zab_process_" + std::to_string(getpid());
  ASSERT_EQ(RunCommandLine("printf '%s' \"a b\" > " + path), 0);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "a b");
  std::remove(path.c_str());
}

TEST(RunInteractiveShell, UsesShellVariable) {
  const char* old = std::getenv("SHELL");
  std::string saved = old ? old : "";
  setenv("SHELL", "/bin/false", 1);
  EXPECT_EQ(RunInteractiveShell(), 1);
  setenv("SHELL", "/bin/true", 1);
  EXPECT_EQ(RunInteractiveShell(), 0);
  if (old)
    setenv("SHELL", saved.c_str(), 1);
  else
    unsetenv("SHELL");
}

}  // namespace
}  // namespace zab::platform
