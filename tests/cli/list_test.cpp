// Whole-program runs of l and v on archives the tests build with WriteBlock
// and stored data: every kind of archive, volumes, damage and the totals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "archive/format.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

// Builds small archives byte by byte, runs zab on them and compares the printed listing with text
// put together here from the same column formats. Most tests follow one path: a builder writes the
// archive, List runs the program, checks its exit code and strips the banner, and ListLine and
// Totals supply the expected rows. The stored headers decide what is shown, so sizes, methods and
// checksums can be invented without real packed data. VolumeListTest adds a set of three volumes
// to the same fixture. Later tests patch or cut a finished archive, which has to happen after its
// builder is gone.
const std::string kRule(78, '-');
// Uses kRule, so it has to stay below it: strings at namespace scope are initialised in the order
// of their definitions.
const std::string kListHeading =
    "\n Name             Size   Packed  Ratio   Date   Time  Attr   CRC-32   Meth Ver\n" + kRule;
// The 12 blanks and the 6 after them put "Size" where kListHeading has it, so the number columns
// are the same in both lists.
const std::string kVerboseHeading =
    "\n Pathname/Comment\n            "
    "      Size   Packed  Ratio   Date   Time  Attr   CRC-32   Meth Ver\n" +
    kRule;

// The CRC-32 of "hello" as the list shows it.
constexpr const char* kHelloCrc = "3610A686";

class ListTest : public CliTest {
 protected:
  // Runs zab in the C locale (dates month-day-year) and returns what follows
  // the banner line, without the line end the clean-up prints last.
  std::string List(const std::vector<std::string>& args, int expectedExit = 0) {
    // LC_ALL outranks LANG and the other locale variables, so the tester's own locale cannot
    // change the order of the dates.
    RunOptions options;
    options.env["LC_ALL"] = "C";
    options.env["LANG"] = "C";
    RunResult result = Zab(args, options);
    // This check does not stop the test, so a wrong exit code is reported with the full output and
    // the caller still gets the listing to compare.
    EXPECT_EQ(result.exitCode, expectedExit) << result.out << result.err;
    size_t banner = result.out.find("ZAB 2.00");
    // Without a banner the whole output is returned, so that the caller's comparison fails with
    // everything zab printed in view.
    if (banner == std::string::npos) return result.out;
    std::string listing = result.out.substr(result.out.find('\n', banner) + 1);
    // Takes off one line end at most. The one that closes the totals stays, which is why Totals
    // ends in a line end.
    if (!listing.empty() && listing.back() == '\n') listing.pop_back();
    return listing;
  }

  // A plain archive with A.TXT ("hello") and DOC\B.TXT.
  void BuildPlain(const std::string& name, uint16_t mainFlags = 0) {
    // The builder lives until this method returns, so zab is run only after it has been destroyed.
    ArchiveBuilder zab(Path(name));
    zab.Main(mainFlags);
    zab.Stored("A.TXT", "hello");
    // 0x21 is the DOS read-only bit (0x01) plus the archive bit (0x20), shown as "..R..A".
    zab.Stored("DOC\\B.TXT", std::string(1000, 'b'), {.fileAttr = 0x21});
  }
};

// The line of one file, as the l command prints it (after the "\n"); ratio
// is the six-character field (" 100% " or " Split").
std::string ListLine(const std::string& name, long size, long packed, const char* ratio,
                     const char* date, const char* attributes, const char* crc,
                     const char* method = "m0a", const char* version = "2.0") {
  char line[200];
  // The fixed fields add up to 78 columns, the width of kRule. The 12 is a minimum width, so a
  // longer name would push the other columns to the right.
  std::snprintf(line, sizeof line, " %-12s %8ld %8ld %s %s %s %s  %s %s", name.c_str(), size,
                packed, ratio, date, attributes, crc, method, version);
  return line;
}

// The length is compared first because the unsigned subtraction would wrap around for a text
// shorter than its ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The ratio is passed in and not computed, so each test states the rounding or limit it expects.
// Line ends on both sides let two totals be joined directly, as they appear before a grand total.
std::string Totals(long files, long size, long packed, int ratio) {
  char line[100];
  std::snprintf(line, sizeof line, "\n%5ld %16ld %8ld %4d%%\n", files, size, packed, ratio);
  return line;
}

TEST_F(ListTest, PlainArchiveIsListedInItsLayout) {
  BuildPlain("a.zab");
  std::string expected =
      "\n Archive a.zab\n" + kListHeading + "\n" +
      ListLine("A.TXT", 5, 5, " 100% ", "12-31-95 23:05", ".....A", kHelloCrc) + "\n" +
      ListLine("B.TXT", 1000, 1000, " 100% ", "12-31-95 23:05", "..R..A", "B604A24F") + "\n" +
      kRule + Totals(2, 1005, 1005, 100);
  EXPECT_EQ(List({"l", "a"}), expected);
}

TEST_F(ListTest, VerboseListShowsFullPathsOnTheirOwnLine) {
  BuildPlain("a.zab");
  // The name stands on its own line, so the numbers come from ListLine with an empty name.
  // substr(12) drops 12 of its leading blanks and the literal before it puts 12 back, which leaves
  // the columns where the l command has them.
  std::string expected =
      "\n Archive a.zab\n" + kVerboseHeading + "\n A.TXT\n            " +
      ListLine("", 5, 5, " 100% ", "12-31-95 23:05", ".....A", kHelloCrc).substr(12) +
      "\n DOC\\B.TXT\n            " +
      ListLine("", 1000, 1000, " 100% ", "12-31-95 23:05", "..R..A", "B604A24F").substr(12) + "\n" +
      kRule + Totals(2, 1005, 1005, 100);
  EXPECT_EQ(List({"v", "a.zab"}), expected);
}

// The archive line names the kind of archive; a locked archive lists as any other.
TEST_F(ListTest, ArchiveLineNamesTheKind) {
  struct Case {
    const char* file;
    uint16_t flags;
    // Size passed to the builder for the module in front of the archive; 0 means that no module is
    // written.
    size_t sfxModule;
    const char* line;
  };
  const Case cases[] = {
      {"plain.zab", 0, 0, "\n Archive plain.zab\n"},
      {"solid.zab", kMainSolid, 0, "\n Solid archive solid.zab\n"},
      {"locked.zab", kMainLocked, 0, "\n Archive locked.zab\n"},
      {"vol.zab", kMainVolume, 0, "\n Volume vol.zab\n"},
      {"svol.zab", kMainVolume | kMainSolid, 0, "\n Solid volume svol.zab\n"},
      {"sfx.exe", 0, 3000, "\n SFX Archive sfx.exe\n"},
      {"ssfx.exe", kMainSolid, 3000, "\n Solid SFX archive ssfx.exe\n"},
      {"sfxvol.exe", kMainVolume, 3000, "\n SFX Volume sfxvol.exe\n"},
  };
  for (const Case& c : cases) {
    {
      // The inner block destroys the builder before zab opens the file.
      ArchiveBuilder zab(Path(c.file));
      if (c.sfxModule) zab.SfxModule(c.sfxModule);
      zab.Main(c.flags);
      zab.Stored("A.TXT", "hello");
    }
    std::string expected =
        std::string(c.line) + kListHeading + "\n" +
        ListLine("A.TXT", 5, 5, " 100% ", "12-31-95 23:05", ".....A", kHelloCrc) + "\n" + kRule +
        Totals(1, 5, 5, 100);
    EXPECT_EQ(List({"l", c.file}), expected) << c.file;
  }
}

TEST_F(ListTest, FileLineFields) {
  {
    ArchiveBuilder zab(Path("a.zab"));
    zab.Main();
    // Only the flag is set and the data stay plain: the asterisk comes from the header, and it
    // takes the place of the line's first blank.
    zab.Stored("SECRET.TXT", "hello", {.flags = kFilePassword});
    // 250 stored bytes with a claimed size of 1000 give 250 * 100 / 1000 = 25%. Attribute 0x27 is
    // archive, system, hidden and read-only together, dictionary 4 is shown as the fifth letter,
    // "e", and the short CRC is padded to eight digits.
    zab.Stored(
        "PACKED.DAT", std::string(250, 'p'),
        {.fileAttr = 0x27, .dictionary = 4, .method = '5', .unpSize = 1000, .fileCrc = 0xAB});
    // Dictionary 5 has no letter, so a blank keeps the column, and version 15 is shown as 1.5.
    zab.Stored("HUGE.DAT", "x", {.fileAttr = 0x20, .dictionary = 5, .unpVer = 15, .method = '3'});
    zab.Stored("SUBDIR", "", {.fileAttr = 0x10, .dictionary = 7, .unpSize = 0});
    zab.Stored("LABEL", "", {.fileAttr = 0x08});
    // A time of 0 has month 0 and day 0 in the DOS format, whose years count from 1980, hence
    // 00-00-80.
    zab.Stored("EMPTY", "", {.fileTime = 0});
  }
  std::string listing = List({"l", "a.zab"});
  const char* date = "12-31-95 23:05";
  const std::string lines[] = {
      "*" + ListLine("SECRET.TXT", 5, 5, " 100% ", date, ".....A", kHelloCrc).substr(1),
      ListLine("PACKED.DAT", 1000, 250, "  25% ", date, "..RHSA", "000000AB", "m5e"),
      ListLine("HUGE.DAT", 1, 1, " 100% ", date, ".....A", "8CDC1683", "m3 ", "1.5"),
      ListLine("SUBDIR", 0, 0, "   0% ", date, ".D....", "00000000", "m0 "),
      ListLine("LABEL", 0, 0, "   0% ", date, "V.....", "00000000"),
      ListLine("EMPTY", 0, 0, "   0% ", "00-00-80 00:00", ".....A", "00000000"),
  };
  for (const std::string& line : lines) {
    // The line ends on both sides make this a match of the whole line, so extra text before or
    // after the fields fails too.
    EXPECT_NE(listing.find("\n" + line + "\n"), std::string::npos) << line << "\n" << listing;
  }
  // The directory and the label count as files: 6 in all. Sizes are 5 + 1000 + 1 and packed sizes
  // 5 + 250 + 1, and 25600 / 1006 is cut to 25%.
  EXPECT_NE(listing.find(Totals(6, 1006, 256, 25)), std::string::npos) << listing;
}

// The attributes here are Unix modes: 0x81ED is a regular file and 0x41ED a directory, both
// rwxr-xr-x. Read as DOS bits, 0xED would show label, read-only and system, and would lack the
// directory bit 0x10.
TEST_F(ListTest, FileOfAHostWithoutDosAttributesShowsArchiveOrDirectoryOnly) {
  {
    ArchiveBuilder zab(Path("unix.zab"));
    zab.Main();
    zab.Stored("script.sh", "hello", {.fileAttr = 0x81ED, .hostOs = 3});
    zab.Stored("bin", "", {.fileAttr = 0x41ED, .dictionary = 7, .hostOs = 3});
  }
  std::string listing = List({"l", "unix.zab"});
  EXPECT_NE(
      listing.find(ListLine("script.sh", 5, 5, " 100% ", "12-31-95 23:05", ".....A", kHelloCrc)),
      std::string::npos)
      << listing;
  EXPECT_NE(
      listing.find(ListLine("bin", 0, 0, "   0% ", "12-31-95 23:05", ".D....", "00000000", "m0 ")),
      std::string::npos)
      << listing;
}

TEST_F(ListTest, OldestFormatArchive) {
  {
    ArchiveBuilder zab(Path("old.zab"));
    zab.OldMain(kMainSolid);
    zab.OldFile("A.TXT", "hello", 0, kDosTime, 0x21);
  }
  std::string listing = List({"l", "old.zab"});
  EXPECT_EQ(listing.find("\n Solid archive old.zab\n" + kListHeading), 0u) << listing;
  // The first 65 columns end right after the four CRC digits. The rest of the line is checked
  // separately below, so the padding between the two is left open.
  EXPECT_NE(
      listing.find(
          ListLine("A.TXT", 5, 5, " 100% ", "12-31-95 23:05", "..R..A", "0000").substr(0, 65)),
      std::string::npos)
      << listing;
  EXPECT_NE(listing.find("  m0a 1.3\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(Totals(1, 5, 5, 100)), std::string::npos);
}

TEST_F(ListTest, MasksSelectTheFilesAndNoMatchSaysZeroFiles) {
  {
    ArchiveBuilder zab(Path("a.zab"));
    zab.Main();
    zab.Stored("A.TXT", "hello");
    zab.Stored("SUB\\A.TXT", "hello");
    zab.Stored("B.DOC", "hello");
  }
  // A name without a directory is found in every directory by the list commands.
  std::string listing = List({"l", "a.zab", "a.txt"});
  // The lower-case mask finds A.TXT and SUB\A.TXT, 5 bytes each, so case is ignored as well as the
  // directory.
  EXPECT_NE(listing.find(Totals(2, 10, 10, 100)), std::string::npos) << listing;
  EXPECT_EQ(listing.find("B.DOC"), std::string::npos);
  EXPECT_EQ(List({"l", "a.zab", "*.exe"}), "\n Archive a.zab\n  0 files\n");
  // The two exclusions together cover all three files; the result reads the same as for a mask
  // that matches nothing.
  EXPECT_EQ(List({"l", "a.zab", "-x*.txt", "-x*.doc"}), "\n Archive a.zab\n  0 files\n");
}

TEST_F(ListTest, EmptyArchiveSaysZeroFiles) {
  // The temporary builder is destroyed at the end of this statement, before zab runs. The archive
  // has a main header and no files.
  ArchiveBuilder(Path("empty.zab")).Main();
  EXPECT_EQ(List({"l", "empty.zab"}), "\n Archive empty.zab\n  0 files\n");
}

TEST_F(ListTest, SeveralArchivesGetGrandTotalsAndNonArchivesAreSkippedSilently) {
  BuildPlain("one.zab");
  {
    ArchiveBuilder zab(Path("two.zab"));
    zab.Main(kMainSolid);
    zab.Stored("C.TXT", std::string(100, 'c'));
  }
  WriteFile("three.zab", "this is not an archive");
  std::string listing = List({"l", "*.zab"});
  EXPECT_NE(listing.find("\n Archive one.zab\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\n Solid archive two.zab\n"), std::string::npos);
  EXPECT_EQ(listing.find("three.zab"), std::string::npos);
  // The two texts must touch, so nothing may be printed between the archives, not even for
  // three.zab. The exit code must be 0 as well.
  EXPECT_NE(listing.find(Totals(2, 1005, 1005, 100) + "\n Solid archive two.zab\n"),
            std::string::npos)
      << listing;
  // The last archive's own totals come first, then the sum: 2 + 1 files and 1005 + 100 bytes.
  EXPECT_TRUE(EndsWith(listing, Totals(1, 100, 100, 100) + Totals(3, 1105, 1105, 100))) << listing;
}

TEST_F(ListTest, NotAnArchiveIsSaidOnceWhenNamedAlone) {
  WriteFile("notes.txt", "just text");
  EXPECT_EQ(List({"l", "notes.txt"}, 1), "\n notes.txt      is not ZAB archive\n");
  WriteFile("empty.zab", "");
  // A name without an extension gets .zab, while notes.txt keeps its own. A file of zero length
  // gets the same message as one with foreign content.
  EXPECT_EQ(List({"l", "empty"}, 1), "\n empty.zab      is not ZAB archive\n");
}

TEST_F(ListTest, MissingArchiveCannotBeOpened) {
  RunOptions options;
  // Calls Zab directly because List insists on one exact exit code, and here any failure will do.
  RunResult result = Zab({"l", "missing"}, options);
  EXPECT_NE(result.out.find("Cannot open missing.zab"), std::string::npos) << result.out;
  EXPECT_NE(result.exitCode, 0);
}

// BIG.DAT (9 bytes) is split over three volumes: 3 + 4 + 2 bytes.
class VolumeListTest : public ListTest {
 protected:
  // Every part repeats the full size of 9, while its packed size is that of its own piece. The
  // parts that continue carry a CRC of 0 and the last one 0x1234, so a test can tell which part a
  // line came from.
  void SetUp() override {
    ListTest::SetUp();
    ArchiveBuilder first(Path("set.zab"));
    first.Main(kMainVolume);
    first.Stored("A.TXT", "hello");
    first.Stored("BIG.DAT", "abc", {.flags = kFileSplitAfter, .unpSize = 9, .fileCrc = 0});
    ArchiveBuilder second(Path("set.z00"));
    second.Main(kMainVolume);
    second.Stored("BIG.DAT", "defg",
                  {.flags = kFileSplitBefore | kFileSplitAfter, .unpSize = 9, .fileCrc = 0});
    ArchiveBuilder third(Path("set.z01"));
    third.Main(kMainVolume);
    third.Stored("BIG.DAT", "hi", {.flags = kFileSplitBefore, .unpSize = 9, .fileCrc = 0x1234});
    third.Stored("Z.TXT", "hello");
  }
};

// The split file counts with its full size but only the piece in this volume: 5 + 9 = 14 and 5 + 3
// = 8, and 800 / 14 is cut to 57%.
TEST_F(VolumeListTest, WithoutVolumesSwitchOnlyTheFirstVolume) {
  std::string expected =
      "\n Volume set.zab\n" + kListHeading + "\n" +
      ListLine("A.TXT", 5, 5, " 100% ", "12-31-95 23:05", ".....A", kHelloCrc) + "\n" +
      ListLine("BIG.DAT", 9, 3, " Split", "12-31-95 23:05", ".....A", "00000000") + "\n" + kRule +
      Totals(2, 14, 8, 57);
  EXPECT_EQ(List({"l", "set.zab"}), expected);
}

TEST_F(VolumeListTest, VolumesSwitchListsEveryVolumeWithGrandTotals) {
  std::string listing = List({"l", "-v", "set.zab"});
  // Each volume has its own totals; the split file counts once as a file.
  for (const char* volume : {"\n Volume set.zab\n", "\n Volume set.z00\n", "\n Volume set.z01\n"})
    EXPECT_NE(listing.find(volume), std::string::npos) << volume << listing;
  EXPECT_NE(listing.find(Totals(2, 14, 8, 57)), std::string::npos) << listing;
  // The middle volume holds only a continued piece: no file and no size are counted, just 4 packed
  // bytes. The ratio must then be 0, without a division by the zero size.
  EXPECT_NE(listing.find(Totals(0, 0, 4, 0)), std::string::npos) << listing;
  // Z.TXT adds 5 to both sums and the last piece 2 packed bytes. 7 of 5 would be 140%, so the
  // ratio is limited to 100.
  EXPECT_NE(listing.find(Totals(1, 5, 7, 100)), std::string::npos) << listing;
  // The grand totals add up the volumes: 2 + 0 + 1 files, 14 + 0 + 5 bytes and 8 + 4 + 7 packed.
  EXPECT_TRUE(EndsWith(listing, Totals(1, 5, 7, 100) + Totals(3, 19, 19, 100))) << listing;
  EXPECT_NE(
      listing.find(ListLine("BIG.DAT", 9, 2, " Split", "12-31-95 23:05", ".....A", "00001234")),
      std::string::npos)
      << listing;
}

TEST_F(VolumeListTest, MissingVolumeIsReportedAndTheListingEnds) {
  std::remove(Path("set.z01").c_str());
  std::string listing = List({"l", "-v", "set.zab"}, 1);
  EXPECT_NE(listing.find("\n Cannot find volume set.z01"), std::string::npos) << listing;
  // Totals over the two volumes found still close the listing: 8 + 4 = 12 packed bytes of 14, and
  // 85.7 is cut to 85%.
  EXPECT_TRUE(EndsWith(listing, Totals(2, 14, 12, 85))) << listing;
}

TEST_F(ListTest, DamagedHeaderIsReportedAndListed) {
  size_t second = 0;
  {
    ArchiveBuilder zab(Path("bad.zab"));
    zab.Main();
    zab.Stored("A.TXT", "hello");
    second = zab.Stored("B.TXT", "hello");
    zab.Stored("C.TXT", "hello");
  }
  // Changes one byte of the time field and leaves the header's checksum as it was, so the two no
  // longer agree. The sizes are untouched, which is how C.TXT is still found and all three files
  // are counted. The new byte must differ from the old one, or nothing would be broken.
  PatchFile(Path("bad.zab"), second + kFileOffFileTime, {0x42});
  std::string listing = List({"l", "bad.zab"}, 3);
  EXPECT_NE(listing.find("\n B.TXT: file header broken\n\n B.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find(Totals(3, 15, 15, 100)), std::string::npos) << listing;
}

TEST_F(ListTest, BrokenMainHeaderIsReportedAndTheArchiveListed) {
  BuildPlain("a.zab");
  // The main header starts at offset 7, and the patched byte is in a reserved field, so the flags
  // that choose the archive line stay intact.
  PatchFile(Path("a.zab"), 7 + kMainOffReserved1, {0x01});
  std::string listing = List({"l", "a.zab"}, 3);
  size_t box = listing.find("Archive header broken");
  size_t line = listing.find("\n Archive a.zab\n");
  // Both searches must succeed before the order is compared, since npos is the largest value and
  // would make the comparison below meaningless.
  ASSERT_NE(box, std::string::npos) << listing;
  ASSERT_NE(line, std::string::npos) << listing;
  EXPECT_LT(box, line);
  EXPECT_NE(listing.find(Totals(2, 1005, 1005, 100)), std::string::npos) << listing;
}

TEST_F(ListTest, FileWithACommentIsListedLikeAnyOther) {
  {
    ArchiveBuilder zab(Path("a.zab"));
    zab.Main();
    // A.TXT carries a stored file comment block after its name.
    FileHeader header = StoredHeader("A.TXT", "hello", {.flags = kFileComment});
    std::string comment = "13 bytes of a comment block";
    // HeadSize grows by the comment's 27 bytes while the packed size stays 5. Without this the
    // comment would count as the start of the data.
    header.HeadSize = static_cast<uint16_t>(header.HeadSize + comment.size());
    zab.File(header, "A.TXT", comment + "hello");
  }
  // The data follow the whole header: the comment is not taken for data.
  std::string listing = List({"v", "a.zab"});
  EXPECT_NE(listing.find("\n A.TXT\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(Totals(1, 5, 5, 100)), std::string::npos) << listing;
}

TEST_F(ListTest, TruncatedArchiveListsWhatThereIsAndSaysSo) {
  size_t second = 0;
  {
    ArchiveBuilder zab(Path("cut.zab"));
    zab.Main();
    zab.Stored("A.TXT", "hello");
    second = zab.Stored("B.TXT", "hello");
  }
  // Leaves 10 bytes of the second file's header, too few to read it, so the totals hold A.TXT
  // alone.
  TruncateFileTo(Path("cut.zab"), second + 10);
  std::string listing = List({"l", "cut.zab"}, 1);
  EXPECT_NE(listing.find("\n Unexpected end of archive"), std::string::npos) << listing;
  EXPECT_NE(listing.find(Totals(1, 5, 5, 100)), std::string::npos) << listing;
}

}  // namespace
}  // namespace zab::test
