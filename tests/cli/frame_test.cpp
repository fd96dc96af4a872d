// The program frame as a whole: usage, exit codes of the failure paths, the
// settings sources, the password question and Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

class FrameCliTest : public CliTest {
 protected:
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  static bool ShowsUsage(const RunResult& result) {
    return Has(result.out, "ZAB 2.00 beta 3") && Has(result.out, "<Commands>") &&
           Has(result.out, "dh            Disable file sharing");
  }
};

TEST_F(FrameCliTest, HelpPrintsBannerAndFullUsage) {
  RunResult result = Zab({"-?"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(ShowsUsage(result));
  EXPECT_TRUE(Has(result.out, "\n  av            Put authenticity verification"));
  EXPECT_FALSE(Has(result.out, "Press any key"));  // not a terminal: no pause
  EXPECT_TRUE(result.err.empty());
}

// Every run here ends in the frame itself (parsing, settings, memory), so the
// results do not depend on which commands exist.
TEST_F(FrameCliTest, ExitCodesOfTheFailurePaths) {
  WriteFile("names.lst", "a.txt b.txt");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string expected;  // a text the output must hold
    bool usage;
  };
  const std::vector<Case> cases = {
      {{}, {}, 0, "<Switches>", true},  // the shell is not there yet
      {{"q"}, {}, 7, "<Commands>", true},
      {{"q", "arc"}, {}, 7, "<Commands>", true},  // unknown command word
      {{"x", "-m6", "a"}, {}, 7, "<Commands>", true},
      {{"x", "-eq", "a"}, {}, 7, "<Commands>", true},
      {{"x", "-o", "a"}, {}, 7, "<Commands>", true},
      {{"x", "-q", "--", "a"}, {}, 7, "<Commands>", true},        // a switch before "--"
      {{"x", "--", "-q"}, {}, 1, "Cannot open -q.zab", false},    // after it a name
      {{"-sx", "-yes", "-fx", "-?"}, {}, 0, "<Commands>", true},  // accepted and ignored
      {{"a", "arc", "@missing.lst"}, {}, 6, "Cannot open missing.lst", false},
      {{"a", "-x@missing.lst", "arc"}, {}, 6, "Cannot open missing.lst", false},
      {{"-?"}, {{"ZAB", "-s -q"}}, 7, "<Commands>", true},  // the variable comes first
      {{"-cfg-", "-?"}, {{"ZAB", "-s -q"}}, 0, "<Commands>", true},
      {{"-?"}, {{"ZAB_WORKBLOCK", "8000"}}, 8, "Not enough memory", false},
      {{"-?"}, {{"ZAB_WORKBLOCK", "lots"}}, 7, "ZAB_WORKBLOCK", false},
      {{"-?"}, {{"ZAB_WORKBLOCK", "9000"}}, 0, "<Commands>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + testing::PrintToString(c.env));
    RunOptions options;
    options.env = c.env;
    RunResult result = Zab(c.args, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_TRUE(Has(result.out, c.expected)) << result.out;
    EXPECT_EQ(ShowsUsage(result), c.usage);
    EXPECT_EQ(List(), std::vector<std::string>{"names.lst"});  // nothing left behind
  }
}

TEST_F(FrameCliTest, BadConfigurationFileIsIgnored) {
  WriteFile("home/ZAB.CFG", "ZAB CONFIG but far too short");
  RunResult result = Zab({"-?"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(ShowsUsage(result));
}

TEST_F(FrameCliTest, PasswordAskedTwiceWithoutEcho) {
  RunOptions options;
  options.input = "one\ntwo\nSecret\nSecret\n";
  RunResult result = Zab({"-pX", "-p", "-?"}, options);
  EXPECT_EQ(result.exitCode, 0);
  // Standard output is not a terminal: the questions go to standard error.
  EXPECT_EQ(result.err,
            "\n Enter password: \n Reenter password: \nPasswords do not match"
            "\n Enter password: \n Reenter password: \n");
  EXPECT_FALSE(Has(result.out, "Secret"));
  EXPECT_FALSE(Has(result.out, "one"));
  EXPECT_TRUE(ShowsUsage(result));
}

TEST_F(FrameCliTest, AnswersTypedAheadAfterThePasswordAreKept) {
  WriteFile("f.txt", "old");
  ASSERT_EQ(Zab({"a", "arc", "f.txt"}).exitCode, 0);
  WriteFile("f.txt", "new");
  RunOptions options;
  options.input = "pw\npw\nn\n";  // the password twice, then No to the overwrite question
  RunResult result = Zab({"e", "-p", "arc", "f.txt"}, options);
  EXPECT_TRUE(Has(result.out, "Overwrite f.txt ?   Yes/No/All/Rename/Quit")) << result.out;
  EXPECT_NE(result.exitCode, 255);
  EXPECT_EQ(ReadFile("f.txt"), "new");
}

TEST_F(FrameCliTest, PasswordQuestionEndsWithTheInput) {
  RunOptions options;
  options.input = "abc";  // no line end: the entry is cancelled
  RunResult result = Zab({"-p", "-?"}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(ShowsUsage(result));
}

TEST_F(FrameCliTest, CtrlCWhileWaitingEndsWith255) {
  WriteFile("keep.txt", "data");
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    RunOptions options;
    options.holdInput = true;  // the password question waits for input
    options.timeoutMs = 20000;
    options.whileRunning = [signalNumber](int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      kill(pid, signalNumber);
    };
    RunResult result = Zab({"a", "-p", "arc", "keep.txt"}, options);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(Has(result.out, "Control-Break pressed"));
    EXPECT_FALSE(Has(result.out, "<Commands>"));
    EXPECT_EQ(List(), std::vector<std::string>{"keep.txt"});
  }
}

// SIGTERM and SIGHUP in the middle of a long command: exit code 255, the
// clean-up has removed what the command was writing, no temporary file stays.
// The command writes more lines to its standard output (a pipe) than the pipe
// holds, and the pipe is read only after the signal was sent, so the command
// is still running when the signal comes, however fast the machine.
TEST_F(FrameCliTest, TerminationDuringALongCommandCleansUpAndEndsWith255) {
  constexpr int kFiles = 3000;
  auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "f%04d.txt", i);
    return std::string(text);
  };
  for (int i = 1; i <= kFiles; i++) WriteFile("in/" + name(i), "file " + std::to_string(i) + "\n");
  RunOptions quiet;
  quiet.cwd = Path("in");
  ASSERT_EQ(Zab({"a", "../full", "*.txt"}, quiet).exitCode, 0);
  WriteFile("in/old.txt", "old");
  ASSERT_EQ(Zab({"a", "../old", "old.txt"}, quiet).exitCode, 0);
  const std::string old = ReadFile("old.zab");

  auto hasTemporary = [this](const std::string& relative) {
    for (const std::string& entry : List(relative))
      if (entry.rfind("$ZAB$", 0) == 0) return true;
    return false;
  };
  // An archive being written has no name yet (or a temporary one): the
  // process holds it open in the scratch directory.
  auto writingArchive = [this](int pid) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", error)) {
      std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (target.rfind(dir_ + "/", 0) != 0 || target.find('/', dir_.size() + 1) != std::string::npos)
        continue;
      if (target.find("(deleted)") != std::string::npos || target.find("$ZAB$") != std::string::npos)
        return true;
    }
    return false;
  };
  struct Case {
    const char* what;
    const char* cwd;
    std::vector<std::string> args;
    std::function<bool(int pid)> started;  // the command is writing
    int signalNumber;
  };
  const Case cases[] = {
      {"new archive", "in", {"a", "../new", "*.txt"}, writingArchive, SIGTERM},
      {"update", "in", {"a", "../old", "*.txt"}, writingArchive, SIGHUP},
      {"extract", ".", {"x", "full", "out/"}, [&](int) { return Exists("out/" + name(1)); },
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.cwd = Path(c.cwd);
    bool sent = false;
    options.whileRunning = [&](int pid) {
      for (int i = 0; i < 20000 && !c.started(pid); i++) usleep(500);
      sent = c.started(pid);
      kill(pid, c.signalNumber);
    };
    RunResult result = Zab(c.args, options);
    ASSERT_TRUE(sent);
    EXPECT_EQ(result.exitCode, 255) << result.out.substr(result.out.size() - 300);
    EXPECT_FALSE(hasTemporary("."));
    EXPECT_FALSE(hasTemporary("in"));
    EXPECT_FALSE(Exists("new.zab"));
    EXPECT_EQ(ReadFile("old.zab"), old);
    if (Exists("out")) {
      EXPECT_FALSE(hasTemporary("out"));
      const std::vector<std::string> done = List("out");
      EXPECT_LT(done.size(), static_cast<size_t>(kFiles));
      for (const std::string& file : done) {
        EXPECT_EQ(ReadFile("out/" + file), "file " + std::to_string(std::stoi(file.substr(1))) + "\n")
            << file;
      }
    }
  }
}

}  // namespace
}  // namespace zab::test
