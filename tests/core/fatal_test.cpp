// Fatal errors, the clean-up, the break check and the Abort/Retry/Ignore question.
#include "core/fatal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/cleanup.h"
#include "archive/critical_error.h"
#include "archive/program.h"
#include "commands/not_built.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/break_handler.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "support/fatal_exit.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

using test::FatalCodeOf;

// The tests run the program's error paths in stdout mode, so messages land in out_ instead of a
// box on the screen, and the files they act on live in a scratch directory. Output counts as
// redirected by default; tests that expect the Abort/Retry/Ignore question switch that off first.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.console.output = [this](std::string_view text) { out_.append(text); };
    program_.options.StdoutMode = 1;
    program_.options.OutputRedirected = 1;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the next line runs. Its content is its own name.
  void Touch(const std::string& name) const { std::ofstream(Path(name)) << name; }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  test::ScratchDir scratch_{"fatal"};
  // Initialised from scratch_, which must therefore stay declared before it.
  std::string dir_ = scratch_.dir();
  std::string out_;
  Program program_;
};

TEST_F(FrameTest, FatalErrorShowsTheMessageAndEndsTheProcess) {
  // FatalCodeOf runs the call and hands back the code of the fatal exit, or -1 when there was
  // none. The low byte is the exit code, and kExitFinalBit sits outside it.
  int code = FatalCodeOf([&] { FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE); });
  EXPECT_EQ(code & 0xFF, 5);
  EXPECT_TRUE(code & kExitFinalBit);
  EXPECT_NE(out_.find("Write error"), std::string::npos);
  EXPECT_NE(out_.find("Program aborted"), std::string::npos);
  out_.clear();
  // With kNone there is no message, and the "Program aborted" line is left out as well.
  EXPECT_EQ(FatalCodeOf([&] { FatalError(program_, FatalMessage::kNone, EXIT_OPEN); }) & 0xFF, 6);
  EXPECT_EQ(out_.find("aborted"), std::string::npos);
}

TEST_F(FrameTest, FatalErrorInTheShellReturnsUnlessFinal) {
  program_.run.ShellRestartSet = 1;
  int code = FatalCodeOf([&] { FatalError(program_, FatalMessage::kReadError, EXIT_FATAL); });
  // The code is compared whole, without a mask, so this also shows that the final bit was not
  // added while the shell is active.
  EXPECT_EQ(code, EXIT_FATAL);  // back to the shell loop
  EXPECT_EQ(out_.find("Program aborted"), std::string::npos);
  // A final bit passed in by the caller overrides the shell: the process ends and the abort line
  // is printed.
  code = FatalCodeOf(
      [&] { FatalError(program_, FatalMessage::kNoMemory, EXIT_MEMORY | kExitFinalBit); });
  EXPECT_TRUE(code & kExitFinalBit);
  EXPECT_NE(out_.find("Program aborted"), std::string::npos);
}

TEST_F(FrameTest, CommandNotAvailableEndsWithUsageCode) {
  int code = FatalCodeOf([&] { CommandNotAvailable(program_); });
  EXPECT_EQ(code & 0xFF, 7);
  EXPECT_NE(out_.find("Command not available yet"), std::string::npos);
}

TEST_F(FrameTest, CleanupUndoesTheCommandsFiles) {
  Touch("part.txt");
  Touch("hidden.tmp");
  Touch("temp.tmp");
  // The command letter matters: a partly extracted file is deleted for "X", but kept for "T" in
  // the next test.
  program_.options.Command = "X";
  program_.options.ArchiveName = Path("arc.zab");
  program_.options.Password = "secret";
  program_.cleanup.ExtractingFile = Path("part.txt");
  program_.cleanup.hiddenArchiveName = Path("hidden.tmp");
  program_.cleanup.tempArchiveName = Path("temp.tmp");
  Cleanup(program_, CLEAN_FILES);
  EXPECT_FALSE(Exists("part.txt"));
  EXPECT_FALSE(Exists("hidden.tmp"));
  // The test never creates arc.zab, so it can only exist because hidden.tmp was renamed back to
  // the archive's name.
  EXPECT_TRUE(Exists("arc.zab"));
  EXPECT_FALSE(Exists("temp.tmp"));
  // The name is emptied along with the file, so a later clean-up finds no temporary archive to
  // undo.
  EXPECT_TRUE(program_.cleanup.tempArchiveName.empty());
  EXPECT_TRUE(program_.options.Password.empty());
}

TEST_F(FrameTest, CleanupKeepsExtractedFilesOfOtherCommands) {
  Touch("keep.txt");
  program_.options.Command = "T";
  program_.cleanup.ExtractingFile = Path("keep.txt");
  Cleanup(program_, CLEAN_FILES | CLEAN_SCREEN);
  EXPECT_TRUE(Exists("keep.txt"));
  // In stdout mode the screen part of the clean-up comes down to a single newline.
  EXPECT_EQ(out_, "\n");
}

TEST_F(FrameTest, ResetCommandStateForgetsPerCommandSettings) {
  program_.options.AssumeYes = 1;
  program_.files.OverwriteAll = 1;
  program_.files.ArchiveHandle = 9;
  program_.cleanup.tempArchiveName = "x";
  ResetCommandState(program_);
  EXPECT_EQ(program_.options.AssumeYes, 0);
  EXPECT_EQ(program_.files.OverwriteAll, 0);
  // No open archive is -1, not 0, because 0 is a valid file descriptor.
  EXPECT_EQ(program_.files.ArchiveHandle, -1);
  EXPECT_TRUE(program_.cleanup.tempArchiveName.empty());
}

TEST_F(FrameTest, BreakWaitsWhileDisabledThenCleansUp) {
  Touch("temp.tmp");
  program_.cleanup.tempArchiveName = Path("temp.tmp");
  platform::RequestBreak(SIGINT);
  // While breaks are disabled, CheckBreak neither throws nor cleans up, and the request stays
  // pending. The first check after enabling them acts on it.
  program_.run.BreakEnabled = 0;
  EXPECT_NO_THROW(CheckBreak(program_));
  EXPECT_TRUE(BreakPending());
  EXPECT_TRUE(Exists("temp.tmp"));
  program_.run.BreakEnabled = 1;
  int code = FatalCodeOf([&] { CheckBreak(program_); });
  EXPECT_EQ(code & 0xFF, 255);
  EXPECT_FALSE(BreakPending());
  EXPECT_FALSE(Exists("temp.tmp"));
  EXPECT_NE(out_.find("Control-Break pressed"), std::string::npos);
  EXPECT_EQ(FatalCodeOf([&] { CheckBreak(program_); }), -1);  // nothing pending
}

TEST_F(FrameTest, BreakInTheShellReturnsToTheShell) {
  Touch("part.txt");
  program_.options.Command = "E";
  program_.options.EnterArchive = 1;
  program_.run.ShellRestartSet = 1;
  program_.cleanup.ExtractingFile = Path("part.txt");
  platform::RequestBreak(SIGINT);
  int code = FatalCodeOf([&] { CheckBreak(program_); });
  // Compared whole, so the final bit must be absent. The unfinished file is still deleted, as "E"
  // counts as extracting too.
  EXPECT_EQ(code, 255);  // not final
  EXPECT_EQ(program_.run.BreakEnabled, 1);
  EXPECT_EQ(program_.options.EnterArchive, 0);
  EXPECT_FALSE(Exists("part.txt"));
}

// SIGTERM and SIGHUP end the program from the shell too: the clean-up with
// all its flags, exit code 255 made final so that the shell loop lets it through.
TEST_F(FrameTest, TerminationEndsTheProgramAlsoFromTheShell) {
  struct Case {
    std::vector<int> signals;
    bool shell;
  };
  const Case cases[] = {{{SIGTERM}, true},
                        {{SIGHUP}, true},
                        {{SIGTERM, SIGINT}, true},  // a Ctrl-C after it changes nothing
                        {{SIGTERM}, false},
                        {{SIGHUP}, false}};
  // All rounds share program_, and each clean-up uses up its state, so the file, the command and
  // the flags are set again every time.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.signals.front() << (c.shell ? " shell" : ""));
    Touch("part.txt");
    program_.options.Command = "X";
    program_.run.ShellRestartSet = c.shell ? 1 : 0;
    program_.run.BreakEnabled = 1;
    program_.cleanup.ExtractingFile = Path("part.txt");
    // The order counts: a SIGINT that arrives after SIGTERM must not turn the final exit into a
    // mere return to the shell.
    for (int signalNumber : c.signals) platform::RequestBreak(signalNumber);
    int code = FatalCodeOf([&] { CheckBreak(program_); });
    EXPECT_EQ(code, EXIT_BREAK | kExitFinalBit);
    EXPECT_FALSE(BreakPending());
    EXPECT_FALSE(Exists("part.txt"));
  }
  // The request is held outside program_, so one left over from a failed round would reach the
  // next test.
  platform::ClearBreakRequest();
}

// The question in stdout mode answered by scripted keys.
struct AnswerCase {
  const char* keys;
  bool hidden;  // the archive is hidden under a temporary name
  int answer;
};

TEST_F(FrameTest, AbortRetryIgnoreAnswers) {
  program_.options.OutputRedirected = 0;
  // An unknown key such as x is passed over until a valid one comes, and both letter cases work.
  // While the archive is hidden, "a" yields CRITICAL_FAIL instead of CRITICAL_ABORT.
  const std::vector<AnswerCase> cases =
      {
          {"xr", false, CRITICAL_RETRY}, {"i", false, CRITICAL_IGNORE},
          {"A", false, CRITICAL_ABORT},  {"a", true, CRITICAL_FAIL},
          {"", false, CRITICAL_ABORT},  // no input left: nobody can answer
      };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.keys);
    out_.clear();
    UseScriptedKeys(program_.console).PushText(c.keys);
    program_.cleanup.hiddenArchiveName = c.hidden ? "hidden" : "";
    EXPECT_EQ(AskAbortRetryIgnore(program_, "Error: write protect on drive C:"), c.answer);
    EXPECT_NE(out_.find("\nError: write protect on drive C:  A)bort, R)etry, I)gnore: "),
              std::string::npos);
  }
}

TEST_F(FrameTest, CriticalErrorTexts) {
  program_.options.OutputRedirected = 0;
  UseScriptedKeys(program_.console).PushText("r");
  EXPECT_EQ(CriticalErrorForErrno(program_, EROFS), CRITICAL_RETRY);
  EXPECT_NE(out_.find("Error: write protect on drive C:"), std::string::npos);
  UseScriptedKeys(program_.console).PushText("i");
  EXPECT_EQ(CriticalErrorForErrno(program_, EIO), CRITICAL_IGNORE);
  EXPECT_NE(out_.find("Error: data error (CRC) on drive C:"), std::string::npos);
  UseScriptedKeys(program_.console).PushText("i");
  // For a device that is not a disk, the text names no drive and is the same general message.
  EXPECT_EQ(CriticalErrorHandler(program_, 2, kDeviceNotDisk), CRITICAL_IGNORE);
  EXPECT_NE(out_.find("\nDevice error  A)bort"), std::string::npos);
  // Abort ends the command with exit code 2.
  UseScriptedKeys(program_.console).PushText("a");
  // Abort does not come back as a return value here: it leaves through a fatal exit.
  EXPECT_EQ(FatalCodeOf([&] { CriticalErrorForErrno(program_, ENOMEDIUM); }) & 0xFF, 2);
  EXPECT_NE(out_.find("drive not ready on drive C:"), std::string::npos);
  // Quiet: fail without asking.
  program_.run.QuietCriticalErrors = 1;
  auto& keys = UseScriptedKeys(program_.console);
  keys.PushText("r");
  EXPECT_EQ(CriticalErrorForErrno(program_, EIO), CRITICAL_FAIL);
  // The scripted key is still in the queue, which proves that no question was asked.
  EXPECT_EQ(keys.Remaining(), 1u);
  EXPECT_TRUE(IsCriticalErrno(ENXIO));
  // A full disk is an ordinary error and must not bring up the question.
  EXPECT_FALSE(IsCriticalErrno(ENOSPC));
}

TEST_F(FrameTest, QuestionReadsStandardInputAsKeys) {
  program_.options.OutputRedirected = 0;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "q\nR\n", 4), 4);
  // With the write end closed, a read past the four bytes sees the end of the input instead of
  // blocking.
  close(fds[1]);
  program_.console.keys = std::make_unique<platform::TerminalKeys>(fds[0], -1);
  // The q and the line feed after it are passed over, and the R that follows is the answer.
  EXPECT_EQ(AskAbortRetryIgnore(program_, "Device error"), CRITICAL_RETRY);
  // The key source goes before the descriptor it reads from is closed.
  program_.console.keys.reset();
  close(fds[0]);
}

// Keys that note the screen when the question reads them.
class SnoopingKeys : public platform::ScriptedKeySource {
 public:
  explicit SnoopingKeys(Program& program) : program_(program) {}
  // Copies the screen before handing out the key, because the box is gone again once the question
  // returns. The line feed after each row keeps a search from matching across two rows.
  KeyCode ReadKey() override {
    for (int row = 1; row <= program_.console.screen.Rows(); row++)
      seen += program_.console.screen.RowText(row) + "\n";
    return ScriptedKeySource::ReadKey();
  }
  std::string seen;

 private:
  Program& program_;
};

TEST_F(FrameTest, QuestionInWindowModeDrawsTheBoxAndRestoresTheScreen) {
  program_.options.StdoutMode = 0;
  auto keys = std::make_unique<SnoopingKeys>(program_);
  // Moving the unique_ptr does not move the object, so this reference stays valid while
  // console.keys owns it.
  SnoopingKeys& snoop = *keys;
  snoop.PushText("i");
  program_.console.keys = std::move(keys);
  std::vector<platform::Cell> before = program_.console.screen.Cells();
  // The mark goes into the saved screen only, and the cells are then put back without it. If the
  // question used the same save slot, the restore at the end would show no 'S'.
  program_.console.screen.Set(1, 1, {'S', 0x07});
  SaveScreen(program_);  // a dialog's own save
  program_.console.screen.SetCells(before);
  EXPECT_EQ(AskAbortRetryIgnore(program_, "Device error"), CRITICAL_IGNORE);
  EXPECT_NE(snoop.seen.find("Hardware ERROR"), std::string::npos);
  EXPECT_NE(snoop.seen.find("Device error"), std::string::npos);
  EXPECT_NE(snoop.seen.find("A)bort, R)etry, I)gnore:"), std::string::npos);
  EXPECT_EQ(program_.console.screen.Cells(), before);
  RestoreScreen(program_);  // the dialog's save is still there
  EXPECT_EQ(program_.console.screen.Get(1, 1).character, 'S');
}

}  // namespace
}  // namespace zab
