// Whole-program runs on Unix attributes: the mode of files and directories goes
// into the archive (HostOs 3) and comes back as tar gives it back (masked by
// the umask, setuid, setgid and sticky for root only), directory times are set
// after the files below them, entries of DOS hosts keep the DOS rule, and every
// rewrite of an archive keeps the modes it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A local time with an even second (DOS time stamps count in two seconds).
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

class UnixAttributesTest : public CliTest {
 protected:
  // The details line that v prints below an entry's name.
  static std::string DetailsOf(const std::string& listing, const std::string& name) {
    size_t at = listing.find("\n " + name + "\n");
    if (at == std::string::npos) return {};
    size_t start = at + name.size() + 3;
    return listing.substr(start, listing.find('\n', start) - start);
  }
  // What lstat gives: the permission bits (07777) and whether it is a directory.
  mode_t Mode(const std::string& relative) const {
    struct stat info {};
    EXPECT_EQ(lstat(Path(relative).c_str(), &info), 0) << relative;
    return info.st_mode;
  }
  time_t ModifiedAt(const std::string& relative) const {
    struct stat info {};
    EXPECT_EQ(lstat(Path(relative).c_str(), &info), 0) << relative;
    return info.st_mtime;
  }
  void SetMode(const std::string& relative, mode_t mode) const {
    ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0) << relative;
  }
  void SetTime(const std::string& relative, time_t when) const {
    timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(Path(relative).c_str(), times), 0) << relative;
  }
  void MakeDirectory(const std::string& relative, mode_t mode) const {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0700), 0) << relative;
    SetMode(relative, mode);  // whatever the umask of the tests
  }
  // Adds everything below src (recursing) to the archive, run from inside src.
  void AddSource(const std::string& archive, std::vector<std::string> switches = {}) {
    std::vector<std::string> args = {"a", "-r"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"../" + archive, "*.*"});
    RunOptions inSource;
    inSource.cwd = Path("src");
    RunResult added = Zab(args, inSource);
    ASSERT_EQ(added.exitCode, 0) << added.out;
  }
  // Extracts into a new directory that every user may write in, as nobody when the
  // tests run as root (so that the umask applies as it does to any user).
  RunResult ExtractAsUser(const std::string& archive, const std::string& out, int umask,
                          std::vector<std::string> switches = {}) {
    mkdir(Path(out).c_str(), 0700);
    chmod(Path(out).c_str(), 0777);
    RunOptions asUser;
    asUser.unprivileged = true;
    asUser.umask = umask;
    std::vector<std::string> args = {"x"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {archive, out + "/"});
    return Zab(args, asUser);
  }
};

// ---- Modes ------------------------------------------------------------------------

TEST_F(UnixAttributesTest, ModesComeBackMaskedByTheUmask) {
  struct Entry {
    const char* name;
    mode_t mode;
    bool directory;
  };
  const Entry entries[] = {
      {"f600", 0600, false}, {"f755", 0755, false}, {"f644", 0644, false},
      {"f640", 0640, false}, {"f664", 0664, false},  // group write is the DOS bit 0x10
      {"f444", 0444, false}, {"d700", 0700, true},  {"d755", 0755, true},
      {"d555", 0555, true},  // no write: set only once its file is in it
  };
  ASSERT_EQ(mkdir(Path("src").c_str(), 0755), 0);
  for (const Entry& entry : entries) {
    std::string path = std::string("src/") + entry.name;
    if (entry.directory) {
      MakeDirectory(path, 0755);
      WriteFile(path + "/inside.txt", "below");
      SetMode(path + "/inside.txt", 0644);
    } else {
      WriteFile(path, entry.name);
    }
  }
  for (const Entry& entry : entries) SetMode(std::string("src/") + entry.name, entry.mode);
  AddSource("arc.zab");
  for (int umask : {077, 022}) {
    SCOPED_TRACE("umask 0" + std::to_string(umask / 8) + std::to_string(umask % 8));
    std::string out = "out" + std::to_string(umask);
    RunResult extracted = ExtractAsUser("arc.zab", out, umask);
    if (extracted.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as nobody";
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    for (const Entry& entry : entries) {
      std::string path = out + "/" + entry.name;
      mode_t mode = Mode(path);
      EXPECT_EQ(S_ISDIR(mode), entry.directory) << path;
      EXPECT_EQ(mode & 07777, entry.mode & ~static_cast<mode_t>(umask)) << path;
      if (entry.directory) {
        EXPECT_EQ(ReadFile(path + "/inside.txt"), "below") << path;
      } else {
        EXPECT_EQ(ReadFile(path), entry.name);
      }
    }
  }
}

// setuid, setgid and sticky come back for root only; root's files are not masked by
// its umask (as tar does).
TEST_F(UnixAttributesTest, SpecialBitsComeBackForRootOnly) {
  ASSERT_EQ(mkdir(Path("src").c_str(), 0755), 0);
  WriteFile("src/suid", "s");
  WriteFile("src/sgid", "g");
  MakeDirectory("src/sticky", 01777);
  SetMode("src/suid", 04755);
  SetMode("src/sgid", 02750);
  AddSource("arc.zab");

  if (geteuid() == 0) {
    mkdir(Path("root").c_str(), 0755);
    RunOptions masked;
    masked.umask = 077;
    ASSERT_EQ(Zab({"x", "arc.zab", "root/"}, masked).exitCode, 0);
    EXPECT_EQ(Mode("root/suid") & 07777, 04755u);
    EXPECT_EQ(Mode("root/sgid") & 07777, 02750u);
    EXPECT_EQ(Mode("root/sticky") & 07777, 01777u);
  }
  RunResult asUser = ExtractAsUser("arc.zab", "user", 022);
  if (asUser.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as nobody";
  ASSERT_EQ(asUser.exitCode, 0) << asUser.out;
  EXPECT_EQ(Mode("user/suid") & 07777, 0755u);
  EXPECT_EQ(Mode("user/sgid") & 07777, 0750u);
  EXPECT_EQ(Mode("user/sticky") & 07777, 0755u);
}

// ---- Times of directories -----------------------------------------------------------

TEST_F(UnixAttributesTest, DirectoryTimesAreSetAfterTheFilesBelowThem) {
  const time_t top = LocalTime(2001, 2, 3, 4, 5, 6);
  const time_t middle = LocalTime(2002, 3, 4, 5, 6, 8);
  const time_t file = LocalTime(2003, 4, 5, 6, 7, 10);
  WriteFile("src/top/middle/leaf.txt", "leaf");
  WriteFile("src/top/other.txt", "other");
  SetTime("src/top/middle/leaf.txt", file);
  SetTime("src/top/middle", middle);
  SetTime("src/top", top);
  AddSource("arc.zab");
  ASSERT_EQ(Zab({"x", "arc.zab", "out/"}).exitCode, 0);
  EXPECT_EQ(ModifiedAt("out/top"), top);
  EXPECT_EQ(ModifiedAt("out/top/middle"), middle);
  EXPECT_EQ(ModifiedAt("out/top/middle/leaf.txt"), file);
}

// A directory entry after the files below it (as "a arc d/f.txt d" writes it): the
// directory made for the file still gets the entry's mode and time; one that was
// there before the command keeps its own.
TEST_F(UnixAttributesTest, DirectoryEntryAfterItsFilesStillSetsTheDirectory) {
  {
    ArchiveBuilder zab(Path("late.zab"));
    zab.Main();
    zab.Stored("late\\f.txt", "f", {.fileAttr = 0x81A4, .hostOs = 3});           // 0644
    zab.Stored("late", "", {.fileAttr = 0x41C0, .dictionary = 7, .hostOs = 3});  // 0700
    zab.Stored("kept\\g.txt", "g", {.fileAttr = 0x81A4, .hostOs = 3});
    zab.Stored("kept", "", {.fileAttr = 0x41C0, .dictionary = 7, .hostOs = 3});
  }
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  MakeDirectory("out/kept", 0751);
  RunOptions unmasked;
  unmasked.umask = 0;
  RunResult extracted = Zab({"x", "late.zab", "out/"}, unmasked);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(Mode("out/late") & 07777, 0700u);
  EXPECT_EQ(ModifiedAt("out/late"), LocalTime(1995, 12, 31, 23, 5, 0));
  EXPECT_EQ(ReadFile("out/late/f.txt"), "f");
  EXPECT_EQ(Mode("out/kept") & 07777, 0751u);
}

// ---- Entries of other hosts -----------------------------------------------------------

// DOS hosts keep their rule (read-only clears the write bits, the umask applies); a
// Unix host's mode comes back whatever DOS bits it looks like (0664 holds 0x10).
TEST_F(UnixAttributesTest, DosEntriesKeepTheDosRuleAndUnixEntriesTheirMode) {
  {
    ArchiveBuilder zab(Path("mixed.zab"));
    zab.Main();
    zab.Stored("RO.TXT", "ro", {.fileAttr = 0x21});
    zab.Stored("RW.TXT", "rw", {.fileAttr = 0x20});
    zab.Stored("DOSDIR", "", {.fileAttr = 0x10, .dictionary = 7});
    zab.Stored("group.txt", "gw", {.fileAttr = 0x81B4, .hostOs = 3});               // 0664
    zab.Stored("run.sh", "rx", {.fileAttr = 0x81ED, .hostOs = 3});                  // 0755
    zab.Stored("private", "", {.fileAttr = 0x41C0, .dictionary = 7, .hostOs = 3});  // 0700
  }
  RunResult extracted = ExtractAsUser("mixed.zab", "out", 022);
  if (extracted.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as nobody";
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(Mode("out/RO.TXT") & 07777, 0444u);
  EXPECT_EQ(Mode("out/RW.TXT") & 07777, 0644u);
  EXPECT_TRUE(S_ISDIR(Mode("out/DOSDIR")));
  EXPECT_EQ(ModifiedAt("out/DOSDIR"), LocalTime(1995, 12, 31, 23, 5, 0));  // kDosTime
  EXPECT_TRUE(S_ISREG(Mode("out/group.txt")));
  EXPECT_EQ(Mode("out/group.txt") & 07777, 0644u);
  EXPECT_EQ(ReadFile("out/group.txt"), "gw");
  EXPECT_EQ(Mode("out/run.sh") & 07777, 0755u);
  EXPECT_TRUE(S_ISDIR(Mode("out/private")));
  EXPECT_EQ(Mode("out/private") & 07777, 0700u);
}

// An existing file that an entry replaces: the entry's mode wins over the old file's;
// a DOS entry keeps the old file's bits, as before.
TEST_F(UnixAttributesTest, ReplacedFileTakesTheModeOfAUnixEntry) {
  WriteFile("src/secret.txt", "new secret");
  SetMode("src/secret.txt", 0600);
  AddSource("arc.zab");
  {
    ArchiveBuilder zab(Path("dos.zab"));
    zab.Main();
    zab.Stored("dos.txt", "new dos");
  }
  WriteFile("out/secret.txt", "old secret");
  WriteFile("out/dos.txt", "old dos");
  SetMode("out/secret.txt", 0644);
  SetMode("out/dos.txt", 0640);
  ASSERT_EQ(Zab({"x", "-o+", "arc.zab", "out/"}).exitCode, 0);
  ASSERT_EQ(Zab({"x", "-o+", "dos.zab", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/secret.txt"), "new secret");
  EXPECT_EQ(Mode("out/secret.txt") & 07777, 0600u);
  EXPECT_EQ(ReadFile("out/dos.txt"), "new dos");
  EXPECT_EQ(Mode("out/dos.txt") & 07777, 0640u);
}

// ---- Rewrites and readers ------------------------------------------------------------

// Every command that rewrites the archive copies the headers it keeps: their modes stay,
// in plain and in solid archives (where kept files are repacked).
TEST_F(UnixAttributesTest, RewritesKeepTheModesOfKeptEntries) {
  for (const char* kind : {"plain", "solid"}) {
    SCOPED_TRACE(kind);
    const bool solid = std::string(kind) == "solid";
    const std::string archive = std::string(kind) + ".zab";
    const std::string out = std::string("out-") + kind;
    WriteFile("src/private.txt", std::string(5000, 'p'));
    WriteFile("src/tool", std::string(3000, 't'));
    SetMode("src/private.txt", 0600);
    SetMode("src/tool", 0750);
    std::vector<std::string> switches;
    if (solid) switches.push_back("-s");
    AddSource(archive, switches);
    WriteFile("src/later.txt", "added later");
    AddSource(archive, switches);  // an update copies (or repacks) the kept entries
    ASSERT_EQ(Zab({"d", archive, "later.txt"}).exitCode, 0);
    ASSERT_EQ(Zab({"k", archive}).exitCode, 0);
    ASSERT_EQ(Zab({"x", archive, out + "/"}).exitCode, 0);
    EXPECT_EQ(Mode(out + "/private.txt") & 07777, 0600u);
    EXPECT_EQ(Mode(out + "/tool") & 07777, 0750u);
    EXPECT_FALSE(Exists(out + "/later.txt"));
    unlink(Path("src/later.txt").c_str());
  }
}

// Readers show a Unix entry as readers of other hosts' entries do (the archive attribute, or the
// directory for a directory entry), never a mode bit as a DOS bit; repair keeps them.
TEST_F(UnixAttributesTest, ReadersAndRepairTellFilesFromDirectoriesByTheEntry) {
  WriteFile("src/shared/group.txt", "group");
  SetMode("src/shared/group.txt", 0664);
  SetMode("src/shared", 0775);
  AddSource("arc.zab");
  RunResult listed = Zab({"v", "arc.zab"});
  ASSERT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_TRUE(Contains(DetailsOf(listed.out, "shared\\group.txt"), " .....A ")) << listed.out;
  EXPECT_TRUE(Contains(DetailsOf(listed.out, "shared"), " .D.... ")) << listed.out;
  EXPECT_EQ(Zab({"t", "arc.zab"}).exitCode, 0);

  RunResult repaired = Zab({"r", "arc.zab"});
  ASSERT_EQ(repaired.exitCode, 0) << repaired.out;
  RunOptions unmasked;
  unmasked.umask = 0;
  ASSERT_EQ(Zab({"x", "_RECONST.ZAB", "out/"}, unmasked).exitCode, 0);
  EXPECT_TRUE(S_ISREG(Mode("out/shared/group.txt")));
  EXPECT_EQ(ReadFile("out/shared/group.txt"), "group");
  EXPECT_EQ(Mode("out/shared/group.txt") & 07777, 0664u);
  EXPECT_TRUE(S_ISDIR(Mode("out/shared")));
  EXPECT_EQ(Mode("out/shared") & 07777, 0775u);
}

}  // namespace
}  // namespace zab::test
