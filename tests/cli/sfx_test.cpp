// Whole-program runs of s and a -sfx: the built-in module goes in front, the
// source archive is left as it was, and every refusal leaves no target behind.
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "commands/sfx_module.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A linear congruential generator picks the words, so the same size and seed give the same text
// each time. The tests rely on this: they call Text again with the same arguments to check an
// extracted file instead of keeping a copy.
std::string Text(size_t size, unsigned seed) {
  std::string out;
  static const char* words[] = {"self ", "extracting ", "module ", "archive ", "dos ", "\r\n"};
  unsigned state = seed;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    // The word is chosen from the bits above the low 16, because the low bits of such a generator
    // repeat after a short period.
    out += words[(state >> 16) % 6];
  }
  // The loop stops at or past the wanted size, so the last word may be cut in the middle.
  return out.substr(0, size);
}

std::string BuiltIn() {
  std::span<const uint8_t> module = BuiltInSfxModule();
  return std::string(module.begin(), module.end());
}

// Reads a little-endian 16-bit value. The casts to uint8_t matter: where char is signed, a byte of
// 0x80 or more would otherwise be sign-extended and spoil the result. The caller makes sure that
// at + 1 lies inside the string.
unsigned Get16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

class SfxTest : public CliTest {};

TEST_F(SfxTest, BuiltInModuleIsAnExtractorWithTheRightHeader) {
  const std::string module = BuiltIn();
  // This has to be an ASSERT: the checks below read header bytes up to offset 31, and substr
  // throws when its start lies past the end.
  ASSERT_GE(module.size(), 32u);
  EXPECT_LE(module.size(), 32751u);
  EXPECT_EQ(module.substr(0, 2), "MZ");
  EXPECT_EQ(module.substr(28, 4), "ZSFX");
  const unsigned lastPage = Get16(module, 2), pages = Get16(module, 4);
  // The DOS header gives the size as a number of 512-byte pages, the last of which holds lastPage
  // bytes; 0 there means the last page is full. The size worked out this way must be the whole
  // module, with nothing behind the image the header describes.
  EXPECT_EQ(pages * 512 - (lastPage == 0 ? 0 : 512 - lastPage), module.size());
  // "Zab!" opens the archive marker that follows the module in an SFX file. With none inside the
  // module, the first one found in the file belongs to the archive.
  EXPECT_EQ(module.find("Zab!"), std::string::npos);
  EXPECT_EQ(module.find("QJ~^"), std::string::npos);
}

// The module for DOS and Linux: the DOS header's length is 17,418 bytes, which
// makes its bytes 2-5 a shell's line end and comment; the Linux program follows.
TEST_F(SfxTest, DualModuleIsADosImageAShellScriptAndALinuxProgram) {
  std::span<const uint8_t> bytes = BuiltInDualSfxModule();
  const std::string module(bytes.begin(), bytes.end());
  ASSERT_GT(module.size(), 17418u + 64);
  EXPECT_LE(module.size(), 32751u);
  // The length is passed because the literal holds zero bytes, at which the string would otherwise
  // end. The two values are 10 and 35, which as characters are a line feed and '#'.
  EXPECT_EQ(module.substr(0, 6), std::string("MZ\n\0#\0", 6));
  EXPECT_EQ(module.substr(28, 4), "ZSFX");
  const unsigned lastPage = Get16(module, 2), pages = Get16(module, 4);
  // With 35 pages and 10 bytes in the last one this is 35 * 512 - (512 - 10) = 17920 - 502 =
  // 17418. The header thus covers the DOS part alone, unlike in the plain module, where it covers
  // everything.
  EXPECT_EQ(pages * 512 - (lastPage == 0 ? 0 : 512 - lastPage), 17418u);
  // The '#' at offset 4 starts a shell comment that has to hide the rest of the header. The next
  // line feed is at 32, right behind "ZSFX", so the shell reads its first real command at offset
  // 33.
  EXPECT_EQ(module.find('\n', 3), 32u);
  EXPECT_EQ(module[17418], '\x7f');
  EXPECT_EQ(module.substr(17419, 3), "ELF");
  EXPECT_EQ(module.find("Zab!"), std::string::npos);
  EXPECT_EQ(module.find("QJ~^"), std::string::npos);
}

// -sxl for a and s: the module for DOS and Linux; -sfx alone: the DOS module; a
// module file named with -sfx wins; -sxl is not -s (solid).
TEST_F(SfxTest, SxlChoosesTheModuleForDosAndLinux) {
  std::span<const uint8_t> dualBytes = BuiltInDualSfxModule();
  const std::string dual(dualBytes.begin(), dualBytes.end());
  const std::string plain = BuiltIn();
  WriteFile("a.txt", Text(3000, 4));
  WriteFile("other.exe", plain);
  // The third case below converts src.zab, so it must exist before the loop starts.
  ASSERT_EQ(Zab({"a", "src", "a.txt"}).exitCode, 0);
  struct Made {
    std::vector<std::string> args;
    std::string target;
    std::string module;
  } made[] = {
      {{"a", "-sxl", "one", "a.txt"}, "one.exe", dual},
      {{"a", "-sfx", "two", "a.txt"}, "two.exe", plain},
      {{"s", "-sxl", "src.zab"}, "src.exe", dual},
      {{"a", "-sxl", "-sfxother.exe", "three", "a.txt"}, "three.exe", plain},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.target);
    RunResult run = Zab(m.args);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string bytes = ReadFile(m.target);
    // Makes sure that the marker and the main header lie inside the file before they are read by
    // offset.
    ASSERT_GT(bytes.size(), m.module.size() + kMarkerSize + kMainHeaderSize);
    EXPECT_TRUE(bytes.compare(0, m.module.size(), m.module) == 0);
    EXPECT_EQ(bytes.substr(m.module.size(), kMarkerSize),
              std::string("Zab!\x1a\x07\x00", kMarkerSize));
    // The main header starts right behind the marker, and the byte at its offset 3 holds the solid
    // flag. If -sxl were taken for -s with something after it, that flag would be set.
    const uint8_t mainFlags = static_cast<uint8_t>(bytes[m.module.size() + kMarkerSize + 3]);
    EXPECT_EQ(mainFlags & 0x08, 0);  // not solid
    RunResult test = Zab({"t", m.target});
    EXPECT_EQ(test.exitCode, 0) << test.out;
  }
}

TEST_F(SfxTest, ConvertMakesAnExeBesideTheArchiveAndLeavesItAsItWas) {
  WriteFile("a.txt", Text(5000, 1));
  WriteFile("b.txt", Text(70000, 2));
  ASSERT_EQ(Zab({"a", "-s", "arc", "a.txt", "b.txt"}).exitCode, 0);
  const std::string before = ReadFile("arc.zab");
  RunResult converted = Zab({"s", "arc.zab"});
  ASSERT_EQ(converted.exitCode, 0) << converted.out;
  EXPECT_TRUE(Contains(converted.out, "Convert archives to SFX")) << converted.out;
  EXPECT_TRUE(Contains(converted.out, "Converting  arc.zab")) << converted.out;
  EXPECT_TRUE(Contains(converted.out, "Ok")) << converted.out;
  EXPECT_EQ(ReadFile("arc.zab"), before);
  // The module, then the archive byte for byte (no records asked for).
  const std::string module = BuiltIn();
  const std::string image = ReadFile("arc.exe");
  EXPECT_EQ(image.substr(0, module.size()), module);
  EXPECT_EQ(image.substr(module.size()), before);
  // The listing has to find the archive behind the module and still see its solid flag.
  RunResult listed = Zab({"l", "arc.exe"});
  EXPECT_TRUE(Contains(listed.out, "Solid SFX archive arc.exe")) << listed.out;
  // Here zab itself unpacks the exe; the module in front is not run. In a solid archive b.txt
  // depends on the data of a.txt before it, so a correct b.txt shows that both came through whole.
  ASSERT_EQ(Zab({"x", "arc.exe", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/b.txt"), Text(70000, 2));
}

TEST_F(SfxTest, AddWithSfxUsesTheBuiltInModule) {
  WriteFile("a.txt", Text(3000, 3));
  RunResult added = Zab({"a", "-sfx", "arc", "a.txt"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  const std::string module = BuiltIn();
  EXPECT_EQ(ReadFile("arc.exe").substr(0, module.size()), module);
  EXPECT_FALSE(Exists("arc.zab"));
  ASSERT_EQ(Zab({"x", "arc.exe", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/a.txt"), Text(3000, 3));
  // A file that already has a module in front is refused, so a second run cannot stack another one
  // on it.
  RunResult again = Zab({"s", "arc.exe"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.out, "arc.exe already SFX")) << again.out;
}

TEST_F(SfxTest, RecordsAndCommentComeAlong) {
  WriteFile("a.txt", Text(4000, 4));
  WriteFile("note.txt", "made for DOS\r\n");
  ASSERT_EQ(Zab({"a", "-av", "-znote.txt", "arc", "a.txt"}).exitCode, 0);
  RunOptions env;
  // The name is set for the conversion alone, not for the run that made the archive. Finding "by
  // Test Maker" later therefore shows that the conversion wrote the authenticity record anew.
  env.env["ZAB_AUTHENTICITY"] = "Test Maker";
  RunResult converted = Zab({"s", "-av", "-rr", "arc.zab"}, env);
  ASSERT_EQ(converted.exitCode, 0) << converted.out;
  const std::string image = ReadFile("arc.exe");
  // In the new file the main header lies behind the module and the marker, so its offset is the
  // sum of both sizes.
  const MainHeader main = MainHeader::Decode(reinterpret_cast<const uint8_t*>(image.data()) +
                                             BuiltIn().size() + kMarkerSize);
  EXPECT_TRUE(main.HeadFlags & kMainAuth);
  EXPECT_TRUE(main.HeadFlags & kMainProtect);
  EXPECT_TRUE(main.HeadFlags & kMainComment);
  RunResult tested = Zab({"t", "arc.exe"});
  ASSERT_EQ(tested.exitCode, 0) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "made for DOS")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "Verifying authenticity information ...  Ok")) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "by Test Maker")) << tested.out;
}

TEST_F(SfxTest, RefusalsLeaveNoTarget) {
  WriteFile("a.txt", Text(20000, 5));
  // Stored without packing, 20000 bytes cannot fit into two volumes of 8000 bytes, so the set has
  // at least three.
  ASSERT_EQ(Zab({"a", "-m0", "-v8000b", "vol", "a.txt"}).exitCode, 0);
  // Without this check the first case below could be refused because the file is missing and not
  // because it is a later volume.
  ASSERT_TRUE(Exists("vol.z00"));
  WriteFile("plain.txt", "not an archive at all");
  struct Case {
    std::string name;
    std::string says;
    std::string target;
  } cases[] = {
      {"vol.z00", "vol.z00 is not first volume", "vol.exe"},
      {"plain.txt", "plain.txt is not ZAB archive", "plain.exe"},
      {"missing.zab", "Cannot open  missing.zab", "missing.exe"},
  };
  for (const Case& c : cases) {
    RunResult refused = Zab({"s", c.name});
    EXPECT_EQ(refused.exitCode, 1) << c.name;
    EXPECT_TRUE(Contains(refused.out, c.says)) << refused.out;
    EXPECT_FALSE(Exists(c.target)) << c.name;
  }
  // The first volume converts; its followers keep their names.
  RunResult first = Zab({"s", "vol.zab"});
  EXPECT_EQ(first.exitCode, 0) << first.out;
  // Extraction starts in vol.exe and has to go on in the followers, whose names did not change.
  ASSERT_EQ(Zab({"x", "vol.exe", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/a.txt"), Text(20000, 5));
}

TEST_F(SfxTest, OldFormatIsRefused) {
  {
    // The inner block destroys the builder before zab opens the file.
    ArchiveBuilder old(Path("old.zab"));
    old.OldMain();
    old.OldFile("A.TXT", "old data");
  }
  RunResult refused = Zab({"s", "old.zab"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.out, "old.zab - cannot convert to SFX archive with old format"))
      << refused.out;
  EXPECT_FALSE(Exists("old.exe"));
}

// An archive that already has the target's name is never cut to nothing.
TEST_F(SfxTest, AnArchiveNamedLikeItsTargetIsKept) {
  WriteFile("a.txt", Text(2000, 6));
  ASSERT_EQ(Zab({"a", "arc", "a.txt"}).exitCode, 0);
  ASSERT_EQ(std::rename(Path("arc.zab").c_str(), Path("arc.exe").c_str()), 0);
  const std::string before = ReadFile("arc.exe");
  // With -y an existing target is normally overwritten without a question. Here the target is the
  // source itself, so even -y must not open it for writing.
  RunResult refused = Zab({"s", "-y", "arc.exe"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.out, "Cannot create arc.exe")) << refused.out;
  EXPECT_EQ(ReadFile("arc.exe"), before);
}

// Entries the built-in module cannot extract stop the conversion; an outside
// module is trusted with a larger dictionary, never with another method.
TEST_F(SfxTest, EntriesTheModuleCannotExtractStopTheConversion) {
  {
    ArchiveBuilder big(Path("big.zab"));
    big.Main();
    // The first entry is one the built-in module can extract and only the second is not, so the
    // check has to go through all entries and not stop at the first.
    big.Stored("A.TXT", "small");
    EntryOptions dictionary;
    dictionary.dictionary = 2;  // 256 KB
    big.Stored("B.TXT", "large window", dictionary);
    ArchiveBuilder old(Path("v15.zab"));
    old.Main();
    EntryOptions version15;
    version15.unpVer = 15;
    old.Stored("C.TXT", "older method", version15);
  }
  RunResult builtIn = Zab({"s", "big.zab"});
  EXPECT_EQ(builtIn.exitCode, 1);
  EXPECT_TRUE(Contains(builtIn.out,
                       "Internal SFX doesn't support archives with dictionary size more than 64Kb"))
      << builtIn.out;
  EXPECT_FALSE(Exists("big.exe"));
  RunResult method = Zab({"s", "v15.zab"});
  EXPECT_EQ(method.exitCode, 1);
  EXPECT_TRUE(Contains(method.out, "Unknown method in v15.zab")) << method.out;
  EXPECT_FALSE(Exists("v15.exe"));

  std::string module(900, '\0');
  module.replace(0, 2, "MZ");
  module.replace(28, 4, "ZSFX");
  WriteFile("module.bin", module);
  // The same big.zab that was refused above now converts, so the limit on the dictionary belongs
  // to the built-in module and not to the s command.
  RunResult outside = Zab({"s", "-sfxmodule.bin", "big.zab"});
  EXPECT_EQ(outside.exitCode, 0) << outside.out;
  EXPECT_EQ(ReadFile("big.exe").substr(0, module.size()), module);
  RunResult outsideOld = Zab({"s", "-sfxmodule.bin", "v15.zab"});
  EXPECT_EQ(outsideOld.exitCode, 1);
  EXPECT_FALSE(Exists("v15.exe"));
}

TEST_F(SfxTest, AnExistingTargetIsAskedAbout) {
  WriteFile("a.txt", Text(2000, 7));
  ASSERT_EQ(Zab({"a", "arc", "a.txt"}).exitCode, 0);
  WriteFile("arc.exe", "keep me");
  RunOptions no;
  // Answering no is a choice and not an error: the exit code stays 0 and the old file keeps its
  // contents.
  no.input = "n";
  RunResult skipped = Zab({"s", "arc.zab"}, no);
  EXPECT_EQ(skipped.exitCode, 0) << skipped.out;
  EXPECT_EQ(ReadFile("arc.exe"), "keep me");
  RunResult overwritten = Zab({"s", "-y", "arc.zab"});
  EXPECT_EQ(overwritten.exitCode, 0) << overwritten.out;
  EXPECT_EQ(ReadFile("arc.exe").substr(0, 2), "MZ");
}

TEST_F(SfxTest, WildcardsConvertEveryArchive) {
  WriteFile("a.txt", Text(1000, 8));
  ASSERT_EQ(Zab({"a", "one", "a.txt"}).exitCode, 0);
  ASSERT_EQ(Zab({"a", "two", "a.txt"}).exitCode, 0);
  // The pattern matches one.zab and two.zab, so a single run has to produce two targets.
  RunResult converted = Zab({"s", "*.zab"});
  EXPECT_EQ(converted.exitCode, 0) << converted.out;
  EXPECT_TRUE(Exists("one.exe"));
  EXPECT_TRUE(Exists("two.exe"));
}

}  // namespace
}  // namespace zab::test
