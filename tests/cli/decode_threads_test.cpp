// Whole-program runs of t and x with one, two and eight threads: the same
// archive gives byte for byte the same standard output and error, the same exit
// code and the same extracted tree (contents, permission bits, times), also
// with a damaged file in the middle, encrypted files, questions answered from
// standard input and volumes.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCorpusTree = "/work/shared/corpus/tree";
const std::vector<std::string> kThreadSwitches = {"-mt1", "-mt2", "-mt8"};

// Text that packs well, different for every index.
std::string Text(int index, size_t size) {
  std::mt19937 random(static_cast<unsigned>(index) * 7919u + 1);
  static const char* words[] = {"ordered ", "worker ", "decode ", "thread ", "archive ", "\n"};
  std::string out;
  while (out.size() < size) out += words[random() % 6];
  out.resize(size);
  return out;
}

std::string Binary(int index, size_t size) {
  std::mt19937 random(static_cast<unsigned>(index) + 17u);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Every entry below root: its path, kind, permission bits, time and contents.
std::string TreeOf(const std::string& root) {
  std::vector<std::string> lines;
  if (!fs::exists(root)) return "(none)";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::ostringstream line;
    line << fs::relative(entry.path(), root).string() << " mode " << std::oct
         << (info.st_mode & 07777) << std::dec;
    if (S_ISDIR(info.st_mode)) {
      line << " dir";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      line << " mtime " << info.st_mtime << " size " << info.st_size << " data "
           << std::hash<std::string>()(data.str());
    }
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

struct Outcome {
  RunResult result;
  std::string tree;
};

class DecodeThreadsTest : public CliTest {
 protected:
  // Runs the command once per thread switch, each in a directory of its own
  // (prepared by prepare) so that the printed paths are the same, and checks
  // that every run gives what the one-thread run gave. Returns that outcome.
  Outcome SameWithEveryThreadCount(const std::vector<std::string>& args,
                                   const RunOptions& options = {},
                                   const std::function<void(const std::string&)>& prepare = {}) {
    Outcome first;
    for (size_t i = 0; i < kThreadSwitches.size(); i++) {
      const std::string& threads = kThreadSwitches[i];
      const std::string dir = "run" + threads;
      fs::create_directories(Path(dir));
      if (prepare) prepare(Path(dir));
      std::vector<std::string> withThreads = {args[0], threads};
      withThreads.insert(withThreads.end(), args.begin() + 1, args.end());
      RunOptions here = options;
      here.cwd = Path(dir);
      Outcome outcome{Zab(withThreads, here), TreeOf(Path(dir))};
      if (i == 0) {
        first = outcome;
        continue;
      }
      EXPECT_EQ(outcome.result.out, first.result.out) << threads;
      EXPECT_EQ(outcome.result.err, first.result.err) << threads;
      EXPECT_EQ(outcome.result.exitCode, first.result.exitCode) << threads;
      EXPECT_EQ(outcome.tree, first.tree) << threads;
    }
    return first;
  }

  // Forty files of several sizes in src/, some in subdirectories, one empty,
  // one stored (random), a few above the size a worker keeps in memory.
  void MakeFiles() {
    for (int i = 0; i < 40; i++) {
      std::string dir = i % 3 == 0 ? "src/" : i % 3 == 1 ? "src/sub/" : "src/sub/deeper/";
      fs::create_directories(Path(dir));
      size_t size = i == 7 ? 0 : (i % 10 == 9 ? 1300000 : 200 + static_cast<size_t>(i) * 3001);
      WriteFile(dir + "f" + std::to_string(i) + ".txt", i == 13 ? Binary(i, 70000) : Text(i, size));
    }
    chmod(Path("src/f0.txt").c_str(), 0600);
  }
};

TEST_F(DecodeThreadsTest, CorpusTreeTestsAndExtractsTheSameWithAnyThreadCount) {
  if (!fs::is_directory(kCorpusTree)) GTEST_SKIP() << kCorpusTree << " is missing";
  RunOptions inCorpus;
  inCorpus.cwd = fs::path(kCorpusTree).parent_path().string();
  ASSERT_EQ(Zab({"a", "-r", Path("tree.zab"), "tree"}, inCorpus).exitCode, 0);
  Outcome tested = SameWithEveryThreadCount({"t", "../tree.zab"});
  EXPECT_EQ(tested.result.exitCode, 0) << tested.result.out;
  Outcome extracted = SameWithEveryThreadCount({"x", "../tree.zab"});
  EXPECT_EQ(extracted.result.exitCode, 0) << extracted.result.out;
  // The tree that came out is the corpus itself.
  std::error_code error;
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kCorpusTree)) {
    if (!entry.is_regular_file()) continue;
    files++;
    const std::string relative = fs::relative(entry.path(), inCorpus.cwd).string();
    ASSERT_EQ(fs::file_size(Path("run-mt8/" + relative), error), entry.file_size()) << relative;
  }
  EXPECT_GT(files, 0u);
}

// A table of archives and commands; each row runs with -mt1, -mt2 and -mt8.
TEST_F(DecodeThreadsTest, ArchivesOfEveryKindGiveTheSameRunWithAnyThreadCount) {
  MakeFiles();
  ASSERT_EQ(Zab({"a", "-r", "plain", "src"}).exitCode, 0);
  ASSERT_EQ(Zab({"a", "-r", "-psecret", "locked", "src"}).exitCode, 0);
  ASSERT_EQ(Zab({"a", "-r", "-v400k", "vols", "src"}).exitCode, 0);
  ASSERT_TRUE(Exists("vols.z00")) << "the volume set has one volume only";

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"t", "../plain"}, "", 0},
      {{"x", "../plain"}, "", 0},
      {{"x", "../plain", "out/"}, "", 0},
      {{"e", "../plain", "flat/"}, "", 0},
      {{"x", "../plain", "*f1*"}, "", 0},
      {{"t", "-psecret", "../locked"}, "", 0},
      {{"x", "-psecret", "../locked"}, "", 0},
      {{"t", "-pwrong", "../locked"}, "", 3},
      // Asked for the password at the first file, then All at "use current password ?".
      {{"x", "../locked"}, "secret\na", 0},
      // No at the second file and a wrong password from there on: those files fail.
      {{"t", "../locked"}, "secret\nnwrong\na", 3},
      {{"t", "../vols"}, "", 0},
      {{"x", "../vols"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunOptions options;
    options.input = c.input;
    Outcome outcome = SameWithEveryThreadCount(c.args, options);
    EXPECT_EQ(outcome.result.exitCode, c.exitCode) << outcome.result.out;
    for (const std::string& threads : kThreadSwitches) fs::remove_all(Path("run" + threads));
  }
}

// The overwrite questions come in archive order whatever the threads do ahead,
// and the answers go to the files they were typed for.
TEST_F(DecodeThreadsTest, OverwriteQuestionsAreAskedInOrderWithAnyThreadCount) {
  MakeFiles();
  ASSERT_EQ(Zab({"a", "-r", "plain", "src"}).exitCode, 0);
  const std::vector<std::string> old = {"src/f3.txt", "src/f6.txt", "src/sub/f10.txt",
                                        "src/f30.txt"};
  auto oldFiles = [&old](const std::string& dir) {
    for (const std::string& name : old) {
      fs::create_directories(fs::path(dir + "/" + name).parent_path());
      std::ofstream(dir + "/" + name) << "old " << name;
      // The same time in every run's directory.
      struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
    }
  };
  RunOptions options;
  options.input = "y\nn\ny\nn\n";
  Outcome outcome = SameWithEveryThreadCount({"x", "../plain"}, options, oldFiles);
  EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.out;
  int kept = 0;
  for (const std::string& name : old) kept += ReadFile("run-mt8/" + name) == "old " + name;
  EXPECT_EQ(kept, 2);
}

// A file whose data are damaged, and one whose header is, in the middle of the
// archive: the damage is reported as with one thread and the files around come
// out whole.
TEST_F(DecodeThreadsTest, DamageInTheMiddleIsReportedTheSameWithAnyThreadCount) {
  MakeFiles();
  ASSERT_EQ(Zab({"a", "-r", "plain", "src"}).exitCode, 0);
  const std::string archive = ReadFile("plain.zab");
  struct Case {
    const char* name;  // the file damaged
    int from, to;      // the bytes changed, counted from its name in the header
    const char* report;
  };
  const std::vector<Case> cases = {
      {"f16.txt", 40, 60, "CRC failed"},  // packed data
      {"f20.txt", 0, 1, "broken"},        // the stored name: the header's CRC fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = archive;
    const size_t name = bytes.find(c.name);
    ASSERT_NE(name, std::string::npos);
    for (size_t i = name + c.from; i < name + c.to; i++)
      bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteFile("plain.zab", bytes);
    for (const char* command : {"t", "x"}) {
      SCOPED_TRACE(command);
      Outcome outcome = SameWithEveryThreadCount({command, "../plain"});
      EXPECT_EQ(outcome.result.exitCode, 3) << outcome.result.out;
      EXPECT_NE(outcome.result.out.find(c.report), std::string::npos) << outcome.result.out;
      EXPECT_NE(outcome.result.out.find("f17.txt"), std::string::npos);
      for (const std::string& threads : kThreadSwitches) fs::remove_all(Path("run" + threads));
    }
  }
}

TEST_F(DecodeThreadsTest, ThreadSwitchNeedsANumber) {
  MakeFiles();
  ASSERT_EQ(Zab({"a", "-r", "plain", "src"}).exitCode, 0);
  EXPECT_EQ(Zab({"t", "-mtx", "plain"}).exitCode, 7);
  EXPECT_EQ(Zab({"t", "-mt4", "plain"}).exitCode, 0);
}

}  // namespace
}  // namespace zab::test
