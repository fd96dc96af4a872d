// Whole-program runs of x and t on archives whose files use the 1.5 method.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/format.h"
#include "codec/stream15_builder.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The long-match stream written out by hand in the unpacker's tests: flags 0xD0 (place 48),
// literals 'A' and 'B', a long match of length 12 at distance 2.
const std::string kHandPacked("\x77\xCB\xCC\x80\x20", 5);
const std::string kHandOutput = "ABABABABABABAB";

class Unpack15CliTest : public CliTest {
 protected:
  // A file of the 1.5 method: its packed bytes and what they unpack to.
  static EntryOptions Packed15(const std::string& output, uint8_t unpVer = 15) {
    return {.unpVer = unpVer,
            .method = kMethodNormal,
            .unpSize = static_cast<int64_t>(output.size()),
            .fileCrc = DataCrc(output)};
  }
};

TEST_F(Unpack15CliTest, ExtractsAndTestsVersion13And15Files) {
  {
    ArchiveBuilder zab(Path("old.zab"));
    zab.Main();
    zab.Stored("HAND.TXT", kHandPacked, Packed15(kHandOutput));
    zab.Stored("V13.TXT", kHandPacked, Packed15(kHandOutput, 13));
    zab.Stored("PLAIN.TXT", "stored beside them");
  }
  RunResult t = Zab({"t", "old.zab"});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
  EXPECT_TRUE(Contains(t.out, "All OK")) << t.out;
  RunResult x = Zab({"x", "old.zab", "out/"});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(ReadFile("out/HAND.TXT"), kHandOutput);
  EXPECT_EQ(ReadFile("out/V13.TXT"), kHandOutput);
  EXPECT_EQ(ReadFile("out/PLAIN.TXT"), "stored beside them");
}

TEST_F(Unpack15CliTest, SolidArchiveOfTwoFilesAndADamagedOne) {
  Stream15Builder b;
  std::mt19937 rng(15);
  for (int i = 0; i < 3000; i++) b.Literal(static_cast<uint8_t>('a' + rng() % 26));
  for (int i = 0; i < 500; i++) b.LongMatch(12 + rng() % 100, 1 + rng() % 2900);
  std::string first = Text(b.Output());
  std::string packed1 = Text(b.Finish());
  b.NextFile();
  b.LongMatch(200, 5000);  // back into the first file
  b.Literals(" and the second file's own text");
  b.OldDistance(1, 30);
  std::string second = Text(b.Output());
  std::string packed2 = Text(b.Finish());
  {
    ArchiveBuilder zab(Path("solid.zab"));
    zab.Main(kMainSolid);
    zab.Stored("FIRST.TXT", packed1, Packed15(first));
    zab.Stored("SECOND.TXT", packed2, Packed15(second));
  }
  RunResult x = Zab({"x", "solid.zab"});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_TRUE(ReadFile("FIRST.TXT") == first);
  EXPECT_TRUE(ReadFile("SECOND.TXT") == second);

  // One bit changed in the middle of the first file's data: its CRC fails, and so does the
  // second file's, which continues from the wrong bytes.
  std::string damaged = packed1;
  damaged[damaged.size() / 2] ^= 0x10;
  {
    ArchiveBuilder zab(Path("bad.zab"));
    zab.Main(kMainSolid);
    zab.Stored("FIRST.TXT", damaged, Packed15(first));
    zab.Stored("SECOND.TXT", packed2, Packed15(second));
  }
  RunResult t = Zab({"t", "bad.zab"});
  EXPECT_EQ(t.exitCode, 3) << t.out << t.err;
  EXPECT_TRUE(Contains(t.out, "FIRST.TXT       : CRC failed")) << t.out;
  EXPECT_TRUE(Contains(t.out, "SECOND.TXT      : CRC failed")) << t.out;
}

// A solid archive of the 1.5 method is rebuilt as a 2.0 stream when it changes:
// by adding a file and by deleting one.
TEST_F(Unpack15CliTest, SolidArchiveOfTheOldMethodIsRebuiltWhenItChanges) {
  Stream15Builder b;
  std::mt19937 rng(16);
  for (int i = 0; i < 2000; i++) b.Literal(static_cast<uint8_t>('a' + rng() % 26));
  for (int i = 0; i < 300; i++) b.LongMatch(12 + rng() % 60, 1 + rng() % 1900);
  std::string first = Text(b.Output());
  std::string packed1 = Text(b.Finish());
  b.NextFile();
  b.LongMatch(150, 3000);
  b.Literals(" and more of the second file");
  std::string second = Text(b.Output());
  std::string packed2 = Text(b.Finish());
  for (const char* change : {"add", "delete"}) {
    {
      ArchiveBuilder zab(Path("old.zab"));
      zab.Main(kMainSolid);
      zab.Stored("FIRST.TXT", packed1, Packed15(first));
      zab.Stored("SECOND.TXT", packed2, Packed15(second));
    }
    ASSERT_TRUE(Contains(Zab({"v", "old.zab"}).out, " 1.5"));
    WriteFile("new.txt", "a new file of the 2.0 method\n");
    RunResult changed = std::string(change) == "add" ? Zab({"a", "old.zab", "new.txt"})
                                                      : Zab({"d", "old.zab", "FIRST.TXT"});
    ASSERT_EQ(changed.exitCode, 0) << change << changed.out;
    std::string out = std::string("out-") + change;
    RunResult x = Zab({"x", "old.zab", out + "/"});
    ASSERT_EQ(x.exitCode, 0) << change << x.out;
    if (std::string(change) == "add") {
      EXPECT_TRUE(ReadFile(out + "/FIRST.TXT") == first);
      EXPECT_EQ(ReadFile(out + "/new.txt"), "a new file of the 2.0 method\n");
    } else {
      EXPECT_FALSE(Exists(out + "/FIRST.TXT"));
    }
    EXPECT_TRUE(ReadFile(out + "/SECOND.TXT") == second) << change;
    EXPECT_FALSE(Contains(Zab({"v", "old.zab"}).out, " 1.5")) << change;
  }
}

}  // namespace
}  // namespace zab::test
