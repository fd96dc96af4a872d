// Tests of the archive-name expansion (touches the real disk in a temporary
// directory).
#include "archive/archive_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "archive/reader_fixture.h"
#include "core/memory.h"

namespace zab::test {
namespace {

// Checks how one archive name, plain or with wildcards, becomes the list of archives to work on,
// using real files. SetUp creates names that differ in case, a hidden one, a temporary one and one
// in a subdirectory. Expand stores the name in ArchiveName, has ExpandArchiveNames build the list
// and then drains it with NextArchiveName, which puts each name back into ArchiveName. Lists come
// in byte order, so a dot sorts before capitals and capitals before small letters.
class ArchiveNamesTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    for (const char* name : {"a.zab", "B.ZAB", ".hidden.zab", "notes.txt", "$ZAB$_AA.AAA"}) {
      ArchiveBuilder(Path(name)).Main();
    }
    mkdir(Path("sub").c_str(), 0755);
    ArchiveBuilder(Path("sub/c.zab")).Main();
  }

  // Expands the name (relative to the scratch directory) and takes every name.
  std::vector<std::string> Expand(const std::string& name) {
    program_.options.ArchiveName = dir_ + "/" + name;
    uint32_t count = ExpandArchiveNames(program_);
    std::vector<std::string> names;
    EXPECT_EQ(ArchiveNamesLeft(program_), count);
    while (NextArchiveName(program_)) {
      names.push_back(program_.options.ArchiveName.substr(dir_.size() + 1));
    }
    EXPECT_EQ(names.size(), count);
    // The total stays as it was after the names are taken; only ArchiveNamesLeft falls to 0.
    EXPECT_EQ(program_.archive.archiveNameCount, count);
    EXPECT_EQ(ArchiveNamesLeft(program_), 0u);
    return names;
  }
};

TEST_F(ArchiveNamesTest, WildcardFindsEveryMatchingFileHiddenOnesToo) {
  EXPECT_EQ(Expand("*.zab"), (std::vector<std::string>{".hidden.zab", "B.ZAB", "a.zab"}));
  EXPECT_EQ(Expand("?.*"), (std::vector<std::string>{"B.ZAB", "a.zab"}));
  // The program's temporary files never match.
  EXPECT_EQ(Expand("*.*").size(), 4u);
}

TEST_F(ArchiveNamesTest, PlainNameIsTakenAsGivenOrFoundWithoutRegardToCase) {
  EXPECT_EQ(Expand("a.zab"), std::vector<std::string>{"a.zab"});
  // The result carries the spelling found on disk, not the one that was typed.
  EXPECT_EQ(Expand("b.zab"), std::vector<std::string>{"B.ZAB"});
  EXPECT_EQ(Expand("sub/c.zab"), std::vector<std::string>{"sub/c.zab"});
}

TEST_F(ArchiveNamesTest, NothingFoundLeavesTheNameItselfToBeReported) {
  EXPECT_EQ(Expand("missing.zab"), std::vector<std::string>{"missing.zab"});
  // A pattern without matches also gives a count of 1, so callers still get a name to report.
  EXPECT_EQ(Expand("*.rar"), std::vector<std::string>{"*.rar"});
}

TEST_F(ArchiveNamesTest, RecurseSearchesEverySubdirectory) {
  program_.options.Recurse = 1;
  EXPECT_EQ(Expand("*.zab"),
            (std::vector<std::string>{".hidden.zab", "B.ZAB", "a.zab", "sub/c.zab"}));
  EXPECT_EQ(Expand("c.zab"), std::vector<std::string>{"sub/c.zab"});
  // In the shell -r does not reach the archive name.
  program_.options.ShellMode = 1;
  EXPECT_EQ(Expand("c.zab"), std::vector<std::string>{"c.zab"});
}

TEST_F(ArchiveNamesTest, WritingCommandsTakeTheNameAsItIs) {
  for (const char* command : {"A", "F", "U", "M", "D", "MF"}) {
    program_.options.Command = command;
    program_.archive.archiveNames.clear();
    program_.options.ArchiveName = Path("*.zab");
    // The pattern would match three files, yet nothing is listed.
    EXPECT_EQ(ExpandArchiveNames(program_), 0u) << command;
    EXPECT_TRUE(program_.archive.archiveNames.empty());
  }
}

TEST_F(ArchiveNamesTest, ListOutgrowingTheWorkMemoryEndsWithNotEnoughMemory) {
  program_.memory.WorkBlockSize = 4096 + 20 + 40;  // room for a name or two
  program_.options.ArchiveName = Path("*.zab");
  EXPECT_EQ(ExitCodeOf([&] { ExpandArchiveNames(program_); }), EXIT_MEMORY);
  program_.memory.WorkBlockSize = 1 << 20;
  // The failed attempt leaves no names behind: with enough room the same pattern gives exactly
  // three.
  EXPECT_EQ(ExpandArchiveNames(program_), 3u);
  EXPECT_GT(program_.memory.ArchiveNamesBytes, 3 * dir_.size());
}

}  // namespace
}  // namespace zab::test
