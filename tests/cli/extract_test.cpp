// Whole-program runs of x, e, t and p on archives the tests write byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "codec/cipher.h"
#include "codec/crc.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

// ---- A small writer of stored archives, independent of the program's own code ------

void Put16(std::string& out, uint32_t value) {
  // Low byte first: 0x1234 is written as 34 12. Bits above the sixteenth are dropped, so callers
  // may pass wider values.
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  // The low half goes first, which keeps the whole value little-endian: 0x12345678 is written as
  // 78 56 34 12.
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
uint32_t Crc(const std::string& data) {
  // The usual CRC-32 convention: start from all ones and complement the result. The 16-bit
  // checksum in OldArchive starts from 0 and is not complemented.
  return ~Crc32(0xFFFFFFFF, data.data(), data.size(), kCrc32);
}

// 2021-06-15 12:30:20 as a DOS date/time.
constexpr uint32_t kTime = ((41u << 9 | 6u << 5 | 15u) << 16) | (12u << 11 | 30u << 5 | 10u);

// One archive member together with the faults a test wants in it. The defaults describe an intact
// stored file, so a test sets only the fields it is about, and FileBlock, PackedOf and Archive
// turn the entry into bytes.
struct Entry {
  std::string name;
  std::string data;  // the unpacked data (stored as they are unless packed is set)
  // DOS attribute bits: 0x20 is archive, 0x10 a directory and 0x01 read-only.
  uint32_t attr = 0x20;
  uint16_t flags = 0;  // file flags besides 0x8000
  uint8_t unpVer = 20;
  // The method is written as a character, so stored is the byte 0x30 and not 0. OldArchive ignores
  // this field and writes 0.
  uint8_t method = '0';
  uint32_t time = kTime;
  bool badCrc = false;      // store a wrong FileCrc
  bool badHeadCrc = false;  // store a wrong HeadCrc
  std::string packed;       // explicit packed bytes (a compressed or damaged file)
  // Without this the packed field is ignored and the data are stored, even when packed has been
  // filled.
  bool usePacked = false;
  // Setting this alone enciphers the bytes but leaves the header flag clear in FileBlock.
  // Encrypted sets both, while OldArchive derives its flag from the password.
  std::string password;  // encipher the stored data with the 2.0 cipher (flag 0x04)
};

Entry File(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = data;
  return e;
}

// A directory has no data. It is marked by the DOS directory attribute together with the flag bits
// 0x00E0.
Entry Dir(const std::string& name) {
  Entry e;
  e.name = name;
  e.attr = 0x10;
  e.flags = 0x00E0;
  return e;
}

// Builds one file header with its data behind it. The order of the Put calls is the layout on
// disk. PackSize counts the bytes of this part, while UnpSize and fileCrc describe the whole
// unpacked file, so "hello" enciphered has PackSize 16 and UnpSize 5.
std::string FileBlock(const Entry& e, const std::string& packed, uint16_t extraFlags,
                      uint32_t fileCrc) {
  std::string h;
  h += static_cast<char>(0x74);                         // HeadType
  Put16(h, 0x8000 | e.flags | extraFlags);              // HeadFlags
  // The fixed fields take 30 bytes here plus 2 for the HeadCrc put in front later, hence 32. The
  // name A.TXT gives 37.
  Put16(h, static_cast<uint32_t>(32 + e.name.size()));  // HeadSize
  Put32(h, static_cast<uint32_t>(packed.size()));       // PackSize
  Put32(h, static_cast<uint32_t>(e.data.size()));       // UnpSize
  h += static_cast<char>(0);                            // HostOs
  Put32(h, fileCrc);                                    // FileCrc
  Put32(h, e.time);                                     // FileTime
  h += static_cast<char>(e.unpVer);                     // UnpVer
  h += static_cast<char>(e.method);                     // Method
  Put16(h, static_cast<uint32_t>(e.name.size()));       // NameSize
  Put32(h, e.attr);                                     // FileAttr
  h += e.name;
  // The header checksum is the low half of the CRC over everything from HeadType to the end of the
  // name. It can only be computed once all the fields are in place, and the packed data are not
  // covered by it.
  uint32_t headCrc = Crc(h) & 0xFFFF;
  // A XOR with a value other than zero is certain to give a different checksum.
  if (e.badHeadCrc) headCrc ^= 0x5555;
  std::string block;
  Put16(block, headCrc);
  return block + h + packed;
}

// Gives the 7-byte signature and a 13-byte main header, 20 bytes in all. Tests combine two flag
// bits here: 0x0001 for a volume and 0x0008 for a solid archive.
std::string MainBlock(uint16_t flags) {
  std::string h;
  h += static_cast<char>(0x73);
  Put16(h, flags);
  // HeadSize counts the checksum too: 2 + 1 + 2 + 2 + 2 + 4 = 13.
  Put16(h, 13);
  Put16(h, 0);
  Put32(h, 0);
  std::string block;
  Put16(block, Crc(h) & 0xFFFF);
  // The length is given because the signature ends in a zero byte, which would otherwise be taken
  // for the end of the string and lost.
  return std::string("Zab!\x1A\x07\x00", 7) + block + h;
}

// The packed bytes: the data as they are, or enciphered in zero-padded 16-byte blocks.
std::string PackedOf(const Entry& e) {
  std::string packed = e.usePacked ? e.packed : e.data;
  if (e.password.empty()) return packed;
  // Rounds up to whole cipher blocks: 5 bytes become 16, 16 stay 16, and an empty file stays
  // empty. UnpSize still holds the true length, which tells the reader where the padding begins.
  packed.resize((packed.size() + 15) / 16 * 16, '\0');
  // Each file starts from a freshly keyed state, and its blocks are then enciphered in place from
  // first to last.
  CipherState state;
  SetCipherKey(state, e.password);
  for (size_t i = 0; i < packed.size(); i += 16)
    Cipher20Encrypt(state, reinterpret_cast<uint8_t*>(packed.data() + i));
  return packed;
}

// Sets the password and the header flag 0x04 together, so that the reader knows the data are
// enciphered.
Entry Encrypted(const std::string& name, const std::string& data, const std::string& password) {
  Entry e = File(name, data);
  e.password = password;
  e.flags |= 0x04;
  return e;
}

std::string Archive(const std::vector<Entry>& entries, uint16_t mainFlags = 0) {
  std::string out = MainBlock(mainFlags);
  for (const Entry& e : entries) {
    // The CRC is taken over the unpacked data. A wrong password or damage to the packed bytes
    // therefore shows up as a CRC failure with the header still intact. For badCrc the lowest bit
    // is flipped.
    uint32_t crc = Crc(e.data) ^ (e.badCrc ? 1u : 0u);
    out += FileBlock(e, PackedOf(e), 0, crc);
  }
  return out;
}

// One file split over volumes: cuts are the packed bytes of every part but the last.
std::vector<std::string> SplitFile(const Entry& e, const std::vector<size_t>& cuts,
                                   const std::vector<Entry>& before = {},
                                   const std::vector<Entry>& after = {}, uint16_t mainFlags = 0) {
  std::vector<std::string> volumes;
  // The file is enciphered as a whole before it is cut, so a cut may fall inside a cipher block.
  std::string packed = PackedOf(e);
  // Every part carries the CRC of the whole file, not of its own piece.
  uint32_t crc = Crc(e.data);
  size_t start = 0;
  for (size_t part = 0; part <= cuts.size(); part++) {
    // The last part takes what the cuts leave: 30000 bytes with cuts of 12000 and 9000 give parts
    // of 12000, 9000 and 9000. The cuts together must not exceed the packed size.
    size_t end = part < cuts.size() ? start + cuts[part] : packed.size();
    // Each volume is an archive with a signature and main header of its own.
    std::string v = MainBlock(0x0001 | mainFlags);
    if (part == 0)
      for (const Entry& b : before) v += FileBlock(b, PackedOf(b), 0, Crc(b.data));
    // 0x01 says the file continues from the previous volume and 0x02 that it goes on in the next.
    // Three parts get 0x02, 0x03 and 0x01, and without cuts neither bit is set.
    uint16_t flags = static_cast<uint16_t>((part > 0 ? 0x01 : 0) | (part < cuts.size() ? 0x02 : 0));
    v += FileBlock(e, packed.substr(start, end - start), flags, crc);
    if (part == cuts.size())
      for (const Entry& a : after) v += FileBlock(a, PackedOf(a), 0, Crc(a.data));
    volumes.push_back(v);
    start = end;
  }
  return volumes;
}

// A linear congruential generator: the same size and seed give the same bytes, so a test can
// rebuild the expected content instead of keeping it.
std::string Pattern(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i++) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the lowest bits of such a generator repeat after a short period.
    data[i] = static_cast<char>(seed >> 16);
  }
  return data;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Writes archives into the scratch directory of the harness for the program to read. Since the
// bytes come from the writer above and not from the program's add command, a mistake shared by
// adding and extracting cannot hide.
class ExtractTest : public CliTest {
 protected:
  void WriteArchive(const std::string& name, const std::vector<Entry>& entries,
                    uint16_t mainFlags = 0) {
    WriteFile(name, Archive(entries, mainFlags));
  }
  // A file at the root, one a directory down and one two down. Names are stored with backslashes,
  // so the tests look for DOC\B.TXT under DOC/B.TXT.
  std::vector<Entry> ThreeFiles() {
    Entry a = File("A.TXT", "hello");
    Entry b = File("DOC\\B.TXT", "second file\r\n");
    Entry c = File("DOC\\SUB\\C.BIN", Pattern(20000, 7));
    return {a, b, c};
  }
};

// ---- Extract, test, print ---------------------------------------------------------

TEST_F(ExtractTest, ExtractWithPathsRestoresDataTimesAndPrintsAllOk) {
  std::vector<Entry> entries = ThreeFiles();
  // A file without data must still be created, although there is nothing to write into it.
  entries.push_back(File("EMPTY.DAT", ""));
  WriteArchive("arc.zab", entries);
  RunResult r = Zab({"x", "arc.zab", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Exists("out/EMPTY.DAT"));
  EXPECT_EQ(ReadFile("out/EMPTY.DAT"), "");
  EXPECT_TRUE(Contains(r.out, "Extracting from arc.zab")) << r.out;
  EXPECT_TRUE(Contains(r.out, " Extracting  out/DOC/B.TXT")) << r.out;
  EXPECT_TRUE(Contains(r.out, " Ok")) << r.out;
  EXPECT_TRUE(Contains(r.out, "All OK")) << r.out;
  EXPECT_EQ(ReadFile("out/A.TXT"), "hello");
  EXPECT_EQ(ReadFile("out/DOC/B.TXT"), "second file\r\n");
  // Compared with == inside EXPECT_TRUE so that a failure does not print 20000 binary bytes.
  EXPECT_TRUE(ReadFile("out/DOC/SUB/C.BIN") == Pattern(20000, 7));
  struct stat st {};
  ASSERT_EQ(stat(Path("out/A.TXT").c_str(), &st), 0);
  std::tm tm{};
  time_t mtime = st.st_mtime;
  // DOS times carry no time zone and are taken as local time, so the check uses local time as well
  // and holds in whatever zone the test runs.
  localtime_r(&mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2021);
  EXPECT_EQ(tm.tm_mon + 1, 6);
  EXPECT_EQ(tm.tm_mday, 15);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 30);
  // DOS stores seconds in steps of two: the 10 in kTime stands for 20.
  EXPECT_EQ(tm.tm_sec, 20);
}

TEST_F(ExtractTest, ExtractWithoutPathsSkipsDirectoryEntries) {
  std::vector<Entry> entries = ThreeFiles();
  // The directory entry comes first, so the files after it also show that passing over it does not
  // upset the reading of later headers.
  entries.insert(entries.begin(), Dir("EMPTY"));
  WriteArchive("arc.zab", entries);
  RunResult r = Zab({"e", "arc.zab"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile("B.TXT"), "second file\r\n");
  EXPECT_TRUE(ReadFile("C.BIN") == Pattern(20000, 7));
  EXPECT_FALSE(Exists("EMPTY"));
  // With e the file DOC\B.TXT lands as B.TXT, so DOC must not be made on the way either.
  EXPECT_FALSE(Exists("DOC"));
  EXPECT_FALSE(Contains(r.out, "Creating")) << r.out;
}

TEST_F(ExtractTest, DirectoryEntriesAreCreatedWithCreatingLines) {
  WriteArchive("arc.zab", {Dir("EMPTY"), Dir("P\\Q"), File("P\\Q\\F.TXT", "f")});
  RunResult r = Zab({"x", "arc.zab"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, " Creating    EMPTY")) << r.out;
  // The blanks after P keep this from matching the line for P\Q.
  EXPECT_TRUE(Contains(r.out, " Creating    P    ")) << r.out;  // the parent, made on the way
  EXPECT_TRUE(Contains(r.out, " Creating    P\\Q")) << r.out;
  struct stat st {};
  EXPECT_EQ(stat(Path("EMPTY").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ReadFile("P/Q/F.TXT"), "f");
}

TEST_F(ExtractTest, TestWritesNothingAndReportsEachFile) {
  WriteArchive("arc.zab", ThreeFiles());
  RunResult r = Zab({"t", "arc.zab"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Testing archive arc.zab")) << r.out;
  EXPECT_TRUE(Contains(r.out, " Testing     DOC\\SUB\\C.BIN")) << r.out;
  EXPECT_TRUE(Contains(r.out, "All OK")) << r.out;
  // Only the archive is left in the scratch directory, so the test run made neither files nor
  // directories.
  EXPECT_EQ(List(), (std::vector<std::string>{"arc.zab"}));
}

// The data alone go to standard output; the heading and the rest to standard error.
TEST_F(ExtractTest, PrintWritesTheDataAfterItsHeading) {
  WriteArchive("arc.zab", {File("A.TXT", "hello"), File("B.TXT", "world")});
  RunResult r = Zab({"p", "arc.zab", "B.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // An exact comparison: a heading or even a line end added to standard output would break p in a
  // pipe.
  EXPECT_EQ(r.out, "world");
  EXPECT_TRUE(Contains(r.err, "\n ------ Printing B.TXT\n\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, "hello")) << r.err;
  EXPECT_FALSE(Contains(r.err, " Ok")) << r.err;
}

TEST_F(ExtractTest, MasksSelectFilesInSubdirectories) {
  WriteArchive("arc.zab", ThreeFiles());
  // The mask has a directory part, so it selects DOC\B.TXT but not A.TXT at the root or C.BIN
  // deeper down.
  RunResult r = Zab({"x", "arc.zab", "DOC\\*.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Exists("DOC/B.TXT"));
  EXPECT_FALSE(Exists("A.TXT"));
}

TEST_F(ExtractTest, ExplicitNamesStopReadingAfterTheLastOne) {
  std::vector<Entry> entries = ThreeFiles();
  Entry broken = File("Z.TXT", "zzz");
  broken.badHeadCrc = true;  // would be reported if it were read
  entries.push_back(broken);
  WriteArchive("arc.zab", entries);
  RunResult r = Zab({"t", "arc.zab", "A.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "header broken")) << r.out;
  // The counterpart without a name reads to the end and does report Z.TXT. This proves that the
  // header is broken and that the first run was quiet only because it stopped early.
  RunResult all = Zab({"t", "arc.zab"});
  EXPECT_TRUE(Contains(all.out, "Z.TXT: file header broken")) << all.out;
}

TEST_F(ExtractTest, NoMatchingFilesSaysSoWithExitCodeOne) {
  WriteArchive("arc.zab", ThreeFiles());
  RunResult r = Zab({"x", "arc.zab", "NOTHING.*"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "No files")) << r.out;
}

// ---- Damage ------------------------------------------------------------------------

TEST_F(ExtractTest, CrcErrorGivesExitCodeThreeAndTheOtherFilesStillExtract) {
  std::vector<Entry> entries = ThreeFiles();
  // The middle file is the damaged one, so the two intact files show that reading goes on both
  // before and after a failure.
  entries[1].badCrc = true;
  WriteArchive("arc.zab", entries);
  RunResult r = Zab({"x", "arc.zab"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_TRUE(Contains(r.out, "DOC\\B.TXT       : CRC failed")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Total errors: 1")) << r.out;
  EXPECT_EQ(ReadFile("A.TXT"), "hello");
  EXPECT_TRUE(ReadFile("DOC/SUB/C.BIN") == Pattern(20000, 7));
}

TEST_F(ExtractTest, TruncatedArchiveFailsTheCrcOfTheCutFile) {
  std::string archive = Archive(ThreeFiles());
  // The last member is C.BIN with 20000 bytes, so the cut leaves all headers whole and 15000 bytes
  // of its data.
  archive.resize(archive.size() - 5000);
  WriteFile("arc.zab", archive);
  RunResult r = Zab({"t", "arc.zab"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_TRUE(Contains(r.out, "CRC failed")) << r.out;
}

TEST_F(ExtractTest, NotAnArchiveAndMissingArchive) {
  WriteFile("junk.zab", "this is not an archive at all");
  RunResult r = Zab({"x", "junk.zab"});
  EXPECT_TRUE(Contains(r.out, "is not ZAB archive")) << r.out;
  EXPECT_EQ(r.exitCode, 1) << r.out;
  RunResult missing = Zab({"x", "missing.zab"});
  EXPECT_NE(missing.exitCode, 0) << missing.out;
  // Neither failed run may leave anything behind, so the junk file is still the only entry.
  EXPECT_EQ(List(), (std::vector<std::string>{"junk.zab"}));
}

TEST_F(ExtractTest, UnknownVersionIsReportedAndSkipped) {
  std::vector<Entry> entries = ThreeFiles();
  // The other entries keep version 20. The entry with 29 must be passed over by its packed size so
  // that the next header is found.
  entries[0].unpVer = 29;
  WriteArchive("arc.zab", entries);
  RunResult r = Zab({"x", "arc.zab"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "A.TXT: unknown method")) << r.out;
  EXPECT_FALSE(Exists("A.TXT"));
  EXPECT_TRUE(Exists("DOC/B.TXT"));
}

TEST_F(ExtractTest, DamagedArchivesEndWithAReportNeverACrash) {
  std::string text;
  for (int i = 0; i < 3000; i++) text += "entry " + std::to_string(i * 13 % 701) + " text\n";
  WriteFile("in/T.TXT", text);
  WriteFile("in/R.BIN", Pattern(30000, 15));
  RunResult add = Zab({"a", "-ppw", "good.zab", "in/T.TXT", "in/R.BIN"});
  // If adding fails, the stored archive takes its place and the damage loop still has something to
  // work on.
  std::string good = add.exitCode == 0 ? ReadFile("good.zab") : Archive(ThreeFiles());
  for (size_t step = 0; step < 24; step++) {
    std::string damaged = good;
    // Spreads the damage over the archive in a repeatable way: step 0 hits byte 13, and step 1
    // hits byte 7932 or its remainder when the archive is shorter.
    size_t at = (step * 7919 + 13) % damaged.size();
    // The mask runs from 0x5A to 0x71 and is never zero, so the byte really changes.
    damaged[at] = static_cast<char>(damaged[at] ^ (0x5A + step));
    // This happens at steps 5, 11, 17 and 23. The cut is made just before the changed byte, so in
    // these steps the damage is the cut alone.
    if (step % 6 == 5) damaged.resize(at);  // cut short as well
    WriteFile("bad.zab", damaged);
    RunResult r = Zab({"t", "-ppw", "bad.zab"});
    // Which code comes out depends on where the damage falls, so a range is accepted. The offset
    // in the message lets a failing step be repeated.
    EXPECT_GE(r.exitCode, 0) << "offset " << at;
    EXPECT_LE(r.exitCode, 3) << "offset " << at << r.out << r.err;
    // In a build with sanitizers an error in memory use or undefined behaviour is reported on
    // standard error, so it is looked for there too.
    EXPECT_FALSE(Contains(r.err, "Sanitizer") || Contains(r.err, "runtime error"))
        << "offset " << at << r.err;
  }
}

// ---- Overwriting -------------------------------------------------------------------

TEST_F(ExtractTest, OverwriteAnswersFromStandardInput) {
  WriteArchive("arc.zab", {File("A.TXT", "new a"), File("B.TXT", "new b"), File("C.TXT", "new c")});
  struct Case {
    std::string input;
    std::string a, b, c;
    int exitCode;
  };
  // Each letter answers one question, in archive order. In "nyn" only B.TXT is replaced, while the
  // single "a" answers for all three files and "q" stops before the first is touched.
  const std::vector<Case> cases = {
      {"yyy", "new a", "new b", "new c", 0},
      {"nyn", "old a", "new b", "old c", 0},
      {"a", "new a", "new b", "new c", 0},
      {"ny", "old a", "new b", "old c", 255},  // input ends at the third question
      {"q", "old a", "old b", "old c", 255},
  };
  for (const Case& c : cases) {
    // The files are put back for each case, since an earlier case may have replaced them.
    WriteFile("A.TXT", "old a");
    WriteFile("B.TXT", "old b");
    WriteFile("C.TXT", "old c");
    RunOptions options;
    options.input = c.input;
    RunResult r = Zab({"x", "arc.zab"}, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.input << r.out;
    EXPECT_TRUE(Contains(r.out, "Overwrite A.TXT ?")) << r.out;
    EXPECT_EQ(ReadFile("A.TXT"), c.a) << c.input;
    EXPECT_EQ(ReadFile("B.TXT"), c.b) << c.input;
    EXPECT_EQ(ReadFile("C.TXT"), c.c) << c.input;
  }
}

TEST_F(ExtractTest, RenameAnswerExtractsUnderTheNewName) {
  WriteArchive("arc.zab", {File("A.TXT", "new a")});
  WriteFile("A.TXT", "old a");
  RunOptions options;
  // The letter r is followed directly by the new name, which ends at the line end.
  options.input = "rA2.TXT\n";
  RunResult r = Zab({"x", "arc.zab"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile("A.TXT"), "old a");
  EXPECT_EQ(ReadFile("A2.TXT"), "new a");
}

// Answers typed one a line: the line end after "r" does not end the new name, and the
// letters of the name answer nothing.
TEST_F(ExtractTest, RenameAnswerOnALineOfItsOwn) {
  WriteArchive("arc.zab", {File("A.TXT", "new a"), File("B.TXT", "new b")});
  WriteFile("A.TXT", "old a");
  WriteFile("B.TXT", "old b");
  RunOptions options;
  // Three lines answer two questions: r with the name for A.TXT, then n for B.TXT. If part of the
  // name were used up as an answer, the n would not meet the question it is meant for.
  options.input = "r\nA2.TXT\nn\n";
  RunResult r = Zab({"x", "arc.zab"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile("A2.TXT"), "new a");
  EXPECT_EQ(ReadFile("A.TXT"), "old a");
  EXPECT_EQ(ReadFile("B.TXT"), "old b");
}

TEST_F(ExtractTest, OverwriteSwitches) {
  WriteArchive("arc.zab", {File("A.TXT", "new a"), File("B.TXT", "new b")});
  struct Case {
    std::string option;
    std::string a;
  };
  // The three cases are overwrite, keep and yes to questions. All of them must run without asking,
  // as no input is given.
  for (const Case& c : {Case{"-o+", "new a"}, Case{"-o-", "old a"}, Case{"-y", "new a"}}) {
    WriteFile("A.TXT", "old a");
    // B.TXT is removed each time, so it is extracted even with -o-, which holds back only files
    // that already exist.
    unlink(Path("B.TXT").c_str());
    RunResult r = Zab({"x", c.option, "arc.zab"});
    EXPECT_EQ(r.exitCode, 0) << c.option << r.out;
    EXPECT_FALSE(Contains(r.out, "Overwrite")) << c.option << r.out;
    EXPECT_EQ(ReadFile("A.TXT"), c.a) << c.option;
    EXPECT_EQ(ReadFile("B.TXT"), "new b") << c.option;
  }
}

TEST_F(ExtractTest, FreshenAndUpdateCompareTimeStamps) {
  Entry a = File("A.TXT", "new a");
  Entry b = File("B.TXT", "new b");
  Entry c = File("C.TXT", "new c");
  WriteArchive("arc.zab", {a, b, c});
  struct Case {
    std::string option;
    bool cExtracted;
  };
  // The options differ only for C.TXT, which is not on disk: -f refreshes existing files and
  // leaves it out, -u extracts it as well.
  for (const Case& k : {Case{"-f", false}, Case{"-u", true}}) {
    WriteFile("A.TXT", "old a");       // older than the archived copy
    WriteFile("B.TXT", "new disk b");  // newer (now)
    unlink(Path("C.TXT").c_str());
    struct timespec times[2] = {{0, 0}, {0, 0}};
    times[0].tv_sec = times[1].tv_sec = 946684800;  // 2000-01-01
    // The archived time is 2021, so A.TXT from 2000 is older than its entry, and B.TXT, just
    // written, is newer and must be kept.
    ASSERT_EQ(utimensat(AT_FDCWD, Path("A.TXT").c_str(), times, 0), 0);
    RunResult r = Zab({"x", k.option, "-y", "arc.zab"});
    EXPECT_EQ(ReadFile("A.TXT"), "new a") << k.option << r.out;
    EXPECT_EQ(ReadFile("B.TXT"), "new disk b") << k.option << r.out;
    EXPECT_EQ(Exists("C.TXT"), k.cExtracted) << k.option << r.out;
  }
}

// ---- Volumes -----------------------------------------------------------------------

TEST_F(ExtractTest, FileSplitOverThreeVolumesExtractsWhole) {
  Entry big = File("BIG.BIN", Pattern(30000, 3));
  // The parts hold 12000, 9000 and 9000 bytes. The small files before and after the split one show
  // that reading enters the set and leaves it at the right places.
  std::vector<std::string> volumes =
      SplitFile(big, {12000, 9000}, {File("FIRST.TXT", "first")}, {File("LAST.TXT", "last")});
  WriteFile("set.zab", volumes[0]);
  WriteFile("set.z00", volumes[1]);
  WriteFile("set.z01", volumes[2]);
  RunResult r = Zab({"x", "set.zab"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ReadFile("BIG.BIN") == big.data);
  EXPECT_EQ(ReadFile("FIRST.TXT"), "first");
  EXPECT_EQ(ReadFile("LAST.TXT"), "last");
  EXPECT_TRUE(Contains(r.out, "Extracting from set.z00")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Extracting from set.z01")) << r.out;
  // A continued file is announced again in the next volume with dots in place of the verb.
  EXPECT_TRUE(Contains(r.out, "     ...     BIG.BIN")) << r.out;
  EXPECT_TRUE(Contains(r.out, "All OK")) << r.out;
}

TEST_F(ExtractTest, SplitFileAtTheEndOfTheSetNeedsNoFurtherVolume) {
  Entry big = File("BIG.BIN", Pattern(5000, 4));
  // The last of the three parts has no 0x02 flag, so the reader has no reason to ask for a volume
  // set.z02.
  std::vector<std::string> volumes = SplitFile(big, {1000, 1000});
  WriteFile("set.zab", volumes[0]);
  WriteFile("set.z00", volumes[1]);
  WriteFile("set.z01", volumes[2]);
  RunResult r = Zab({"t", "set.zab"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "Cannot find volume")) << r.out;
}

TEST_F(ExtractTest, MissingMiddleVolumeIsCountedAndLeavesNoFile) {
  Entry big = File("BIG.BIN", Pattern(30000, 5));
  std::vector<std::string> volumes = SplitFile(big, {12000, 9000});
  WriteFile("set.zab", volumes[0]);
  // The third volume is there but the second is not. The program must ask for set.z00 by name and
  // may not go on with the wrong part.
  WriteFile("set.z01", volumes[2]);
  RunResult r = Zab({"x", "set.zab"});
  EXPECT_TRUE(Contains(r.out, "Cannot find volume set.z00")) << r.out;
  // Only the first 12000 of 30000 bytes can be read, which is why the CRC of the whole file does
  // not match.
  EXPECT_EQ(r.exitCode, 3) << r.out;  // and the short file fails its CRC
  EXPECT_TRUE(Contains(r.out, "CRC failed")) << r.out;
}

TEST_F(ExtractTest, SolidSetOpenedInTheMiddleStartsFromTheFirstVolume) {
  Entry big = File("BIG.BIN", Pattern(3000, 6));
  std::vector<std::string> volumes =
      SplitFile(big, {1000}, {File("FIRST.TXT", "first")}, {}, 0x0008);
  WriteFile("set.zab", volumes[0]);
  WriteFile("set.z00", volumes[1]);
  RunResult r = Zab({"x", "set.z00"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // FIRST.TXT is only in set.zab, so its presence proves that the run given set.z00 went back to
  // the first volume.
  EXPECT_EQ(ReadFile("FIRST.TXT"), "first");
  EXPECT_TRUE(ReadFile("BIG.BIN") == big.data);

  unlink(Path("set.zab").c_str());
  // The files of the first run still exist, hence -y. Without set.zab the data that a solid set
  // builds on are missing, so the run must end instead of starting in the middle.
  RunResult alone = Zab({"x", "-y", "set.z00"});
  EXPECT_EQ(alone.exitCode, 2) << alone.out;
  EXPECT_TRUE(Contains(alone.out, "Solid archive: first volume required")) << alone.out;
}

// A solid archive whose first file says it continues from a previous volume
// sends the reader to the first volume; when every first-volume name leads
// back to a file already opened, the archive ends with the message instead of
// reopening itself for ever.
TEST_F(ExtractTest, FirstVolumeThatLeadsBackToTheArchiveEndsIt) {
  Entry continued = File("A", "1234567");
  continued.flags = 0x01;  // continued from the previous volume
  const std::string archive = Archive({continued}, 0x0009);  // volume, solid
  // 20 bytes of signature and main header, 33 of file header with its one-letter name, and 7 of
  // data. The check confirms that the writer produced the small archive the cases rely on.
  ASSERT_EQ(archive.size(), 60u);
  struct Case {
    const char* what;
    const char* name;  // the archive given to t
    const char* link;  // another name for the same file ("" none)
    bool hard;         // a hard link, else a symlink
  };
  const Case cases[] = {
      {"an .exe is its own first volume", "loop.exe", "", false},
      {"the .exe is a hard link to the .z00", "loop.z00", "loop.exe", true},
      {"the .exe is a symlink to the .z00", "loop.z00", "loop.exe", false},
      {"the .zab is a symlink to the .z00", "loop.z00", "loop.zab", false},
  };
  for (const Case& c : cases) {
    // Names left from the previous case would make link or symlink fail, or would offer a first
    // volume that the case does not want.
    for (const std::string& name : List()) unlink(Path(name).c_str());
    WriteFile(c.name, archive);
    if (*c.link != '\0') {
      // The symlink holds the bare name, which is resolved from the directory the link is in. The
      // hard link needs the full path of the existing file.
      int linked = c.hard ? link(Path(c.name).c_str(), Path(c.link).c_str())
                          : symlink(c.name, Path(c.link).c_str());
      ASSERT_EQ(linked, 0) << c.what;
    }
    RunOptions options;
    options.timeoutMs = 20000;  // the fault this guards against never ends
    RunResult r = Zab({"t", c.name}, options);
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_TRUE(Contains(r.out, "Solid archive: first volume required")) << c.what;
    // Opening the archive again and again would print again and again, so short output shows that
    // it ended at once, not merely before the time limit.
    EXPECT_LT(r.out.size(), 2000u) << c.what;
  }
}

TEST_F(ExtractTest, SolidArchiveSkipsUnwantedFilesThroughTheUnpacker) {
  // In a solid archive a file may depend on the data before it, so A.TXT and B.TXT are run through
  // the unpacker and reported as skipped, without being written.
  WriteArchive("arc.zab", {File("A.TXT", "aaa"), File("B.TXT", "bbb"), File("C.TXT", "ccc")},
               0x0008);
  RunResult r = Zab({"x", "arc.zab", "C.TXT"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, " Skipping    A.TXT")) << r.out;
  EXPECT_TRUE(Contains(r.out, " Skipping    B.TXT")) << r.out;
  EXPECT_EQ(ReadFile("C.TXT"), "ccc");
  EXPECT_FALSE(Exists("A.TXT"));
  EXPECT_FALSE(Exists("B.TXT"));
}

// Volume names end where the next one would hold a character that is not
// printable or not allowed in a name; a set that claims a volume after that
// last name is reported, not looked for under a name with DEL in it.
TEST_F(ExtractTest, NoVolumeIsLookedForAfterTheLastName) {
  Entry big = File("BIG.BIN", Pattern(3000, 10));
  std::vector<std::string> volumes = SplitFile(big, {1000});
  // The character after ~ (0x7E) is DEL (0x7F), so set.~99 has no successor. The first part has
  // flag 0x02 set and holds 1000 of the 3000 bytes, so it does claim another volume.
  WriteFile("set.~99", volumes[0]);
  RunResult r = Zab({"t", "set.~99"});
  EXPECT_EQ(r.exitCode, 3) << r.out;  // the file is short: its CRC fails
  EXPECT_TRUE(Contains(r.out, "Too many volumes after set.~99")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Cannot find volume")) << r.out;
}

// ---- Safe extraction ---------------------------------------------------------------

TEST_F(ExtractTest, StoredNamesNeverLeadOutOfTheDestination) {
  // Two kinds of names are mixed: those that climb with ".." are refused, while a leading
  // backslash or drive is dropped and the file lands below dest. OK.TXT at the end shows that a
  // refusal does not stop the run.
  WriteArchive("arc.zab", {File("..\\EVIL.TXT", "evil"), File("A\\..\\..\\EVIL2.TXT", "evil"),
                           File("\\ABS.TXT", "abs"), File("C:\\DRIVE.TXT", "drive"),
                           File("C:..\\UP.TXT", "up"), File("OK.TXT", "ok")});
  RunResult r = Zab({"x", "arc.zab", "dest/"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "..\\EVIL.TXT: unsafe path, not extracted")) << r.out;
  EXPECT_TRUE(Contains(r.out, "A\\..\\..\\EVIL2.TXT: unsafe path, not extracted")) << r.out;
  EXPECT_EQ(ReadFile("dest/ABS.TXT"), "abs");
  EXPECT_EQ(ReadFile("dest/DRIVE.TXT"), "drive");
  EXPECT_EQ(ReadFile("dest/OK.TXT"), "ok");
  EXPECT_FALSE(Exists("EVIL.TXT"));
  EXPECT_FALSE(Exists("EVIL2.TXT"));
  EXPECT_FALSE(Exists("UP.TXT"));
  // The content is compared as well, since the machine may have a file of that name for reasons of
  // its own.
  EXPECT_FALSE(Exists("/ABS.TXT") && ReadFile("/ABS.TXT") == "abs");
}

TEST_F(ExtractTest, PlantedSymlinksAreNeverFollowed) {
  ASSERT_EQ(mkdir(Path("dest").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
  // One link stands for a directory and one for a file, because they are met at different points:
  // the first while walking the path, the second when the output file is opened.
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("dest/LINK").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/target.txt").c_str(), Path("dest/FILE.TXT").c_str()), 0);
  WriteArchive("arc.zab", {File("LINK\\IN.TXT", "through the link"),
                           File("FILE.TXT", "over the link"), Dir("LINK\\SUB")});
  // With -y the existing FILE.TXT is not asked about, so the link itself is what the program has
  // to deal with.
  RunResult r = Zab({"x", "-y", "arc.zab", "dest/"});
  EXPECT_NE(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot create dest/LINK/IN.TXT")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot create directory  LINK\\SUB")) << r.out;
  EXPECT_EQ(List("outside"), std::vector<std::string>{});
  // The file symlink is replaced by the file, never written through.
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. If a regular file has taken its
  // place it must hold the new data; in either case nothing may appear in outside.
  if (lstat(Path("dest/FILE.TXT").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(ReadFile("dest/FILE.TXT"), "over the link");
  }
  EXPECT_FALSE(Exists("outside/target.txt"));
}

// The destination is the user's own path: "..", and symlinks the user made, are
// followed, and a missing destination is made along them. Below it the stored
// names still never pass through a symlink.
TEST_F(ExtractTest, TheUsersDestinationIsUsedAsGiven) {
  ASSERT_EQ(mkdir(Path("work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
  // The target is relative to the link, so work/link leads to real beside work.
  ASSERT_EQ(symlink("../real", Path("work/link").c_str()), 0);
  WriteFile("work/arc.zab", Archive({File("A.TXT", "a"), File("DOC\\B.TXT", "b")}));
  struct Case {
    const char* destination;  // as typed in work/
    const char* lands;        // where the files are, from the scratch directory
  };
  const Case cases[] = {
      {"../out/", "out"},               // a missing directory above
      {"../out2/deep/", "out2/deep"},   // two missing levels
      {"link/new/", "real/new"},        // a missing directory below the user's symlink
      {"link/", "real"},                // the symlink itself
      {"../work/link/more/", "real/more"},
  };
  RunOptions inWork;
  // The destinations are typed as seen from work, while the expected places are given from the
  // scratch directory. The first case therefore lands in out and not in work/out.
  inWork.cwd = Path("work");
  for (const Case& c : cases) {
    RunResult r = Zab({"x", "arc.zab", c.destination}, inWork);
    EXPECT_EQ(r.exitCode, 0) << c.destination << r.out;
    EXPECT_EQ(ReadFile(std::string(c.lands) + "/A.TXT"), "a") << c.destination;
    EXPECT_EQ(ReadFile(std::string(c.lands) + "/DOC/B.TXT"), "b") << c.destination;
  }
  // A symlink planted below the destination is refused as before.
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("real/new/DOC2").c_str()), 0);
  WriteFile("work/evil.zab", Archive({File("DOC2\\C.TXT", "c")}));
  RunResult r = Zab({"x", "evil.zab", "link/new/"}, inWork);
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot create link/new/DOC2/C.TXT")) << r.out;
  EXPECT_EQ(List("outside"), std::vector<std::string>{});
}

TEST_F(ExtractTest, DestinationThatCannotBeADirectoryGivesCannotCreate) {
  // A path cannot go through a regular file, so plain/sub can neither be found nor made. Each
  // entry must be reported, not only the first.
  WriteFile("plain", "a file where the destination directory should be");
  WriteArchive("arc.zab", {File("A.TXT", "a"), File("B.TXT", "b")});
  RunResult r = Zab({"x", "arc.zab", "plain/sub/"});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot create plain/sub/A.TXT")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot create plain/sub/B.TXT")) << r.out;
  EXPECT_TRUE(Contains(r.out, "No files")) << r.out;  // nothing was processed
}

TEST_F(ExtractTest, ReadOnlyDestinationGivesCannotCreate) {
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
  WriteArchive("arc.zab", {File("A.TXT", "a")});
  // Root writes into read-only directories: the run is made as another user.
  RunOptions asUser;
  asUser.unprivileged = true;
  RunResult r = Zab({"x", "arc.zab", "ro/"}, asUser);
  // The harness returns this code when it cannot change the user. The run then says nothing about
  // permissions, so the test is skipped instead of failing.
  if (r.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "root, and cannot run as nobody";
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Cannot create ro/A.TXT")) << r.out;
  chmod(Path("ro").c_str(), 0755);
}

// ---- Ending badly ------------------------------------------------------------------

TEST_F(ExtractTest, DiskFullEndsWithWriteErrorAndLeavesNoPartialFile) {
  WriteArchive("arc.zab", {File("SMALL.TXT", "small"), File("BIG.BIN", Pattern(200000, 8))});
  RunOptions options;
  // The limit on the size of a file stands in for a full disk: SMALL.TXT fits, and BIG.BIN with
  // 200000 bytes fails halfway.
  options.fileSizeLimit = 100000;
  RunResult r = Zab({"x", "arc.zab", "out/"}, options);
  EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Write error")) << r.out;
  // The file finished before the error must be kept; only the one being written is removed.
  EXPECT_EQ(ReadFile("out/SMALL.TXT"), "small");
  EXPECT_FALSE(Exists("out/BIG.BIN"));
}

TEST_F(ExtractTest, CtrlCLeavesNoPartialFileAndExits255) {
  // Enough data that the extraction is still running when the signal comes.
  std::string big = Pattern(64u << 20, 9);
  WriteArchive("arc.zab", {File("BIG.BIN", big)});
  // Releases the 64 MiB copy before the program starts, as only the archive on disk is needed from
  // here on.
  big.clear();
  RunOptions options;
  options.whileRunning = [this](int pid) {
    // Wait until the output file exists, then break.
    for (int i = 0; i < 2000 && !Exists("out/BIG.BIN"); i++) usleep(1000);
    // The wait is about two seconds at most. The signal is sent even if the file has not appeared,
    // so the test cannot hang here.
    kill(pid, SIGINT);
  };
  RunResult r = Zab({"x", "arc.zab", "out/"}, options);
  EXPECT_EQ(r.exitCode, 255) << r.out;
  EXPECT_FALSE(Exists("out/BIG.BIN"));
}

// ---- Replacing existing files -------------------------------------------------------

// Names of temporary files ("$ZAB$_...") in a directory of the scratch area.
std::vector<std::string> TempNames(const std::vector<std::string>& names) {
  std::vector<std::string> temps;
  for (const std::string& name : names)
    if (name.rfind("$ZAB$_", 0) == 0) temps.push_back(name);
  return temps;
}

uint32_t PermissionsOf(const std::string& path) {
  struct stat st {};
  // No permission bits can equal 0xFFFF, since the others are masked to 0777, so a missing file
  // fails the comparison.
  if (stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 0777;
}

// A wrong password, damaged stored data or damaged packed data must not cost the user
// the good copy on disk, however the overwrite was agreed to.
TEST_F(ExtractTest, DamagedFileNeverReplacesTheExistingOne) {
  std::string text;
  for (int i = 0; i < 4000; i++) text += "line " + std::to_string(i * 13 % 997) + " of the text\n";
  Entry flipped = File("T.TXT", text);
  flipped.usePacked = true;
  // The data stay whole and only the packed copy gets a flipped bit. The header thus holds the CRC
  // of the good text, and the mismatch is found only after the bytes have been read.
  flipped.packed = text;
  flipped.packed[text.size() / 2] ^= 0x20;
  WriteArchive("stored.zab", {flipped});
  WriteArchive("crc.zab", {[&] {
                 Entry e = File("T.TXT", text);
                 e.badCrc = true;
                 return e;
               }()});
  WriteArchive("enc.zab", {Encrypted("T.TXT", text, "right")});
  WriteFile("in/T.TXT", text);
  RunOptions inSource;
  inSource.cwd = Path("in");
  RunResult add = Zab({"a", "-m3", "packed.zab", "T.TXT"}, inSource);
  ASSERT_EQ(add.exitCode, 0) << add.out;
  std::string packed = ReadFile("in/packed.zab");
  ASSERT_GT(packed.size(), 1000u);
  // With a single member and more than 1000 bytes, the middle lies well away from the headers at
  // the start.
  packed[packed.size() / 2] ^= 0x55;  // inside the file's packed data
  WriteFile("packed.zab", packed);

  struct Case {
    std::vector<std::string> args;
    std::string input;  // the answer to the overwrite question
  };
  // Together the cases cover the three ways to agree to an overwrite, -o+, -y and the answer y,
  // with both x and e and with stored, enciphered and compressed data.
  const std::vector<Case> cases = {
      {{"x", "-o+", "-pwrong", "enc.zab", "dest/"}, ""},
      {{"x", "-y", "stored.zab", "dest/"}, ""},
      {{"x", "crc.zab", "dest/"}, "y"},
      {{"e", "-o+", "packed.zab", "dest/"}, ""},
  };
  for (const Case& c : cases) {
    const std::string good = "the user's good copy\n";
    WriteFile("dest/T.TXT", good);
    // A mode that a newly created file is unlikely to get, so a file put in place of the old one
    // would show.
    ASSERT_EQ(chmod(Path("dest/T.TXT").c_str(), 0640), 0);
    RunOptions options;
    options.input = c.input;
    RunResult r = Zab(c.args, options);
    const std::string label = c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.exitCode, 3) << label << r.out;
    EXPECT_TRUE(Contains(r.out, "CRC failed")) << label << r.out;
    // The CRC is known only at the end of the data, so the old file has to survive until then and
    // the new bytes must be kept apart from it.
    EXPECT_EQ(ReadFile("dest/T.TXT"), good) << label << r.out;
    EXPECT_EQ(PermissionsOf(Path("dest/T.TXT")), 0640u) << label;
    EXPECT_EQ(TempNames(List("dest")), std::vector<std::string>{}) << label;
  }
  // With the right password the file is replaced.
  RunResult right = Zab({"x", "-o+", "-pright", "enc.zab", "dest/"});
  EXPECT_EQ(right.exitCode, 0) << right.out;
  EXPECT_TRUE(ReadFile("dest/T.TXT") == text);
}

// Where no file was, the damaged output stays under its name, reported as CRC failed.
TEST_F(ExtractTest, DamagedNewFileStaysUnderItsName) {
  WriteArchive("enc.zab", {Encrypted("T.TXT", Pattern(30000, 21), "right")});
  RunResult r = Zab({"x", "-pwrong", "enc.zab", "dest/"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_TRUE(Contains(r.out, "Encrypted file:  CRC failed in T.TXT (password incorrect ?)"))
      << r.out;
  EXPECT_EQ(ReadFile("dest/T.TXT").size(), 30000u);
  // A wrong password changes the content but not the length, so the file has its full 30000 bytes
  // and differs from the original.
  EXPECT_FALSE(ReadFile("dest/T.TXT") == Pattern(30000, 21));
  EXPECT_EQ(List("dest"), std::vector<std::string>{"T.TXT"});
}

// A good file replaces the old one with the entry's time, keeps the old file's
// permission bits and takes the entry's read-only bit, as an overwrite always did.
TEST_F(ExtractTest, ReplacedFileGetsItsTimeAndKeepsThePermissions) {
  Entry readOnly = File("RO.TXT", "read-only entry");
  // The archive bit 0x20 together with the read-only bit 0x01.
  readOnly.attr = 0x21;
  WriteArchive("arc.zab", {File("A.TXT", "new a"), readOnly});
  // The old text is longer than the new, so a tail left over from it would be seen in the
  // comparison below.
  WriteFile("dest/A.TXT", "old a, longer than the new one");
  WriteFile("dest/RO.TXT", "old ro");
  ASSERT_EQ(chmod(Path("dest/A.TXT").c_str(), 0604), 0);
  ASSERT_EQ(chmod(Path("dest/RO.TXT").c_str(), 0664), 0);
  RunResult r = Zab({"x", "-o+", "arc.zab", "dest/"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(ReadFile("dest/A.TXT"), "new a");
  EXPECT_EQ(ReadFile("dest/RO.TXT"), "read-only entry");
  EXPECT_EQ(PermissionsOf(Path("dest/A.TXT")), 0604u);
  // The old mode 0664 loses its write bits because the entry is read-only. A.TXT has no such
  // attribute and keeps 0604.
  EXPECT_EQ(PermissionsOf(Path("dest/RO.TXT")), 0444u);
  struct stat st {};
  ASSERT_EQ(stat(Path("dest/A.TXT").c_str(), &st), 0);
  std::tm tm{};
  time_t mtime = st.st_mtime;
  localtime_r(&mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2021);
  EXPECT_EQ(tm.tm_min, 30);
  EXPECT_EQ(List("dest"), (std::vector<std::string>{"A.TXT", "RO.TXT"}));
}

// Where no temporary file can be made beside it (a directory the user may not write
// in), a writable file is overwritten in place as before; a read-only one is refused.
TEST_F(ExtractTest, FilesInADirectoryWithoutWriteAccessAreOverwrittenInPlace) {
  WriteArchive("arc.zab", {File("A.TXT", "new a"), File("B.TXT", "new b")});
  WriteFile("ro/A.TXT", "old a");
  WriteFile("ro/B.TXT", "old b");
  ASSERT_EQ(chmod(Path("ro/A.TXT").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("ro/B.TXT").c_str(), 0444), 0);
  // The directory is closed last, since the files have to be created in it first.
  ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
  // Root writes into read-only directories: the run is made as another user.
  RunOptions asUser;
  asUser.unprivileged = true;
  RunResult r = Zab({"x", "-o+", "arc.zab", "ro/"}, asUser);
  // Write access is given back before the possible skip, so it is restored on both ways out.
  chmod(Path("ro").c_str(), 0755);
  if (r.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "root, and cannot run as nobody";
  // A.TXT succeeds, so the code 1 comes from the refused B.TXT.
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(ReadFile("ro/A.TXT"), "new a");
  EXPECT_TRUE(Contains(r.out, "Cannot create ro/B.TXT")) << r.out;
  EXPECT_EQ(ReadFile("ro/B.TXT"), "old b");
}

TEST_F(ExtractTest, CtrlCWhileReplacingKeepsTheOldFileAndLeavesNoTemporaryFile) {
  std::string big = Pattern(64u << 20, 9);
  WriteArchive("arc.zab", {File("BIG.BIN", big)});
  big.clear();
  WriteFile("out/BIG.BIN", "the old file");
  RunOptions options;
  options.whileRunning = [this](int pid) {
    // Wait until the temporary file is being written, then break.
    for (int i = 0; i < 2000 && TempNames(List("out")).empty(); i++) usleep(1000);
    kill(pid, SIGINT);
  };
  RunResult r = Zab({"x", "-o+", "arc.zab", "out/"}, options);
  EXPECT_EQ(r.exitCode, 255) << r.out;
  std::string now = ReadFile("out/BIG.BIN");
  EXPECT_TRUE(now == "the old file") << now.size() << " bytes";
  // The list must hold the old file alone, which shows that the interrupted run also removed its
  // temporary file.
  EXPECT_EQ(List("out"), std::vector<std::string>{"BIG.BIN"});
}

// ---- Passwords ---------------------------------------------------------------------

TEST_F(ExtractTest, EncryptedFilesWithTheRightAndAWrongPassword) {
  // The 11 bytes of A.TXT are padded to 16 before enciphering, so the exact comparison below also
  // shows that the padding is cut off again.
  WriteArchive("arc.zab", {Encrypted("A.TXT", "secret text", "open sesame"),
                           Encrypted("B.BIN", Pattern(40000, 11), "open sesame")});
  RunResult right = Zab({"x", "-popen sesame", "arc.zab", "right/"});
  EXPECT_EQ(right.exitCode, 0) << right.out;
  EXPECT_EQ(ReadFile("right/A.TXT"), "secret text");
  EXPECT_TRUE(ReadFile("right/B.BIN") == Pattern(40000, 11));
  // Neither the right password nor the wrong one below may appear in the output.
  EXPECT_FALSE(Contains(right.out, "open sesame")) << right.out;

  RunResult wrong = Zab({"t", "-pclosed", "arc.zab"});
  EXPECT_EQ(wrong.exitCode, 3) << wrong.out;
  EXPECT_TRUE(Contains(wrong.out, "Encrypted file:  CRC failed in A.TXT (password incorrect ?)"))
      << wrong.out;
  EXPECT_FALSE(Contains(wrong.out, "closed")) << wrong.out;
}

TEST_F(ExtractTest, PasswordIsAskedOnceAndKeptWhenTheAnswerIsAll) {
  WriteArchive("arc.zab", {Encrypted("A.TXT", "aaa", "pw"), Encrypted("B.TXT", "bbb", "pw"),
                           Encrypted("C.TXT", "ccc", "pw")});
  RunOptions options;
  // A.TXT uses up the first line, B.TXT the letter a, and nothing is left for C.TXT, which must
  // therefore not ask.
  options.input = "pw\na";  // the password, then All at "use current password ?"
  RunResult r = Zab({"x", "arc.zab"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Enter password for A.TXT: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "B.TXT        - use current password ?")) << r.out;
  EXPECT_FALSE(Contains(r.out, "C.TXT        - use current password ?")) << r.out;
  EXPECT_FALSE(Contains(r.out, "pw\n")) << r.out;  // never echoed
  EXPECT_EQ(ReadFile("A.TXT"), "aaa");
  EXPECT_EQ(ReadFile("B.TXT"), "bbb");
  EXPECT_EQ(ReadFile("C.TXT"), "ccc");
}

TEST_F(ExtractTest, NoAtTheQuestionAsksForANewPassword) {
  WriteArchive("arc.zab", {Encrypted("A.TXT", "aaa", "one"), Encrypted("B.TXT", "bbb", "two")});
  RunOptions options;
  // The first line serves A.TXT. At B.TXT the n declines the current password and "two" up to the
  // line end is read as the new one.
  options.input = "one\nntwo\n";
  RunResult r = Zab({"x", "arc.zab"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Enter password for B.TXT: ")) << r.out;
  EXPECT_EQ(ReadFile("A.TXT"), "aaa");
  EXPECT_EQ(ReadFile("B.TXT"), "bbb");
}

TEST_F(ExtractTest, NoPasswordGivenEndsWith255AndLeavesNothing) {
  WriteArchive("arc.zab", {Encrypted("A.TXT", "aaa", "pw")});
  RunOptions options;
  // An empty line is taken as no password given, which ends the run before A.TXT is created.
  options.input = "\n";
  RunResult r = Zab({"x", "arc.zab"}, options);
  EXPECT_EQ(r.exitCode, 255) << r.out;
  EXPECT_FALSE(Exists("A.TXT"));
}

TEST_F(ExtractTest, PasswordAskedForOneArchiveIsForgottenAtTheNext) {
  WriteArchive("one.zab", {Encrypted("A.TXT", "aaa", "first")});
  WriteArchive("two.zab", {Encrypted("B.TXT", "bbb", "second")});
  RunOptions options;
  // The second archive has to ask afresh. If it offered the current password instead, the letters
  // of "second" would be read as an answer to that question.
  options.input = "first\nsecond\n";
  RunResult r = Zab({"x", "*.zab"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Enter password for A.TXT: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Enter password for B.TXT: ")) << r.out;
  EXPECT_EQ(ReadFile("A.TXT"), "aaa");
  EXPECT_EQ(ReadFile("B.TXT"), "bbb");
}

TEST_F(ExtractTest, SolidArchiveAsksThePasswordOnlyOnce) {
  WriteArchive("arc.zab", {Encrypted("A.TXT", "aaa", "pw"), Encrypted("B.TXT", "bbb", "pw")},
               0x0008);
  RunOptions options;
  // Only one line of input is given, so a second question, for B.TXT, would find the input at its
  // end.
  options.input = "pw\n";
  RunResult r = Zab({"x", "arc.zab"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "use current password")) << r.out;
  EXPECT_EQ(ReadFile("B.TXT"), "bbb");
}

TEST_F(ExtractTest, EncryptedFileSplitOverVolumes) {
  Entry big = Encrypted("BIG.BIN", Pattern(50000, 12), "pw");
  // 10007 is 625 blocks of 16 bytes and 7 more. The reader has to join those 7 bytes with 9 from
  // the next volume before it can decipher the block.
  std::vector<std::string> volumes = SplitFile(big, {10007, 20000});  // cuts inside blocks
  WriteFile("set.zab", volumes[0]);
  WriteFile("set.z00", volumes[1]);
  WriteFile("set.z01", volumes[2]);
  RunResult r = Zab({"x", "-ppw", "set.zab"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(ReadFile("BIG.BIN") == big.data);
}

TEST_F(ExtractTest, PackedEncryptedRoundTripThroughAdd) {
  std::string text;
  for (int i = 0; i < 5000; i++) text += "row " + std::to_string(i * 7 % 1000) + " of numbers\n";
  WriteFile("in/T.TXT", text);
  WriteFile("in/B.BIN", Pattern(70000, 13));
  // Here the program makes the archive itself, so compression, solid mode and enciphering are
  // tested together. The names keep their directory, which is why the results lie in out/in.
  RunResult add = Zab({"a", "-ppw", "-s", "arc.zab", "in/T.TXT", "in/B.BIN"});
  if (add.exitCode == 7) GTEST_SKIP() << "the add command is not built";
  ASSERT_EQ(add.exitCode, 0) << add.out;
  RunResult x = Zab({"x", "-ppw", "arc.zab", "out/"});
  EXPECT_EQ(x.exitCode, 0) << x.out;
  EXPECT_TRUE(ReadFile("out/in/T.TXT") == text) << x.out;
  EXPECT_TRUE(ReadFile("out/in/B.BIN") == Pattern(70000, 13)) << x.out;
  RunResult t = Zab({"t", "-pnot it", "arc.zab"});
  EXPECT_EQ(t.exitCode, 3) << t.out;
  EXPECT_TRUE(Contains(t.out, "(password incorrect ?)")) << t.out;
}

// ---- The oldest format ---------------------------------------------------------------

// An oldest-format archive of stored files: 7-byte main header, 21-byte file headers,
// the 16-bit checksum, and the oldest cipher for files with flag 0x04.
std::string OldArchive(const std::vector<Entry>& entries) {
  // The signature, HeadSize and Flags together make the 7 bytes that HeadSize states.
  std::string out = "QJ~^";
  Put16(out, 7);                // HeadSize
  out += static_cast<char>(0);  // Flags
  for (const Entry& e : entries) {
    std::string packed = e.data;
    if (!e.password.empty()) {
      CipherState state;
      SetCipherKey(state, e.password);
      // The state moves on with each byte, so the characters must be enciphered one at a time and
      // in order.
      for (char& c : packed) {
        uint8_t key = 0;
        Cipher13Decrypt(state, &key, 1);  // 0 - the byte key: enciphering adds it
        // With a key byte of 5, deciphering 0 gives 251. Subtracting that from 65 gives 70 modulo
        // 256, which is 65 + 5, so the reader gets 65 back when it takes the key away.
        c = static_cast<char>(static_cast<uint8_t>(c) - key);
      }
    }
    uint32_t sum = Crc32(0, e.data.data(), e.data.size(), kCrcChecksum16);
    Put32(out, static_cast<uint32_t>(packed.size()));         // PackSize
    Put32(out, static_cast<uint32_t>(e.data.size()));         // UnpSize
    Put16(out, (sum ^ (e.badCrc ? 1u : 0u)) & 0xFFFF);        // FileCrc
    // 21 is the sum of the fixed fields, 4 + 4 + 2 + 2 + 4 and five single bytes. This format has
    // no header checksum. NameSize is one byte, so names must stay below 256 characters.
    Put16(out, static_cast<uint32_t>(21 + e.name.size()));    // HeadSize
    Put32(out, e.time);                                       // FileTime
    out += static_cast<char>(e.attr);                         // FileAttr
    out += static_cast<char>(e.password.empty() ? 0 : 0x04);  // Flags
    out += static_cast<char>(2);                              // UnpVer: 1.3
    out += static_cast<char>(e.name.size());                  // NameSize
    out += static_cast<char>(0);                              // Method: stored
    out += e.name;
    out += packed;
  }
  return out;
}

TEST_F(ExtractTest, OldestFormatStoredAndEncryptedFilesUseItsChecksumAndCipher) {
  Entry plain = File("OLD.TXT", "oldest format text");
  Entry secret = File("SECRET.TXT", Pattern(3000, 14));
  // The password is set directly, because OldArchive works out the flag from it and does not look
  // at the flags field.
  secret.password = "old pw";
  Entry damaged = File("BAD.TXT", "checksum does not match");
  damaged.badCrc = true;
  WriteFile("old.zab", OldArchive({plain, secret, damaged}));
  RunResult r = Zab({"x", "-pold pw", "old.zab"});
  // Only BAD.TXT is meant to fail. The checks on SECRET.TXT below make sure that the code 3 does
  // not come from the cipher.
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_EQ(ReadFile("OLD.TXT"), "oldest format text");
  EXPECT_TRUE(ReadFile("SECRET.TXT") == secret.data) << r.out;
  EXPECT_TRUE(Contains(r.out, "BAD.TXT         : CRC failed")) << r.out;
  EXPECT_FALSE(Contains(r.out, "SECRET.TXT (password incorrect ?)")) << r.out;
}

// ---- Unpackers not built in ----------------------------------------------------------

TEST_F(ExtractTest, CompressedFileWithoutItsCodecLeavesNoOutput) {
  Entry packed = File("P.TXT", "packed text");
  packed.method = '3';
  packed.usePacked = true;
  // Forty bytes of noise under method 3, with the CRC of the real text, so unpacking them cannot
  // give a matching file.
  packed.packed = Pattern(40, 10);
  WriteArchive("arc.zab", {packed, File("S.TXT", "stored")});
  RunResult r = Zab({"x", "arc.zab"});
  // Both outcomes are accepted, depending on whether the unpacker is part of the build. Without it
  // no file may be left behind, and with it the CRC exposes the junk.
  if (Contains(r.out, "method not available")) {
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_FALSE(Exists("P.TXT"));
  } else {
    EXPECT_EQ(r.exitCode, 3) << r.out;  // a real unpacker meets the junk and the CRC fails
  }
  // In both cases the stored file after the compressed one must still be reached.
  EXPECT_EQ(ReadFile("S.TXT"), "stored");
}

}  // namespace
}  // namespace zab::test
