// Tests of the archive opener and the header reader: identification of every
// kind of file, the block walk over good and damaged archives, the oldest
// format, the modify check and the bytes WriteBlock writes.
#include "archive/opener.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/reader_fixture.h"
#include "support/archive_builder.h"

namespace zab::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The iterator pair copies the characters one by one into uint8_t, so a byte of 0x80 or more
// compares by its unsigned value and zero bytes inside the text are kept.
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Shared fixture for the tests below. program_, out_, Path and Open are used here without being
// declared, so they come from ReaderTest; the usual order in a test is build a file, Open it,
// IdentifyArchive, SkipMainHeaderRest, then ReadBlock.
class OpenerTest : public ReaderTest {
 protected:
  // Returns a reference, so a test can also change the reader's state through it, as the last test
  // does with AuthHeader and ProtectHeader.
  Archive& archive() { return program_.archive; }

  // The names ReadBlock(0x74) returns until the end.
  std::vector<std::string> WalkNames() {
    std::vector<std::string> names;
    // IdentifyArchive must have run before this. It stops after the fixed part of the main header,
    // and a comment may still lie between that point and the first block.
    SkipMainHeaderRest(program_);
    // A result above zero means a file header was found. Zero ends the loop for a regular end as
    // well as for a damaged block, so tests that care about the difference look at out_.
    while (ReadBlock(program_, kFileType) > 0) {
      names.push_back(archive().FileName);
      // ReadBlock leaves the file just after the stored name, with the file's data still ahead.
      // Without this seek the next call would take that data for a block header.
      SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
      // The check follows the push, so a looping walk stops with 101 names. The test then fails on
      // the comparison instead of hanging.
      if (names.size() > 100) break;  // a walk that does not end
    }
    return names;
  }
};

// ---- Identification --------------------------------------------------------------

struct IdentifyCase {
  // Printed with the first check of a failing case, since the test name itself does not tell which
  // row of the table is meant.
  const char* what;
  std::function<void(ArchiveBuilder&)> build;
  int kind;
  uint16_t format;
  // Number of bytes in front of the marker, and so also the base from which the expected file
  // position is counted. It is 0 when the archive starts the file, and for files that are not
  // archives.
  uint32_t sfxModuleSize;
  uint16_t foreign;
};

// Joins the fixture with the parameter interface. TEST_P needs both: the first for program_ and
// Path, the second for GetParam.
class IdentifyTest : public OpenerTest, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyTest, TellsTheKindOfFile) {
  const IdentifyCase& c = GetParam();
  {
    // The inner braces end the builder's life before Open reads the same path, so nothing the
    // builder does on destruction can come after the reading. The other tests use the same
    // pattern.
    ArchiveBuilder builder(Path("file"));
    c.build(builder);
  }
  Open("file");
  // The kind is checked twice, as the return value and as the ArchiveKind field, because callers
  // may use either and the two must agree.
  EXPECT_EQ(IdentifyArchive(program_), c.kind) << c.what;
  EXPECT_EQ(archive().ArchiveKind, c.kind);
  EXPECT_EQ(archive().ArchiveFormat, c.format);
  EXPECT_EQ(archive().SfxModuleSize, c.sfxModuleSize);
  EXPECT_EQ(archive().ForeignKind, c.foreign);
  if (c.kind != kNotArchive) {
    // Positioned at the end of the main header's fixed part.
    int64_t fixed = c.format == kFormatOldest ? 7 : 20;
    // Example: behind a 1000-byte extractor the position is 1000 + 20 = 1020, which is 7 bytes of
    // marker and 13 of main header. In the oldest format the marker is part of the 7-byte header,
    // hence 500 + 7 = 507. MainFixedSize leaves the separate marker out and is therefore 13, not
    // 20.
    EXPECT_EQ(Position(), c.sfxModuleSize + fixed);
    EXPECT_EQ(archive().MainFixedSize, fixed == 7 ? 7 : 13);
  }
  // A recognised foreign archive must be left at its first byte. For files of no known kind the
  // position is not checked, so code should not rely on it.
  if (c.foreign != kForeignNone) {
    EXPECT_EQ(Position(), 0);
  }
}

// Smallest archive that holds a file. It is a plain function so that rows of the table can name it
// directly or call it after writing something in front.
void PlainArchive(ArchiveBuilder& b) {
  b.Main();
  b.Stored("A.TXT", "hello");
}

// The seed fixes the contents: std::mt19937 yields the same sequence on every platform, so a
// failure can be repeated. The cast keeps the low eight bits of each number.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// A row gives the name, the builder, the kind, the format, the extractor size and the foreign
// kind. Rows that expect kNotArchive also expect kFormatUnknown and size 0, so a failed search
// must not leave half a result. The random row has 40000 bytes, more than the whole range of the
// marker search, so the search runs to its end without a hit.
INSTANTIATE_TEST_SUITE_P(
    Kinds, IdentifyTest,
    ::testing::Values(
        IdentifyCase{"plain", PlainArchive, kKindArchive, kFormatCurrent, 0, kForeignNone},
        IdentifyCase{"volume", [](ArchiveBuilder& b) { b.Main(kMainVolume); }, kKindVolume,
                     kFormatCurrent, 0, kForeignNone},
        IdentifyCase{"sfx",
                     [](ArchiveBuilder& b) {
                       b.SfxModule(1000);
                       PlainArchive(b);
                     },
                     kKindSfxArchive, kFormatCurrent, 1000, kForeignNone},
        IdentifyCase{"sfx volume",
                     [](ArchiveBuilder& b) {
                       // Being a volume outweighs standing behind an extractor: the expected kind
                       // is kKindVolume, and SfxModuleSize alone tells that 1000 bytes come first.
                       b.SfxModule(1000);
                       b.Main(kMainVolume);
                     },
                     kKindVolume, kFormatCurrent, 1000, kForeignNone},
        IdentifyCase{"oldest", [](ArchiveBuilder& b) { b.OldMain(); }, kKindArchive, kFormatOldest,
                     0, kForeignNone},
        IdentifyCase{"oldest volume", [](ArchiveBuilder& b) { b.OldMain(kMainVolume); },
                     kKindVolume, kFormatOldest, 0, kForeignNone},
        IdentifyCase{"oldest behind an extractor",
                     [](ArchiveBuilder& b) {
                       b.SfxModule(500);
                       b.OldMain();
                     },
                     kKindSfxArchive, kFormatOldest, 500, kForeignNone},
        // The marker's first byte may stand at offsets 39..32790.
        IdentifyCase{"marker at the first offset",
                     [](ArchiveBuilder& b) {
                       // Lower edge of the range. SfxModuleSize equals the marker's offset, so 39
                       // bytes in front put the marker at offset 39.
                       b.SfxModule(39);
                       b.Main();
                     },
                     kKindSfxArchive, kFormatCurrent, 39, kForeignNone},
        IdentifyCase{"marker at the last offset",
                     [](ArchiveBuilder& b) {
                       // Upper edge, still found. Together with the next row, which is one byte
                       // longer, it pins the limit exactly; a change in the size of the search
                       // buffer shows up here.
                       b.SfxModule(32790);
                       b.Main();
                     },
                     kKindSfxArchive, kFormatCurrent, 32790, kForeignNone},
        IdentifyCase{"marker one byte too far",
                     [](ArchiveBuilder& b) {
                       b.SfxModule(32791);
                       b.Main();
                     },
                     kNotArchive, kFormatUnknown, 0, kForeignNone},
        IdentifyCase{"the beginning of a signature does not stop the search",
                     [](ArchiveBuilder& b) {
                       // The real marker stands at 200 + 3 + 3 = 206. The search has to go on
                       // after a partial match; if it gave up at the first "Zab" it would find
                       // nothing, and if it accepted it, the size would be 200.
                       b.SfxModule(200);
                       b.Raw("Zab");
                       b.Raw("QJ~");
                       PlainArchive(b);
                     },
                     kKindSfxArchive, kFormatCurrent, 206, kForeignNone},
        IdentifyCase{"an executable without the mark is not searched",
                     [](ArchiveBuilder& b) {
                       // The archive follows at offset 100, well inside the searched range. What
                       // keeps it from being found is the front part, which begins like an
                       // executable but lacks what SfxModule writes.
                       std::string exe(100, '\0');
                       exe[0] = 'M';
                       exe[1] = 'Z';
                       b.Raw(exe);
                       PlainArchive(b);
                     },
                     kNotArchive, kFormatUnknown, 0, kForeignNone},
        IdentifyCase{"an extractor with no archive behind it",
                     [](ArchiveBuilder& b) { b.SfxModule(5000); }, kNotArchive, kFormatUnknown, 0,
                     kForeignNone},
        IdentifyCase{"zip", [](ArchiveBuilder& b) { b.Raw("PK\x03\x04xxxxxxxx"); }, kNotArchive,
                     kFormatUnknown, 0, kForeignZip},
        IdentifyCase{"arj", [](ArchiveBuilder& b) { b.Raw("\x60\xEAxxxxxxxxxx"); }, kNotArchive,
                     kFormatUnknown, 0, kForeignArj},
        IdentifyCase{"lha", [](ArchiveBuilder& b) { b.Raw("xx-lh5-xxxxxx"); }, kNotArchive,
                     kFormatUnknown, 0, kForeignLha},
        IdentifyCase{"empty", [](ArchiveBuilder&) {}, kNotArchive, kFormatUnknown, 0, kForeignNone},
        IdentifyCase{"six bytes of the marker", [](ArchiveBuilder& b) { b.Raw("Zab!\x1A\x07"); },
                     kNotArchive, kFormatUnknown, 0, kForeignNone},
        IdentifyCase{"text", [](ArchiveBuilder& b) { b.Raw("just some text\n"); }, kNotArchive,
                     kFormatUnknown, 0, kForeignNone},
        IdentifyCase{"random", [](ArchiveBuilder& b) { b.Raw(RandomBytes(40000, 7)); }, kNotArchive,
                     kFormatUnknown, 0, kForeignNone}));

TEST_F(OpenerTest, MarkerWithTooShortMainHeaderIsNotAnArchive) {
  {
    ArchiveBuilder builder(Path("cut.zab"));
    builder.Main();
  }
  // Leaves 19 bytes, one less than the 20 that marker and fixed main header need. A complete
  // marker alone must not be enough to call the file an archive.
  TruncateFileTo(Path("cut.zab"), 7 + 12);
  Open("cut.zab");
  EXPECT_EQ(IdentifyArchive(program_), kNotArchive);
}

TEST_F(OpenerTest, MainFlagsBecomeTheArchiveFlags) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main(kMainSolid | kMainLocked | kMainAuth);
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  // Flags that were set must read as 1. The comment flag was not set and has to stay 0, which
  // would show a mix-up between the bits.
  EXPECT_EQ(archive().ArchiveSolid, 1);
  EXPECT_EQ(archive().ArchiveLocked, 1);
  EXPECT_EQ(archive().AuthPresent, 1);
  EXPECT_EQ(archive().CommentPresent, 0);
  EXPECT_EQ(archive().HeaderBroken, 0);
}

TEST_F(OpenerTest, IdentifyResetsWhatTheLastArchiveLeft) {
  {
    ArchiveBuilder builder(Path("solid.zab"));
    builder.Main(kMainSolid | kMainLocked);
    // Both builders live at the same time but write to different paths, and both are gone at the
    // closing brace.
    ArchiveBuilder text(Path("text"));
    text.Raw("no archive at all");
  }
  Open("solid.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  CloseOrDie(program_, program_.files.ArchiveHandle);
  Open("text");
  // The second file fails identification, so the fields must be cleared before or apart from
  // reading a valid header. Otherwise the solid and locked flags of the first archive would pass
  // to whatever is opened next.
  EXPECT_EQ(IdentifyArchive(program_), kNotArchive);
  EXPECT_EQ(archive().ArchiveSolid, 0);
  EXPECT_EQ(archive().ArchiveLocked, 0);
  EXPECT_EQ(archive().ArchiveFormat, kFormatUnknown);
}

TEST_F(OpenerTest, VolumeKnowsWhetherItsFirstFileContinues) {
  size_t mainEnd = 0;
  {
    ArchiveBuilder builder(Path("a.z00"));
    builder.Main(kMainVolume);
    // Taken between the two calls, so it is the end of the main header and the start of the first
    // file header.
    mainEnd = builder.Offset();
    builder.Stored("BIG.DAT", "tail", {.flags = kFileSplitBefore});
  }
  Open("a.z00");
  ASSERT_EQ(IdentifyArchive(program_), kKindVolume);
  // This flag belongs to the first file header, not to the main header, so identification has to
  // look ahead into the next block and then return. The position checks below make sure that this
  // look ahead leaves no trace.
  EXPECT_EQ(archive().FirstFileContinued, 1);
  EXPECT_EQ(Position(), 20);  // back where identification ended
  SkipMainHeaderRest(program_);
  EXPECT_EQ(Position(), static_cast<int64_t>(mainEnd));
}

TEST_F(OpenerTest, BrokenMainHeaderIsReportedAndUsed) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main(kMainSolid);
    builder.Stored("A.TXT", "hello");
  }
  // The patch skips the 7-byte marker and changes a reserved byte. The stored checksum no longer
  // matches, while the flags and sizes keep their values, so the rest of the header can still be
  // used.
  PatchFile(Path("a.zab"), 7 + kMainOffReserved1, {0x55});
  Open("a.zab");
  EXPECT_EQ(IdentifyArchive(program_), kKindArchive);
  EXPECT_EQ(archive().HeaderBroken, 1);
  EXPECT_EQ(archive().ArchiveSolid, 1);
  EXPECT_NE(out_.find("Archive header broken"), std::string::npos);
  // A broken main header is a warning and not an end: the file behind it must still be reachable.
  EXPECT_EQ(WalkNames(), std::vector<std::string>{"A.TXT"});
}

TEST_F(OpenerTest, OpenArchiveOrDieEndsOnWhatCannotBeChanged) {
  {
    ArchiveBuilder text(Path("notes.txt"));
    text.Raw("not an archive, just text");
    ArchiveBuilder broken(Path("broken.zab"));
    broken.Main();
  }
  // The flags are changed without a new checksum, so the main header counts as broken although its
  // marker is intact.
  PatchFile(Path("broken.zab"), 7 + kBlockOffHeadFlags, {0x08});
  Open("notes.txt");
  // ExitCodeOf runs the call and hands back the code it ends with. The two failures must stay
  // apart: EXIT_FATAL for a file that is no archive, EXIT_CRC for an archive with a broken main
  // header.
  EXPECT_EQ(ExitCodeOf([&] { OpenArchiveOrDie(program_); }), EXIT_FATAL);
  EXPECT_NE(out_.find("Bad archive notes.txt"), std::string::npos);
  Open("broken.zab");
  EXPECT_EQ(ExitCodeOf([&] { OpenArchiveOrDie(program_); }), EXIT_CRC);
}

// ---- The block walk ------------------------------------------------------------

TEST_F(OpenerTest, FileWalkStepsOverTheAuthenticityAndRecoveryBlocks) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main(kMainAuth | kMainProtect);
    builder.Stored("A.TXT", "hello");
    // Placed between two files, so a walk that stopped at the first block of another type would
    // miss B.TXT.
    builder.Auth();
    builder.Stored("B.TXT", "second file");
    // As the last block it checks the other half: the walk must step over it and arrive exactly at
    // the end of the file, or a complaint would appear in out_.
    builder.Protect(3);
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  EXPECT_EQ(WalkNames(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(out_, "");  // ended where the file ends: no complaint
}

TEST_F(OpenerTest, AnyBlockWalkReturnsEveryBlockAndLeavesItsStart) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.Stored("A.TXT", "hello");
    builder.Auth();
    builder.Protect();
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  std::vector<int> types;
  // With kAnyBlock no type is filtered out, and the file is put back to the start of the block
  // instead of after its name, so the caller can read or copy the block whole.
  while (ReadBlock(program_, kAnyBlock) > 0) {
    types.push_back(archive().lastBlock.HeadType);
    EXPECT_EQ(Position(), archive().BlockStart);
    // The raw header keeps its two checksum bytes first, so the type is the byte at index 2. It
    // must agree with the decoded record.
    EXPECT_EQ(archive().LastBlockHeader[2], archive().lastBlock.HeadType);
    SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  }
  EXPECT_EQ(types, (std::vector<int>{kFileType, kAuthType, kProtectType}));
}

TEST_F(OpenerTest, FileHeaderIsReadWithItsNameAndData) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.Stored("DOC\\READ.ME", "hello", {.fileAttr = 0x21});
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  // The result is the size of what was read: 32 bytes of fixed part and 11 of name. The data is
  // not counted.
  EXPECT_EQ(ReadBlock(program_, kFileType), 32 + 11);
  EXPECT_EQ(archive().FileName, "DOC\\READ.ME");
  EXPECT_EQ(archive().FileHeader.UnpSize, 5u);
  EXPECT_EQ(archive().FileHeader.FileCrc, 0x3610A686u);
  EXPECT_EQ(archive().FileHeader.FileAttr, 0x21u);
  EXPECT_EQ(archive().FileHeaderBroken, 0);
  EXPECT_EQ(Position(), 20 + 32 + 11);  // after the name
  SeekToFileData(program_);
  char data[5];
  ReadOrDie(program_, program_.files.ArchiveHandle, data, 5);
  // The array has no terminating zero, so the length has to be passed.
  EXPECT_EQ(std::string(data, 5), "hello");
}

TEST_F(OpenerTest, ArchiveCommentIsSteppedOver) {
  // Makes 17 bytes, which follow the 20 bytes of marker and fixed main header. The first file
  // header therefore starts at 37, and SkipMainHeaderRest has to get there.
  std::string comment(13 + 4, 'c');  // stands in for a comment block
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main(kMainComment, comment);
    builder.Stored("A.TXT", "hello");
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  EXPECT_EQ(archive().CommentPresent, 1);
  EXPECT_EQ(WalkNames(), std::vector<std::string>{"A.TXT"});
}

TEST_F(OpenerTest, HostWithoutDosAttributesGetsArchiveOrDirectory) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.Stored("unix.txt", "x", {.fileAttr = 0x81A4, .hostOs = 3});
    builder.Stored("dir", "", {.fileAttr = 0x41ED, .dictionary = 7, .hostOs = 3});
    builder.Stored("win.txt", "x", {.fileAttr = 0x27, .hostOs = 2});
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  std::vector<uint32_t> attributes;
  std::vector<uint32_t> stored;
  while (ReadBlock(program_, kFileType) > 0) {
    // DosAttributes works the value out on each call from the stored fields. For hostOs 3 the
    // result is 0x20 or, for the directory, 0x10; for hostOs 2 the stored 0x27 comes back as it
    // is.
    attributes.push_back(archive().FileHeader.DosAttributes());
    stored.push_back(archive().FileHeader.FileAttr);
    SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  }
  EXPECT_EQ(attributes, (std::vector<uint32_t>{0x20, 0x10, 0x27}));
  // The value as stored stays in the record: a rewrite writes it back unchanged.
  EXPECT_EQ(stored, (std::vector<uint32_t>{0x81A4, 0x41ED, 0x27}));
}

TEST_F(OpenerTest, SlashInAStoredNameBecomesBackslashAfterTheCheck) {
  size_t at = 0;
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    at = builder.Stored("A\\B.TXT", "x");
  }
  // Another writer stored "A/B.TXT" with its checksum over the slash.
  FileHeader header = StoredHeader("A/B.TXT", "x", {});
  // The builder stores backslashes, so this header cannot be written through it. The checksum is
  // computed here over the name with the slash and then patched in, low byte first.
  uint16_t crc = header.ComputeHeadCrc("A/B.TXT");
  PatchFile(Path("a.zab"), at, {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
  // The name begins after the 32 fixed bytes, and the separator is its second character, hence +
  // 1.
  PatchFile(Path("a.zab"), at + 32 + 1, {'/'});
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  EXPECT_EQ(WalkNames(), std::vector<std::string>{"A\\B.TXT"});
  // This depends on the order in the reader. If the name were converted before the check, the
  // checksum would be taken over a backslash and the header would count as broken.
  EXPECT_EQ(archive().FileHeaderBroken, 0);
}

// ---- Damaged headers -----------------------------------------------------------

TEST_F(OpenerTest, DamagedFileHeaderIsReportedAndUsed) {
  size_t at = 0;
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    at = builder.Stored("A.TXT", "hello");
    builder.Stored("B.TXT", "world");
  }
  // Changes a byte that has no part in finding the next block. The checksum fails, but HeadSize
  // and PackSize still lead to B.TXT.
  PatchFile(Path("a.zab"), at + kFileOffFileTime, {0x99});
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  ASSERT_GT(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(archive().FileHeaderBroken, 1);
  // Compares the whole output, so the message must appear once and nothing else with it.
  EXPECT_EQ(out_, "\n A.TXT: file header broken\n");
  SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  ASSERT_GT(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(archive().FileName, "B.TXT");
  // The flag describes the header read last. It has to be reset for an intact header, or one
  // damaged file would mark those after it.
  EXPECT_EQ(archive().FileHeaderBroken, 0);
}

TEST_F(OpenerTest, LongNameIsCutTo79AndReportedBroken) {
  std::string name(100, 'N');
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.Stored(name, "hello");
    builder.Stored("NEXT.TXT", "x");
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  // The result counts the shortened name: 111, not 132. HeadSize still says 132, so the next block
  // is at 20 + 132 + 5 = 157; a step computed from the cut name would land 21 bytes too early,
  // inside the name.
  EXPECT_EQ(ReadBlock(program_, kFileType), 32 + 79);
  EXPECT_EQ(archive().FileName, std::string(79, 'N'));
  EXPECT_EQ(archive().FileHeader.NameSize, 79);
  EXPECT_EQ(archive().FileHeaderBroken, 1);
  // The rest of the header is skipped by HeadSize.
  SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  ASSERT_GT(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(archive().FileName, "NEXT.TXT");
}

TEST_F(OpenerTest, NameLargerThanTheHeaderIsBrokenEvenWithAMatchingChecksum) {
  FileHeader header = StoredHeader("NAME.TXT", "data", {});
  // The name has 8 characters but the header leaves room for 2. A checksum alone cannot show this,
  // so the reader has to compare the sizes as well.
  header.HeadSize = 32 + 2;  // the name runs past the header
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.File(header, "NAME.TXT", "data");
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  ASSERT_GT(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(archive().FileHeaderBroken, 1);
  EXPECT_NE(out_.find("NAME.TXT: file header broken"), std::string::npos);
}

// One kind of damage, with the files that must still be found and whether a message is due. Names
// already returned before the damage is met stay valid.
struct DamageCase {
  const char* what;
  // Damages the archive "a.zab": its second file header starts at `second`.
  std::function<void(const std::string& path, size_t second, size_t end)> damage;
  std::vector<std::string> names;  // what the walk still returns
  // Also decides the expected value of damage.cuts, so a row cannot ask for the message without
  // the count.
  bool unexpectedEnd;              // "Unexpected end of archive" is printed
};

// Same combination as IdentifyTest, for the table of damaged archives.
class DamageTest : public OpenerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, WalkEndsOrReportsAndNeverLoops) {
  const DamageCase& c = GetParam();
  size_t second = 0;
  size_t end = 0;
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.Stored("A.TXT", "first");
    // Stored returns the offset of the header it wrote. Here it is 20 + 32 + 5 + 5 = 62, and the
    // archive ends at 62 + 37 + 6 = 105.
    second = builder.Stored("B.TXT", "second");
    end = builder.Offset();
  }
  // Runs after the builder is gone, so the damage is done to the finished file and is not
  // overwritten.
  c.damage(Path("a.zab"), second, end);
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive) << c.what;
  EXPECT_EQ(WalkNames(), c.names) << c.what;
  EXPECT_EQ(out_.find("Unexpected end of archive") != std::string::npos, c.unexpectedEnd)
      << c.what << ": " << out_;
  // What was reported is counted for the command, once.
  EXPECT_EQ(program_.archive.damage.cuts, c.unexpectedEnd ? 1u : 0u) << c.what;
}

// The rule behind the expected names: a file is returned when its header and name could be read in
// full, even if its data is cut or its PackSize leads past the end. Cuts inside the name, the
// fixed part or the block header lose B.TXT. In all rows but the intact one the message is
// printed.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTest,
    ::testing::Values(
        DamageCase{"intact", [](const std::string&, size_t, size_t) {}, {"A.TXT", "B.TXT"}, false},
        DamageCase{"HeadSize below 7 ends the walk",
                   [](const std::string& p, size_t second, size_t) {
                     // The block header itself takes 7 bytes, so a smaller size cannot be true.
                     // The value is stored low byte first.
                     PatchFile(p, second + kBlockOffHeadSize, {6, 0});
                   },
                   {"A.TXT"},
                   true},
        DamageCase{"HeadSize 0 ends the walk",
                   [](const std::string& p, size_t second, size_t) {
                     // The way to the next block is derived from this field, so zero must be
                     // refused rather than used.
                     PatchFile(p, second + kBlockOffHeadSize, {0, 0});
                   },
                   {"A.TXT"},
                   true},
        DamageCase{"PackSize past the end",
                   [](const std::string& p, size_t second, size_t) {
                     // Low byte first this is 0x1000 = 4096, so the next block would start at 62 +
                     // 37 + 4096 = 4195 in a file of 105 bytes.
                     PatchFile(p, second + kFileOffPackSize, {0x00, 0x10, 0x00, 0x00});
                   },
                   {"A.TXT", "B.TXT"},
                   true},
        // 32-bit offsets would wrap around to the block's own start here.
        DamageCase{"PackSize that would wrap to the block's start",
                   [](const std::string& p, size_t second, size_t) {
                     // The header is 37 bytes long, and 0 - 37 gives 0xFFFFFFDB. Added in 32 bits,
                     // header and data come to 0, so the next block would be this one again and
                     // the walk would loop. In wider arithmetic the sum is far past the end, which
                     // is what the row expects.
                     uint32_t back = static_cast<uint32_t>(0 - (32 + 5));
                     PatchFile(
                         p, second + kFileOffPackSize,
                         {static_cast<uint8_t>(back), static_cast<uint8_t>(back >> 8),
                          static_cast<uint8_t>(back >> 16), static_cast<uint8_t>(back >> 24)});
                   },
                   {"A.TXT", "B.TXT"},
                   true},
        DamageCase{"cut inside a file's data",
                   [](const std::string& p, size_t, size_t end) { TruncateFileTo(p, end - 2); },
                   {"A.TXT", "B.TXT"},
                   true},
        DamageCase{
            "cut inside the name",
            [](const std::string& p, size_t second, size_t) { TruncateFileTo(p, second + 32 + 2); },
            {"A.TXT"},
            true},
        DamageCase{
            "cut inside the fixed part",
            [](const std::string& p, size_t second, size_t) { TruncateFileTo(p, second + 20); },
            {"A.TXT"},
            true},
        DamageCase{
            "cut inside the block header",
            [](const std::string& p, size_t second, size_t) { TruncateFileTo(p, second + 4); },
            {"A.TXT"},
            true},
        DamageCase{"garbage after the last file",
                   [](const std::string& p, size_t, size_t end) {
                     // Writes three bytes from the end on. That is less than a block header, so it
                     // counts as a cut archive and not as a regular end, although both files were
                     // read.
                     PatchFile(p, end, {1, 2, 3});
                   },
                   {"A.TXT", "B.TXT"},
                   true}));

TEST_F(OpenerTest, UnknownBlockWithoutAddSizeIsSteppedOver) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    builder.Stored("A.TXT", "first");
    // Type 0x7A, no flags, HeadSize 9: two bytes of its own.
    builder.Raw(std::string("\0\0\x7A\0\0\x09\0xy", 9));
    builder.Stored("B.TXT", "second");
  }
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  // B.TXT is found only if the step over the unknown block is exactly its HeadSize: from 62 to 71.
  EXPECT_EQ(WalkNames(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// ---- The oldest format ---------------------------------------------------------

TEST_F(OpenerTest, OldestFormatHeadersAreConverted) {
  {
    ArchiveBuilder builder(Path("old.zab"));
    builder.OldMain();
    builder.OldFile("A.TXT", "hello", 0, kDosTime, 0x21);
    // Written with a split flag, to show that a flag of the old header survives the conversion.
    builder.OldFile("B.TXT", "world", kFileSplitAfter);
  }
  Open("old.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  EXPECT_EQ(archive().ArchiveFormat, kFormatOldest);
  SkipMainHeaderRest(program_);
  // The old fixed part has 21 bytes instead of 32. The result follows the header as it lies in the
  // file, not the converted record.
  ASSERT_EQ(ReadBlock(program_, kFileType), 21 + 5);
  // A reference to the reader's own record, not a copy: the next ReadBlock replaces what it shows.
  const FileHeader& header = archive().FileHeader;
  EXPECT_EQ(archive().FileName, "A.TXT");
  EXPECT_EQ(header.HeadType, kFileType);
  // The old file was written with flags 0. kLongBlock is added by the conversion, so later code
  // can treat the record like one of the current format.
  EXPECT_EQ(header.HeadFlags, kLongBlock);
  EXPECT_EQ(header.PackSize, 5u);
  EXPECT_EQ(header.UnpVer, 13);
  EXPECT_EQ(header.Method, '0');
  EXPECT_EQ(header.FileAttr, 0x21u);
  EXPECT_EQ(header.FileTime, kDosTime);
  // The checksum is kept in the 32-bit field but has only 16 bits in this format.
  EXPECT_LT(header.FileCrc, 0x10000u);
  // The check must accept a converted header, so callers need no special case for the old format.
  EXPECT_EQ(CheckHeaderCrc(program_, kFileType), 1);
  // Marker and main header 7, fixed part 21, name 5, data 5: the second header starts at 38. The
  // data itself begins at 33, which is wrong if SeekToFileData counts with 32.
  EXPECT_EQ(archive().NextBlock, 7 + 21 + 5 + 5);
  SeekToFileData(program_);
  EXPECT_EQ(Position(), 7 + 21 + 5);
  SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  ASSERT_GT(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(archive().FileName, "B.TXT");
  EXPECT_EQ(archive().FileHeader.HeadFlags, kLongBlock | kFileSplitAfter);
  SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  EXPECT_EQ(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(out_, "");
}

TEST_F(OpenerTest, OldestFormatHeaderBreakingARuleEndsTheWalk) {
  size_t second = 0;
  {
    ArchiveBuilder builder(Path("old.zab"));
    builder.OldMain();
    builder.OldFile("A.TXT", "hello");
    second = builder.OldFile("B.TXT", "world");
    builder.OldFile("C.TXT", "third");
  }
  // A method above 7 breaks the format's rules. The walk then ends without returning B.TXT, and
  // C.TXT is not reached although its header is intact.
  PatchFile(Path("old.zab"), second + kOldFileOffMethod, {9});  // methods go to 7
  Open("old.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  EXPECT_EQ(WalkNames(), std::vector<std::string>{"A.TXT"});
}

// ---- Modify check --------------------------------------------------------------

TEST_F(OpenerTest, CheckModifiableNamesTheReason) {
  // flags holds what the caller is willing to allow; result is 0 when the archive may be changed
  // and 1 when it is refused. A null reason means that the output is not looked at.
  struct Case {
    std::function<void(ArchiveBuilder&)> build;
    int flags;
    int result;
    const char* reason;
  };
  // An allowance lifts its own obstacle and no other: a locked volume is still refused with
  // kAllowVolume. The old format is refused even with both allowances.
  const Case cases[] = {
      {[](ArchiveBuilder& b) { b.Main(); }, 0, 0, nullptr},
      {[](ArchiveBuilder& b) { b.Main(kMainLocked); }, 0, 1, "Locked archive"},
      {[](ArchiveBuilder& b) { b.Main(kMainLocked); }, kAllowLocked, 0, nullptr},
      {[](ArchiveBuilder& b) { b.Main(kMainVolume); }, 0, 1, "Cannot modify volume"},
      {[](ArchiveBuilder& b) { b.Main(kMainVolume); }, kAllowVolume, 0, nullptr},
      {[](ArchiveBuilder& b) { b.Main(kMainVolume | kMainLocked); }, kAllowVolume, 1,
       "Locked archive"},
      {[](ArchiveBuilder& b) { b.OldMain(); }, kAllowLocked | kAllowVolume, 1,
       "Cannot modify old format archive"},
  };
  for (const Case& c : cases) {
    {
      ArchiveBuilder builder(Path("a.zab"));
      c.build(builder);
    }
    // Drops the text of earlier rows. "Locked archive" is expected twice, and an old message would
    // let the later row pass by mistake.
    out_.clear();
    Open("a.zab");
    ASSERT_NE(IdentifyArchive(program_), kNotArchive);
    EXPECT_EQ(CheckModifiable(program_, c.flags), c.result);
    if (c.reason) {
      EXPECT_NE(out_.find(c.reason), std::string::npos) << c.reason;
    }
    // The next round builds a new file under the same name, so this one is closed first.
    CloseOrDie(program_, program_.files.ArchiveHandle);
  }
}

// ---- WriteBlock ------------------------------------------------------------------

TEST_F(OpenerTest, WriteBlockWritesTheGoldenHeaders) {
  {
    ArchiveBuilder builder(Path("plain.zab"));
    builder.Main();
    // The time and the attribute are given explicitly, so the expected bytes do not hang on the
    // builder's defaults.
    builder.Stored("A.TXT", "hello", {.fileTime = 0, .fileAttr = 0x20});
    ArchiveBuilder solid(Path("solid.zab"));
    solid.Main(kMainSolid);
  }
  const Bytes marker = {'Z', 'a', 'b', '!', 0x1A, 0x07, 0x00};
  Bytes plain = marker;
  // The expected headers are written out by hand and not computed with the program's own encoder.
  // A mistake shared by writer and reader would pass a round trip, but not this comparison.
  for (uint8_t b : {0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
    plain.push_back(b);
  for (uint8_t b : {0x73, 0x8F, 0x74, 0x00, 0x80, 0x25, 0x00, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00,
                    0x00, 0x00, 0x00, 0x86, 0xA6, 0x10, 0x36, 0x00, 0x00, 0x00, 0x00, 0x14, 0x30,
                    0x05, 0x00, 0x20, 0x00, 0x00, 0x00, 0x41, 0x2E, 0x54, 0x58, 0x54})
    plain.push_back(b);
  for (char c : std::string("hello")) plain.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(AsBytes(ReadWholeFile(Path("plain.zab"))), plain);

  Bytes solid = marker;
  for (uint8_t b : {0x3B, 0xD0, 0x73, 0x08, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
    solid.push_back(b);
  // The same main header with the solid flag. The checksum bytes differ too, which shows that the
  // flags are covered by it.
  EXPECT_EQ(AsBytes(ReadWholeFile(Path("solid.zab"))), solid);
}

TEST_F(OpenerTest, WriteBlockStoresBackslashesAndReadsBackUnbroken) {
  {
    ArchiveBuilder builder(Path("a.zab"));
    builder.Main();
    // Given with slashes on purpose. The checksum has to be computed over the backslashes that are
    // stored, or the header would read back as broken.
    builder.Stored("SUB/DIR/A.TXT", "hello");
    builder.Auth();
    builder.Protect(2);
  }
  std::string bytes = ReadWholeFile(Path("a.zab"));
  EXPECT_NE(bytes.find("SUB\\DIR\\A.TXT"), std::string::npos);
  Open("a.zab");
  ASSERT_EQ(IdentifyArchive(program_), kKindArchive);
  SkipMainHeaderRest(program_);
  ASSERT_GT(ReadBlock(program_, kFileType), 0);
  EXPECT_EQ(archive().FileHeaderBroken, 0);
  EXPECT_EQ(archive().FileName, "SUB\\DIR\\A.TXT");
  SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  ASSERT_GT(ReadBlock(program_, kAuthType), 0);
  uint8_t auth[kAuthHeaderSize];
  // Reads the whole header, its first bytes included, so this relies on ReadBlock having gone back
  // to the block's start for a type other than kFileType.
  ReadOrDie(program_, program_.files.ArchiveHandle, auth, sizeof auth);
  // CheckHeaderCrc works on the record held in the archive, so the decoded block has to be put
  // there before the call.
  archive().AuthHeader = AuthHeader::Decode(auth);
  EXPECT_EQ(CheckHeaderCrc(program_, kAuthType), 1);
  SeekOrDie(program_, program_.files.ArchiveHandle, archive().NextBlock, SeekFrom::Start);
  ASSERT_GT(ReadBlock(program_, kProtectType), 0);
  uint8_t protect[kProtectHeaderSize];
  ReadOrDie(program_, program_.files.ArchiveHandle, protect, sizeof protect);
  archive().ProtectHeader = ProtectHeader::Decode(protect);
  EXPECT_EQ(CheckHeaderCrc(program_, kProtectType), 1);
  // Changes the record in memory and not the file. The check must now fail, which proves that it
  // computes the checksum from the current fields and does not just repeat an earlier result.
  archive().ProtectHeader.TotalBlocks++;
  EXPECT_EQ(CheckHeaderCrc(program_, kProtectType), 0);
}

}  // namespace
}  // namespace zab::test
