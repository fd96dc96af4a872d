// Tests of running programs: argument vectors, command lines, the user's shell.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zab::platform {
namespace {

// Starts real child processes and checks what comes back and what they leave on disk. Command
// lines go through a shell and give one number, while argument vectors and the user's shell give a
// result that tells a program that never started, with its errno, from one that ran and exited.
// The children write small files which the test then reads, inside a scratch directory where a
// fixture provides one. Tests that change SHELL or PATH put the old value back, because the
// environment is shared by the whole test process.
TEST(RunCommandLine, ReturnsExitStatusAndSignal) {
  EXPECT_EQ(RunCommandLine("exit 0"), 0);
  EXPECT_EQ(RunCommandLine("exit 7"), 7);
  // $$ is the shell's own process id, so the shell dies by the signal and reports no exit status;
  // the result is then 128 plus the signal number, 143 for SIGTERM.
  EXPECT_EQ(RunCommandLine("kill -TERM $$"), 128 + SIGTERM);
  EXPECT_EQ(RunCommandLine("no_such_command_zab 2>/dev/null"), 127);
}

TEST(RunCommandLine, RunsThroughTheShell) {
  std::string path = "/tmp/zab_process_" + std::to_string(getpid());
  ASSERT_EQ(RunCommandLine("printf '%s' \"a b\" > " + path), 0);
  std::ifstream in(path);
  // The extra parentheses keep this from being read as a function declaration, and {} is the
  // end-of-stream iterator.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "a b");
  std::remove(path.c_str());
}

TEST(RunInteractiveShell, UsesShellVariable) {
  const char* old = std::getenv("SHELL");
  // Copied before the first setenv, which may invalidate the pointer from getenv. The checks below
  // are all EXPECT, so a failed one still reaches the code that restores the variable.
  std::string saved = old ? old : "";
  // This program exits with 1 and /bin/true with 0, so the status shows which one was run.
  setenv("SHELL", "/bin/false", 1);
  EXPECT_EQ(InteractiveShellPath(), "/bin/false");
  EXPECT_EQ(RunInteractiveShell().status, 1);
  setenv("SHELL", "/bin/true", 1);
  EXPECT_EQ(RunInteractiveShell().status, 0);
  // One that cannot be executed is not started (no exit status of 127 to guess from).
  setenv("SHELL", "/nonexistent/zab-shell", 1);
  ChildResult missing = RunInteractiveShell();
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  // A name without a leading slash is not taken from SHELL; /bin/sh is used instead.
  setenv("SHELL", "relative-name", 1);
  EXPECT_EQ(InteractiveShellPath(), "/bin/sh");
  if (old)
    setenv("SHELL", saved.c_str(), 1);
  else
    unsetenv("SHELL");
}

// A scratch directory of the test's own.
class ProcessDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zab-process-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::filesystem::path dir_;
};

TEST_F(ProcessDirTest, ArgumentsReachTheProgramAsTheyStand) {
  // Blanks, quotes, a semicolon, "$(...)" and a leading '-': each is one
  // argument, and no shell runs any part of them.
  const std::filesystem::path out = dir_ / "args";
  const std::filesystem::path victim = dir_ / "victim";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the child starts.
  std::ofstream(victim) << "keep";
  const std::vector<std::string> odd = {"a b",
                                        "x;rm -f " + victim.string(),
                                        "$(touch " + (dir_ / "made").string() + ")",
                                        "'q\"",
                                        "-n",
                                        ""};
  // With sh -c the first argument after the script becomes $0, here the output file, and "for a"
  // walks through the rest. Each is printed in brackets, so "a b" gives "[a b]" and the empty
  // argument "[]", which shows that it was not dropped.
  std::vector<std::string> args = {"sh", "-c", "for a; do printf '[%s]' \"$a\"; done > \"$0\"",
                                   out.string()};
  args.insert(args.end(), odd.begin(), odd.end());
  ChildResult result = RunProgram(args);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.status, 0);
  std::string expected;
  for (const std::string& arg : odd) expected += "[" + arg + "]";
  EXPECT_EQ(Read(out), expected);
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "made"));
}

TEST_F(ProcessDirTest, DirectoryInputAndMissingPrograms) {
  ChildSetup setup;
  setup.directory = dir_.string();
  // The relative name "here" lands in the scratch directory only if the child changed to it before
  // the shell ran.
  ASSERT_EQ(RunProgram({"sh", "-c", "pwd > here"}, setup).status, 0);
  EXPECT_EQ(Read(dir_ / "here"), dir_.string() + "\n");

  std::ofstream(dir_ / "answer") << "forty-two\n";
  FILE* input = std::fopen((dir_ / "answer").c_str(), "r");
  ASSERT_NE(input, nullptr);
  setup.inputFd = fileno(input);
  ASSERT_EQ(RunProgram({"sh", "-c", "read line; echo \"$line\" > got"}, setup).status, 0);
  // Closed only after the run, since the child reads its standard input through this descriptor.
  std::fclose(input);
  EXPECT_EQ(Read(dir_ / "got"), "forty-two\n");

  ChildResult missing = RunProgram({"zab-no-such-program"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  setup.directory = (dir_ / "absent").string();
  // The program itself can be found, so ENOENT here stands for the missing directory.
  ChildResult noDirectory = RunProgram({"true"}, setup);
  EXPECT_FALSE(noDirectory.started);
  EXPECT_EQ(noDirectory.error, ENOENT);
}

TEST_F(ProcessDirTest, FindProgramSearchesPath) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  const std::filesystem::path bin = dir_ / "bin";
  // Directories normally carry execute permission too, so a search that looked at that bit alone
  // would accept this one.
  std::filesystem::create_directories(bin / "dir-tool");
  std::ofstream(bin / "tool") << "#!/bin/sh\n";
  std::ofstream(bin / "plain") << "not executable";
  std::filesystem::permissions(bin / "tool", std::filesystem::perms::owner_all);
  // The first entry does not exist, and the search has to go on past it to the second.
  setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  EXPECT_EQ(FindProgram("tool"), (bin / "tool").string());
  EXPECT_EQ(FindProgram("plain"), "");     // not executable
  EXPECT_EQ(FindProgram("dir-tool"), "");  // a directory
  EXPECT_EQ(FindProgram("sh"), "");        // not on this PATH
  // A name with a slash is used as a path, whatever PATH holds.
  EXPECT_EQ(FindProgram("/bin/sh"), "/bin/sh");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(FindProgram("sh"), "");
}

}  // namespace
}  // namespace zab::platform
