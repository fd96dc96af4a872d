// Packing on several threads (-mt): the archive, the messages and the exit code are
// those of one thread, whatever the number of threads, for a, u, f and m, with
// passwords, volumes, stored files and files that do not pack; a break or a full
// disk leaves nothing behind and m deletes nothing then.
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/cli_harness.h"
#include "support/test_data.h"

namespace zab::test {
namespace {

const std::string kCorpus = "/work/shared/corpus";

void SetTime(const std::string& path, time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class PackThreadsTest : public CliTest {
 protected:
  // Enough work for eight threads: many small files, one whose packed data
  // outgrow a worker's record (it is streamed), files that do not pack (stored
  // instead, one of them streamed first), an empty file and directories.
  void MakeTree(const std::string& root) {
    for (int i = 0; i < 40; i++)
      WriteFile(root + "/small/f" + std::to_string(i) + ".txt",
                TextData(500 + static_cast<size_t>(i) * 997, static_cast<unsigned>(i + 1)));
    WriteFile(root + "/big.txt", TextData(3 << 20, 77));
    for (int i = 0; i < 4; i++)
      WriteFile(root + "/noise" + std::to_string(i) + ".bin",
                RandomData(90000 + static_cast<size_t>(i) * 5000, static_cast<unsigned>(i + 50)));
    // Packed data that outgrow the record and the file's size: taken in pieces,
    // then stored instead.
    WriteFile(root + "/noise-large.bin", RandomData(300000, 70));
    WriteFile(root + "/deep/er/empty.txt", "");
    WriteFile(root + "/deep/mid.txt", TextData(200000, 99));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path(root)))
      SetTime(entry.path().string(), 1700000000);
    SetTime(Path(root), 1700000000);
  }

  // Half of the small files change, and new files come.
  void ChangeTree(const std::string& root) {
    for (int i = 0; i < 40; i += 2) {
      std::string name = root + "/small/f" + std::to_string(i) + ".txt";
      WriteFile(name, TextData(20000 + static_cast<size_t>(i) * 300, static_cast<unsigned>(i + 500)));
      SetTime(Path(name), 1710000000);
    }
    for (int i = 0; i < 10; i++) {
      std::string name = root + "/new/n" + std::to_string(i) + ".txt";
      WriteFile(name, TextData(60000, static_cast<unsigned>(i + 900)));
      SetTime(Path(name), 1710000000);
    }
    // The directories' times too: a run a second later stores the same entries.
    for (const char* directory : {"", "/new", "/small"}) SetTime(Path(root + directory), 1710000000);
  }

  // The files of the scratch directory except the sources and home, by name.
  std::map<std::string, std::string> Outputs(const std::vector<std::string>& skip) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : List()) {
      if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
      if (std::filesystem::is_directory(Path(name))) continue;
      files[name] = ReadFile(name);
    }
    return files;
  }

  void RemoveOutputs(const std::vector<std::string>& skip) const {
    for (const auto& [name, data] : Outputs(skip)) std::filesystem::remove(Path(name));
  }
};

std::vector<std::string> With(std::vector<std::string> args, const std::string& threads) {
  args.insert(args.begin() + 1, threads);
  return args;
}

TEST_F(PackThreadsTest, CorpusTreeIsTheSameArchiveOnOneTwoAndEightThreads) {
  if (!std::filesystem::is_directory(kCorpus + "/tree")) GTEST_SKIP() << "no corpus tree";
  RunOptions options;
  options.cwd = kCorpus;
  std::string first;
  for (const char* threads : {"-mt1", "-mt2", "-mt8"}) {
    std::string archive = Path(std::string("tree") + threads + ".zab");
    RunResult run = Zab({"a", "-r", "-m3", threads, archive, "tree"}, options);
    ASSERT_EQ(run.exitCode, 0) << threads << run.out << run.err;
    std::string packed = ReadFile(std::string("tree") + threads + ".zab");
    ASSERT_GT(packed.size(), 1000u);
    if (first.empty()) {
      first = packed;
    } else {
      EXPECT_TRUE(packed == first) << threads << " gives another archive";
    }
  }
  EXPECT_EQ(Zab({"t", "tree-mt8.zab"}).exitCode, 0);
}

TEST_F(PackThreadsTest, ArchivesAndMessagesDoNotDependOnTheThreads) {
  MakeTree("src");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"plain", {"a", "-r", "ARC.ZAB", "src"}},
      {"fastest", {"a", "-r", "-m1", "ARC.ZAB", "src"}},
      {"best", {"a", "-r", "-m5", "ARC.ZAB", "src"}},
      {"stored", {"a", "-r", "-m0", "ARC.ZAB", "src"}},
      {"password", {"a", "-r", "-psecret", "ARC.ZAB", "src"}},
      {"volumes", {"a", "-r", "-v150k", "ARC.ZAB", "src"}},
      {"volumes with password", {"a", "-r", "-v150k", "-psecret", "ARC.ZAB", "src"}},
      {"paths left out", {"a", "-r", "-ep", "ARC.ZAB", "src"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult one = Zab(With(c.args, "-mt1"));
    ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
    std::map<std::string, std::string> oneFiles = Outputs({"src"});
    ASSERT_FALSE(oneFiles.empty());
    RemoveOutputs({"src"});
    for (const char* threads : {"-mt2", "-mt8"}) {
      SCOPED_TRACE(threads);
      RunResult many = Zab(With(c.args, threads));
      EXPECT_EQ(many.exitCode, one.exitCode);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
      std::map<std::string, std::string> manyFiles = Outputs({"src"});
      EXPECT_EQ(manyFiles.size(), oneFiles.size());
      for (const auto& [name, data] : oneFiles)
        EXPECT_TRUE(manyFiles[name] == data) << name << " differs";
      if (c.args[2] != "-v150k") {
        RunResult test = Zab({"t", c.args[2] == "-psecret" ? "-psecret" : "-y", "ARC.ZAB"});
        EXPECT_EQ(test.exitCode, 0) << test.out;
      }
      RemoveOutputs({"src"});
    }
  }
}

TEST_F(PackThreadsTest, UpdateFreshenAndMoveDoNotDependOnTheThreads) {
  MakeTree("src");
  ASSERT_EQ(Zab({"a", "-r", "-mt1", "BASE.ZAB", "src"}).exitCode, 0);
  std::string base = ReadFile("BASE.ZAB");
  ChangeTree("src");
  for (const char* command : {"u", "f"}) {
    SCOPED_TRACE(command);
    std::string results[2];
    std::string messages[2];
    int i = 0;
    for (const char* threads : {"-mt1", "-mt8"}) {
      WriteFile("ARC.ZAB", base);
      RunResult run = Zab({command, "-r", threads, "ARC.ZAB", "src"});
      ASSERT_EQ(run.exitCode, 0) << threads << run.out << run.err;
      results[i] = ReadFile("ARC.ZAB");
      messages[i++] = run.out;
    }
    EXPECT_NE(results[0], base);
    EXPECT_TRUE(results[0] == results[1]) << "-mt8 gives another archive";
    EXPECT_EQ(messages[0], messages[1]);
  }

  // m: the files go, and the archive is the same as with one thread.
  RunResult one = Zab({"m", "-r", "-mt1", "ONE.ZAB", "src"});
  ASSERT_EQ(one.exitCode, 0) << one.out << one.err;
  EXPECT_FALSE(Exists("src/big.txt"));
  MakeTree("src");
  ChangeTree("src");
  RunResult eight = Zab({"m", "-r", "-mt8", "EIGHT.ZAB", "src"});
  ASSERT_EQ(eight.exitCode, 0) << eight.out << eight.err;
  EXPECT_TRUE(ReadFile("ONE.ZAB") == ReadFile("EIGHT.ZAB"));
  EXPECT_FALSE(Exists("src/big.txt"));
  EXPECT_FALSE(Exists("src/small/f3.txt"));
  EXPECT_FALSE(Exists("src/deep"));
}

TEST_F(PackThreadsTest, FullDiskLeavesNoArchiveAndMoveDeletesNothing) {
  MakeTree("src");
  RunOptions full;
  full.fileSizeLimit = 400000;  // the archive would be larger
  RunResult one = Zab({"m", "-r", "-mt1", "ARC.ZAB", "src"}, full);
  RunResult eight = Zab({"m", "-r", "-mt8", "ARC.ZAB", "src"}, full);
  EXPECT_NE(one.exitCode, 0);
  EXPECT_NE((one.out + one.err).find("Write error"), std::string::npos) << one.out << one.err;
  EXPECT_EQ(eight.exitCode, one.exitCode);
  EXPECT_EQ(eight.out, one.out);
  EXPECT_EQ(eight.err, one.err);
  EXPECT_EQ(List(), std::vector<std::string>{"src"});
  EXPECT_TRUE(Exists("src/big.txt"));
  EXPECT_TRUE(Exists("src/small/f0.txt"));
  EXPECT_TRUE(Exists("src/noise3.bin"));
}

// Files that do not pack stay open until the writer has them (it stores them
// instead): under a low limit of open files the workers take fewer at once
// rather than leave files out.
TEST_F(PackThreadsTest, ALowLimitOfOpenFilesLeavesNoFileOut) {
  for (int i = 0; i < 300; i++)
    WriteFile("src/n" + std::to_string(i) + ".bin", RandomData(2000, static_cast<unsigned>(i + 1)));
  for (int i = 0; i < 100; i++)
    WriteFile("src/t" + std::to_string(i) + ".txt", TextData(5000, static_cast<unsigned>(i + 400)));
  RunOptions low;
  low.openFileLimit = 48;
  RunResult one = Zab({"a", "-r", "-mt1", "one.zab", "src"}, low);
  RunResult eight = Zab({"a", "-r", "-mt8", "eight.zab", "src"}, low);
  EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
  EXPECT_EQ(eight.exitCode, 0) << eight.out.substr(0, 2000) << eight.err;
  EXPECT_EQ(eight.out.find("Cannot open"), std::string::npos);
  EXPECT_TRUE(ReadFile("eight.zab") == ReadFile("one.zab"));
}

TEST_F(PackThreadsTest, BreakWhilePackingLeavesNoArchive) {
  MakeTree("src");
  for (int i = 0; i < 6; i++) WriteFile("src/more" + std::to_string(i) + ".txt", TextData(3 << 20, i));
  RunOptions options;
  options.whileRunning = [](int pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    kill(pid, SIGINT);
  };
  RunResult run = Zab({"a", "-r", "-m5", "-mt4", "ARC.ZAB", "src"}, options);
  if (run.exitCode == 0) GTEST_SKIP() << "packed before the break came";
  EXPECT_NE(run.out.find("Adding"), std::string::npos) << "the break came before the packing";
  EXPECT_EQ(List(), std::vector<std::string>{"src"});
}

TEST_F(PackThreadsTest, ThreadSwitchNeedsANumber) {
  WriteFile("a.txt", TextData(1000, 1));
  for (const char* bad : {"-mt", "-mtx", "-mt-1", "-mt12345"}) {
    RunResult run = Zab({"a", bad, "ARC.ZAB", "a.txt"});
    EXPECT_NE(run.exitCode, 0) << bad;
    EXPECT_FALSE(Exists("ARC.ZAB")) << bad;
  }
  for (const char* good : {"-mt0", "-mt1", "-MT16"}) {
    RunResult run = Zab({"a", good, "ARC.ZAB", "a.txt"});
    EXPECT_EQ(run.exitCode, 0) << good << run.out;
    std::filesystem::remove(Path("ARC.ZAB"));
  }
  RunOptions environment;
  environment.env["ZAB"] = "-mt3";
  EXPECT_EQ(Zab({"a", "ARC.ZAB", "a.txt"}, environment).exitCode, 0);
  environment.env["ZAB"] = "-mt";
  EXPECT_NE(Zab({"a", "OTHER.ZAB", "a.txt"}, environment).exitCode, 0);
}

}  // namespace
}  // namespace zab::test
