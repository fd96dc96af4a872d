// Whole-program runs of -md<size>: the dictionary sizes through a, v, t and x, the ZAB
// variable, the switch's errors, and the updates a larger dictionary cannot take.
#include <string>
#include <vector>

#include "support/cli_harness.h"
#include "support/test_data.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DictionaryTest : public CliTest {
 protected:
  // A block of random bytes that comes back 400000 bytes later: only a dictionary of
  // 512 KB or more reaches it.
  void MakeFiles() {
    const std::string block = RandomData(150000, 5);
    WriteFile("src/far.bin", block + RandomData(400000 - block.size(), 6) + block);
    WriteFile("src/text.txt", TextData(90000, 7));
  }

  void ExpectSameFiles(const std::string& out) {
    for (const char* name : {"far.bin", "text.txt"})
      EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(std::string("src/") + name)) << out << name;
  }

  RunResult AddFiles(const std::vector<std::string>& switches, const std::string& archive,
                     RunOptions options = {}) {
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("../" + archive);
    args.push_back("*");
    options.cwd = Path("src");
    return Zab(args, options);
  }
};

// Every size at a fast, the default and the best level, solid and not: the listing shows
// the dictionary letter ("a" + code), t and x give the files back, and the sizes that
// reach the repeated block pack it.
TEST_F(DictionaryTest, EverySizeAndLevelRoundTripsAndIsListed) {
  MakeFiles();
  const struct {
    const char* size;
    char letter;
  } sizes[] = {{"64", 'a'}, {"128", 'b'}, {"256", 'c'}, {"512", 'd'}, {"1024", 'e'}};
  int index = 0;
  for (const char* level : {"-m1", "-m3", "-m5"}) {
    for (bool solid : {false, true}) {
      for (const auto& size : sizes) {
        const std::string what = std::string(level) + " -md" + size.size + (solid ? " -s" : "");
        const std::string archive = "arc" + std::to_string(index++) + ".zab";
        std::vector<std::string> switches = {level, std::string("-md") + size.size};
        if (solid) switches.push_back("-s");
        RunResult added = AddFiles(switches, archive);
        ASSERT_EQ(added.exitCode, 0) << what << "\n" << added.out;
        RunResult listed = Zab({"v", archive});
        EXPECT_TRUE(Contains(listed.out, std::string(level + 1) + size.letter + " 2.0"))
            << what << listed.out;
        RunResult tested = Zab({"t", archive});
        EXPECT_EQ(tested.exitCode, 0) << what << "\n" << tested.out;
        const std::string out = "out" + std::to_string(index);
        RunResult extracted = Zab({"x", archive, out + "/"});
        ASSERT_EQ(extracted.exitCode, 0) << what << "\n" << extracted.out;
        ExpectSameFiles(out);
        const size_t packed = ReadFile(archive).size();
        if (size.letter >= 'd') {
          EXPECT_LT(packed, 440000u) << what;
        } else {
          EXPECT_GT(packed, 550000u) << what;
        }
      }
    }
  }
}

// Files packed on worker threads (a plain archive, -mt) get the dictionary too.
TEST_F(DictionaryTest, WorkerThreadsPackWithTheDictionary) {
  MakeFiles();
  RunResult added = AddFiles({"-mt4", "-md1024"}, "threads.zab");
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_TRUE(Contains(Zab({"v", "threads.zab"}).out, "m3e 2.0"));
  EXPECT_LT(ReadFile("threads.zab").size(), 440000u);
  ASSERT_EQ(Zab({"x", "threads.zab", "out/"}).exitCode, 0);
  ExpectSameFiles("out");
}

// The ZAB variable sets the dictionary as the command line does; the command line wins.
// Stored files have no dictionary.
TEST_F(DictionaryTest, TheZabVariableAndStoredFiles) {
  MakeFiles();
  RunOptions variable;
  variable.env["ZAB"] = "-md256";
  ASSERT_EQ(AddFiles({}, "env.zab", variable).exitCode, 0);
  EXPECT_TRUE(Contains(Zab({"v", "env.zab"}).out, "m3c 2.0"));
  ASSERT_EQ(AddFiles({"-md128k"}, "both.zab", variable).exitCode, 0);
  EXPECT_TRUE(Contains(Zab({"v", "both.zab"}).out, "m3b 2.0"));
  ASSERT_EQ(AddFiles({"-m0", "-md1024"}, "stored.zab").exitCode, 0);
  RunResult stored = Zab({"v", "stored.zab"});
  EXPECT_TRUE(Contains(stored.out, "m0a 2.0")) << stored.out;
  EXPECT_FALSE(Contains(stored.out, "m0e")) << stored.out;
}

TEST_F(DictionaryTest, OtherSizesAreUsageErrors) {
  MakeFiles();
  for (const char* bad : {"-md", "-md32", "-md100", "-md2048", "-md64x", "-md1m"}) {
    RunResult added = AddFiles({bad}, "bad.zab");
    EXPECT_EQ(added.exitCode, 7) << bad;
    EXPECT_FALSE(Exists("bad.zab")) << bad;
  }
}

// A solid archive continues one stream with one window: a file of another dictionary is
// refused with the message, and the archive stays as it was. A plain archive takes files
// of any dictionary.
TEST_F(DictionaryTest, SolidUpdatesKeepTheArchivesDictionary) {
  MakeFiles();
  WriteFile("src/new.txt", TextData(5000, 9));
  const struct {
    std::vector<std::string> create;
    std::vector<std::string> update;
  } cases[] = {
      {{"-s", "-md1024"}, {}},
      {{"-s", "-md1024"}, {"-md1024"}},
      {{"-s"}, {"-md256"}},
  };
  int index = 0;
  for (const auto& test : cases) {
    const std::string archive = "solid" + std::to_string(index++) + ".zab";
    std::vector<std::string> create = {"a"};
    create.insert(create.end(), test.create.begin(), test.create.end());
    create.insert(create.end(), {"../" + archive, "far.bin", "text.txt"});
    RunOptions inSrc;
    inSrc.cwd = Path("src");
    ASSERT_EQ(Zab(create, inSrc).exitCode, 0) << archive;
    const std::string before = ReadFile(archive);
    std::vector<std::string> update = {"a"};
    update.insert(update.end(), test.update.begin(), test.update.end());
    update.insert(update.end(), {"../" + archive, "new.txt"});
    RunResult updated = Zab(update, inSrc);
    EXPECT_EQ(updated.exitCode, 2) << archive << "\n" << updated.out;
    EXPECT_TRUE(Contains(updated.out + updated.err, "cannot update solid archives")) << updated.out;
    EXPECT_EQ(ReadFile(archive), before) << archive;
    EXPECT_EQ(Zab({"t", archive}).exitCode, 0) << archive;
  }
  ASSERT_EQ(AddFiles({"-md1024"}, "plain.zab").exitCode, 0);
  RunOptions inSrc;
  inSrc.cwd = Path("src");
  ASSERT_EQ(Zab({"a", "-md128", "../plain.zab", "new.txt"}, inSrc).exitCode, 0);
  RunResult listed = Zab({"v", "plain.zab"});
  EXPECT_TRUE(Contains(listed.out, "m3e 2.0")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "m3b 2.0")) << listed.out;
  ASSERT_EQ(Zab({"x", "plain.zab", "out/"}).exitCode, 0);
  ExpectSameFiles("out");
  EXPECT_EQ(ReadFile("out/new.txt"), ReadFile("src/new.txt"));
}

// The built-in extractor module reads 64 KB dictionaries only: the conversion stops with
// the message and leaves no executable, and so does a new self-extracting archive whose
// files would get a larger dictionary (stored files have none).
TEST_F(DictionaryTest, BuiltInSelfExtractorRefusesALargeDictionary) {
  MakeFiles();
  const std::string message =
      "Internal SFX doesn't support archives with dictionary size more than 64Kb";
  ASSERT_EQ(AddFiles({"-md512"}, "big.zab").exitCode, 0);
  RunResult converted = Zab({"s", "big.zab"});
  EXPECT_TRUE(Contains(converted.out + converted.err, message)) << converted.out;
  EXPECT_FALSE(Exists("big.exe"));
  EXPECT_EQ(Zab({"t", "big.zab"}).exitCode, 0);

  RunResult made = AddFiles({"-sfx", "-md256"}, "made.zab");
  EXPECT_EQ(made.exitCode, 2) << made.out;
  EXPECT_TRUE(Contains(made.out + made.err, message)) << made.out;
  EXPECT_FALSE(Exists("made.exe"));
  EXPECT_FALSE(Exists("made.zab"));
  ASSERT_EQ(AddFiles({"-sfx", "-md256", "-m0"}, "stored.zab").exitCode, 0);
  EXPECT_TRUE(Exists("stored.exe"));
}

}  // namespace
}  // namespace zab::test
