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
      {"*.", "README", 0, false, true},
      {"*.", "A.TXT", 0, false, false},
      {"*", "A.TXT", 0, false, false},  // no extension in the mask: none in the name
      {"*", "README", 0, false, true},
      // "?" is one character or none.
      {"A?.TXT", "A.TXT", 0, false, true},
      {"A?.TXT", "AB.TXT", 0, false, true},
      {"A?.TXT", "ABC.TXT", 0, false, false},
      {"*.T?T", "A.TXT", 0, false, true},
      {"*.T?T", "A.TT", 0, false, false},  // "?" takes the T; the mask's last T finds none
      {"*.T?T", "A.TXTX", 0, false, false},
      {"*.TX?", "A.TX", 0, false, true},
      // Characters after "*" in a part are ignored.
      {"READ*ME.TXT", "READ.TXT", 0, false, true},
      {"READ*ME.TXT", "READXYZ.TXT", 0, false, true},
      {"READ*ME.TXT", "REA.TXT", 0, false, false},
      {"*.T*X", "A.TQQ", 0, false, true},
      // Case never matters; the case of the name is kept elsewhere.
      {"*.txt", "Notes.TXT", 0, false, true},
      {"readme", "ReadMe", 0, false, true},
      {"A.TXT", "A.TXU", 0, false, false},
      {"A.TXT", "A.TX", 0, false, false},
      {"A.TX", "A.TXT", 0, false, false},
      // Long names: the extension is after the last dot of the name part.
      {"*.gz", "archive.tar.gz", 0, false, true},
      {"*.tar", "archive.tar.gz", 0, false, false},
      {"archive.*", "archive.tar.gz", 0, false, false},
      {"archive*", "archive.tar.gz", 0, false, false},
      {"archive*.*", "archive.tar.gz", 0, false, true},
      {"verylongname?.document", "verylongname.document", 0, false, true},
      // A leading dot is a hidden file's name, not an extension.
      {"*", ".profile", 0, false, true},
      {"*.*", ".profile", 0, false, true},
      {".p*", ".profile", 0, false, true},
      // The program's temporary files never match.
      {"*.*", "$ZAB$_AA.AAA", 0, false, false},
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
      // Mode 2: by prefix when the mask has a wildcard or -r is in force.
      {"DOC\\*.TXT", "DOC\\SUB\\A.TXT", 2, false, true},
      {"DOC\\*.TXT", "DOCS\\A.TXT", 2, false, false},
      {"*.TXT", "ANY\\WHERE\\A.TXT", 2, false, true},
      {"DOC\\A.TXT", "DOC\\SUB\\A.TXT", 2, false, false},
      {"DOC\\A.TXT", "DOC\\SUB\\A.TXT", 2, true, true},
      {"DOC\\A.TXT", "doc/A.txt", 2, false, true},
      {"SUB\\A.TXT", "DOC\\SUB\\A.TXT", 2, true, false},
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
  program.options.Exclusions = {"*.BAK", "TMP\\*.*"};
  EXPECT_TRUE(MatchesNameList(program, "A.TXT", 0));
  EXPECT_FALSE(MatchesNameList(program, "A.BAK", 0));
  EXPECT_FALSE(MatchesNameList(program, "SUB\\A.BAK", 0));
  EXPECT_FALSE(MatchesNameList(program, "TMP\\X\\A.TXT", 0));
  EXPECT_TRUE(IsExcluded(program, "tmp/b.c"));
  EXPECT_FALSE(IsExcluded(program, "TMPX\\B.C"));
}

TEST_F(NameListTest, TemporaryFilesNeverMatchTheList) {
  Add({"*.*", "$ZAB$_AA.AAA"});
  EXPECT_FALSE(MatchesNameList(program, "$ZAB$_AA.AAA", 1));
}

TEST_F(NameListTest, CoveredByEarlierName) {
  // Names are taken one by one; each is checked against those before it.
  Add({"*.TXT", "A.TXT", "DOC", "DOC\\B.C", "DOC\\SUB\\C.C", "X*.C", "Y.C"});
  RewindNames(program);
  ASSERT_TRUE(NextName(program));  // *.TXT: the first name is never covered
  EXPECT_FALSE(CoveredByEarlierName(program, "A.TXT"));
  ASSERT_TRUE(NextName(program));                          // A.TXT
  EXPECT_TRUE(CoveredByEarlierName(program, "A.TXT"));     // by *.TXT
  EXPECT_TRUE(CoveredByEarlierName(program, "/A.TXT"));    // a leading separator is dropped
  EXPECT_EQ(program.names.CurrentName, "A.TXT");           // the position is kept
  ASSERT_TRUE(NextName(program));                          // DOC
  ASSERT_TRUE(NextName(program));                          // DOC\B.C
  EXPECT_TRUE(CoveredByEarlierName(program, "DOC\\B.C"));  // lies directly in DOC
  EXPECT_FALSE(CoveredByEarlierName(program, "DOCS\\B.C"));
  ASSERT_TRUE(NextName(program));                                // DOC\SUB\C.C
  EXPECT_FALSE(CoveredByEarlierName(program, "DOC\\SUB\\C.C"));  // deeper: only with -r
  program.options.Recurse = 1;
  EXPECT_TRUE(CoveredByEarlierName(program, "DOC\\SUB\\C.C"));
  program.options.Recurse = 0;
  ASSERT_TRUE(NextName(program));                      // X*.C
  ASSERT_TRUE(NextName(program));                      // Y.C
  EXPECT_FALSE(CoveredByEarlierName(program, "Y.C"));  // X*.C starts with another letter
  EXPECT_TRUE(CoveredByEarlierName(program, "XY.C"));
  EXPECT_EQ(program.names.ListIndex, 7u);
  program.options.ShellMode = 1;
  EXPECT_FALSE(CoveredByEarlierName(program, "XY.C"));  // never in the shell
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
