// Mask matching, the name list's matching rules and the path routines.
#include "archive/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/mask_list.h"
#include "archive/program.h"

namespace zab {
namespace {

struct MaskCase {
  const char* mask;
  const char* name;
  int mode;
  bool recursePrefix;
  bool matches;
};

TEST(Names, MatchNameTable) {
  const MaskCase cases[] = {
      // *.* matches every name, also without extension; *. only names without one.
      {"*.*", "README", 0, false, true},
      {"*.*", "A.TXT", 0, false, true},
      {"*.*", "archive.tar.gz", 0, false, true},
      {"*.", "README", 0, false, true},
      {"*.", "A.TXT", 0, false, false},
      {"*.", "archive.tar.gz", 0, false, false},
      // "*" is any run of characters, dots included, over the whole name.
      {"*", "A.TXT", 0, false, true},
      {"*", "README", 0, false, true},
      {"report_m*", "report_march.txt", 0, false, true},
      {"report_m*", "report_may.txt", 0, false, true},
      {"report_m*", "report_february.txt", 0, false, false},
      {"rep*ch.txt", "report_march.txt", 0, false, true},
      {"rep*ch.txt", "report_february.txt", 0, false, false},
      {"rep*ch.txt", "repch.txt", 0, false, true},
      {"READ*ME.TXT", "README.TXT", 0, false, true},
      {"READ*ME.TXT", "READ_THIS_ME.TXT", 0, false, true},
      {"READ*ME.TXT", "READ.TXT", 0, false, false},  // what follows "*" counts now
      {"READ*ME.TXT", "READXYZ.TXT", 0, false, false},
      {"READ*ME.TXT", "REA.TXT", 0, false, false},
      {"*.T*X", "A.TQQ", 0, false, false},
      {"*.T*X", "A.TQX", 0, false, true},
      {"a*b*c", "aXbYbZc", 0, false, true},  // the first "b" is not the one
      {"a*b*c", "aXbYbZ", 0, false, false},
      {"**x", "x", 0, false, true},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, false, false},
      // "?" is exactly one character.
      {"A?.TXT", "AB.TXT", 0, false, true},
      {"A?.TXT", "A.TXT", 0, false, false},
      {"A?.TXT", "ABC.TXT", 0, false, false},
      {"*.T?T", "A.TXT", 0, false, true},
      {"*.T?T", "A.TT", 0, false, false},
      {"*.T?T", "A.TXTX", 0, false, false},
      {"*.TX?", "A.TX", 0, false, false},
      {"*.TX?", "A.TXT", 0, false, true},
      {"a?c", "a.c", 0, false, true},  // a dot is a character like any other
      {"verylongname?.document", "verylongname.document", 0, false, false},
      {"verylongname?.document", "verylongname2.document", 0, false, true},
      // Case never matters here; the case rule for names without wildcards is the name list's.
      {"*.txt", "Notes.TXT", 0, false, true},
      {"readme", "ReadMe", 0, false, true},
      {"A.TXT", "A.TXU", 0, false, false},
      {"A.TXT", "A.TX", 0, false, false},
      {"A.TX", "A.TXT", 0, false, false},
      // Long names with several dots.
      {"*.gz", "archive.tar.gz", 0, false, true},
      {"*.tar", "archive.tar.gz", 0, false, false},
      {"*.tar*", "archive.tar.gz", 0, false, true},
      {"archive.*", "archive.tar.gz", 0, false, true},
      {"archive*", "archive.tar.gz", 0, false, true},
      {"archive*.*", "archive.tar.gz", 0, false, true},
      {"*.tar.gz", "archive.tar.gz", 0, false, true},
      {"*.tar.gz", "archive.tgz", 0, false, false},
      // DOS habits: "X.*" also takes X without an extension, "X." only names without one.
      {"README.*", "README", 0, false, true},
      {"README.*", "README.TXT", 0, false, true},
      {"README.*", "READMEX", 0, false, false},
      {"READ*.*", "READ", 0, false, true},
      {"README.", "README", 0, false, true},
      {"README.", "README.TXT", 0, false, false},
      {"a*.", "abc", 0, false, true},
      {"a*.", "abc.d", 0, false, false},
      // A leading dot is a hidden file's name, not an extension.
      {"*", ".profile", 0, false, true},
      {"*.*", ".profile", 0, false, true},
      {"*.", ".profile", 0, false, true},
      {".p*", ".profile", 0, false, true},
      {".*", ".profile", 0, false, true},
      {".*", "profile", 0, false, false},
      // Brackets are plain characters.
      {"[ab].txt", "[ab].txt", 0, false, true},
      {"[ab].txt", "a.txt", 0, false, false},
      // The program's temporary files never match.
      {"*.*", "$ZAB$_AA.AAA", 0, false, false},
      {"*", "$ZAB$_AA.AAA", 0, false, false},
      {"$ZAB$_AA.AAA", "$zab$_aa.aaa", 0, false, false},
      {"*.*", "DIR\\$ZAB$_AA.AAB", 0, false, false},
      {"*.*", "$ZAB$.TXT", 0, false, true},
      // Mode 0 ignores directories.
      {"A.TXT", "DIR\\SUB\\A.TXT", 0, false, true},
      {"OTHER\\A.TXT", "DIR\\A.TXT", 0, false, true},
      // Mode 1: the directories must be equal, in either case and separator.
      {"DIR\\A.TXT", "DIR\\A.TXT", 1, false, true},
      {"dir/a.txt", "DIR\\A.TXT", 1, false, true},
      {"DIR\\*.TXT", "DIR\\SUB\\A.TXT", 1, false, false},
      {"*.TXT", "DIR\\A.TXT", 1, false, false},
      // "*" and "?" never cross a directory separator.
      {"include/GL/*", "include\\GL\\gl.h", 1, false, true},
      {"include/*", "include\\GL\\gl.h", 1, false, false},
      {"a*h", "a\\b.h", 1, false, false},
      // Mode 2: by prefix when the mask has a wildcard or -r is in force.
      {"DOC\\*.TXT", "DOC\\SUB\\A.TXT", 2, false, true},
      {"DOC\\*.TXT", "DOCS\\A.TXT", 2, false, false},
      {"*.TXT", "ANY\\WHERE\\A.TXT", 2, false, true},
      {"DOC\\A.TXT", "DOC\\SUB\\A.TXT", 2, false, false},
      {"DOC\\A.TXT", "DOC\\SUB\\A.TXT", 2, true, true},
      {"DOC\\A.TXT", "doc/A.txt", 2, false, true},
      {"SUB\\A.TXT", "DOC\\SUB\\A.TXT", 2, true, false},
      {"include/GL/*", "include\\GL\\sub\\x.h", 2, false, true},
      // A leading "./" (as find writes names) is the same directory.
      {"./DOC/A.TXT", "DOC\\A.TXT", 1, false, true},
      {"./A.TXT", "A.TXT", 1, false, true},
      {"DOC/A.TXT", "./DOC/A.TXT", 2, false, true},
      {"././DOC/*.TXT", "DOC\\SUB\\A.TXT", 2, false, true},
      {"./DOC/A.TXT", "OTHER\\DOC\\A.TXT", 1, false, false},
      {".hidden/a", ".hidden\\a", 1, false, true},
      {"../A.TXT", "A.TXT", 1, false, false},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MatchName(c.mask, c.name, c.mode, c.recursePrefix), c.matches)
        << "mask " << c.mask << " name " << c.name << " mode " << c.mode;
  }
}

TEST(Names, ModeTwoPrefixFollowsOptions) {
  Program program;
  // -r outside the shell compares by prefix; in the shell it does not.
  program.options.Recurse = 1;
  EXPECT_TRUE(MatchName(program, "DOC\\A.TXT", "DOC\\SUB\\A.TXT", kMatchSubDirs));
  program.options.ShellMode = 1;
  EXPECT_FALSE(MatchName(program, "DOC\\A.TXT", "DOC\\SUB\\A.TXT", kMatchSubDirs));
}

class NameListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program.memory.UsableSize = 4u << 20;
    program.options.Command = "L";
    SizeNameList(program);
  }
  void TearDown() override { ResetNames(program); }
  void Add(std::initializer_list<const char*> names) {
    for (const char* name : names) AddName(program, name);
  }
  Program program;
};

TEST_F(NameListTest, WildcardNamesMatchInSubdirectories) {
  Add({"DOC\\*.TXT"});
  EXPECT_TRUE(MatchesNameList(program, "DOC\\A.TXT", 0));
  EXPECT_TRUE(MatchesNameList(program, "DOC\\SUB\\A.TXT", 0));
  EXPECT_FALSE(MatchesNameList(program, "A.TXT", 0));
  EXPECT_FALSE(MatchesNameList(program, "DOC\\A.DOC", 0));
}

TEST_F(NameListTest, ExplicitNameMatchesOnlyItsDirectory) {
  Add({"DOC\\A.TXT"});
  EXPECT_TRUE(MatchesNameList(program, "DOC\\A.TXT", 0));
  EXPECT_TRUE(MatchesNameList(program, "doc\\a.txt", 0));
  EXPECT_FALSE(MatchesNameList(program, "DOC\\SUB\\A.TXT", 0));
  EXPECT_FALSE(MatchesNameList(program, "A.TXT", 0));
  EXPECT_TRUE(MatchesNameList(program, "DOC\\A.TXT", 1));
  EXPECT_FALSE(MatchesNameList(program, "A.TXT", 1));  // a directory in the list name binds
}

TEST_F(NameListTest, ListModeMatchesBareNameInEveryDirectory) {
  Add({"A.TXT"});
  EXPECT_TRUE(MatchesNameList(program, "A.TXT", 1));
  EXPECT_TRUE(MatchesNameList(program, "X\\Y\\A.TXT", 1));
  EXPECT_FALSE(MatchesNameList(program, "X\\Y\\A.TXT", 0));  // extraction: own directory only
  EXPECT_TRUE(MatchesNameList(program, "A.TXT", 0));
}

TEST_F(NameListTest, ExclusionsWinOverTheList) {
  Add({"*.*"});
  program.options.exclusions = {"*.BAK", "TMP\\*.*"};
  EXPECT_TRUE(MatchesNameList(program, "A.TXT", 0));
  EXPECT_FALSE(MatchesNameList(program, "A.BAK", 0));
  EXPECT_FALSE(MatchesNameList(program, "SUB\\A.BAK", 0));
  EXPECT_FALSE(MatchesNameList(program, "TMP\\X\\A.TXT", 0));
  EXPECT_TRUE(IsExcluded(program, "tmp/b.c"));
  EXPECT_FALSE(IsExcluded(program, "TMPX\\B.C"));
}

TEST_F(NameListTest, ANameWithoutWildcardsCoversWhatLiesBelowIt) {
  Add({"src/d1"});
  struct {
    const char* name;
    int listMode;
    bool matches;
  } cases[] = {
      {"src\\d1", 0, true},  // the directory's own entry
      {"src\\d1\\a.txt", 0, true},
      {"src\\d1\\deep\\b.txt", 0, true},
      {"SRC\\D1\\c.txt", 0, true},   // no entry of this case was seen: any case
      {"src\\d10\\a.txt", 0, false},  // a longer name is another directory
      {"src\\d1.txt", 0, false},
      {"src\\a.txt", 0, false},
      {"other\\src\\d1\\a.txt", 0, false},
      {"d1\\a.txt", 0, false},
      {"src\\d1\\a.txt", 1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesNameList(program, c.name, c.listMode), c.matches) << c.name;

  // A trailing separator marks the directory; a bare name in list mode 1 is
  // looked for in every directory, and so is what lies below it.
  ResetNames(program);
  Add({"docs/", "lib"});
  EXPECT_TRUE(MatchesNameList(program, "docs\\x.txt", 0));
  EXPECT_TRUE(MatchesNameList(program, "docs", 0));
  EXPECT_TRUE(MatchesNameList(program, "lib\\x.c", 0));
  EXPECT_FALSE(MatchesNameList(program, "a\\lib\\x.c", 0));
  EXPECT_TRUE(MatchesNameList(program, "a\\lib\\x.c", 1));
  EXPECT_FALSE(MatchesNameList(program, "a\\library\\x.c", 1));

  // A name with wildcards keeps its own rule: "*" does not take a directory's contents.
  ResetNames(program);
  Add({"src/d*"});
  EXPECT_TRUE(MatchesNameList(program, "src\\d1", 0));
  EXPECT_FALSE(MatchesNameList(program, "src\\d1\\a.txt", 0));
}

TEST_F(NameListTest, ExcludingADirectoryExcludesWhatLiesBelowIt) {
  Add({"*.*"});
  program.options.exclusions = {"include/linux", "tmp/", "*.o", "include/X*", "build"};
  struct {
    const char* name;
    bool recurse;
    bool excluded;
  } cases[] = {
      {"include\\linux", false, true},
      {"include\\linux\\a.h", false, true},
      {"include/linux/x/b.h", false, true},
      {"INCLUDE\\LINUX\\A.H", false, true},
      {"include\\linuxx\\a.h", false, false},
      {"include\\a.h", false, false},
      {"other\\include\\linux\\a.h", false, false},
      {"other\\include\\linux\\a.h", true, false},  // -r widens the search, not the directory
      {"src\\build\\x.c", false, false},
      {"src\\build\\x.c", true, true},  // with -r a bare name is excluded in every directory
      {"src\\build", true, true},
      {"tmp", false, true},
      {"tmp\\x\\y", false, true},
      {"x.o", false, true},
      {"lib\\x.o", false, true},
      {"x.o\\inside.c", false, false},  // a mask with wildcards takes only what it matches
      {"include\\XY", false, true},
      {"include\\XY\\a.h", false, false},
  };
  for (const auto& c : cases) {
    program.options.Recurse = c.recurse;
    EXPECT_EQ(IsExcluded(program, c.name), c.excluded) << c.name;
    EXPECT_EQ(MatchesNameList(program, c.name, 0), !c.excluded) << c.name;
  }
  program.options.Recurse = 0;
  EXPECT_TRUE(ExcludesTree(program, "include/linux"));
  EXPECT_TRUE(ExcludesTree(program, "tmp"));
  EXPECT_FALSE(ExcludesTree(program, "include"));
  EXPECT_FALSE(ExcludesTree(program, "include/XY"));  // matched by a mask with wildcards only
}

TEST_F(NameListTest, TemporaryFilesNeverMatchTheList) {
  Add({"*.*", "$ZAB$_AA.AAA"});
  EXPECT_FALSE(MatchesNameList(program, "$ZAB$_AA.AAA", 1));
}

TEST_F(NameListTest, CoveredByEarlierName) {
  // Names are taken one by one; each is checked against those before it.
  EarlierNames earlier;
  EXPECT_FALSE(CoveredByEarlierName(program, earlier, "A.TXT"));  // the first name: nothing before
  earlier.Add("*.TXT");
  EXPECT_TRUE(CoveredByEarlierName(program, earlier, "A.TXT"));   // by *.TXT
  EXPECT_TRUE(CoveredByEarlierName(program, earlier, "/A.TXT"));  // a leading separator is dropped
  earlier.Add("A.TXT");
  earlier.Add("DOC");
  EXPECT_TRUE(CoveredByEarlierName(program, earlier, "DOC\\B.C"));  // lies directly in DOC
  EXPECT_FALSE(CoveredByEarlierName(program, earlier, "DOCS\\B.C"));
  earlier.Add("DOC\\B.C");
  EXPECT_FALSE(CoveredByEarlierName(program, earlier, "DOC\\SUB\\C.C"));  // deeper: only with -r
  program.options.Recurse = 1;
  EXPECT_TRUE(CoveredByEarlierName(program, earlier, "DOC\\SUB\\C.C"));
  program.options.Recurse = 0;
  earlier.Add("DOC\\SUB\\C.C");
  earlier.Add("X*.C");
  EXPECT_FALSE(CoveredByEarlierName(program, earlier, "Y.C"));  // X*.C starts with another letter
  EXPECT_TRUE(CoveredByEarlierName(program, earlier, "XY.C"));
  program.options.ShellMode = 1;
  EXPECT_FALSE(CoveredByEarlierName(program, earlier, "XY.C"));  // never in the shell
}

// What a disk path meets when names before it already covered it: the names
// given earlier, the path and -r, with the answer.
struct CoverCase {
  std::vector<const char*> earlier;
  const char* path;
  bool recurse;
  bool covered;
};

TEST_F(NameListTest, CoveredByEarlierNameTable) {
  const CoverCase cases[] = {
      {{}, "a.txt", false, false},  // the first name is never covered
      // The same file named again, in another case, another spelling of its directory.
      {{"a.txt"}, "a.txt", false, true},
      {{"a.txt"}, "A.TXT", false, true},
      {{"A.TXT"}, "a.txt", false, true},
      {{"./a.txt"}, "a.txt", false, true},
      {{"a.txt"}, "./a.txt", false, true},
      {{"sub\\a.txt"}, "sub/a.txt", false, true},
      {{"SUB/A.TXT"}, "sub/a.txt", false, true},
      {{"/abs/a.txt"}, "abs/a.txt", false, true},  // one leading separator is dropped
      {{"a.txt"}, "b.txt", false, false},
      {{"sub/a.txt"}, "a.txt", false, false},
      {{"a.txt"}, "sub/a.txt", false, false},
      // With -r a name without wildcards still collects in its own directory only,
      // so it covers nothing below (sub/a.txt named later must be taken).
      {{"a.txt"}, "sub/a.txt", true, false},
      {{"a.txt"}, "a.txt", true, true},
      {{"deep/y.c"}, "sub/deep/y.c", true, false},
      {{"sub/a.txt"}, "sub/a.txt", true, true},
      {{"b.txt", "c.txt", "a.txt", "d.txt"}, "a.txt", false, true},
      {{"b.txt", "c.txt", "d.txt"}, "a.txt", false, false},
      // "X." names X without an extension.
      {{"notes."}, "notes", false, true},
      {{"notes."}, "NOTES", false, true},
      {{"notes."}, "notes.txt", false, false},
      {{"a.b."}, "a.b", false, false},
      {{".x."}, ".x", false, true},
      // Masks: over the whole name part, in their directory (below it with -r).
      {{"*.txt"}, "a.TXT", false, true},
      {{"*.txt"}, "a.c", false, false},
      {{"*.txt"}, "sub/a.txt", false, false},
      {{"*.txt"}, "sub/a.txt", true, true},
      {{"sub/*.c"}, "sub/x.c", false, true},
      {{"sub/*.c"}, "sub/deep/y.c", false, false},
      {{"sub/*.c"}, "sub/deep/y.c", true, true},
      {{"sub/*.c"}, "x.c", true, false},
      {{"x*.c"}, "y.c", false, false},
      {{"x*.c"}, "XY.C", false, true},
      {{"?.c"}, "a.c", false, true},
      {{"?.c"}, "ab.c", false, false},
      {{"a*", "*.c", "b?"}, "bx", false, true},
      {{"a*", "*.c", "b?"}, "cx", false, false},
      {{"*"}, "$ZAB$_1.tmp", false, false},  // temporary files never match
      {{"$ZAB$_1.tmp"}, "$ZAB$_1.tmp", false, false},
      {{"*"}, "sub/a.txt", false, false},
      {{"*"}, "sub/a.txt", true, true},
      {{"sub/*"}, "sub/a.txt", false, true},
      {{"s*"}, "sub", false, true},
      // A directory named earlier holds what lies directly in it (all below it with -r).
      {{"sub"}, "sub", false, true},
      {{"sub"}, "sub/a.txt", false, true},
      {{"sub/"}, "sub/a.txt", false, true},
      {{"sub\\"}, "sub/a.txt", false, true},
      {{"SUB"}, "sub/a.txt", false, true},
      {{"sub"}, "sub/deep/y.c", false, false},
      {{"sub"}, "sub/deep/y.c", true, true},
      {{"sub/deep"}, "sub/deep/y.c", false, true},
      {{"su"}, "sub/a.txt", false, false},
      {{"sub"}, "subway/a.txt", false, false},
      {{"sub"}, "sub//a.txt", false, false},
      {{"sub/"}, "sub//a.txt", false, true},
      {{"a*"}, "a*/b", false, true},  // a directory literally called "a*"
  };
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " after " +
                 (c.earlier.empty() ? std::string("nothing") : c.earlier.front()));
    EarlierNames earlier;
    for (const char* name : c.earlier) earlier.Add(name);
    program.options.Recurse = c.recurse ? 1 : 0;
    EXPECT_EQ(CoveredByEarlierName(program, earlier, c.path), c.covered);
  }
  // A name that found the file of its own case covers that file only: B.txt and
  // b.txt are two files.
  program.options.Recurse = 0;
  EarlierNames ownCase;
  ownCase.Add("sub/B.txt", true);
  EXPECT_TRUE(CoveredByEarlierName(program, ownCase, "sub/B.txt"));
  EXPECT_TRUE(CoveredByEarlierName(program, ownCase, "SUB/B.txt"));
  EXPECT_FALSE(CoveredByEarlierName(program, ownCase, "sub/b.txt"));
}

TEST(Names, NamePartAndSetExtension) {
  EXPECT_EQ(NamePart("DIR\\SUB\\A.TXT"), "A.TXT");
  EXPECT_EQ(NamePart("dir/sub/a.txt"), "a.txt");
  EXPECT_EQ(NamePart("A.TXT"), "A.TXT");
  EXPECT_EQ(NamePart("DIR\\"), "");
  struct Case {
    const char* path;
    const char* extension;
    const char* result;
  };
  const Case cases[] = {
      {"NAME.ZAB", "EXE", "NAME.EXE"},
      {"NAME", "ZAB", "NAME.ZAB"},
      {"dir.d/name", "zab", "dir.d/name.zab"},  // a dot in a directory is not an extension
      {"a.tar.gz", "bak", "a.tar.bak"},
      {"dir/.hidden", "zab", "dir/.hidden.zab"},  // a leading dot is part of the name
      {"NAME.", "ZAB", "NAME.ZAB"},
  };
  for (const Case& c : cases) EXPECT_EQ(SetExtension(c.path, c.extension), c.result) << c.path;
}

TEST(Names, UpdateLatestTimeSkipsDirectories) {
  Program program;
  FileHeader header;
  header.FileTime = 0x20000000;
  UpdateLatestTime(program, header);
  EXPECT_EQ(program.names.LatestTime, 0x20000000u);
  header.FileTime = 0x10000000;  // older: kept as it was
  UpdateLatestTime(program, header);
  EXPECT_EQ(program.names.LatestTime, 0x20000000u);
  header.FileTime = 0x30000000;
  header.FileAttr = kAttrDosDirectory;
  UpdateLatestTime(program, header);
  EXPECT_EQ(program.names.LatestTime, 0x20000000u);
}

}  // namespace
}  // namespace zab
