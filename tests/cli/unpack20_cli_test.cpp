// Whole-program runs of the 2.0 unpacker: archives packed by zab itself, solid ones and
// multimedia ones, extracted, tested and printed; damaged packed data fails its CRC.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

// Builds text and audio-like inputs, packs them with the program and compares what comes back byte
// for byte. The generators depend on nothing but their arguments, so a test can call them again
// for the expected contents instead of keeping a copy. One test follows a solid archive through
// testing, extraction and printing; the other alters one packed byte and checks that the harm
// stays within one file.
class Unpack20CliTest : public CliTest {
 protected:
  // The numbers repeat after 1000 lines, as 7919 and 1000 share no factor, so long texts pack
  // well. With seed 1 they start 1, 920, 839.
  static std::string Text(int lines, int seed) {
    std::string s;
    for (int i = 0; i < lines; i++)
      s += "line " + std::to_string((i * 7919 + seed) % 1000) + " of the archive test data\r\n";
    return s;
  }
  // Samples run from 28 to 230 (128 plus or minus 100, plus 0 to 2), so none wraps past a byte.
  static std::string Audio(int bytes) {
    std::string s;
    for (int i = 0; i < bytes; i++)
      s += static_cast<char>(128 + static_cast<int>(100 * std::sin(i * 0.02)) + (i * 13) % 3);
    return s;
  }
  static bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  void Damage(const std::string& relative, long offset) {
    std::fstream f(Path(relative), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5A);
    // A stream open both ways needs a seek between reading and writing; this one also returns to
    // the byte just read.
    f.seekp(offset);
    f.write(&c, 1);
  }
};

TEST_F(Unpack20CliTest, SolidArchiveExtractsTestsAndPrints) {
  WriteFile("a.txt", Text(3000, 1));
  WriteFile("b.txt", Text(3000, 1) + Text(500, 2));  // repeats a.txt: matches reach back
  WriteFile("c.txt", Text(100, 3));
  WriteFile("d.wav", Audio(90000));
  RunResult add = Zab({"a", "-s", "-mm", "-y", "arc.zab", "a.txt", "b.txt", "c.txt", "d.wav"});
  ASSERT_EQ(add.exitCode, 0) << add.out;
  RunResult test = Zab({"t", "arc.zab"});
  EXPECT_EQ(test.exitCode, 0) << test.out;
  EXPECT_TRUE(Contains(test.out, "All OK")) << test.out;

  RunResult x = Zab({"x", "-y", "arc.zab", "out/"});
  ASSERT_EQ(x.exitCode, 0) << x.out;
  // Comparing inside EXPECT_TRUE keeps a failure from printing whole files.
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.wav"})
    EXPECT_TRUE(ReadFile(std::string("out/") + name) == ReadFile(name)) << name;

  // Printing a later file runs the earlier ones through the unpacker first.
  RunResult p = Zab({"p", "arc.zab", "c.txt"});
  EXPECT_EQ(p.exitCode, 0) << p.out;
  EXPECT_TRUE(Contains(p.out, Text(100, 3))) << p.out.substr(0, 400);

  // Forced multimedia: every judged chunk becomes an audio block.
  ASSERT_EQ(Zab({"a", "-s", "-mmf", "-y", "mm.zab", "d.wav", "a.txt"}).exitCode, 0);
  RunResult mx = Zab({"x", "-y", "mm.zab", "mm/"});
  EXPECT_EQ(mx.exitCode, 0) << mx.out;
  EXPECT_TRUE(ReadFile("mm/d.wav") == ReadFile("d.wav"));
  EXPECT_TRUE(ReadFile("mm/a.txt") == ReadFile("a.txt"));
}

TEST_F(Unpack20CliTest, DamagedPackedDataFailsItsCrc) {
  WriteFile("big.txt", Text(20000, 5));
  WriteFile("small.txt", Text(10, 6));
  ASSERT_EQ(Zab({"a", "-y", "arc.zab", "big.txt"}).exitCode, 0);
  ASSERT_EQ(Zab({"a", "-y", "arc.zab", "small.txt"}).exitCode, 0);
  std::string archive = ReadFile("arc.zab");
  // At this size a third of the way in is at least byte 1000, well past the leading headers.
  ASSERT_GT(archive.size(), 3000u);
  ASSERT_LT(archive.size(), Text(20000, 5).size());  // packed, not stored
  Damage("arc.zab", static_cast<long>(archive.size() / 3));
  RunResult r = Zab({"t", "arc.zab"});
  EXPECT_EQ(r.exitCode, 3) << r.out;
  EXPECT_TRUE(Contains(r.out, "CRC failed")) << r.out;
  RunResult x = Zab({"x", "-y", "arc.zab", "small.txt"});
  EXPECT_EQ(x.exitCode, 0) << x.out;
  EXPECT_EQ(ReadFile("small.txt"), Text(10, 6));
}

}  // namespace
}  // namespace zab::test
