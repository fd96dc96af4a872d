// Whole-program runs of the file collection of a, u and f: which files each way of
// naming them takes, in which order, and that an update with nothing to do leaves
// the archive file alone.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

using Entries = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

uint32_t Little(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; i--)
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// The stored names of an archive's file headers, in the order they stand in it.
Entries StoredNames(const std::string& archive) {
  Entries names;
  size_t at = 7;  // after the marker block
  while (at + 7 <= archive.size()) {
    const uint32_t type = Little(archive, at + 2, 1);
    const uint32_t flags = Little(archive, at + 3, 2);
    const uint32_t headSize = Little(archive, at + 5, 2);
    const uint32_t added = (flags & 0x8000) ? Little(archive, at + 7, 4) : 0;
    if (headSize == 0) break;
    if (type == 0x74) names.push_back(archive.substr(at + 32, Little(archive, at + 26, 2)));
    at += headSize + added;
  }
  return names;
}

class CollectTest : public CliTest {
 protected:
  // A tree with names that differ only in case, a hidden file and two levels below.
  void SetUp() override {
    CliTest::SetUp();
    for (const char* file : {"B.txt", "a.txt", "b.txt", "c.dat", "notes", ".hidden", "sub/a.txt",
                             "sub/x.c", "sub/deep/y.c"})
      WriteFile(std::string("tree/") + file, std::string("data of ") + file);
  }

  RunResult InTree(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = Path("tree");
    return Zab(args, options);
  }
};

// Every way of naming files gives the entries in the order the names and the
// directory searches meet them, each file once: a file named again (in another
// case, another spelling of its path, or by a mask that covers it) is not taken
// twice, and a name without wildcards takes the file of its own case when there
// is one. Archives of the same files in the same order are the same bytes,
// whichever way the files were named.
TEST_F(CollectTest, EveryWayOfNamingTakesEachFileOnceInOrder) {
  const Entries wholeTree = {".hidden",   "B.txt",          "a.txt",   "b.txt",
                             "c.dat",     "notes",          "sub",     "sub\\a.txt",
                             "sub\\deep", "sub\\deep\\y.c", "sub\\x.c"};
  const Entries someFiles = {".hidden", "B.txt",          "a.txt",   "c.dat",
                             "notes",   "sub\\deep\\y.c", "sub\\x.c"};
  WriteFile("files.lst", ".hidden\nB.txt\na.txt\nc.dat\nnotes\nsub/deep/y.c\nsub/x.c\n");
  WriteFile("twice.lst", "c.dat\r\nsub\\x.c ./c.dat\n  C.DAT sub/x.c\n");
  const struct {
    std::vector<std::string> names;  // switches and names after the archive
    Entries entries;
    const char* group;  // archives of one group are byte for byte the same
  } cases[] = {
      {{"-r"}, wholeTree, "tree"},
      {{"-r", "*"}, wholeTree, "tree"},
      {{"-r", "."}, wholeTree, "tree"},
      {{"-r", "*", "sub", "a.txt", "sub/deep/y.c"}, wholeTree, "tree"},
      {{"@../files.lst"}, someFiles, "files"},
      {{"-r", "@../files.lst"}, someFiles, "files"},
      {{".hidden", "B.txt", "a.txt", "c.dat", "notes", "sub/deep/y.c", "sub/x.c"},
       someFiles,
       "files"},
      {{".hidden", "B.txt", "a.txt", "c.dat", "notes", "sub/deep/", "sub/x.c", "a.txt"},
       someFiles,
       "files"},
      {{"*", "sub/*.*", "sub/deep/"},
       {".hidden", "B.txt", "a.txt", "b.txt", "c.dat", "notes", "sub\\a.txt", "sub\\x.c",
        "sub\\deep\\y.c"},
       ""},
      {{"sub/x.c", "notes", "a.txt"}, {"sub\\x.c", "notes", "a.txt"}, ""},
      // Duplicates and overlapping names.
      {{"c.dat", "a.txt", "c.dat", "./a.txt"}, {"c.dat", "a.txt"}, ""},
      {{"@../twice.lst"}, {"c.dat", "sub\\x.c"}, ""},
      {{"*.txt", "a*", "?.dat"}, {"B.txt", "a.txt", "b.txt", "c.dat"}, ""},
      {{"a*", "*.txt"}, {"a.txt", "B.txt", "b.txt"}, ""},
      {{"sub", "sub/x.c"}, {"sub\\a.txt", "sub\\x.c"}, ""},
      {{"sub/x.c", "sub"}, {"sub\\x.c", "sub\\a.txt"}, ""},
      {{"sub\\x.c", "sub/x.c", "sub/"}, {"sub\\x.c", "sub\\a.txt"}, ""},
      {{"-r", "sub", "sub/deep/y.c", "a.txt"},
       {"sub", "sub\\a.txt", "sub\\deep", "sub\\deep\\y.c", "sub\\x.c", "a.txt"},
       ""},
      {{"-r", "sub/deep/y.c", "sub"},
       {"sub\\deep\\y.c", "sub", "sub\\a.txt", "sub\\deep", "sub\\x.c"},
       ""},
      {{"-r", "*.c"}, {"sub\\deep\\y.c", "sub\\x.c"}, ""},
      // With -r a name without wildcards still takes only the file of its directory.
      {{"-r", "a.txt", "sub/a.txt"}, {"a.txt", "sub\\a.txt"}, ""},
      {{"-r", "*.txt", "sub/a.txt"}, {"B.txt", "a.txt", "b.txt", "sub\\a.txt"}, ""},
      // Case: a name of its own case takes that file; without one, every case of it.
      {{"B.TXT"}, {"B.txt", "b.txt"}, ""},
      {{"B.TXT", "b.txt", "*.txt"}, {"B.txt", "b.txt", "a.txt"}, ""},
      {{"A.TXT", "a.txt"}, {"a.txt"}, ""},
      {{"B.txt", "b.txt"}, {"B.txt", "b.txt"}, ""},
      {{"b.txt", "B.txt", "b.txt"}, {"b.txt", "B.txt"}, ""},
      {{"B.txt", "B.TXT"}, {"B.txt", "b.txt"}, ""},
      {{"B.TXT", "B.txt", "b.txt"}, {"B.txt", "b.txt"}, ""},
      {{"-r", "sub/deep/Y.C", "sub"},
       {"sub\\deep\\y.c", "sub", "sub\\a.txt", "sub\\deep", "sub\\x.c"},
       ""},
      {{"notes.", "NOTES"}, {"notes"}, ""},
      {{"-eh", ".hidden", "a.txt"}, {"a.txt"}, ""},
  };
  std::map<std::string, std::string> groupBytes;
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& name : c.names) trace += name + " ";
    SCOPED_TRACE(trace);
    std::filesystem::remove(Path("x.zab"));
    std::vector<std::string> args = {"a", "-m0"};
    for (const std::string& name : c.names)
      if (name.starts_with("-")) args.push_back(name);
    args.push_back("../x");
    for (const std::string& name : c.names)
      if (!name.starts_with("-")) args.push_back(name);
    RunResult added = InTree(args);
    ASSERT_EQ(added.exitCode, 0) << added.out;
    EXPECT_FALSE(Contains(added.out, "no such file")) << added.out;
    const std::string bytes = ReadFile("x.zab");
    EXPECT_EQ(StoredNames(bytes), c.entries);
    if (*c.group == '\0') continue;
    auto [first, isNew] = groupBytes.emplace(c.group, bytes);
    if (!isNew) {
      EXPECT_TRUE(first->second == bytes) << "not the bytes of group " << c.group;
    }
  }
}

// An update that finds nothing newer and nothing new says so and leaves the
// archive file as it was: the same file (no copy took its place), its time and
// its bytes. What changes the archive all the same (a comment, a recovery record
// it lacks, a newer file) rewrites it.
TEST_F(CollectTest, NothingToUpdateLeavesTheArchiveFileAlone) {
  WriteFile("note.txt", "a comment");
  const struct {
    std::vector<std::string> args;  // the archive is arc.zab, made with a -r arc tree
    bool newerFile;                 // tree/a.txt is touched after the archive was made
    bool untouched;
  } cases[] = {
      {{"u", "-r", "arc", "tree"}, false, true},
      {{"f", "-r", "arc", "tree"}, false, true},
      {{"u", "arc", "tree/*.txt", "tree/sub/x.c"}, false, true},
      {{"a", "-u", "-r", "arc", "tree"}, false, true},
      {{"m", "-f", "-r", "arc", "tree"}, false, true},
      {{"a", "arc", "nothing*"}, false, true},
      {{"u", "-r", "-znote.txt", "arc", "tree"}, false, false},
      {{"u", "-r", "-rr", "arc", "tree"}, false, false},
      {{"u", "-r", "arc", "tree"}, true, false},
      {{"f", "-r", "arc", "tree"}, true, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace + (c.newerFile ? "(newer file)" : ""));
    std::filesystem::remove(Path("arc.zab"));
    ASSERT_EQ(Zab({"a", "-r", "arc", "tree"}).exitCode, 0);
    // An hour back, so that a rewrite shows in the time too.
    struct stat before {};
    ASSERT_EQ(stat(Path("arc.zab").c_str(), &before), 0);
    const timeval old[2] = {{before.st_mtime - 3600, 0}, {before.st_mtime - 3600, 0}};
    ASSERT_EQ(utimes(Path("arc.zab").c_str(), old), 0);
    ASSERT_EQ(stat(Path("arc.zab").c_str(), &before), 0);
    if (c.newerFile) {
      struct stat file {};
      ASSERT_EQ(stat(Path("tree/a.txt").c_str(), &file), 0);
      const timeval later[2] = {{file.st_mtime + 60, 0}, {file.st_mtime + 60, 0}};
      ASSERT_EQ(utimes(Path("tree/a.txt").c_str(), later), 0);
    }
    const std::string bytes = ReadFile("arc.zab");

    RunResult run = Zab(c.args);
    struct stat after {};
    ASSERT_EQ(stat(Path("arc.zab").c_str(), &after), 0);
    const bool same = after.st_ino == before.st_ino && after.st_mtime == before.st_mtime &&
                      ReadFile("arc.zab") == bytes;
    EXPECT_EQ(same, c.untouched) << run.out;
    // Whether or not the archive changed, no file added is a warning.
    EXPECT_TRUE(Contains(run.out, "Updating archive arc.zab")) << run.out;
    EXPECT_EQ(run.exitCode, c.newerFile ? 0 : 1) << run.out;
    EXPECT_EQ(Contains(run.out, "Warning:  no files"), !c.newerFile) << run.out;
    EXPECT_EQ(Contains(run.out, "Done"), c.newerFile) << run.out;
    EXPECT_EQ(Zab({"t", "arc"}).exitCode, 0);
    EXPECT_TRUE(Exists("tree/a.txt"));  // m moved nothing
    // Nothing is left beside the archive.
    EXPECT_EQ(List(), (std::vector<std::string>{"arc.zab", "note.txt", "tree"}));
  }
}

}  // namespace
}  // namespace zab::test
