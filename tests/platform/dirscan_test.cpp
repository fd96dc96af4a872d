// Tests of the directory search and its DOS attribute filter (touches the real disk).
#include "platform/dirscan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "support/scratch_dir.h"

namespace zab::platform {
namespace {

// Builds the same small tree for each test and checks which entries a scan returns, in what order
// and with what data. The tree holds plain, hidden and directory entries beside symlinks to a
// file, to a directory and to nothing. Names joins the result of ScanDirectory into one string, so
// a single comparison covers both selection and sort order; tests that need further options drive
// DirScan through Next. The last test holds LookUpEntry against the scan, entry by entry.
class DirScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("b.txt", "12345");
    Put("a.c", "");
    Put(".profile", "xy");
    mkdir(Path("sub").c_str(), 0777);
    mkdir(Path(".git").c_str(), 0777);
    Put("sub/inner", "1");
    symlink(Path("b.txt").c_str(), Path("link.txt").c_str());
    symlink(Path("sub").c_str(), Path("linkdir").c_str());
    symlink(Path("nowhere").c_str(), Path("dangling").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  std::string Names(uint8_t mask, NamePredicate accept = {}) {
    std::string names;
    // The range expression is evaluated once, so the predicate is moved once, before the first
    // entry.
    for (const DirEntry& entry : ScanDirectory(dir_, mask, std::move(accept)))
      names += (names.empty() ? "" : " ") + entry.name;
    return names;
  }

  test::ScratchDir scratch_{"scan"};
  // Declared after scratch_, because members are initialised in declaration order and this one
  // reads from it.
  std::string dir_ = scratch_.dir();
};

// An entry that is both hidden and a directory needs both bits: .git is absent under 0x02 and
// under 0x10 and appears under 0x12. 0x27 lacks 0x10, so .git and sub stay out.
TEST_F(DirScanTest, MaskAdmitsHiddenAndDirectoriesOnlyWithTheirBits) {
  struct Case {
    uint8_t mask;
    const char* names;
  } cases[] = {
      {0x00, "a.c b.txt link.txt"},
      {0x21, "a.c b.txt link.txt"},                    // read-only/archive do not filter
      {0x02, ".profile a.c b.txt link.txt"},           // hidden files, no directories
      {0x10, "a.c b.txt link.txt sub"},                // directories, not hidden ones
      {0x12, ".git .profile a.c b.txt link.txt sub"},  // both bits: the hidden directory
      {0x27, ".profile a.c b.txt link.txt"},
      {0x37, ".git .profile a.c b.txt link.txt sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.mask), c.names) << int(c.mask);
}

TEST_F(DirScanTest, EntriesCarryAttributesSizeAndTime) {
  // 4 May 2000, 03:02:02. The year counts from 1980 and seconds are stored halved, so field 1
  // means 2 seconds.
  uint32_t stamp = ((20u << 9 | 5u << 5 | 4u) << 16) | (3u << 11 | 2u << 5 | 1u);
  ASSERT_TRUE(SetFileTime(Path("b.txt"), stamp).ok());
  ASSERT_TRUE(SetAttributes(Path("a.c"), kAttrReadOnly).ok());
  std::vector<DirEntry> entries = ScanDirectory(dir_, 0x37);
  // In order .git, .profile, a.c, b.txt, link.txt, sub; the fixed indices below rest on this.
  ASSERT_EQ(entries.size(), 6u);
  const DirEntry& git = entries[0];
  EXPECT_EQ(git.attributes, kAttrDirectory | kAttrHidden);
  EXPECT_TRUE(git.isDirectory);
  EXPECT_EQ(entries[2].name, "a.c");
  EXPECT_EQ(entries[2].attributes, kAttrArchive | kAttrReadOnly);
  const DirEntry& b = entries[3];
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(b.dosTime, stamp);
  EXPECT_FALSE(b.isSymlink);
  // The symlink to a file is that file.
  const DirEntry& link = entries[4];
  EXPECT_EQ(link.name, "link.txt");
  // Five bytes is the size of b.txt; the link's own size would be the length of its target path.
  EXPECT_EQ(link.size, 5u);
  EXPECT_EQ(link.dosTime, stamp);
  EXPECT_EQ(link.attributes, kAttrArchive);
  EXPECT_TRUE(link.isSymlink);
  EXPECT_EQ(entries[5].size, 0u);
}

TEST_F(DirScanTest, SymlinkedDirectoryOnlyWhenAskedFor) {
  // The fourth argument admits symlinked directories. The dangling link still stays out, as do the
  // hidden entries, since 0x10 lacks their bit.
  DirScan scan(dir_, 0x10, {}, true);
  std::string names;
  DirEntry entry;
  while (scan.Next(entry)) names += entry.name + (entry.isSymlink ? "@ " : " ");
  EXPECT_EQ(names, "a.c b.txt link.txt@ linkdir@ sub ");
}

TEST_F(DirScanTest, WhatIsLeftOutIsReturnedMarkedOnlyWhenAskedFor) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  EXPECT_EQ(Names(0x10), "a.c b.txt link.txt sub");
  struct Case {
    uint8_t mask;
    const char* names;
  } cases[] = {
      {0x00, "a.c b.txt dangling! link.txt pipe!"},  // a symlinked directory is a directory
      {0x10, "a.c b.txt dangling! link.txt linkdir! pipe! sub"},
  };
  for (const Case& c : cases) {
    DirScan scan(dir_, c.mask, {}, false, true);
    std::string names;
    DirEntry entry;
    while (scan.Next(entry)) {
      names += (names.empty() ? "" : " ") + entry.name;
      if (entry.other != OtherKind::kNone) {
        names += "!";
        // Even linkdir, whose target is a directory, has isDirectory false when marked, so callers
        // must look at other to tell what it is.
        EXPECT_FALSE(entry.isDirectory) << entry.name;
      }
      OtherKind expected = entry.name == "pipe"       ? OtherKind::kSpecial
                           : entry.name == "dangling" ? OtherKind::kDanglingLink
                           : entry.name == "linkdir"  ? OtherKind::kDirectoryLink
                                                      : OtherKind::kNone;
      EXPECT_EQ(entry.other, expected) << entry.name;
    }
    EXPECT_EQ(names, c.names) << int(c.mask);
  }
}

TEST_F(DirScanTest, NamePredicateAndUnreadableDirectory) {
  // Of the names mask 0x37 admits, sub is the only one without a dot, so the predicate drops it
  // alone.
  EXPECT_EQ(
      Names(0x37, [](const std::string& name) { return name.find('.') != std::string::npos; }),
      ".git .profile a.c b.txt link.txt");
  DirScan missing(Path("missing"), 0x37);
  DirEntry entry;
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), FileError::NotFound);
  // After a failed open Next returns false at once, so a scan loop runs zero times.
  EXPECT_FALSE(missing.Next(entry));
  DirScan empty(Path("sub/inner"), 0x37);  // a file is no directory
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), FileError::NotFound);
  DirScan dangling(Path("dangling/x"), 0x37);
  EXPECT_EQ(dangling.error(), FileError::NotFound);
  DirScan fine(Path("sub"), 0x37);
  EXPECT_TRUE(fine.ok());
  EXPECT_EQ(fine.error(), FileError::None);
}

// A name looked up by itself is what the scan of its directory returns for it.
TEST_F(DirScanTest, LookUpEntryGivesWhatTheScanGives) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
  ASSERT_TRUE(SetAttributes(Path("a.c"), kAttrReadOnly).ok());
  auto names = DirectoryNames(dir_);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value, (std::vector<std::string>{".git", ".profile", "a.c", "b.txt", "dangling",
                                                   "link.txt", "linkdir", "pipe", "sub"}));
  for (uint8_t mask : {0x00, 0x02, 0x10, 0x37}) {
    for (bool reportOthers : {false, true}) {
      std::vector<DirEntry> scanned;
      DirScan scan(dir_, mask, {}, false, reportOthers);
      for (DirEntry entry; scan.Next(entry);) scanned.push_back(entry);
      // Both lists share one sort order, so a single index can walk the scan beside the full name
      // list. Under mask 0x00 without others, .git and .profile do not match scanned[0], which is
      // a.c, and must come back as kFiltered.
      size_t next = 0;
      for (const std::string& name : names.value) {
        SCOPED_TRACE(name + " mask " + std::to_string(mask));
        DirEntry entry;
        LookUp found = LookUpEntry(dir_, name, mask, false, reportOthers, entry);
        const bool inScan = next < scanned.size() && scanned[next].name == name;
        EXPECT_EQ(found, inScan ? LookUp::kFound : LookUp::kFiltered);
        if (!inScan) continue;
        const DirEntry& expected = scanned[next++];
        EXPECT_EQ(entry.attributes, expected.attributes);
        EXPECT_EQ(entry.size, expected.size);
        EXPECT_EQ(entry.dosTime, expected.dosTime);
        EXPECT_EQ(entry.isDirectory, expected.isDirectory);
        EXPECT_EQ(entry.isSymlink, expected.isSymlink);
        EXPECT_EQ(entry.other, expected.other);
      }
      // Catches a scanned entry that no listed name matched: the index would have stopped at it.
      EXPECT_EQ(next, scanned.size());
    }
  }
  DirEntry entry;
  // Lookup is case-sensitive. A name that does not exist is kMissing, while one held back by the
  // mask is kFiltered.
  EXPECT_EQ(LookUpEntry(dir_, "B.TXT", 0x37, false, true, entry), LookUp::kMissing);
  EXPECT_EQ(LookUpEntry(Path("sub/inner"), "x", 0x37, false, true, entry), LookUp::kMissing);
  EXPECT_EQ(LookUpEntry(Path("sub"), "inner", 0x37, false, true, entry), LookUp::kFound);
  EXPECT_EQ(entry.name, "inner");
  EXPECT_EQ(DirectoryNames(Path("missing")).error, FileError::NotFound);
}

}  // namespace
}  // namespace zab::platform
