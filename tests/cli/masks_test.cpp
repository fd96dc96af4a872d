// Whole-program runs of masks: "*" and "?" work over the whole name as the
// host's shells have them, a name without wildcards that names a directory
// covers what lies below it (in the name list and in -x, when collecting files
// and when reading or deleting), and list files take names with blanks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

using Names = std::set<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The files of the tree, relative to it; the directories are implied.
const char* const kTreeFiles[] = {
    "report_march.txt", "report_february.txt", "report_may.txt", "notes",
    "a b.txt",          "include/GL/gl.h",     "include/GL/glu.h",
    "include/linux/a.h", "include/linux/x/b.h", "2024/jan.txt",
    "2024/feb.txt",
};

// Every entry of arc.zab, made with -r from the tree (directories included).
const Names kAll = {
    "report_march.txt", "report_february.txt", "report_may.txt", "notes",
    "a b.txt",          "include",             "include\\GL",    "include\\GL\\gl.h",
    "include\\GL\\glu.h", "include\\linux",    "include\\linux\\a.h", "include\\linux\\x",
    "include\\linux\\x\\b.h", "2024",          "2024\\jan.txt",  "2024\\feb.txt",
};

Names Without(Names names, const Names& gone) {
  for (const std::string& name : gone) names.erase(name);
  return names;
}

class MaskTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    for (const char* file : kTreeFiles) WriteFile(std::string("tree/") + file, file);
    ASSERT_EQ(InTree({"a", "-r", "../arc"}).exitCode, 0);
    ASSERT_EQ(Entries("arc"), kAll);
  }

  // zab with the tree as the working directory.
  RunResult InTree(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = Path("tree");
    return Zab(args, options);
  }

  // The full names v shows for the archive (with the masks given after it).
  Names Entries(const std::string& archive, const std::vector<std::string>& masks = {}) {
    std::vector<std::string> args = {"v", archive};
    args.insert(args.end(), masks.begin(), masks.end());
    RunResult listed = Zab(args);
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    Names names;
    const std::string rule = "\n" + std::string(78, '-') + "\n";
    size_t start = listed.out.find(rule);
    if (start == std::string::npos) return names;
    size_t end = listed.out.find(rule, start + rule.size());
    std::string table = listed.out.substr(start + rule.size(), end - start - rule.size());
    // Name lines and number lines alternate; a name line starts with one blank.
    bool nameLine = true;
    for (size_t line = 0; line < table.size();) {
      size_t next = table.find('\n', line);
      if (next == std::string::npos) next = table.size();
      if (nameLine) names.insert(table.substr(line + 1, next - line - 1));
      nameLine = !nameLine;
      line = next + 1;
    }
    return names;
  }

  // The files below a directory of the scratch directory, relative to it, "/" separated.
  Names FilesBelow(const std::string& relative) {
    Names files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Path(relative)))
      files.insert(std::filesystem::relative(item.path(), Path(relative)).generic_string());
    return files;
  }
};

TEST_F(MaskTest, MasksSelectWhatTheirWildcardsMatch) {
  const struct {
    std::vector<std::string> masks;
    Names selected;
  } cases[] = {
      {{"report_m*"}, {"report_march.txt", "report_may.txt"}},
      {{"rep*ch.txt"}, {"report_march.txt"}},
      {{"report_?ay.txt"}, {"report_may.txt"}},
      {{"r?port_may.txt", "REPORT_MARCH.TXT"}, {"report_may.txt", "report_march.txt"}},
      {{"*"}, kAll},
      {{"*.*"}, kAll},
      {{"*.h"},
       {"include\\GL\\gl.h", "include\\GL\\glu.h", "include\\linux\\a.h", "include\\linux\\x\\b.h"}},
      {{"include/GL/*"}, {"include\\GL\\gl.h", "include\\GL\\glu.h"}},
      {{"*."}, {"notes", "include", "include\\GL", "include\\linux", "include\\linux\\x", "2024"}},
      {{"notes.*"}, {"notes"}},
      {{"a b.txt"}, {"a b.txt"}},
      // A name without wildcards that names a directory: it and all below it.
      {{"include/linux"},
       {"include\\linux", "include\\linux\\a.h", "include\\linux\\x", "include\\linux\\x\\b.h"}},
      {{"include\\linux\\x"}, {"include\\linux\\x", "include\\linux\\x\\b.h"}},
      {{"2024"}, {"2024", "2024\\jan.txt", "2024\\feb.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.masks.front());
    EXPECT_EQ(Entries("arc", c.masks), c.selected);
  }
}

TEST_F(MaskTest, DeleteTakesOnlyWhatTheMaskNames) {
  RunResult deleted = Zab({"d", "arc", "rep*ch.txt"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  Names left = Without(kAll, {"report_march.txt"});
  EXPECT_EQ(Entries("arc"), left);

  // A directory's name deletes the directory and everything below it, nothing beside it.
  deleted = Zab({"d", "arc", "include/linux"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  EXPECT_TRUE(Contains(deleted.out, "Deleting  include\\linux\\x\\b.h")) << deleted.out;
  left = Without(left, {"include\\linux", "include\\linux\\a.h", "include\\linux\\x",
                        "include\\linux\\x\\b.h"});
  EXPECT_EQ(Entries("arc"), left);
  ASSERT_EQ(Zab({"d", "arc", "2024/"}).exitCode, 0);
  left = Without(left, {"2024", "2024\\jan.txt", "2024\\feb.txt"});
  EXPECT_EQ(Entries("arc"), left);
  EXPECT_EQ(Zab({"t", "arc"}).exitCode, 0);
}

TEST_F(MaskTest, ExtractingADirectoryByNameTakesAllOfIt) {
  // From outside the tree, so that "2024" is no directory on disk (that would be
  // the extraction path). The name has no letters, and still the walk goes on
  // after the first entry.
  for (const char* name : {"2024", "include/linux"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(Path("out"));
    RunResult extracted = Zab({"x", "arc", name, "out/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    Names expected;
    for (const char* file : kTreeFiles)
      if (std::string(file).starts_with(std::string(name) + "/")) expected.insert(file);
    Names got;
    for (const std::string& file : FilesBelow("out"))
      if (std::filesystem::is_regular_file(Path("out/" + file))) got.insert(file);
    EXPECT_EQ(got, expected);
  }
}

TEST_F(MaskTest, ExcludingADirectoryExcludesWhatLiesBelowIt) {
  const Names linux = {"include\\linux", "include\\linux\\a.h", "include\\linux\\x",
                       "include\\linux\\x\\b.h"};
  // Collecting files.
  for (const char* exclusion : {"-xinclude/linux", "-xinclude/linux/", "-xinclude\\linux"}) {
    SCOPED_TRACE(exclusion);
    std::filesystem::remove(Path("coll.zab"));
    ASSERT_EQ(InTree({"a", "-r", exclusion, "../coll"}).exitCode, 0);
    EXPECT_EQ(Entries("coll"), Without(kAll, linux));
  }
  // With -r a bare directory name is left out wherever it is met.
  std::filesystem::remove(Path("coll.zab"));
  ASSERT_EQ(InTree({"a", "-r", "-xGL", "../coll", "include"}).exitCode, 0);
  EXPECT_EQ(Entries("coll"), Names({"include", "include\\linux", "include\\linux\\a.h",
                                    "include\\linux\\x", "include\\linux\\x\\b.h"}));

  // Extracting and listing.
  RunResult extracted = Zab({"x", "-xinclude/linux", "arc", "out/"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_TRUE(Exists("out/include/GL/gl.h"));
  EXPECT_FALSE(Exists("out/include/linux"));
  EXPECT_EQ(Entries("arc", {"-xinclude/linux"}), Without(kAll, linux));

  // Deleting: the excluded directory stays whole.
  RunResult deleted = Zab({"d", "-xinclude/linux", "arc", "include/*"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  EXPECT_EQ(Entries("arc"), Without(kAll, {"include\\GL", "include\\GL\\gl.h", "include\\GL\\glu.h"}));
}

// The collection does not look into an excluded directory: one that cannot be read
// is no loss then. Run as nobody when the tests run as root.
TEST_F(MaskTest, AnExcludedDirectoryIsNotSearched) {
  ASSERT_EQ(chmod(Path("tree/include/linux/x").c_str(), 0), 0);
  RunOptions asUser;
  asUser.unprivileged = true;
  RunResult warned = InTree({"a", "-r", "../all", "include"}, asUser);
  if (warned.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "root, and cannot run as nobody";
  EXPECT_EQ(warned.exitCode, 1) << warned.out;
  EXPECT_TRUE(Contains(warned.out, "include/linux/x: cannot read directory")) << warned.out;
  for (const char* exclusion : {"-xinclude/linux", "-xinclude/linux/x"}) {
    SCOPED_TRACE(exclusion);
    std::filesystem::remove(Path("some.zab"));
    RunResult quiet = InTree({"a", "-r", exclusion, "../some", "include"}, asUser);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.out;
    EXPECT_FALSE(Contains(quiet.out, "cannot read")) << quiet.out;
    EXPECT_TRUE(Entries("some").count("include\\GL\\gl.h"));
  }
  chmod(Path("tree/include/linux/x").c_str(), 0755);
}

// A directory whose entries lie in several volumes is extracted whole when it is
// named; a file named alone still comes from its volume.
TEST_F(MaskTest, ADirectoryNamedInAVolumeSetIsExtractedFromEveryVolume) {
  std::mt19937 random(7);
  std::vector<std::string> data;
  for (int i = 0; i < 4; i++) {
    std::string bytes(3000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    data.push_back(bytes);
    WriteFile("set/dir/f" + std::to_string(i) + ".bin", bytes);
  }
  RunOptions setCwd;
  setCwd.cwd = Path("set");
  ASSERT_EQ(Zab({"a", "-r", "-m0", "-v4000b", "../vol", "dir"}, setCwd).exitCode, 0);
  ASSERT_TRUE(Exists("vol.z00"));
  ASSERT_TRUE(Exists("vol.z01"));
  for (const char* name : {"dir", "dir/f3.bin"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(Path("out"));
    RunResult extracted = Zab({"x", "-y", "vol", name, "out/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    for (int i = 0; i < 4; i++) {
      const std::string file = "out/dir/f" + std::to_string(i) + ".bin";
      if (std::string(name) == "dir" || i == 3) {
        EXPECT_EQ(ReadFile(file), data[i]) << file;
      } else {
        EXPECT_FALSE(Exists(file)) << file;
      }
    }
  }
}

// find's output (one name a line, blanks included) and quoted names both serve
// as list files, for the name list and for -x@.
TEST_F(MaskTest, ListFilesTakeNamesWithBlanks) {
  WriteFile("tree/docs/x y/z w.c", "zw");
  WriteFile("tree/docs/c.c", "c");
  WriteFile("tree/docs/d e.txt", "de");
  ASSERT_EQ(std::system(("cd '" + Path("tree") + "' && find . -name '*.c' > ../list").c_str()), 0);
  RunResult added = InTree({"a", "../blanks", "@../list"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_FALSE(Contains(added.out, "no such file")) << added.out;
  EXPECT_EQ(Entries("blanks"), Names({"docs\\x y\\z w.c", "docs\\c.c"}));

  WriteFile("quoted", "\"docs/d e.txt\" notes\r\n\"a b.txt\"\r\n");
  ASSERT_EQ(InTree({"a", "../blanks", "@../quoted"}).exitCode, 0);
  EXPECT_EQ(Entries("blanks"),
            Names({"docs\\x y\\z w.c", "docs\\c.c", "docs\\d e.txt", "notes", "a b.txt"}));

  // Reading commands take the same lists.
  WriteFile("gone", "\"docs\\x y\\z w.c\" \"a b.txt\"\n");
  ASSERT_EQ(Zab({"d", "blanks", "@gone"}).exitCode, 0);
  EXPECT_EQ(Entries("blanks"), Names({"docs\\c.c", "docs\\d e.txt", "notes"}));

  // find's names begin with "./": they select the stored names all the same.
  WriteFile("mixed", "./docs/c.c\n\"./docs/d e.txt\"\n");  // no such file here: quoted
  RunResult extracted = Zab({"x", "blanks", "@mixed", "out/"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(FilesBelow("out/docs"), Names({"c.c", "d e.txt"}));
  ASSERT_EQ(std::system(("cd '" + Path("tree") + "' && find . -name '*.h' > ../hlist").c_str()), 0);
  std::filesystem::remove(Path("noh.zab"));
  ASSERT_EQ(InTree({"a", "-r", "-x@../hlist", "../noh", "include"}).exitCode, 0);
  EXPECT_EQ(Entries("noh"), Names({"include", "include\\GL", "include\\linux", "include\\linux\\x"}));

  // An exclusion list line that names a directory with a blank leaves it out whole.
  WriteFile("tree/xlist", "docs/x y\n");
  ASSERT_EQ(InTree({"a", "-r", "-x@xlist", "-xxlist", "../ex", "docs"}).exitCode, 0);
  EXPECT_EQ(Entries("ex"), Names({"docs", "docs\\c.c", "docs\\d e.txt"}));
}

}  // namespace
}  // namespace zab::test
