// The memory budget worked out from the size of the work block.
#include "core/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/program.h"
#include "core/exit_codes.h"

namespace zab {
namespace {

// One row of the threshold table: the block size, command and shell mode that go in, and the four
// flags expected out. In the three "no" flags, 1 means too little memory for that work.
struct BudgetCase {
  uint32_t blockSize;
  const char* command;
  uint16_t shell;
  int fullPacking, noExtract, noPack, noSolidUpdate;
};

TEST(MemoryBudget, Thresholds) {
  // UsableSize is the block less 20 bytes here (no exclusions, no archive names).
  const std::vector<BudgetCase> cases = {
      {4u << 20, "A", 0, 1, 0, 0, 0},
      {300 * 1024 + 20, "A", 0, 0, 0, 0, 0},  // small packing tables: 270496 is enough
      {300 * 1024 + 20, "MF", 0, 0, 0, 0, 0},
      {300 * 1024 + 20, "AX", 0, 1, 0, 0, 1},  // a second letter: full tables
      {300 * 1024 + 20, "X", 0, 1, 0, 0, 1},
      {300 * 1024 + 20, "A", 1, 1, 0, 0, 1},  // the shell always has the full tables
      {344224 + 20, "A", 0, 0, 0, 0, 0},      // at most 344224: small tables, 270496 needed
      {344225 + 20, "A", 0, 1, 0, 0, 0},
      {270464 + 20, "X", 0, 1, 0, 0, 1},
      {270463 + 20, "X", 0, 1, 0, 1, 1},
      {196736 + 20, "D", 0, 0, 0, 0, 1},
      {196735 + 20, "D", 0, 0, 0, 1, 1},
      {73760 + 20, "X", 0, 1, 0, 1, 1},
      {73759 + 20, "X", 0, 1, 1, 1, 1},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.blockSize));
    Program program;
    program.options.Command = c.command;
    program.options.ShellMode = c.shell;
    program.memory.WorkBlockSize = c.blockSize;
    ComputeBudget(program);
    EXPECT_EQ(program.memory.UsableSize, c.blockSize - 20);
    EXPECT_EQ(FullPackingMemory(program), c.fullPacking);
    EXPECT_EQ(program.memory.NoExtractMemory, c.noExtract);
    EXPECT_EQ(program.memory.NoPackMemory, c.noPack);
    EXPECT_EQ(program.memory.NoSolidUpdateMemory, c.noSolidUpdate);
  }
}

TEST(MemoryBudget, ExclusionsAndArchiveNamesAreTakenOff) {
  Program program;
  program.memory.WorkBlockSize = 100000;
  program.memory.ArchiveNamesBytes = 1000;
  program.options.exclusions = {"*.o", "*.a", "core"};
  ComputeBudget(program);
  // The three patterns cost 240 bytes, 80 apiece although their lengths differ, which leaves
  // 98740.
  EXPECT_EQ(program.memory.UsableSize, 100000u - 240 - 1000 - 20);
}

TEST(MemoryBudget, TooLittleIsFinal) {
  Program program;
  program.console.output = [](std::string_view) {};
  // This leaves 8271 usable bytes, one short of the 8272 minimum. The block below, one byte
  // larger, is accepted.
  program.memory.WorkBlockSize = 8272 + 19;
  try {
    ComputeBudget(program);
    FAIL() << "no fatal error";
  } catch (const FatalExit& fatal) {
    EXPECT_EQ(fatal.code & 0xFF, 8);
    EXPECT_TRUE(fatal.code & kExitFinalBit);
  }
  program.memory.WorkBlockSize = 8272 + 20;
  EXPECT_NO_THROW(ComputeBudget(program));
}

TEST(MemoryBudget, NoExpandedMemoryEver) {
  Program program;
  program.memory.WorkBlockSize = 100000;
  // Even an explicit request for EMS ends without a handle.
  program.options.UseEms = 1;
  ComputeBudget(program);
  DecideEms(program);
  EXPECT_EQ(program.memory.EmsHandle, -1);
  EXPECT_EQ(DetectEms(program), -1);
}

TEST(WorkBlockSize, Values) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t size;
  };
  // The suffixes multiply by 1024 or 1024 * 1024, so 64k is 65536. A number too large for 32 bits
  // is held at 0xFFFFFFFF, while a sign, a space or a stray letter is refused.
  const std::vector<Case> cases = {
      {"4194304", true, 4194304},
      {"64k", true, 65536},
      {"2M", true, 2 << 20},
      {"0", true, 0},
      {"99999999999", true, 0xFFFFFFFF},
      {"", false, 0},
      {"abc", false, 0},
      {"12x", false, 0},
      {"-5", false, 0},
      {"5 k", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 7 is a marker: a refused text must leave the caller's value untouched.
    uint32_t size = 7;
    EXPECT_EQ(ParseWorkBlockSize(c.text, size), c.ok);
    EXPECT_EQ(size, c.ok ? c.size : 7u);
  }
}

}  // namespace
}  // namespace zab
