// Whole-program runs on cut and damaged archives: a reader that could not read
// everything ends with a non-zero exit code, and a writer refuses to turn a
// damaged archive into a good-looking copy.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Lines(int first, int count) {
  std::string out;
  for (int i = first; i < first + count; i++) out += std::to_string(i) + " lines of a file\n";
  return out;
}

uint32_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

uint32_t Le32(const std::string& bytes, size_t at) {
  return Le16(bytes, at) | Le16(bytes, at + 2) << 16;
}

// One block of an archive: where it starts, its header's size and the data after it.
struct Block {
  size_t start = 0;
  size_t headSize = 0;
  size_t dataSize = 0;
};

// The main header (marker included) and the blocks after it, walked by their sizes.
struct Layout {
  size_t mainEnd = 0;
  std::vector<Block> blocks;
};

Layout Walk(const std::string& bytes) {
  Layout layout;
  layout.mainEnd = kMarkerSize + Le16(bytes, kMarkerSize + kBlockOffHeadSize);
  size_t position = layout.mainEnd;
  while (position + kBlockHeaderSize <= bytes.size()) {
    Block block;
    block.start = position;
    block.headSize = Le16(bytes, position + kBlockOffHeadSize);
    if (Le16(bytes, position + kBlockOffHeadFlags) & kLongBlock)
      block.dataSize = Le32(bytes, position + kBlockOffAddSize);
    layout.blocks.push_back(block);
    position += block.headSize + block.dataSize;
  }
  return layout;
}

// Lengths to cut an archive to: every headerStride-th length inside the main
// header and each block header, and dataPoints lengths spread over each
// file's data. A length at which a block starts (or the file ends) is left
// out: cut there, the archive is complete with fewer entries, and the format
// has no end block by which a reader could tell.
std::vector<size_t> CutLengths(const std::string& bytes, size_t headerStride, size_t dataPoints) {
  const Layout layout = Walk(bytes);
  std::set<size_t> boundaries = {layout.mainEnd, bytes.size()};
  for (const Block& block : layout.blocks) boundaries.insert(block.start);
  std::set<size_t> lengths;
  for (size_t n = 0; n < layout.mainEnd; n += headerStride) lengths.insert(n);
  for (const Block& block : layout.blocks) {
    for (size_t n = block.start + 1; n <= block.start + block.headSize; n += headerStride)
      lengths.insert(n);
    const size_t dataStart = block.start + block.headSize;
    for (size_t i = 1; i <= dataPoints && block.dataSize > 1; i++)
      lengths.insert(dataStart + block.dataSize * i / (dataPoints + 1));
    if (block.dataSize > 1) lengths.insert(dataStart + block.dataSize - 1);  // the last byte only
  }
  std::vector<size_t> out;
  for (size_t n : lengths)
    if (!boundaries.count(n)) out.push_back(n);
  return out;
}

class DamageTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    WriteFile("a", Lines(1, 700));
    WriteFile("b", Lines(5, 900));
    WriteFile("d/c", Lines(9, 300));
    WriteFile("note.txt", "a comment on the archive\n");
    WriteFile("new.txt", "a file to add\n");
  }

  // Packs a, b and (with -r) the directory d with d/c; returns the archive's bytes.
  std::string MakeArchive(const std::string& name, const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {name, "a", "b"});
    if (std::find(switches.begin(), switches.end(), "-r") != switches.end()) args.push_back("d");
    RunResult made = Zab(args);
    EXPECT_EQ(made.exitCode, 0) << made.out;
    return ReadFile(name + ".zab");
  }

  // The bytes of the archive's second file header.
  size_t SecondHeader(const std::string& bytes) { return Walk(bytes).blocks.at(1).start; }
};

// Every cut of an archive, in its headers and in its data, solid or not, with
// an archive comment or not: l says "Unexpected end of archive" (or that the
// file is not an archive) and warns; t fails too, with 3 when a cut file's CRC
// fails.
TEST_F(DamageTest, EveryCutMakesListAndTestFail) {
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    size_t headerStride;
    size_t dataPoints;
  };
  const Case cases[] = {
      {"plain with a comment", {"-znote.txt"}, 3, 2},
      {"solid with a directory", {"-s", "-r"}, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = MakeArchive("arc", c.switches);
    ASSERT_EQ(Zab({"l", "arc"}).exitCode, 0);
    ASSERT_EQ(Zab({"t", "arc"}).exitCode, 0);
    const size_t mainEnd = Walk(whole).mainEnd;
    for (size_t length : CutLengths(whole, c.headerStride, c.dataPoints)) {
      SCOPED_TRACE("cut to " + std::to_string(length) + " of " + std::to_string(whole.size()));
      WriteFile("cut.zab", whole.substr(0, length));
      RunResult listed = Zab({"l", "cut"});
      EXPECT_EQ(listed.exitCode, 1) << listed.out;
      if (length > mainEnd) {
        EXPECT_TRUE(Contains(listed.out, "Unexpected end of archive")) << listed.out;
      }
      RunResult tested = Zab({"t", "cut"});
      EXPECT_TRUE(tested.exitCode == 1 || tested.exitCode == 3) << tested.exitCode << tested.out;
      EXPECT_FALSE(Contains(tested.out, "All OK")) << tested.out;
    }
  }
}

// Header damage that the header checksums catch, and a header that cannot be
// one: every reader reports it and ends non-zero; the files are still read.
TEST_F(DamageTest, BrokenHeadersMakeEveryReaderFail) {
  struct Case {
    const char* what;
    int readerExit;     // l and v
    int unpackerExit;   // t, x and p
    const char* shown;  // in what l prints
  };
  const Case cases[] = {
      {"intact", 0, 0, ""},
      {"main header", 3, 3, "Archive header broken"},
      {"file header time", 3, 3, "b: file header broken"},
      {"file header name", 3, 3, "file header broken"},
      {"HeadSize below 7", 1, 1, "Unexpected end of archive"},
  };
  const std::string whole = MakeArchive("good", {});
  const size_t second = SecondHeader(whole);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole;
    const std::string what = c.what;
    if (what == "main header") bytes[kMarkerSize + kMainOffReserved1] ^= 0x01;
    if (what == "file header time") bytes[second + kFileOffFileTime] ^= 0x40;
    if (what == "file header name") bytes[second + kFileOffName] = 'B';
    if (what == "HeadSize below 7") bytes[second + kBlockOffHeadSize] = 0x01;  // 33 becomes 1
    if (what == "HeadSize below 7") bytes[second + kBlockOffHeadSize + 1] = 0x00;
    WriteFile("arc.zab", bytes);
    std::filesystem::remove_all(Path("out"));
    for (const char* command : {"l", "v"}) {
      RunResult r = Zab({command, "arc"});
      EXPECT_EQ(r.exitCode, c.readerExit) << command << r.out;
      EXPECT_TRUE(Contains(r.out, c.shown)) << command << r.out;
    }
    const std::vector<std::vector<std::string>> unpackers = {
        {"t", "arc"}, {"x", "-o+", "arc", "out/"}, {"p", "arc"}};
    for (const std::vector<std::string>& command : unpackers) {
      RunResult r = Zab(command);
      EXPECT_EQ(r.exitCode, c.unpackerExit) << command[0] << r.out << r.err;
      if (c.unpackerExit != 0) {
        EXPECT_FALSE(Contains(r.out + r.err, "All OK")) << command[0] << r.out;
      }
    }
    // What could be read was: the first file comes out whole.
    EXPECT_EQ(ReadFile("out/a"), Lines(1, 700));
  }
}

// A broken continuation header in the second volume of a set is counted for
// the set, though the data of the split file are good.
TEST_F(DamageTest, DamageInALaterVolumeCountsForTheSet) {
  WriteFile("big", Lines(1, 3000));
  RunResult made = Zab({"a", "-m0", "-v20000b", "vol", "big"});
  ASSERT_EQ(made.exitCode, 0) << made.out;
  ASSERT_TRUE(Exists("vol.z00"));
  ASSERT_EQ(Zab({"t", "vol"}).exitCode, 0);
  std::string second = ReadFile("vol.z00");
  const size_t header = Walk(second).blocks.at(0).start;
  second[header + kFileOffFileTime] ^= 0x40;
  WriteFile("vol.z00", second);
  RunResult tested = Zab({"t", "vol"});
  EXPECT_EQ(tested.exitCode, 3) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "big: file header broken")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "Total errors: 1")) << tested.out;
}

// A command that rewrites an archive stops at a cut or broken old archive with
// exit code 3 and leaves it as it was: no entry lost behind a "Done".
TEST_F(DamageTest, WritersRefuseDamagedArchivesAndLeaveThemUntouched) {
  const char* damages[] = {"cut in the last data", "cut in a header", "broken file header",
                           "HeadSize below 7"};
  const std::vector<std::vector<std::string>> commands = {
      {"a", "arc", "new.txt"}, {"u", "arc", "a"},          {"f", "arc", "a"},
      {"m", "arc", "new.txt"}, {"d", "arc", "a"},          {"k", "arc"},
      {"rr", "arc"},           {"c", "-znote.txt", "arc"}, {"cf", "-znote.txt", "arc", "a"},
  };
  const std::string whole = MakeArchive("good", {});
  const size_t second = SecondHeader(whole);
  for (const std::string what : damages) {
    std::string bytes = whole;
    if (what == "cut in the last data") bytes.resize(bytes.size() - 10);
    if (what == "cut in a header") bytes.resize(second + 20);
    if (what == "broken file header") bytes[second + kFileOffFileTime] ^= 0x40;
    if (what == "HeadSize below 7") bytes[second + kBlockOffHeadSize] = 0x01;
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(what + ", " + command[0]);
      WriteFile("arc.zab", bytes);
      WriteFile("new.txt", "a file to add\n");
      RunResult r = Zab(command);
      if (what == "broken file header" && command[0] == "c") {
        // c copies the blocks after the main header as they are: the broken
        // header stays broken for the next reader to report.
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::string after = ReadFile("arc.zab");
        const size_t tail = bytes.size() - Walk(bytes).mainEnd;
        EXPECT_TRUE(after.size() >= tail &&
                    after.substr(after.size() - tail) == bytes.substr(bytes.size() - tail));
        continue;
      }
      EXPECT_EQ(r.exitCode, 3) << r.out;
      EXPECT_FALSE(Contains(r.out, "Done")) << r.out;
      EXPECT_TRUE(ReadFile("arc.zab") == bytes) << "the old archive changed";
      EXPECT_EQ(ReadFile("new.txt"), "a file to add\n") << "m moved a file into nothing";
      EXPECT_EQ(List(), (std::vector<std::string>{"a", "arc.zab", "b", "d", "good.zab", "new.txt",
                                                  "note.txt"}));
    }
  }
}

// A header that claims more than its packed data hold (a decompression bomb):
// once the data are used up the unpacker stops, so a small archive writes no
// more than its data encode, and the short file fails its CRC. The file size
// limit stands guard: without the stop the extraction would run into it.
TEST_F(DamageTest, AFileEndsWhereItsPackedDataEnd) {
  WriteFile("zeros.bin", std::string(1 << 20, '\0'));
  WriteFile("text.txt", Lines(1, 30000));
  struct Case {
    const char* file;
    const char* level;
  };
  for (const Case& c : {Case{"zeros.bin", "-m3"}, Case{"text.txt", "-m1"}, Case{"text.txt", "-m5"},
                        Case{"text.txt", "-m0"}}) {
    SCOPED_TRACE(std::string(c.file) + " " + c.level);
    std::filesystem::remove(Path("bomb.zab"));
    ASSERT_EQ(Zab({"a", c.level, "bomb", c.file}).exitCode, 0);
    std::string bytes = ReadFile("bomb.zab");
    size_t at = Walk(bytes).blocks.at(0).start;
    auto* data = reinterpret_cast<uint8_t*>(bytes.data());
    FileHeader header = FileHeader::Decode(data + at);
    const uint32_t packed = header.PackSize;
    header.UnpSize = 0xFFFFFFF0u;
    header.SetHeadCrc(c.file);
    header.Encode(data + at);
    WriteFile("bomb.zab", bytes);

    RunOptions limited;
    limited.fileSizeLimit = 64u << 20;
    limited.timeoutMs = 20000;
    std::filesystem::remove_all(Path("out"));
    RunResult extracted = Zab({"x", "bomb", "out/"}, limited);
    EXPECT_EQ(extracted.exitCode, 3) << extracted.out;
    EXPECT_TRUE(Contains(extracted.out, "CRC failed")) << extracted.out;
    uint64_t written = std::filesystem::file_size(Path(std::string("out/") + c.file));
    EXPECT_LE(written, std::filesystem::file_size(Path(c.file)) + 300) << "packed " << packed;
    RunResult tested = Zab({"t", "bomb"}, limited);
    EXPECT_EQ(tested.exitCode, 3) << tested.out;
  }
}

}  // namespace
}  // namespace zab::test
