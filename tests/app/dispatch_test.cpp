// The dispatcher: what it sets before a command and the unknown command word.
#include "app/dispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/work_block.h"
#include "archive/mask_list.h"
#include "archive/program.h"
#include "core/exit_codes.h"
#include "core/memory.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

class DispatchTest : public ::testing::Test {
 protected:
  // A program about to run `command` on an archive that does not exist.
  void Prepare(Program& program, std::string& out, const std::string& command) {
    program.console.output = [&out](std::string_view text) { out.append(text); };
    program.options.OutputRedirected = 1;
    program.options.StdoutMode = 1;
    program.options.AssumeYes = 1;
    program.options.Command = command;
    program.options.ArchiveName = "missing.zab";
    ReserveMemory(program);
    AddName(program, "*.*");
  }
  // Runs the dispatcher; returns the FatalExit code, or -1 when it returned.
  static int Dispatch(Program& program) {
    try {
      DispatchCommand(program);
    } catch (const FatalExit& fatal) {
      return fatal.code;
    }
    return -1;
  }
  test::ScratchDir scratch_{"dispatch", test::ScratchDir::kEnter};
  std::string dir_ = scratch_.dir();
};

TEST_F(DispatchTest, UnknownCommandPrintsUsageAndEndsWith7) {
  for (const char* command : {"Q", "1X", "ZZ", ""}) {
    SCOPED_TRACE(command);
    Program program;
    std::string out;
    Prepare(program, out, command);
    int code = Dispatch(program);
    EXPECT_EQ(code & 0xFF, 7);
    EXPECT_TRUE(code & kExitFinalBit);
    EXPECT_NE(out.find("<Commands>"), std::string::npos);
  }
}

TEST_F(DispatchTest, UnknownCommandInTheShellClearsTheScreenAndReturns) {
  Program program;
  std::string out;
  Prepare(program, out, "Q");
  program.options.ShellMode = 1;
  program.options.StdoutMode = 0;
  program.run.ShellRestartSet = 1;
  program.console.screen.Set(10, 10, {'#', 0x1E});
  EXPECT_EQ(Dispatch(program), 7);  // not final: back to the shell loop
  EXPECT_EQ(out.find("<Commands>"), std::string::npos);
  EXPECT_EQ(program.console.screen.RowText(10), "");
}

TEST_F(DispatchTest, ExtractCommandsSetTheirPathMode) {
  struct Case {
    const char* command;
    uint16_t extractPaths;
    uint16_t stdoutMode;
  };
  for (const Case& c : {Case{"E", 0, 1}, Case{"X", 1, 1}, Case{"T", 1, 1}, Case{"P", 1, 1}}) {
    SCOPED_TRACE(c.command);
    Program program;
    std::string out;
    Prepare(program, out, c.command);
    program.options.ExtractPaths = c.extractPaths ? 0 : 1;
    Dispatch(program);
    EXPECT_EQ(program.options.ExtractPaths, c.extractPaths);
    EXPECT_EQ(program.options.StdoutMode, c.stdoutMode);
  }
}

// The count of rr[N] is the command's own: the setting is the same afterwards, so
// later commands of the shell do not add records (the counts themselves are checked
// through the records the whole-program tests write).
TEST_F(DispatchTest, RecoveryRecordCountIsTheCommandsOwn) {
  for (const char* command : {"RR", "RR5", "RRX"}) {
    SCOPED_TRACE(command);
    Program program;
    std::string out;
    Prepare(program, out, command);
    program.options.RecoverySectors = 3;
    Dispatch(program);
    EXPECT_EQ(program.options.RecoverySectors, 3);
  }
}

}  // namespace
}  // namespace zab
