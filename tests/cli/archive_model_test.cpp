// Random sequences of a, u, f, m and d against a model of what the archive
// must hold. After every step the archive passes t and extracts to exactly the
// model's tree: every kept entry survives, every replaced one has its new
// bytes, and the exit code says what happened.
//
// The sequences are fixed by their seeds, so a failure repeats; the step that
// failed is named with the command line that led to it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

namespace fs = std::filesystem;

constexpr time_t kBaseTime = 1579089600;  // even seconds, so DOS times hold it exactly
constexpr const char* kPassword = "-pmodel secret";

// An entry's expected state, used for both the disk and the archive. data stays empty for a
// directory, and mtime is compared after extraction for files but not for directories.
struct Node {
  bool directory = false;
  std::string data;
  time_t mtime = kBaseTime;
};

// Paths as they are on disk below the scratch directory ("src/d1/f3.txt").
using Tree = std::map<std::string, Node>;

struct SequenceCase {
  unsigned seed;
  bool solid;
  int steps;
};

// Supplies the test name as well as the printed value, for example "seed3_solid". GoogleTest
// accepts just letters, digits and underscores there and needs unique names, so two cases may not
// differ in steps alone.
std::ostream& operator<<(std::ostream& out, const SequenceCase& c) {
  return out << "seed" << c.seed << (c.solid ? "_solid" : "_plain");
}

// Strictly below: a directory is not below itself. The slash test keeps siblings with a common
// prefix apart, so "src/d1/f3.txt" is below "src/d1" but "src/d10" is not. The size test comes
// first because it keeps the index in range.
bool IsBelow(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

class ArchiveModelTest : public CliTest, public ::testing::WithParamInterface<SequenceCase> {
 protected:
  // ---- The disk side -----------------------------------------------------------

  std::string Text(size_t size) {
    static const char* words[] = {"model ", "archive ", "solid ", "entry ", "kept ", "stream\n",
                                  "update ", "delete ", "1234 ", "tree "};
    // The loop overshoots by up to one word and resize cuts the excess, so the length is exact. A
    // size of 0 draws nothing from the generator.
    std::string out;
    while (out.size() < size) out += words[random_() % 10];
    out.resize(size);
    return out;
  }

  std::string Binary(size_t size) {
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random_() & 0xFF);
    return out;
  }

  // Sampled sound: what multimedia mode is for.
  std::string Audio(size_t samples, bool wide) {
    std::string out;
    double step = 0.01 + (random_() % 50) / 1000.0;
    for (size_t i = 0; i < samples; i++) {
      // The values run from -9000 to 9063, the sine plus noise of 0 to 63, and so fit in 16 signed
      // bits.
      int value = static_cast<int>(std::sin(static_cast<double>(i) * step) * 9000.0) +
                  static_cast<int>(random_() % 64);
      if (wide) {
        // Two bytes per sample, low byte first, so the result is twice as long as the sample
        // count.
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
      } else {
        // One unsigned byte centred on 128. Shifting by 7 maps 9063 to 70 and -9000 to -71, so the
        // bytes stay between 57 and 198 and do not wrap.
        out += static_cast<char>(((value >> 7) + 128) & 0xFF);
      }
    }
    return out;
  }

  // Returns the bytes and sets extension to match their kind. Half of the draws give a short text;
  // the empty file, the binary, the sound and the long text of at least 60000 bytes get one draw
  // in eight each.
  std::string NewContent(std::string& extension) {
    switch (random_() % 8) {
      case 0:
        extension = "";
        return "";
      case 1:
        extension = ".bin";
        return Binary(random_() % 20000);
      case 2:
        extension = ".wav";
        return Audio(2000 + random_() % 30000, random_() % 2 == 0);
      case 3:
        extension = ".txt";
        return Text(60000 + random_() % 100000);
      default:
        extension = ".txt";
        return Text(random_() % 16000);
    }
  }

  // The map keeps paths sorted, so the same seed picks the same path on every run. The result is
  // not empty once RunSequence has set up "src", since RemoveFile and m take away files but no
  // directories.
  std::vector<std::string> Directories() const {
    std::vector<std::string> out;
    for (const auto& [path, node] : disk_)
      if (node.directory) out.push_back(path);
    return out;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& [path, node] : disk_)
      if (!node.directory) out.push_back(path);
    return out;
  }

  // The list must not be empty, because the modulo would divide by zero. The reference points into
  // the caller's vector and lasts no longer than it does.
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[random_() % from.size()];
  }

  void NewFile() {
    std::vector<std::string> directories = Directories();
    std::string extension;
    Node node;
    node.data = NewContent(extension);
    node.mtime = NextTime();
    // Files and directories share one counter that just goes up, so no path is used twice. A new
    // file can therefore not collide with an archived entry whose disk file is gone.
    std::string path = Pick(directories) + "/f" + std::to_string(++names_) + extension;
    WriteFile(path, node.data);
    disk_[path] = node;
  }

  void NewDirectory() {
    std::vector<std::string> directories = Directories();
    std::string path = Pick(directories) + "/d" + std::to_string(++names_);
    fs::create_directory(Path(path));
    disk_[path] = Node{true, "", kBaseTime};
  }

  void ChangeFile() {
    std::vector<std::string> files = Files();
    if (files.empty()) return NewFile();
    std::string path = Pick(files);
    // The path exists, so this reference edits the model's node in place. The new extension is
    // dropped: a file keeps its name even when its content changes kind, so a .wav may end up
    // holding text.
    Node& node = disk_[path];
    std::string extension;
    node.data = NewContent(extension);
    node.mtime = NextTime();
    WriteFile(path, node.data);
  }

  void RemoveFile() {
    std::vector<std::string> files = Files();
    // Leaves at least three files on disk. The archive model is not touched, because an entry
    // outlives the disk file it was made from.
    if (files.size() < 4) return;
    std::string path = Pick(files);
    fs::remove(Path(path));
    disk_.erase(path);
  }

  // Each call gives a later time than any before, so a changed file is newer than its archived
  // copy and u and f must take it. The step of 10 keeps the seconds even.
  time_t NextTime() { return clock_ += 10; }

  // File times as the model says; directories all keep the base time, so
  // that u and f never see a directory as newer.
  void SetTimes() {
    // Run this after the disk changes are done: creating or removing an entry updates the
    // modification time of its parent directory, which would then differ from the model.
    for (const auto& [path, node] : disk_) {
      timespec times[2] = {{node.mtime, 0}, {node.mtime, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, Path(path).c_str(), times, 0), 0) << path;
    }
  }

  void ChangeDisk() {
    int changes = 1 + static_cast<int>(random_() % 4);
    for (int i = 0; i < changes; i++) {
      // Half of the draws add a file, which makes up for the files that RemoveFile and m take
      // away.
      switch (random_() % 6) {
        case 0:
          NewDirectory();
          break;
        case 1:
          ChangeFile();
          break;
        case 2:
          RemoveFile();
          break;
        default:
          NewFile();
          break;
      }
    }
    SetTimes();
  }

  // ---- The commands ------------------------------------------------------------

  // Switches of a writing command: a level, sometimes -mm, -s on a new
  // archive of a solid sequence, a password where one is allowed.
  std::vector<std::string> Switches(char command, bool& encrypt) {
    std::vector<std::string> out;
    int level = static_cast<int>(random_() % 6);
    out.push_back("-m" + std::to_string(level));
    if (random_() % 3 == 0) out.push_back("-mm");
    bool creating = !archiveExists_;
    if (creating && GetParam().solid) out.push_back("-s");
    // Records what RunStep will copy to solid_ if the command creates the archive. Level 0 stores
    // the data, so even with -s the model does not count that archive as solid and a password
    // stays possible.
    if (creating) willBeSolid_ = GetParam().solid && level != 0;
    // Solid archives take no password: their updates would be refused.
    encrypt = command != 'd' && !(creating ? willBeSolid_ : solid_) && random_() % 4 == 0;
    if (encrypt) out.push_back(kPassword);
    return out;
  }

  // What the command collects from disk for its masks.
  std::vector<std::string> Collected(const std::vector<std::string>& masks, bool recurse) const {
    std::vector<std::string> out;
    for (const auto& [path, node] : disk_) {
      for (const std::string& mask : masks) {
        // A mask matches its own path and, with recursion, what lies below it; "src" with -r
        // yields the directory entry "src" as well. The break keeps a path hit by two masks from
        // being collected twice.
        bool hit = path == mask || (recurse && IsBelow(path, mask));
        if (hit) {
          out.push_back(path);
          break;
        }
      }
    }
    return out;
  }

  // A command and its predicted outcome. Building one leaves disk_ and archive_ as they are;
  // RunStep commits the prediction once the exit code matches.
  struct Step {
    std::vector<std::string> args;
    int expectedExit = 0;
    Tree expectedArchive;
    std::vector<std::string> movedAway;  // disk files that m deletes
    bool encrypted = false;
  };

  Step AddStep(char command) {
    Step step;
    // m gets file masks and no -r, so it moves no directories. The second draw happens for a
    // alone, as the other commands settle the condition before it.
    bool recurse = command != 'm' && (command != 'a' || random_() % 2 == 0);
    std::vector<std::string> masks;
    if (command == 'u' || command == 'f') {
      masks.push_back("src");
    } else if (recurse) {
      masks.push_back(Pick(Directories()));
    } else {
      std::vector<std::string> files = Files();
      int count = 1 + static_cast<int>(random_() % 3);
      // Repeated picks are dropped, so three draws from a small set may leave a single mask.
      // RunSequence makes sure that there is a file to pick, so the command line has at least one.
      for (int i = 0; i < count && !files.empty(); i++) {
        std::string file = Pick(files);
        if (std::find(masks.begin(), masks.end(), file) == masks.end()) masks.push_back(file);
      }
    }
    step.args.push_back(std::string(1, command));
    std::vector<std::string> switches = Switches(command, step.encrypted);
    step.args.insert(step.args.end(), switches.begin(), switches.end());
    if (recurse) step.args.push_back("-r");
    step.args.push_back("arc");
    step.args.insert(step.args.end(), masks.begin(), masks.end());

    // Starting from the current archive is what makes untouched entries survive in the prediction,
    // including those whose disk files are gone.
    step.expectedArchive = archive_;
    int written = 0;
    for (const std::string& path : Collected(masks, recurse)) {
      const Node& node = disk_.at(path);
      auto old = archive_.find(path);
      bool present = old != archive_.end();
      // f refreshes entries that are already archived, while u also adds missing ones.
      if (command == 'f' && !present) continue;
      // An equal time is not newer. A file archived at base+20 is skipped while the disk says
      // base+20 and replaced once it says base+30. a and m replace whatever the time.
      if ((command == 'u' || command == 'f') && present && node.mtime <= old->second.mtime) continue;
      step.expectedArchive[path] = node;
      written++;
      if (command == 'm' && !node.directory) step.movedAway.push_back(path);
    }
    // Reached by u or f when nothing on disk is newer or missing; a and m write each path they
    // collect.
    if (written == 0) {
      step.expectedExit = 1;  // "no files"
      step.expectedArchive = archive_;
      step.movedAway.clear();
    }
    return step;
  }

  Step DeleteStep() {
    Step step;
    step.args = {"d", "arc"};
    step.expectedArchive = archive_;
    // Files, and directories with nothing below them in the archive.
    std::vector<std::string> candidates;
    // If the archive holds "src/d1" and "src/d1/f3.txt", just the file qualifies. Candidates come
    // from the archive before the step, so a directory emptied by this same command is not chosen
    // along with its last entry.
    for (const auto& [path, node] : archive_) {
      bool below = false;
      for (const auto& [other, n] : archive_) below = below || IsBelow(other, path);
      if (!below) candidates.push_back(path);
    }
    int count = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < count && !candidates.empty(); i++) {
      std::string path = Pick(candidates);
      // A second pick of the same path erases nothing and is not named again. The first pick does
      // erase, so the command has at least one path and is expected to succeed.
      if (!step.expectedArchive.erase(path)) continue;
      step.args.push_back(path);
    }
    return step;
  }

  std::string Describe(const std::vector<std::string>& args) const {
    std::ostringstream out;
    out << "zab";
    for (const std::string& arg : args) out << ' ' << arg;
    return out.str();
  }

  void RunStep(const Step& step) {
    RunResult result = Zab(step.args);
    ASSERT_EQ(result.exitCode, step.expectedExit) << result.out << result.err;
    if (step.expectedExit != 0) return;
    // Must be read before archiveExists_ is updated below. Solidity is fixed when the archive is
    // created and holds through later updates until the archive is emptied.
    bool creating = !archiveExists_;
    archive_ = step.expectedArchive;
    archiveExists_ = !archive_.empty();
    if (creating) solid_ = willBeSolid_;
    if (!archiveExists_) solid_ = false;
    // Once a password has been used it is passed to every later t and x, even if the encrypted
    // entries were replaced or deleted since, until the archive is gone.
    encrypted_ = archiveExists_ && (encrypted_ || step.encrypted);
    if (!archiveExists_) encrypted_ = false;
    for (const std::string& path : step.movedAway) {
      EXPECT_FALSE(Exists(path)) << "m left " << path;
      disk_.erase(path);
    }
  }

  // ---- The check ---------------------------------------------------------------

  void ExpectArchiveMatchesModel() {
    // Deleting the last entry must remove the archive file itself, not leave an empty archive
    // behind.
    if (!archiveExists_) {
      EXPECT_FALSE(Exists("arc.zab")) << "the archive should be gone";
      return;
    }
    std::vector<std::string> password;
    if (encrypted_) password.push_back(kPassword);

    std::vector<std::string> test = {"t"};
    test.insert(test.end(), password.begin(), password.end());
    test.push_back("arc");
    RunResult tested = Zab(test);
    ASSERT_EQ(tested.exitCode, 0) << tested.out;
    ASSERT_NE(tested.out.find("All OK"), std::string::npos) << tested.out;

    // A fresh directory per check, so that files left by an earlier extraction cannot hide a
    // missing one.
    std::string out = "out" + std::to_string(++extractions_);
    std::vector<std::string> extract = {"x", "-y"};
    extract.insert(extract.end(), password.begin(), password.end());
    extract.insert(extract.end(), {"arc", out + "/"});
    RunResult extracted = Zab(extract);
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;

    std::set<std::string> expectedDirectories;
    std::map<std::string, const Node*> expectedFiles;
    for (const auto& [path, node] : archive_) {
      if (node.directory) {
        expectedDirectories.insert(path);
      } else {
        // Points into archive_, which this method does not change, so the pointers stay valid to
        // the end.
        expectedFiles[path] = &node;
      }
      // Adds each parent directory: "src/d1/f3.txt" gives "src" and "src/d1". A file may be
      // archived without entries for its directories, yet extraction has to create them.
      for (size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1))
        expectedDirectories.insert(path.substr(0, slash));
    }
    std::set<std::string> foundDirectories;
    std::set<std::string> foundFiles;
    for (const auto& item : fs::recursive_directory_iterator(Path(out))) {
      std::string relative = fs::relative(item.path(), Path(out)).string();
      if (item.is_directory()) {
        foundDirectories.insert(relative);
        continue;
      }
      foundFiles.insert(relative);
      auto expected = expectedFiles.find(relative);
      // An unexpected file has nothing to compare with; the comparison of the whole sets below
      // reports it, and missing files too.
      if (expected == expectedFiles.end()) continue;
      EXPECT_EQ(ReadFile(out + "/" + relative), expected->second->data) << relative;
      struct stat info {};
      ASSERT_EQ(stat(item.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mtime, expected->second->mtime) << relative;
    }
    std::set<std::string> expectedFileNames;
    for (const auto& [path, node] : expectedFiles) expectedFileNames.insert(path);
    EXPECT_EQ(foundFiles, expectedFileNames);
    EXPECT_EQ(foundDirectories, expectedDirectories);
    fs::remove_all(Path(out));
  }

  // ---- The run -----------------------------------------------------------------

  void RunSequence() {
    // Seed before the first NewFile, which already draws from the generator.
    random_.seed(GetParam().seed);
    fs::create_directories(Path("src/d1/d2"));
    fs::create_directory(Path("src/empty"));
    for (const char* directory : {"src", "src/d1", "src/d1/d2", "src/empty"})
      disk_[directory] = Node{true, "", kBaseTime};
    for (int i = 0; i < 6; i++) NewFile();
    SetTimes();

    for (int index = 0; index < GetParam().steps; index++) {
      Step step;
      if (!archiveExists_) {
        step = AddStep('a');
      } else {
        // Of seven equal draws, d and a get two each and u, f and m one each. Without an archive
        // the step is an a, because the others need existing entries to work on.
        switch (random_() % 7) {
          case 0:
            step = AddStep('u');
            break;
          case 1:
            step = AddStep('f');
            break;
          case 2:
            step = AddStep('m');
            break;
          case 3:
          case 4:
            step = DeleteStep();
            break;
          default:
            step = AddStep('a');
            break;
        }
      }
      // Added before the command runs, so that the trace includes the step that fails.
      history_ += "\n  step " + std::to_string(index) + ": " + Describe(step.args);
      SCOPED_TRACE("the commands so far:" + history_);
      RunStep(step);
      // A failed ASSERT returns from the helper alone, so the sequence has to stop here. Going on
      // would compare later steps with a model that no longer matches the archive.
      if (HasFatalFailure()) return;
      ExpectArchiveMatchesModel();
      if (HasFatalFailure() || HasNonfatalFailure()) return;
      ChangeDisk();
      // m and RemoveFile together can use up the files, and AddStep needs one for its masks. The
      // new file also changes its directory's time, hence another SetTimes.
      if (Files().empty()) NewFile();
      SetTimes();
    }
  }

  // The one source of randomness. An added, removed or reordered draw changes what follows it for
  // every seed.
  std::mt19937 random_;
  Tree disk_;
  Tree archive_;
  bool archiveExists_ = false;
  bool solid_ = false;
  bool willBeSolid_ = false;
  bool encrypted_ = false;
  time_t clock_ = kBaseTime;
  int names_ = 0;
  int extractions_ = 0;
  std::string history_;
};

TEST_P(ArchiveModelTest, EveryStepKeepsWhatTheModelHolds) { RunSequence(); }

std::vector<SequenceCase> Cases() {
  std::vector<SequenceCase> out;
  // Twenty cases of twenty steps. The two sequences of a seed can drift apart, since a solid
  // archive skips the password draw.
  for (unsigned seed = 1; seed <= 10; seed++) {
    out.push_back({seed, true, 20});
    out.push_back({seed, false, 20});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sequences, ArchiveModelTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                           std::ostringstream name;
                           name << info.param;
                           return name.str();
                         });

}  // namespace
}  // namespace zab::test
