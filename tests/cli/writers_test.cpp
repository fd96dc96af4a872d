// Whole-program runs of writers that meet each other, get killed or find what
// killed writers left: no update is lost, an archive's name only ever holds a
// finished archive, and no temporary archive is left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "support/cli_harness.h"
#include "support/test_data.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::string kMarker("Zab!\x1a\x07\x00", 7);

class WritersTest : public CliTest {
 protected:
  void TearDown() override {
    if (!workDir_.empty()) std::filesystem::remove_all(workDir_);
    CliTest::TearDown();
  }

  // Names beginning "$ZAB$_" in a directory of the scratch area, or in an absolute one.
  std::vector<std::string> Temps(const std::string& directory = ".") const {
    std::vector<std::string> temps;
    std::string where = directory[0] == '/' ? directory : Path(directory);
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
      std::string name = entry.path().filename();
      if (name.rfind("$ZAB$_", 0) == 0) temps.push_back(name);
    }
    return temps;
  }

  // A work directory (-w) on another file system than the scratch directory,
  // or "" when there is none: the finished copy is then copied back beside
  // the archive, which makes the moment of its replacement a long one.
  std::string OtherFileSystemWorkDir() {
    std::string pattern = "/dev/shm/zab-work-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    struct stat work {};
    struct stat scratch {};
    if (stat(pattern.c_str(), &work) != 0 || stat(dir_.c_str(), &scratch) != 0 ||
        work.st_dev == scratch.st_dev) {
      std::filesystem::remove_all(pattern);
      return {};
    }
    workDir_ = pattern;
    return workDir_;
  }

  // A zab run that is sent signal after delayMs.
  RunResult RunAndSignal(const std::vector<std::string>& args, int signal, int delayMs) {
    RunOptions options;
    options.whileRunning = [signal, delayMs](int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      kill(pid, signal);
    };
    return Zab(args, options);
  }

  std::string workDir_;
};

// A writer either did its change or said that it could not: the archive was
// busy ("Cannot open", exit code 6).
void ExpectDoneOrRefused(const RunResult& run, const std::string& listing, const char* name,
                         int pair) {
  if (run.exitCode == 0) {
    EXPECT_TRUE(Contains(listing, name)) << "pair " << pair << ": " << name << " lost\n" << listing;
  } else {
    EXPECT_EQ(run.exitCode, 6) << "pair " << pair << ": " << run.out;
    EXPECT_TRUE(Contains(run.out, "Cannot open")) << run.out;
  }
}

TEST_F(WritersTest, TwoUpdatesAtOnceNeverLoseOne) {
  // A stored archive of some megabytes keeps each update busy for a while;
  // the second one starts at a different moment of the first each time.
  WriteFile("base.bin", std::string(8 << 20, '\0'));
  ASSERT_EQ(Zab({"a", "-m0", "base", "base.bin"}).exitCode, 0);
  std::filesystem::remove(Path("base.bin"));
  std::vector<std::string> work;
  if (std::string other = OtherFileSystemWorkDir(); !other.empty()) work.push_back("-w" + other);
  constexpr int kPairs = 30;
  for (int pair = 0; pair < kPairs; ++pair) {
    std::filesystem::copy_file(Path("base.zab"), Path("arc.zab"),
                               std::filesystem::copy_options::overwrite_existing);
    WriteFile("a.txt", "first " + std::to_string(pair));
    WriteFile("b.txt", "second " + std::to_string(pair));
    std::vector<std::string> first = {"a"}, second = {"a"};
    for (auto* args : {&first, &second}) args->insert(args->end(), work.begin(), work.end());
    first.insert(first.end(), {"arc", "a.txt"});
    second.insert(second.end(), {"arc", "b.txt"});
    RunResult secondRun;
    RunOptions options;
    options.whileRunning = [&](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pair % 10 * 2));
      secondRun = Zab(second);
    };
    RunResult firstRun = Zab(first, options);
    RunResult listed = Zab({"l", "arc"});
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    ExpectDoneOrRefused(firstRun, listed.out, "a.txt", pair);
    ExpectDoneOrRefused(secondRun, listed.out, "b.txt", pair);
    EXPECT_TRUE(Temps().empty());
  }
}

TEST_F(WritersTest, TwoWritersCreatingOneArchiveKeepBoth) {
  // The first is still packing when the second, small one finishes: the
  // first must neither write into a file the second renamed away nor put its
  // archive over the second's. It adds to the archive that is there instead.
  WriteFile("slow.txt", TextData(3 << 20, 1));
  constexpr int kPairs = 6;
  for (int pair = 0; pair < kPairs; ++pair) {
    std::filesystem::remove(Path("new.zab"));
    WriteFile("quick.txt", "quick " + std::to_string(pair));
    RunResult quick;
    RunOptions options;
    options.whileRunning = [&](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pair * 5));
      quick = Zab({"a", "new", "quick.txt"});
    };
    RunResult slow = Zab({"a", "-m3", "new", "slow.txt"}, options);
    RunResult listed = Zab({"l", "new"});
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    ExpectDoneOrRefused(slow, listed.out, "slow.txt", pair);
    ExpectDoneOrRefused(quick, listed.out, "quick.txt", pair);
    RunResult tested = Zab({"t", "new"});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_TRUE(Temps().empty());
  }
}

class KilledWriterTest : public WritersTest {
 protected:
  void SetUp() override {
    WritersTest::SetUp();
    WriteFile("large.bin", RandomData(30 << 20, 12));
    std::string module(600, '\0');
    module.replace(0, 2, "MZ");
    module.replace(28, 4, "ZSFX");
    WriteFile("module.bin", module);
  }
};

TEST_F(KilledWriterTest, AnEndWhileCreatingLeavesNothingUnderTheName) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {{"a", "-m5", "new", "large.bin"}, "new.zab"},
      {{"m", "-m5", "new", "large.bin"}, "new.zab"},
      {{"a", "-m5", "-sfxmodule.bin", "new", "large.bin"}, "new.exe"},
  };
  struct End {
    int signal;
    int delayMs;
    int exitCode;
  } ends[] = {{SIGKILL, 10, 128 + SIGKILL},
              {SIGKILL, 60, 128 + SIGKILL},
              {SIGKILL, 300, 128 + SIGKILL},
              {SIGINT, 150, 255}};
  for (const Case& c : cases) {
    for (const End& end : ends) {
      SCOPED_TRACE(c.args[0] + " " + c.name + " signal " + std::to_string(end.signal) + " at " +
                   std::to_string(end.delayMs) + " ms");
      RunResult result = RunAndSignal(c.args, end.signal, end.delayMs);
      EXPECT_EQ(result.exitCode, end.exitCode) << result.out;
      EXPECT_FALSE(Exists(c.name));
      EXPECT_TRUE(Temps().empty());
      EXPECT_TRUE(Exists("large.bin"));
    }
  }
  // A write error (the file size limit) leaves nothing either.
  RunOptions full;
  full.fileSizeLimit = 1 << 20;
  RunResult result = Zab({"a", "-m0", "new", "large.bin"}, full);
  EXPECT_EQ(result.exitCode, 5) << result.out;
  EXPECT_FALSE(Exists("new.zab"));
  EXPECT_TRUE(Temps().empty());
}

TEST_F(KilledWriterTest, AKilledVolumeSetNeverLooksComplete) {
  // Each volume takes its name when it is complete; the last one then still
  // says that the set goes on, so the set cannot pass a test. The kills are spread
  // over the time a whole run takes here (the packer's speed varies with the build).
  const auto removeVolumes = [this] {
    for (const std::string& name : List())
      if (name.rfind("vol.", 0) == 0) std::filesystem::remove(Path(name));
  };
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Zab({"a", "-m5", "-v8000000b", "vol", "large.bin"}).exitCode, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  int finished = 0;
  for (int percent : {1, 20, 45, 70}) {
    const int delayMs = static_cast<int>(whole * percent / 100);
    SCOPED_TRACE(std::to_string(delayMs) + " ms of " + std::to_string(whole));
    removeVolumes();
    RunResult result =
        RunAndSignal({"a", "-m5", "-v8000000b", "vol", "large.bin"}, SIGKILL, delayMs);
    // On a loaded machine a run may end before its kill; such a set is complete.
    if (result.exitCode == 0) {
      finished++;
      continue;
    }
    EXPECT_EQ(result.exitCode, 128 + SIGKILL) << result.out;
    EXPECT_TRUE(Temps().empty());
    if (!Exists("vol.zab")) continue;
    RunResult tested = Zab({"t", "vol"});
    EXPECT_NE(tested.exitCode, 0) << tested.out;
    EXPECT_FALSE(Contains(tested.out, "All OK")) << tested.out;
    EXPECT_TRUE(Contains(tested.out, "Cannot find volume")) << tested.out;
  }
  EXPECT_LT(finished, 4) << "no kill landed while the set was written";
}

TEST_F(KilledWriterTest, AKilledUpdateLeavesNoTemporaryArchive) {
  WriteFile("first.txt", TextData(20000, 11));
  ASSERT_EQ(Zab({"a", "arc", "first.txt"}).exitCode, 0);
  const std::string original = ReadFile("arc.zab");
  std::filesystem::create_directories(Path("work"));
  std::vector<std::string> workDirs = {"", Path("work")};
  if (std::string other = OtherFileSystemWorkDir(); !other.empty()) workDirs.push_back(other);
  for (const std::string& work : workDirs) {
    for (int delayMs : {10, 60, 200}) {
      SCOPED_TRACE("-w" + work + " at " + std::to_string(delayMs) + " ms");
      std::vector<std::string> args = {"a", "-m5"};
      if (!work.empty()) args.push_back("-w" + work);
      args.insert(args.end(), {"arc", "large.bin"});
      RunResult result = RunAndSignal(args, SIGKILL, delayMs);
      EXPECT_EQ(result.exitCode, 128 + SIGKILL) << result.out;
      EXPECT_EQ(ReadFile("arc.zab"), original);
      EXPECT_TRUE(Temps().empty());
      if (!work.empty()) {
        EXPECT_TRUE(Temps(work).empty());
      }
    }
  }
}

// Temporary archives that a killed writer of an older build or of a file
// system without unnamed files left are removed by the next writer there, but
// only when their lock is free: a live writer's file stays.
TEST_F(WritersTest, TheNextWriterRemovesStaleTemporaryArchivesOnly) {
  WriteFile("x.txt", "x");
  WriteFile("y.txt", "y");
  std::filesystem::create_directories(Path("work"));
  struct Case {
    std::vector<std::string> args;
    const char* directory;  // where the temporary files lie
  } cases[] = {
      {{"a", "arc", "x.txt"}, "."},
      {{"a", "new", "x.txt"}, "."},
      {{"d", "arc", "y.txt"}, "."},
      {{"k", "arc"}, "."},
      {{"a", "-w" + Path("work"), "arc", "y.txt"}, "work"},
      {{"a", "-w" + Path("work"), "arc", "y.txt"}, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " in " + c.directory);
    std::filesystem::remove(Path("arc.zab"));
    std::filesystem::remove(Path("new.zab"));
    ASSERT_EQ(Zab({"a", "arc", "x.txt", "y.txt"}).exitCode, 0);
    std::string dir = std::string(c.directory) + "/";
    WriteFile(dir + "$ZAB$_AA.AAA", kMarker + "what a killed update wrote");
    WriteFile(dir + "$ZAB$_QZ.XYZ", "MZ" + kMarker + "a killed self-extracting one");
    WriteFile(dir + "$ZAB$_AA.AAB", kMarker + "a live writer's");
    WriteFile(dir + "$ZAB$_AA.AAC", "a name list, not an archive");
    int held = open(Path(dir + "$ZAB$_AA.AAB").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    RunResult result = Zab(c.args);
    close(held);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_EQ(Temps(c.directory), (std::vector<std::string>{"$ZAB$_AA.AAB", "$ZAB$_AA.AAC"}));
    std::filesystem::remove(Path(dir + "$ZAB$_AA.AAB"));
    std::filesystem::remove(Path(dir + "$ZAB$_AA.AAC"));
  }
}

TEST_F(WritersTest, AnUpdateWithTheWorkDirectoryElsewhereGivesTheSameArchive) {
  std::string other = OtherFileSystemWorkDir();
  if (other.empty()) GTEST_SKIP() << "no second file system";
  WriteFile("a.txt", TextData(50000, 3));
  WriteFile("b.txt", TextData(40000, 4));
  ASSERT_EQ(Zab({"a", "here", "a.txt"}).exitCode, 0);
  std::filesystem::copy_file(Path("here.zab"), Path("there.zab"));
  ASSERT_EQ(Zab({"a", "-tk", "here", "b.txt"}).exitCode, 0);
  RunResult moved = Zab({"a", "-tk", "-w" + other, "there", "b.txt"});
  ASSERT_EQ(moved.exitCode, 0) << moved.out;
  EXPECT_EQ(ReadFile("there.zab"), ReadFile("here.zab"));
  struct stat here {
  }, there{};
  ASSERT_EQ(stat(Path("here.zab").c_str(), &here), 0);
  ASSERT_EQ(stat(Path("there.zab").c_str(), &there), 0);
  EXPECT_EQ(there.st_mtime, here.st_mtime);
  EXPECT_TRUE(Temps().empty());
  EXPECT_TRUE(Temps(other).empty());
}

}  // namespace
}  // namespace zab::test
