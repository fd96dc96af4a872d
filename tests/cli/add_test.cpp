// Whole-program runs of a, u, f, m and mf: what goes into the archive, what
// comes back out, and that an update never loses the old archive.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/cli_harness.h"
#include "support/test_data.h"

namespace zab::test {
namespace {

// Runs the program's adding commands on small trees in a scratch directory and judges them from
// outside, by exit code, printed text and the files left on disk. A test writes its input, calls
// Zab, and then lists, prints, tests or extracts the archive with further runs to see what was
// stored. File times are set explicitly wherever a result depends on them, because a fresh write
// carries the current time. The later tests start from a finished archive and disturb an update by
// signals, a size limit or locks, comparing the archive with a copy of its bytes taken beforehand.
void SetTime(const std::string& path, time_t when) {
  timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// A plain, case-sensitive search. The spaces and newlines that callers put into the part tie a
// match to a whole name or column.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AddTest : public CliTest {
 protected:
  // A small tree: files of the sizes that catch boundary faults, a subdirectory and a hidden file.
  void MakeTree() {
    WriteFile("src/empty.txt", "");
    WriteFile("src/one.txt", "x");
    WriteFile("src/seven.bin", "1234567");
    WriteFile("src/text.txt", TextData(70000, 1));
    // 65537 is one byte more than 64 KiB, and run.dat below, at 65535, is one byte less. The two
    // also differ in content: data with no pattern against a single repeated byte.
    WriteFile("src/random.bin", RandomData(65537, 2));
    WriteFile("src/sub/deep/run.dat", std::string(65535, 'a'));
    WriteFile("src/sub/notes.txt", TextData(3000, 3));
    WriteFile("src/.hidden", "dot file");
  }

  // Has to name the same files as MakeTree. ExpectSameTree walks this list and not the disk, so a
  // file added to MakeTree alone would be archived but not compared.
  std::vector<std::string> TreeFiles() const {
    return {"empty.txt",  "one.txt",          "seven.bin",     "text.txt",
            "random.bin", "sub/deep/run.dat", "sub/notes.txt", ".hidden"};
  }

  void ExpectSameTree(const std::string& from, const std::string& to) {
    for (const std::string& name : TreeFiles())
      EXPECT_EQ(ReadFile(to + "/" + name), ReadFile(from + "/" + name)) << name;
  }
};

TEST_F(AddTest, EveryLevelRoundTripsTheTree) {
  MakeTree();
  struct Case {
    std::vector<std::string> switches;
  };
  const Case cases[] = {{{"-m0"}},       {{"-m1"}},       {{"-m2"}},
                        {{"-m3"}},       {{"-m4"}},       {{"-m5"}},
                        {{"-m3", "-s"}}, {{"-m0", "-s"}}, {{"-m5", "-s", "-mm"}},
                        {{"-mmf"}}};
  // Numbers the archives and output directories, so no case can pass on files extracted by an
  // earlier one.
  int index = 0;
  for (const Case& test : cases) {
    std::string archive = "arc" + std::to_string(index++) + ".zab";
    std::vector<std::string> args = {"a", "-r"};
    args.insert(args.end(), test.switches.begin(), test.switches.end());
    // The archive goes one level above src, outside the tree being collected. No file name follows
    // it, so the run takes what its working directory holds.
    args.push_back("../" + archive);
    RunOptions inSrc;
    inSrc.cwd = Path("src");
    RunResult added = Zab(args, inSrc);
    ASSERT_EQ(added.exitCode, 0) << test.switches[0] << "\n" << added.out;
    // index has already been raised here: arc0.zab is extracted to out1, and the last of the ten
    // cases, arc9.zab, to out10.
    std::string out = "out" + std::to_string(index);
    RunResult extracted = Zab({"x", archive, out + "/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    ExpectSameTree("src", out);
    RunResult tested = Zab({"t", archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_TRUE(Contains(tested.out, "All OK"));
  }
}

TEST_F(AddTest, UpdateFollowsTheTwoSecondDateRule) {
  WriteFile("a.txt", "old");
  // An even number of seconds, so a DOS time with its two-second steps holds it exactly and
  // 1700000002 further down is the very next step.
  SetTime(Path("a.txt"), 1700000000);
  ASSERT_EQ(Zab({"a", "arc", "a.txt"}).exitCode, 0);
  // Same time stamp: the archived entry stays (nothing added is a warning).
  WriteFile("a.txt", "new");
  // Rewriting the file gave it the current time. Setting the old stamp again leaves the content as
  // the only difference, which u must not notice.
  SetTime(Path("a.txt"), 1700000000);
  RunResult kept = Zab({"u", "arc", "a.txt"});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_TRUE(Contains(kept.out, "Warning:  no files"));
  RunResult printed = Zab({"p", "arc", "a.txt"});
  EXPECT_TRUE(Contains(printed.out, "old"));
  // Two seconds later (one DOS time step): replaced.
  SetTime(Path("a.txt"), 1700000002);
  RunResult updated = Zab({"u", "arc", "a.txt"});
  EXPECT_TRUE(Contains(updated.out, "Updating  a.txt"));
  printed = Zab({"p", "arc", "a.txt"});
  EXPECT_TRUE(Contains(printed.out, "new"));
  EXPECT_FALSE(Contains(printed.out, "old"));
}

TEST_F(AddTest, FreshenAddsNothingNewAndAWithFBehavesTheSame) {
  WriteFile("a.txt", "a");
  SetTime(Path("a.txt"), 1700000000);
  ASSERT_EQ(Zab({"a", "arc", "a.txt"}).exitCode, 0);
  WriteFile("b.txt", "b");
  // Makes a.txt newer than its entry, so there is something to freshen, while b.txt matches the
  // mask but has no entry and must stay out.
  SetTime(Path("a.txt"), 1700000100);
  for (std::vector<std::string> args : {std::vector<std::string>{"f", "arc", "*.txt"},
                                        std::vector<std::string>{"a", "-f", "arc", "*.txt"}}) {
    RunResult result = Zab(args);
    // The first pass brings a.txt up to date, so the second may find nothing newer and end with
    // the warning's exit code 1. Both codes are accepted for that reason.
    EXPECT_LE(result.exitCode, 1) << result.out;
    RunResult listed = Zab({"l", "arc"});
    EXPECT_TRUE(Contains(listed.out, "a.txt"));
    EXPECT_FALSE(Contains(listed.out, "b.txt"));
  }
}

TEST_F(AddTest, CaseOnlyDifferenceReplacesTheEntry) {
  WriteFile("A.TXT", "upper");
  ASSERT_EQ(Zab({"a", "arc", "A.TXT"}).exitCode, 0);
  // Removes the upper-case file first, so that on a case-sensitive disk just a.txt is left and the
  // two names can meet only in the archive.
  ASSERT_EQ(unlink(Path("A.TXT").c_str()), 0);
  WriteFile("a.txt", "lower");
  ASSERT_EQ(Zab({"a", "arc", "a.txt"}).exitCode, 0);
  RunResult listed = Zab({"l", "arc"});
  // The number with its padding is the file count of the listing. A 2 here would mean that both
  // spellings were kept as separate entries.
  EXPECT_TRUE(Contains(listed.out, "    1 ")) << listed.out;
  EXPECT_TRUE(Contains(Zab({"p", "arc", "*.*"}).out, "lower"));
}

TEST_F(AddTest, AFileMatchedByTwoMasksIsAddedOnce) {
  WriteFile("a.c", "c source");
  WriteFile("b.c", "other");
  // a.c matches both masks and b.c just the first, so the count below must be 2; a 3 would mean
  // that a.c was stored twice.
  RunResult added = Zab({"a", "arc", "*.c", "a*.*"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  RunResult listed = Zab({"l", "arc"});
  EXPECT_TRUE(Contains(listed.out, "    2 ")) << listed.out;
}

TEST_F(AddTest, TheArchiveIsNeverAddedToItself) {
  WriteFile("a.txt", "a");
  ASSERT_EQ(Zab({"a", "arc", "a.txt"}).exitCode, 0);
  // Gives the archive a second name that the mask also matches. Comparing names alone would miss
  // it, and the archive would be read into itself through the link.
  ASSERT_EQ(symlink("arc.zab", Path("link.bin").c_str()), 0);
  RunResult updated = Zab({"a", "arc", "*.*"});
  ASSERT_EQ(updated.exitCode, 0) << updated.out;
  RunResult listed = Zab({"l", "arc"});
  // The leading newline and the spaces limit the search to the row of an entry, since the
  // archive's own name may stand elsewhere in the listing.
  EXPECT_FALSE(Contains(listed.out, "\n arc.zab "));
  EXPECT_FALSE(Contains(listed.out, "link.bin"));
  EXPECT_TRUE(Contains(listed.out, "a.txt"));
}

TEST_F(AddTest, MaskEndingInASeparatorAddsEachFileOnce) {
  WriteFile("t/a.txt", "a");
  WriteFile("t/s1/b.c", "b");
  // Without -r the mask takes a.txt alone, one entry. With -r it takes a.txt, the directory s1 and
  // s1\b.c, three entries.
  for (const char* recurse : {"", "-r"}) {
    std::string archive = std::string("arc") + recurse + ".zab";
    std::vector<std::string> args = {"a"};
    if (*recurse) args.push_back(recurse);
    args.push_back(archive);
    args.push_back("t/");
    ASSERT_EQ(Zab(args).exitCode, 0);
    RunResult listed = Zab({"v", archive});
    // Looks for two backslashes in a row, which would appear if a second separator were put behind
    // the one the mask already ends in.
    EXPECT_FALSE(Contains(listed.out, "\\\\")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, *recurse ? "    3 " : "    1 ")) << recurse << listed.out;
  }
}

TEST_F(AddTest, ABackslashInADiskNameIsRefusedForThatFile) {
  // The name on disk holds one real backslash. Listed paths use that character between
  // directories, so a stored name like this could not be told from a file slash.txt in a directory
  // back.
  WriteFile("back\\slash.txt", "b");
  WriteFile("plain.txt", "p");
  RunResult added = Zab({"a", "arc", "*.txt"});
  EXPECT_EQ(added.exitCode, 1) << added.out;
  EXPECT_TRUE(Contains(added.out, "cannot be stored"));
  RunResult listed = Zab({"l", "arc"});
  EXPECT_TRUE(Contains(listed.out, "plain.txt"));
  EXPECT_FALSE(Contains(listed.out, "slash"));
}

TEST_F(AddTest, StoredNamesFollowEpAndEp1) {
  WriteFile("dir/sub/f.txt", "f");
  struct Case {
    std::string switchText;
    std::string listedName;
  };
  for (const Case& test : {Case{"-ep", " f.txt"}, Case{"-ep1", " sub\\f.txt"}}) {
    std::string archive = "arc" + test.switchText + ".zab";
    ASSERT_EQ(Zab({"a", "-r", test.switchText, archive, "dir/*.txt"}).exitCode, 0);
    RunResult listed = Zab({"v", archive});
    // The space in front and the newline behind enclose the full stored name, so a path left in
    // front of f.txt fails the test.
    EXPECT_TRUE(Contains(listed.out, test.listedName + "\n")) << test.switchText << listed.out;
  }
  ASSERT_EQ(Zab({"a", "-r", "full", "dir/*.txt"}).exitCode, 0);
  EXPECT_TRUE(Contains(Zab({"v", "full"}).out, " dir\\sub\\f.txt\n"));
}

TEST_F(AddTest, ExclusionsAndAttributeLetters) {
  WriteFile("keep.txt", "k");
  WriteFile("drop.o", "o");
  WriteFile(".dotfile", "hidden");
  // Two different ways to leave a file out in one run: -x drops drop.o by its name, and -eh drops
  // .dotfile because the leading dot counts as the hidden attribute.
  ASSERT_EQ(Zab({"a", "-x*.o", "-eh", "arc", "*.*"}).exitCode, 0);
  RunResult listed = Zab({"l", "arc"});
  EXPECT_TRUE(Contains(listed.out, "keep.txt"));
  EXPECT_FALSE(Contains(listed.out, "drop.o"));
  EXPECT_FALSE(Contains(listed.out, ".dotfile"));
}

TEST_F(AddTest, AttributeLettersAndEdDecideWhatIsCollected) {
  WriteFile("tree/plain.txt", "p");
  WriteFile("tree/locked.txt", "r");
  WriteFile("tree/sub/inner.txt", "i");
  // Without write permission the file counts as read-only, which is the attribute that -er leaves
  // out.
  ASSERT_EQ(chmod(Path("tree/locked.txt").c_str(), 0444), 0);
  struct Case {
    std::string switches;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The row " tree\sub" with its newline is the entry of the directory itself, not the start of
  // tree\sub\inner.txt. With -ed that row goes while inner.txt stays, so leaving out directory
  // entries does not stop the search inside them.
  const Case cases[] = {
      {"-er", {"plain.txt", "inner.txt", " tree\\sub\n"}, {"locked.txt"}},
      {"-ed", {"plain.txt", "locked.txt", "inner.txt"}, {" tree\\sub\n"}},
      // Every regular file has the archive attribute: -ea leaves only directories.
      {"-ea", {" tree\\sub\n"}, {"plain.txt", "inner.txt"}},
  };
  for (const Case& test : cases) {
    std::string archive = "arc" + test.switches + ".zab";
    RunResult added = Zab({"a", "-r", test.switches, archive, "tree"});
    ASSERT_LE(added.exitCode, 1) << added.out;
    RunResult listed = Zab({"v", archive});
    for (const std::string& name : test.present)
      EXPECT_TRUE(Contains(listed.out, name)) << test.switches << " " << name << listed.out;
    for (const std::string& name : test.absent)
      EXPECT_FALSE(Contains(listed.out, name)) << test.switches << " " << name;
  }
}

TEST_F(AddTest, TooLongNameIsRefusedAloneWithAWarning) {
  std::string longName(90, 'n');
  WriteFile(longName, "too long");
  WriteFile("short.txt", "fine");
  RunResult added = Zab({"a", "arc", "*.*"});
  EXPECT_EQ(added.exitCode, 1) << added.out;
  EXPECT_TRUE(Contains(added.out, "name too long"));
  RunResult listed = Zab({"l", "arc"});
  EXPECT_TRUE(Contains(listed.out, "short.txt"));
  // Searches for a run of ten letters and not for the full name, so that a name cut down to fit
  // and stored anyway would be caught too.
  EXPECT_FALSE(Contains(listed.out, "nnnnnnnnnn"));
}

// Files of the kernel report a size that is not their content: /proc gives 0 for text
// that follows, /sys 4096 for a few bytes. The entry holds the bytes read up to the size at
// open, with a warning (such a file also cannot be seeked to its end).
TEST_F(AddTest, AFileThatIsNotItsSizeAtOpenIsStoredAsReadWithAWarning) {
  struct Case {
    const char* path;
    const char* stored;  // the extracted copy's path
  };
  const Case cases[] = {{"/proc/version", "out/proc/version"},
                        {"/sys/devices/system/cpu/online", "out/sys/devices/system/cpu/online"}};
  int tried = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.path);
    struct stat info {};
    // The two paths exist on Linux with its usual mounts; elsewhere the case is passed over.
    if (stat(test.path, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::ifstream in(test.path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // The case is of use only if there is content and its length differs from the reported size.
    // Otherwise the file would be read normally and no warning would be due.
    if (content.str().empty() || content.str().size() == static_cast<size_t>(info.st_size))
      continue;
    tried++;
    // A reported size of 0 cuts the expected text to nothing, while a size of 4096 is beyond the
    // end of a few bytes and leaves them whole.
    std::string expected = content.str().substr(0, static_cast<size_t>(info.st_size));
    for (const char* level : {"-m0", "-m3"}) {
      SCOPED_TRACE(level);
      std::filesystem::remove(Path("arc.zab"));
      std::filesystem::remove_all(Path("out"));
      RunResult added = Zab({"a", level, "arc", test.path});
      EXPECT_EQ(added.exitCode, 1) << added.out;
      EXPECT_TRUE(Contains(added.out, std::string(test.path) + ": file changed while it was read"))
          << added.out;
      // The warning must not leave a damaged entry: the archive has to pass its own test although
      // the size known at open was wrong.
      RunResult tested = Zab({"t", "arc"});
      EXPECT_EQ(tested.exitCode, 0) << tested.out;
      EXPECT_TRUE(Contains(tested.out, "All OK")) << tested.out;
      ASSERT_EQ(Zab({"x", "arc", "out/"}).exitCode, 0);
      EXPECT_EQ(ReadFile(test.stored), expected);
    }
  }
  // Without a suitable file nothing was checked, so the test reports itself as skipped and does
  // not count as passed.
  if (tried == 0) GTEST_SKIP() << "no /proc or /sys file whose size differs from its content";
}

// A name without wildcards that matches nothing on disk is a mistake the user hears of
// (exit 1); what wildcards, -x, -e or an earlier name leave out is not.
TEST_F(AddTest, ANameThatMatchesNothingOnDiskIsWarned) {
  WriteFile("real.txt", "real");
  WriteFile("other.txt", "other");
  WriteFile("names.lst", "nosuch.txt real.txt\n");
  WriteFile("fine.lst", "real.txt other.txt\n");
  // An empty directory exists but yields no file, which must be told apart from a name that is
  // missing: naming it gives no warning, with or without -r.
  ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;  // the archive is arc
    const char* warning;            // nullptr: none, exit 0
    const char* listed = "real.txt";
  };
  // real.txt/x treats an existing file as a directory, and nodir/ names a missing directory, so
  // both count as missing. The list file names.lst must give the same warning as a name typed on
  // the command line.
  const Case cases[] = {
      {{"a", "arc", "nosuch.txt", "real.txt"}, "nosuch.txt: no such file"},
      {{"a", "arc", "real.txt", "real.txt/x"}, "real.txt/x: no such file"},
      {{"a", "arc", "nodir/", "real.txt"}, "nodir/: no such file"},
      {{"a", "-r", "arc", "nodir/sub.txt", "real.txt"}, "nodir/sub.txt: no such file"},
      {{"u", "arc", "nosuch.txt", "real.txt"}, "nosuch.txt: no such file"},
      {{"a", "arc", "@names.lst"}, "nosuch.txt: no such file"},
      {{"a", "arc", "nothing*.txt", "real.txt"}, nullptr},
      {{"a", "arc", "empty", "real.txt"}, nullptr},
      {{"a", "-r", "arc", "empty", "real.txt"}, nullptr},
      {{"a", "-xreal.txt", "arc", "real.txt", "other.txt"}, nullptr, "other.txt"},
      {{"a", "-xnosuch.txt", "arc", "real.txt"}, nullptr},
      {{"a", "arc", "real.txt", "real.txt", "*.txt"}, nullptr},
      {{"a", "arc", "@fine.lst"}, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.args[test.args.size() - 2] + " " + test.args.back());
    // Starts each case without an archive, so the entry found by the listing at the end was added
    // by this run and is no leftover.
    std::filesystem::remove(Path("arc.zab"));
    RunResult added = Zab(test.args);
    EXPECT_EQ(added.exitCode, test.warning ? 1 : 0) << added.out;
    if (test.warning) {
      EXPECT_TRUE(Contains(added.out, test.warning)) << added.out;
    } else {
      EXPECT_FALSE(Contains(added.out, "no such file")) << added.out;
    }
    EXPECT_TRUE(Contains(Zab({"l", "arc"}).out, test.listed));
  }
  // Nothing at all: both warnings, and no archive.
  std::filesystem::remove(Path("arc.zab"));
  // With no name found, the two single warnings come together with the general one, and the exit
  // code is still 1.
  RunResult none = Zab({"a", "arc", "nosuch.txt", "gone/"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Contains(none.out, "nosuch.txt: no such file")) << none.out;
  EXPECT_TRUE(Contains(none.out, "gone/: no such file")) << none.out;
  EXPECT_TRUE(Contains(none.out, "Warning:  no files")) << none.out;
  EXPECT_FALSE(Exists("arc.zab"));
}

// A directory that cannot be read loses files: it is reported once, whichever way it is
// met, and everything else is added. Run as nobody when the tests run as root.
TEST_F(AddTest, ADirectoryThatCannotBeReadIsWarned) {
  WriteFile("t/ok/a.txt", "a");
  WriteFile("t/locked/b.txt", "b");
  WriteFile("t/top.txt", "top");
  // Mode 0 shuts out the owner as well, but not root, which is why the runs below ask for an
  // unprivileged user.
  ASSERT_EQ(chmod(Path("t/locked").c_str(), 0), 0);
  struct Case {
    std::vector<std::string> args;
    const char* added;  // a file that still goes in
  };
  // The third case meets the locked directory twice, once by its own name and once through a file
  // inside it, and may still report it just once. The others reach it by a recursive walk or by a
  // mask.
  const Case cases[] = {
      {{"a", "-r", "arc", "t"}, "t\\ok\\a.txt"},
      {{"a", "-r", "arc", "t/*.txt"}, "t\\ok\\a.txt"},
      {{"a", "arc", "t/locked", "t/locked/b.txt", "t/top.txt"}, "t\\top.txt"},
      {{"a", "arc", "t/locked/*.*", "t/top.txt"}, "t\\top.txt"},
  };
  RunOptions asUser;
  asUser.unprivileged = true;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.args[test.args.size() - 2]);
    std::filesystem::remove(Path("arc.zab"));
    RunResult added = Zab(test.args, asUser);
    if (added.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "root, and cannot run as nobody";
    EXPECT_EQ(added.exitCode, 1) << added.out;
    const std::string warning = "t/locked: cannot read directory";
    size_t first = added.out.find(warning);
    ASSERT_NE(first, std::string::npos) << added.out;
    // A second search, begun behind the first hit, must find nothing; that is how the single
    // report is proved.
    EXPECT_EQ(added.out.find(warning, first + warning.size()), std::string::npos) << added.out;
    // The program cannot look into the directory, so it cannot know whether b.txt is there and
    // must not claim that it is missing.
    EXPECT_FALSE(Contains(added.out, "no such file")) << added.out;
    RunResult listed = Zab({"v", "arc"});
    EXPECT_TRUE(Contains(listed.out, test.added)) << listed.out;
  }
}

// What is not a file to archive is named where a file of that name would have been taken
// (a symlinked directory where a walk would have gone into it), and left out; exit 1.
TEST_F(AddTest, SpecialFilesAndLinksAreNamedAndLeftOut) {
  WriteFile("t/a.txt", "a");
  WriteFile("d/inside.txt", "inside");
  ASSERT_EQ(mkfifo(Path("t/pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere", Path("t/dangling").c_str()), 0);
  // Link targets are resolved from the directory that holds the link, so ../d is the directory d
  // beside t.
  ASSERT_EQ(symlink("../d", Path("t/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("../d/inside.txt", Path("t/filelink").c_str()), 0);
  const std::string pipe = "t/pipe: not a regular file, not added";
  const std::string dangling = "t/dangling: symlink to nothing, not added";
  const std::string dirLink = "t/dirlink: symlink to a directory, not searched";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;  // none: exit 0
    std::vector<std::string> quiet;     // warnings that must not come
  };
  // Whether a warning is due depends on what the command would have taken. Without -r no walk
  // enters dirlink, so it goes unmentioned; the mask *.txt does not match pipe or dangling, but
  // the walk still meets dirlink; and names excluded by -x are passed over silently.
  const Case cases[] = {
      {{"a", "-r", "arc", "t"}, {pipe, dangling, dirLink}, {}},
      {{"a", "arc", "t/*.*"}, {pipe, dangling}, {dirLink}},
      {{"a", "arc", "t/pipe", "t/dangling", "t/a.txt"}, {pipe, dangling}, {"no such file"}},
      {{"a", "-r", "arc", "t/*.txt"}, {dirLink}, {pipe, dangling}},
      {{"a", "-r", "-xt/pipe", "-xt/dangling", "-xt/dirlink", "arc", "t"},
       {},
       {"not added", "not searched"}},
      {{"a", "-r", "arc", "t/dirlink"}, {}, {dirLink}},  // named: searched through its name
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.args[test.args.size() - 2] + " " + test.args.back());
    std::filesystem::remove(Path("arc.zab"));
    RunResult added = Zab(test.args);
    EXPECT_EQ(added.exitCode, test.warnings.empty() ? 0 : 1) << added.out;
    for (const std::string& warning : test.warnings)
      EXPECT_TRUE(Contains(added.out, warning)) << warning << added.out;
    for (const std::string& warning : test.quiet)
      EXPECT_FALSE(Contains(added.out, warning)) << warning << added.out;
    RunResult listed = Zab({"v", "arc"});
    EXPECT_FALSE(Contains(listed.out, "pipe"));
    EXPECT_FALSE(Contains(listed.out, "dangling"));
  }
  // A symlink to a file is that file.
  std::filesystem::remove(Path("arc.zab"));
  // The mask *.* also matches names without a dot, as in DOS, so pipe and dangling are met again
  // and the exit code is 1 although filelink is stored.
  ASSERT_EQ(Zab({"a", "arc", "t/*.*"}).exitCode, 1);
  EXPECT_TRUE(Contains(Zab({"p", "arc", "t/filelink"}).out, "inside"));
}

TEST_F(AddTest, MoveDeletesFilesThenDirectoriesAndMfKeepsDirectories) {
  WriteFile("tree/a.txt", "a");
  WriteFile("tree/sub/b.txt", "b");
  RunResult moved = Zab({"m", "-r", "arc", "tree"});
  ASSERT_EQ(moved.exitCode, 0) << moved.out;
  EXPECT_FALSE(Exists("tree/a.txt"));
  EXPECT_FALSE(Exists("tree/sub"));
  EXPECT_FALSE(Exists("tree"));
  // Deleting the sources is right only if the archive really holds them, so the moved tree is
  // extracted again and a file from its depth compared.
  ASSERT_EQ(Zab({"x", "arc", "back/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("back/tree/sub/b.txt"), "b");

  WriteFile("tree2/a.txt", "a");
  WriteFile("tree2/sub/b.txt", "b");
  // mf deletes the files alone, so the now empty directory tree2/sub has to remain.
  ASSERT_EQ(Zab({"mf", "-r", "arc2", "tree2"}).exitCode, 0);
  EXPECT_FALSE(Exists("tree2/sub/b.txt"));
  EXPECT_TRUE(Exists("tree2/sub"));
}

TEST_F(AddTest, NoFilesWarnsAndLeavesNoArchive) {
  RunResult added = Zab({"a", "arc", "nothing*.txt"});
  EXPECT_EQ(added.exitCode, 1);
  EXPECT_TRUE(Contains(added.out, "Warning:  no files"));
  EXPECT_FALSE(Exists("arc.zab"));
}

TEST_F(AddTest, VolumesJoinBackIntoTheExactFiles) {
  WriteFile("big.bin", RandomData(250000, 7));
  WriteFile("small.txt", TextData(5000, 8));
  // With -m0 the data is stored at full size: 255000 bytes and their headers fill two volumes of
  // 100000 bytes and part of a third.
  RunResult added = Zab({"a", "-m0", "-v100000b", "vol", "big.bin", "small.txt"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_EQ(List(),
            (std::vector<std::string>{"big.bin", "small.txt", "vol.z00", "vol.z01", "vol.zab"}));
  // All volumes but the last must have exactly the size asked for, headers included. The last one,
  // vol.z01, holds the rest and is left out here.
  for (const char* name : {"vol.zab", "vol.z00"}) EXPECT_EQ(ReadFile(name).size(), 100000u) << name;
  ASSERT_EQ(Zab({"x", "vol", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/big.bin"), ReadFile("big.bin"));
  EXPECT_EQ(ReadFile("out/small.txt"), ReadFile("small.txt"));
}

TEST_F(AddTest, FileEndingExactlyAtAVolumeEndGetsAnEmptyLastPart) {
  // marker 7 + main header 13 + file header 32 + name 5 + data = the volume size.
  const int volume = 2000;
  // The headers take 7 + 13 + 32 + 5 = 57 bytes, so a.bin gets 2000 - 57 = 1943 bytes and its data
  // ends on the last byte of vol.zab.
  WriteFile("a.bin", RandomData(volume - 7 - 13 - 32 - 5, 9));
  WriteFile("b.bin", RandomData(300, 10));
  RunResult added = Zab({"a", "-m0", "-v" + std::to_string(volume) + "b", "vol", "a.bin", "b.bin"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_EQ(ReadFile("vol.zab").size(), static_cast<size_t>(volume));
  RunResult extracted = Zab({"x", "vol", "out/"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(ReadFile("out/a.bin"), ReadFile("a.bin"));
  EXPECT_EQ(ReadFile("out/b.bin"), ReadFile("b.bin"));
}

// The volumes' names are the user's own paths: ".." and the user's symlinks lead
// where they point, for the first volume and for every one after it.
TEST_F(AddTest, VolumesGoWhereTheUsersPathLeads) {
  ASSERT_EQ(mkdir(Path("work").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  // The link points to the directory real beside work, so link/vol has to create its volumes there
  // and not in work.
  ASSERT_EQ(symlink("../real", Path("work/link").c_str()), 0);
  WriteFile("work/big.bin", RandomData(50000, 14));
  RunOptions inWork;
  inWork.cwd = Path("work");
  for (const char* name : {"../vol", "link/vol"}) {
    RunResult added = Zab({"a", "-m0", "-v20k", name, "big.bin"}, inWork);
    ASSERT_EQ(added.exitCode, 0) << name << added.out;
    RunResult extracted = Zab({"x", name, "../out/"}, inWork);
    ASSERT_EQ(extracted.exitCode, 0) << name << extracted.out;
    EXPECT_EQ(ReadFile("out/big.bin"), ReadFile("work/big.bin")) << name;
    // Removes the extracted copy, so the comparison in the second round cannot succeed on the file
    // from the first.
    unlink(Path("out/big.bin").c_str());
  }
  // The suffix k counts in units of 1024: 20 * 1024 = 20480 bytes.
  EXPECT_EQ(ReadFile("vol.zab").size(), 20480u);
  EXPECT_EQ(List("real"), (std::vector<std::string>{"vol.z00", "vol.z01", "vol.zab"}));
}

// A set that cannot be finished is not left behind in part: when a volume
// cannot be created, or no name is left for the next one, the volumes written
// so far go too.
TEST_F(AddTest, AVolumeSetThatCannotBeFinishedLeavesNoVolume) {
  WriteFile("big.bin", RandomData(50000, 15));
  ASSERT_EQ(mkdir(Path("vol.z01").c_str(), 0755), 0);  // no file can be made there
  // 50000 stored bytes need three volumes of 20480. The first two are written before vol.z01 turns
  // out to be blocked, so there is something to remove.
  RunResult blocked = Zab({"a", "-y", "-m0", "-v20k", "vol", "big.bin"});
  EXPECT_EQ(blocked.exitCode, 2) << blocked.out;
  EXPECT_TRUE(Contains(blocked.out, "File create error")) << blocked.out;
  EXPECT_EQ(List(), (std::vector<std::string>{"big.bin", "vol.z01"}));

  // 1000-byte volumes run out of names after name.~99 (500 of them).
  WriteFile("many.bin", RandomData(600000, 16));
  // Without a suffix the size counts thousands, so -v1 means 1000 bytes. Even without headers
  // 600000 bytes would need 600 volumes, more than there are names from many.zab to many.~99.
  RunResult tooMany = Zab({"a", "-m0", "-v1", "many", "many.bin"});
  EXPECT_EQ(tooMany.exitCode, 2) << tooMany.out.substr(tooMany.out.size() - 300);
  EXPECT_TRUE(Contains(tooMany.out, "Creating archive many.~99")) << tooMany.out.substr(0, 300);
  EXPECT_TRUE(Contains(tooMany.out, "Too many volumes")) << tooMany.out.substr(0, 300);
  EXPECT_EQ(List(), (std::vector<std::string>{"big.bin", "many.bin", "vol.z01"}));
}

// -v<size> counts thousands of bytes, or KiB, MiB or bytes with k, m and b.
TEST_F(AddTest, VolumeSizeSuffixes) {
  WriteFile("big.bin", RandomData(2500000, 17));
  RunResult added = Zab({"a", "-m0", "-v1m", "vol", "big.bin"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_EQ(List(), (std::vector<std::string>{"big.bin", "vol.z00", "vol.z01", "vol.zab"}));
  EXPECT_EQ(ReadFile("vol.zab").size(), 1048576u);
  EXPECT_EQ(ReadFile("vol.z00").size(), 1048576u);
  // An unknown letter, two letters, no digits and a fraction: each must end in the usage text with
  // exit code 7, before an archive is created.
  for (const char* bad : {"-v1x", "-v20kb", "-vk", "-v1.5m"}) {
    RunResult refused = Zab({"a", bad, "bad", "big.bin"});
    EXPECT_EQ(refused.exitCode, 7) << bad;
    EXPECT_TRUE(Contains(refused.out, "Usage:")) << bad;
    EXPECT_FALSE(Exists("bad.zab")) << bad;
  }
}

TEST_F(AddTest, EraseDiskOnAFixedDiskErasesNothingAndSaysSo) {
  WriteFile("keep/me.txt", "still here");
  WriteFile("a.bin", RandomData(5000, 13));
  // -vd asks for the disk to be erased ahead of a volume. The 5000 stored bytes need more than one
  // volume of 2000, so later volumes are covered as well.
  RunResult added = Zab({"a", "-vd", "-v2000b", "vol", "a.bin"});
  EXPECT_EQ(added.exitCode, 0) << added.out;
  EXPECT_TRUE(Contains(added.out, "nothing erased"));
  EXPECT_EQ(ReadFile("keep/me.txt"), "still here");
  ASSERT_EQ(Zab({"x", "vol", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/a.bin"), ReadFile("a.bin"));
}

TEST_F(AddTest, SelfExtractingArchiveTakesTheGivenModuleAndMissingPartsAreRefused) {
  // Builds the smallest thing accepted here as a module: 600 bytes with MZ at the start and ZSFX
  // at offset 28. The file text.bin has the same length without these marks and must be refused.
  std::string module(600, '\0');
  module.replace(0, 2, "MZ");
  module.replace(28, 4, "ZSFX");
  WriteFile("module.bin", module);
  WriteFile("a.txt", TextData(3000, 14));
  RunResult added = Zab({"a", "-sfxmodule.bin", "self", "a.txt"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  std::string image = ReadFile("self.exe");
  // The archive file must begin with the module byte for byte, with the archive data behind it.
  EXPECT_EQ(image.substr(0, module.size()), module);
  EXPECT_EQ(Zab({"t", "self.exe"}).exitCode, 0);
  // A module file that is missing, is no extractor, or holds an archive marker (the
  // archive would start there): said so, and nothing is written.
  WriteFile("text.bin", std::string(600, 'x'));
  std::string marked = module;
  marked.replace(300, 4, "Zab!");
  WriteFile("marked.bin", marked);
  for (const char* file : {"-sfxmissing.bin", "-sfxtext.bin", "-sfxmarked.bin"}) {
    RunResult refused = Zab({"a", file, "nomodule", "a.txt"});
    EXPECT_EQ(refused.exitCode, 2) << file;
    EXPECT_TRUE(Contains(refused.out, "Cannot create SFX archive")) << file;
    EXPECT_FALSE(Exists("nomodule.zab")) << file;
    EXPECT_FALSE(Exists("nomodule.exe")) << file;
  }
}

TEST_F(AddTest, BackupAndArchiveTimes) {
  WriteFile("a.txt", "a");
  SetTime(Path("a.txt"), 1600000000);
  ASSERT_EQ(Zab({"a", "ARC.ZAB", "a.txt"}).exitCode, 0);
  std::string before = ReadFile("ARC.ZAB");
  SetTime(Path("ARC.ZAB"), 1650000000);
  WriteFile("b.txt", "b");
  SetTime(Path("b.txt"), 1610000000);
  // Adding b.txt rewrites the archive, which would give it a new time; -tk has to carry 1650000000
  // over, and -b has to keep the earlier bytes as ARC.BAK.
  ASSERT_EQ(Zab({"a", "-b", "-tk", "ARC.ZAB", "b.txt"}).exitCode, 0);
  EXPECT_EQ(ReadFile("ARC.BAK"), before);
  struct stat info;
  ASSERT_EQ(stat(Path("ARC.ZAB").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1650000000);
  // This run names a.txt alone, with the older time 1600000000. The expected 1610000000 belongs to
  // b.txt, so -tl must also look at entries that were already in the archive.
  ASSERT_EQ(Zab({"a", "-tl", "ARC.ZAB", "a.txt"}).exitCode, 0);
  ASSERT_EQ(stat(Path("ARC.ZAB").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1610000000);  // the newest file's time
}

// The faults of an update: whatever ends it, the old archive is still there, unchanged.
class AddFaultTest : public AddTest {
 protected:
  // The order matters: the base fixture first, then the archive, then the copy of its bytes,
  // before a test can disturb it. large.bin has 30 MiB to keep an update busy long enough for a
  // signal or a second run to arrive in the middle.
  void SetUp() override {
    AddTest::SetUp();
    WriteFile("first.txt", TextData(20000, 11));
    ASSERT_EQ(Zab({"a", "arc", "first.txt"}).exitCode, 0);
    original_ = ReadFile("arc.zab");
    WriteFile("large.bin", RandomData(30 << 20, 12));
  }

  // Besides the unchanged bytes, no temporary file may remain. rfind with position 0 compares just
  // the start of the name, so it returns 0 exactly when the name begins with the prefix.
  void ExpectOldArchiveKept() {
    EXPECT_EQ(ReadFile("arc.zab"), original_);
    for (const std::string& name : List()) EXPECT_NE(name.rfind("$ZAB$_", 0), 0u) << name;
  }

  std::string original_;
};

TEST_F(AddFaultTest, KillAtAnyMomentOfAnUpdateLeavesTheOldArchive) {
  // From the file search to the packing: whenever the process dies, the old
  // archive is there under its name.
  // A run that ends before its kill (a fast machine, the later delays) must have
  // written the whole update; the old archive then goes back for the next delay.
  int killed = 0;
  // The delays in milliseconds are spread out to hit different stages of the run; which stage each
  // one hits depends on the machine.
  for (int delayMs : {1, 10, 40, 150, 400}) {
    RunOptions options;
    options.whileRunning = [delayMs](int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      kill(pid, SIGKILL);
    };
    RunResult result = Zab({"a", "-m5", "arc", "large.bin"}, options);
    if (result.exitCode == 0) {
      EXPECT_EQ(Zab({"t", "arc"}).exitCode, 0) << delayMs;
      EXPECT_TRUE(Contains(Zab({"l", "arc"}).out, "large.bin")) << delayMs;
      WriteFile("arc.zab", original_);
      continue;
    }
    killed++;
    // A process ended by a signal is reported as 128 plus the signal's number, so 137 for SIGKILL.
    EXPECT_EQ(result.exitCode, 128 + SIGKILL) << delayMs;
    // Only the archive is compared here. SIGKILL cannot be caught, so the program has no chance to
    // delete its temporary file, and ExpectOldArchiveKept would ask too much.
    EXPECT_EQ(ReadFile("arc.zab"), original_) << delayMs;
  }
  // If every run had finished before its signal, the test would have shown nothing about
  // interruption, so at least one kill must have landed.
  EXPECT_GT(killed, 0);
}

TEST_F(AddFaultTest, CtrlCDuringUpdateEndsWith255AndCleansUp) {
  RunOptions options;
  options.whileRunning = [](int pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Unlike SIGKILL this signal can be handled, so the program is expected to clean up and choose
    // its own exit code.
    kill(pid, SIGINT);
  };
  RunResult result = Zab({"a", "-m1", "arc", "large.bin"}, options);
  EXPECT_EQ(result.exitCode, 255) << result.out;
  ExpectOldArchiveKept();
}

TEST_F(AddFaultTest, DiskFullEndsWithWriteErrorAndKeepsTheArchive) {
  RunOptions options;
  // Caps the size of a written file at 1 MiB. With -m0 the 30 MiB of large.bin are copied at full
  // length, so writing is certain to hit the cap partway.
  options.fileSizeLimit = 1 << 20;
  RunResult result = Zab({"a", "-m0", "arc", "large.bin"}, options);
  EXPECT_EQ(result.exitCode, 5) << result.out;
  EXPECT_TRUE(Contains(result.out, "Write error"));
  ExpectOldArchiveKept();
}

TEST_F(AddFaultTest, ASecondWriterIsRefusedByTheLock) {
  int held = open(Path("arc.zab").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // The lock belongs to this open file and conflicts with one taken through another open of the
  // same archive, even in another process. LOCK_NB makes the call fail at once, and not wait, if
  // someone else holds it.
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult result = Zab({"a", "arc", "first.txt"});
  // The descriptor stays open until the run has ended, because closing it gives up the lock.
  close(held);
  EXPECT_NE(result.exitCode, 0) << result.out;
  ExpectOldArchiveKept();
}

TEST_F(AddFaultTest, TwoUpdatesAtOnceTheSecondIsRefused) {
  WriteFile("second.txt", "second");
  RunResult second;
  RunOptions options;
  // Starts the second update while the first is still packing. If both went ahead from the same
  // old archive, the one finishing last could replace the other's result and lose its file.
  options.whileRunning = [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second = Zab({"a", "arc", "second.txt"});
  };
  RunResult first = Zab({"a", "-m1", "arc", "large.bin"}, options);
  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_NE(second.exitCode, 0) << second.out;
  RunResult listed = Zab({"l", "arc"});
  // The winner's archive must hold the old entry as well as the new one, so the refused run has
  // not disturbed it.
  EXPECT_TRUE(Contains(listed.out, "first.txt"));
  EXPECT_TRUE(Contains(listed.out, "large.bin"));
}

TEST_F(AddFaultTest, UpdateWithNothingToAddKeepsTheArchive) {
  // first.txt is collected, then replaced by a name that cannot be opened: a directory.
  RunOptions options;
  SetTime(Path("first.txt"), 2000000000);
  ASSERT_EQ(unlink(Path("first.txt").c_str()), 0);
  // The name matches nothing on disk, so the run has nothing to add: it ends with the warning's
  // exit code 1, and the archive must come through byte for byte.
  RunResult result = Zab({"u", "arc", "first.txt"}, options);
  EXPECT_EQ(result.exitCode, 1) << result.out;
  ExpectOldArchiveKept();
}

}  // namespace
}  // namespace zab::test
