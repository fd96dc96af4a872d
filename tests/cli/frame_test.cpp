// The program frame as a whole: usage, exit codes of the failure paths, the
// settings sources, the password question and Ctrl-C.
#include <signal.h>
#include <unistd.h>

#include <chrono>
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
      {{"x", "--", "a"}, {}, 7, "<Commands>", true},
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

}  // namespace
}  // namespace zab::test
