// The name list: in memory, spilled to its temporary file, and its stopping rule.
// The spill tests use a scratch directory on the real disk.
#include "archive/mask_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/file_access.h"
#include "archive/program.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSingleReserve = 0x12120;  // the single-command share's reserve

std::vector<std::string> AllNames(Program& program) {
  std::vector<std::string> names;
  RewindNames(program);
  while (NextName(program)) names.push_back(program.names.CurrentName);
  return names;
}

TEST(MaskList, CapacityByCommand) {
  const uint32_t usable = 4u << 20;
  EXPECT_EQ(NameListCapacity('A', false, usable), usable - 0x30100);
  EXPECT_EQ(NameListCapacity('U', true, usable), usable - 0x30100);
  EXPECT_EQ(NameListCapacity('D', false, usable), usable - 0x650A0);
  EXPECT_EQ(NameListCapacity('X', true, usable), usable - 0x20100);
  EXPECT_EQ(NameListCapacity('X', false, usable), usable - 0x12120);
  EXPECT_EQ(NameListCapacity('D', false, 0x60000), 0u);  // less than the reserve: none
}

TEST(MaskList, InMemoryIterationAndEnd) {
  Program program;
  program.memory.UsableSize = 4u << 20;
  SizeNameList(program);
  for (const char* name : {"A.TXT", "DIR\\B.C", ""}) AddName(program, name);
  EXPECT_EQ(AllNames(program), (std::vector<std::string>{"A.TXT", "DIR\\B.C", ""}));
  EXPECT_FALSE(NextName(program));
  EXPECT_EQ(program.names.CurrentName, "");
  EXPECT_FALSE(program.names.ListSpilled);
  EXPECT_FALSE(program.names.ListHasWildcards);
  AddName(program, "*.C");
  EXPECT_TRUE(program.names.ListHasWildcards);
}

TEST(MaskList, AllNamesFoundStopsAfterExplicitNames) {
  Program program;
  program.memory.UsableSize = 4u << 20;
  SizeNameList(program);
  for (const char* name : {"A", "B", "C"}) AddName(program, name);
  EXPECT_FALSE(AllNamesFound(program));
  EXPECT_FALSE(AllNamesFound(program));
  EXPECT_TRUE(AllNamesFound(program));  // the third match: stop reading the archive

  SizeNameList(program);
  for (const char* name : {"A", "B*"}) AddName(program, name);
  for (int i = 0; i < 10; i++) EXPECT_FALSE(AllNamesFound(program));  // wildcards: never
}

class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program.options.WorkDir = directory;
    program.options.Command = "X";
    program.memory.UsableSize = kSingleReserve + 20;  // 20 bytes of names in memory
    SizeNameList(program);
  }
  void TearDown() override { ResetNames(program); }
  std::vector<std::string> FilesInDirectory() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    return names;
  }
  Program program;
  test::ScratchDir scratch_{"mask-list"};
  std::string directory = scratch_.dir();
};

TEST_F(SpillTest, ListMovesToTemporaryFileWhenMemoryRunsOut) {
  std::vector<std::string> expected = {"ONE.TXT", "TWO.TXT", "THREE.TXT", std::string(300, 'L'),
                                       "FIVE"};
  AddName(program, expected[0]);
  AddName(program, expected[1]);  // 16 bytes used
  EXPECT_FALSE(program.names.ListSpilled);
  AddName(program, expected[2]);  // would need 26
  EXPECT_TRUE(program.names.ListSpilled);
  EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"$ZAB$_AA.AAA"});
  EXPECT_EQ(program.files.listFileHandle, program.names.ListHandle);
  AddName(program, expected[3]);  // a long name comes back whole
  AddName(program, expected[4]);
  EXPECT_EQ(program.names.ListCount, 5u);
  EXPECT_EQ(AllNames(program), expected);
  EXPECT_FALSE(NextName(program));
  EXPECT_EQ(AllNames(program), expected);  // rewinding reads it again

  ResetNames(program);
  EXPECT_TRUE(FilesInDirectory().empty());
  EXPECT_EQ(program.names.ListCount, 0u);
  EXPECT_EQ(program.files.listFileHandle, -1);
}

TEST_F(SpillTest, TemporaryNameSkipsTakenNames) {
  {
    std::FILE* taken = std::fopen((directory + "/$ZAB$_AA.AAA").c_str(), "w");
    std::fclose(taken);
  }
  SpillNames(program);
  EXPECT_EQ(fs::path(program.names.ListFile).filename(), "$ZAB$_AA.AAB");
}

TEST_F(SpillTest, SpillKeepsIterationPositionAndLaterAdds) {
  program.memory.UsableSize = 4u << 20;
  SizeNameList(program);
  for (const char* name : {"A", "B", "C"}) AddName(program, name);
  RewindNames(program);
  ASSERT_TRUE(NextName(program));  // A
  SpillNames(program);             // as extraction does when it needs the memory
  ASSERT_TRUE(NextName(program));
  EXPECT_EQ(program.names.CurrentName, "B");
  AddName(program, "D");
  ASSERT_TRUE(NextName(program));
  EXPECT_EQ(program.names.CurrentName, "C");
  ASSERT_TRUE(NextName(program));
  EXPECT_EQ(program.names.CurrentName, "D");
  EXPECT_FALSE(NextName(program));
}

TEST_F(SpillTest, ManySpilledNames) {
  // Thousands of names: each is appended once, and iteration sees them all in order.
  const int kNames = 5000;
  for (int i = 0; i < kNames; i++) AddName(program, "NAME" + std::to_string(i) + ".TXT");
  ASSERT_TRUE(program.names.ListSpilled);
  RewindNames(program);
  int seen = 0;
  while (NextName(program)) {
    ASSERT_EQ(program.names.CurrentName, "NAME" + std::to_string(seen) + ".TXT");
    seen++;
  }
  EXPECT_EQ(seen, kNames);
}

TEST_F(SpillTest, SizingAgainDropsTheOldFile) {
  SpillNames(program);
  AddName(program, "A");
  ASSERT_EQ(FilesInDirectory().size(), 1u);
  SizeNameList(program);  // the next command of the shell
  EXPECT_TRUE(FilesInDirectory().empty());
  EXPECT_EQ(program.names.ListCount, 0u);
  EXPECT_FALSE(program.names.ListSpilled);
}

TEST_F(SpillTest, ResetAfterCleanupClosedTheFile) {
  // A command broken off: the clean-up closes every file first, then the
  // names are reset; the file still goes and no descriptor is closed twice.
  AddName(program, "A");
  SpillNames(program);
  int handle = program.names.ListHandle;
  ASSERT_NE(handle, -1);
  CloseAllFiles(program);
  int reused = ::dup(0);  // may take the number the list file had
  ResetNames(program);
  EXPECT_TRUE(FilesInDirectory().empty());
  EXPECT_EQ(program.names.ListHandle, -1);
  EXPECT_NE(::fcntl(reused, F_GETFD), -1);  // still open
  ::close(reused);
}

}  // namespace
}  // namespace zab
