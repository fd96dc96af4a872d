// Tests of platform/files on a temporary directory (touches the real disk).
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace zab::platform {
namespace {

// Exercises the file layer against real files: handle input and output, sharing locks, symlink
// refusal, attributes, DOS times, and path operations confined below a base directory. Tests based
// on FilesTest work in a scratch directory, usually filling it through Put and then checking
// results with plain system calls such as stat and lstat, so that the layer is not judged only by
// itself. Handles are plain ints that the opener closes, and a lock lasts as long as its handle.
// The time zone, the current directory and the kept-open directories belong to the whole process,
// so the tests that change them set them back at the end.
class FilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Goes through the layer under test, so a broken create, write or close shows up here first. A
  // failed ASSERT leaves only this helper; the calling test carries on.
  void Put(const std::string& name, const std::string& data) {
    FileResult<int> file = CreateFile(Path(name));
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(WriteFile(file.value, data.data(), data.size()).value, data.size());
    ASSERT_TRUE(CloseFile(file.value).ok());
  }

  // Has to stand before dir_, which is initialised from it.
  test::ScratchDir scratch_{"files"};
  std::string dir_ = scratch_.dir();
};

TEST_F(FilesTest, ReadWriteSeekTellSizeTruncate) {
  FileResult<int> file = CreateFile(Path("a"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(WriteFile(file.value, "hello world", 11).value, 11u);
  EXPECT_EQ(FileSize(file.value).value, 11);
  // Offset 6 is the w of "hello world", so the read below gets 5 of the 16 bytes it asks for: a
  // short read near the end is no error.
  EXPECT_EQ(SeekFile(file.value, 6, SeekOrigin::Start).value, 6);
  char buffer[16] = {};
  FileResult<size_t> got = ReadFile(file.value, buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buffer, got.value), "world");
  // At the end a read returns 0 bytes and no error.
  got = ReadFile(file.value, buffer, sizeof buffer);
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value, 0u);
  // The size is 11, so 5 back from the end is 6, and one step on from there is 7.
  EXPECT_EQ(SeekFile(file.value, -5, SeekOrigin::End).value, 6);
  EXPECT_EQ(SeekFile(file.value, 1, SeekOrigin::Current).value, 7);
  EXPECT_EQ(TellFile(file.value).value, 7);
  // The cut falls below the current position 7; the size becomes 5 regardless of where the handle
  // stands.
  EXPECT_TRUE(TruncateFile(file.value, 5).ok());
  EXPECT_EQ(FileSize(file.value).value, 5);
  EXPECT_TRUE(CloseFile(file.value).ok());
}

TEST_F(FilesTest, MissingFileIsNotFound) {
  FileResult<int> file = OpenFile(Path("missing"), OpenMode::Read);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error, FileError::NotFound);
  // The parent directories are missing too, and creating a file does not make them.
  EXPECT_EQ(CreateFile(Path("no/such/dir")).error, FileError::NotFound);
  EXPECT_EQ(OpenFile(dir_, OpenMode::Read).error, FileError::Other);  // a directory
}

// Sharing modes: deny-write admits readers that deny write, deny-all admits no one.
TEST_F(FilesTest, SharingLocksRefuseConflictingOpens) {
  Put("arc", "x");
  struct Case {
    Sharing first, second;
    bool secondOpens;
  } cases[] = {
      {Sharing::DenyWrite, Sharing::DenyWrite, true}, {Sharing::DenyWrite, Sharing::DenyAll, false},
      {Sharing::DenyAll, Sharing::DenyWrite, false},  {Sharing::DenyAll, Sharing::DenyAll, false},
      {Sharing::DenyAll, Sharing::None, true},  // advisory: an unlocked open is not stopped
  };
  // Deny-write acts as a shared lock and deny-all as an exclusive one. Both opens come from this
  // one process, so the lock has to belong to the open file: POSIX record locks belong to the
  // process and would never conflict here.
  for (const Case& c : cases) {
    FileResult<int> first = OpenFile(Path("arc"), OpenMode::ReadWrite, c.first);
    ASSERT_TRUE(first.ok());
    FileResult<int> second = OpenFile(Path("arc"), OpenMode::Read, c.second);
    EXPECT_EQ(second.ok(), c.secondOpens);
    if (second.ok()) {
      CloseFile(second.value);
    } else {
      EXPECT_EQ(second.error, FileError::Locked);
    }
    // Frees the lock, so that the next row starts with an unlocked file.
    CloseFile(first.value);
  }
  // A create under a lock that is refused leaves the locked file's data alone.
  FileResult<int> holder = OpenFile(Path("arc"), OpenMode::Read, Sharing::DenyWrite);
  ASSERT_TRUE(holder.ok());
  // The lock must be won before the file is emptied. If creation truncated while opening, the
  // holder would lose its byte even though the call reports Locked.
  EXPECT_EQ(CreateFile(Path("arc"), Sharing::DenyAll).error, FileError::Locked);
  CloseFile(holder.value);
  struct stat info {};
  ASSERT_EQ(stat(Path("arc").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 1);
}

TEST_F(FilesTest, CreateNewRefusesExistingFileAndSymlink) {
  FileResult<int> file = CreateNewFile(Path("n"));
  ASSERT_TRUE(file.ok());
  CloseFile(file.value);
  EXPECT_EQ(CreateNewFile(Path("n")).error, FileError::Exists);
  // The target does not exist, so a create that followed the link would succeed and make it. The
  // link's own name has to count as taken.
  ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(CreateNewFile(Path("link")).error, FileError::Exists);
  EXPECT_FALSE(Exists(Path("target")));
}

TEST_F(FilesTest, NoFollowRefusesPlantedSymlink) {
  Put("real", "secret");
  ASSERT_EQ(symlink(Path("real").c_str(), Path("link").c_str()), 0);
  EXPECT_EQ(OpenFile(Path("link"), OpenMode::Read, Sharing::None, Follow::No).error,
            FileError::Symlink);
  EXPECT_EQ(CreateFile(Path("link"), Sharing::None, Follow::No).error, FileError::Symlink);
  EXPECT_TRUE(OpenFile(Path("link"), OpenMode::Read).ok());  // following is the default
  struct stat info {};
  ASSERT_EQ(stat(Path("real").c_str(), &info), 0);
  // All 6 bytes of "secret" are still there: the refused create did not truncate the file behind
  // the link.
  EXPECT_EQ(info.st_size, 6);
}

TEST_F(FilesTest, DeleteRenameAndDirectories) {
  Put("a", "1");
  EXPECT_TRUE(RenameFile(Path("a"), Path("b")).ok());
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_TRUE(Exists(Path("b")));
  EXPECT_TRUE(DeleteFile(Path("b")).ok());
  // Deleting a name that is already gone is reported, not passed over as success.
  EXPECT_EQ(DeleteFile(Path("b")).error, FileError::NotFound);
  EXPECT_TRUE(MakeDirectory(Path("d")).ok());
  EXPECT_TRUE(IsDirectory(Path("d")));
  EXPECT_EQ(MakeDirectory(Path("d")).error, FileError::Exists);
  EXPECT_TRUE(RemoveDirectory(Path("d")).ok());
  EXPECT_FALSE(IsDirectory(Path("d")));
}

// Names given only when nothing has them: a finished file never replaces another's.
TEST_F(FilesTest, RenameNoReplaceAndLinkNeverReplaceAName) {
  Put("new", "new");
  Put("taken", "old");
  EXPECT_EQ(RenameNoReplace(Path("new"), Path("taken")).error, FileError::Exists);
  EXPECT_EQ(LinkFile(Path("new"), Path("taken")).error, FileError::Exists);
  FileResult<int> kept = OpenFile(Path("taken"), OpenMode::Read);
  ASSERT_TRUE(kept.ok());
  // Three bytes are read into four zeroed ones, which leaves the terminator that the string
  // comparison needs.
  char data[4] = {};
  EXPECT_EQ(ReadFile(kept.value, data, 3).value, 3u);
  EXPECT_STREQ(data, "old");
  CloseFile(kept.value);
  EXPECT_TRUE(RenameNoReplace(Path("new"), Path("free")).ok());
  EXPECT_FALSE(Exists(Path("new")));
  EXPECT_TRUE(LinkFile(Path("free"), Path("second")).ok());
  // Equal ids show that the second name is a hard link to the same file and not a copy of it.
  EXPECT_EQ(GetFileId(Path("free")).value, GetFileId(Path("second")).value);
}

// An unnamed file leaves nothing in its directory until it is linked in, and
// then only under a name that was free.
TEST_F(FilesTest, UnnamedFileGetsANameOnlyWhenLinked) {
  FileResult<int> file = CreateUnnamedFile(dir_);
  // Not every file system can create a file without a name, so a refusal skips the test instead of
  // failing it.
  if (!file.ok()) GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_EQ(WriteFile(file.value, "data", 4).value, 4u);
  // The shell test succeeds only if ls -A prints nothing; -A also lists dot names, so a hidden
  // temporary file would be noticed.
  ASSERT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "')\"").c_str()), 0);
  Put("taken", "old");
  // A refused link leaves the handle usable: the next line gives the same file another name.
  EXPECT_EQ(LinkOpenFile(file.value, Path("taken")).error, FileError::Exists);
  EXPECT_TRUE(LinkOpenFile(file.value, Path("named")).ok());
  EXPECT_EQ(GetHandleId(file.value).value, GetFileId(Path("named")).value);
  CloseFile(file.value);
  struct stat info {};
  ASSERT_EQ(stat(Path("named").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 4);
  // Closed without a name, it is gone.
  FileResult<int> dropped = CreateUnnamedFile(dir_);
  ASSERT_TRUE(dropped.ok());
  CloseFile(dropped.value);
  // The two entries are taken and named; the dropped file adds none.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 2").c_str()), 0);
}

// OpenIfUnlocked opens only a regular file whose lock nobody holds.
TEST_F(FilesTest, OpenIfUnlockedRefusesLockedFilesAndAnythingButFiles) {
  Put("free", "x");
  Put("held", "x");
  FileResult<int> holder = OpenFile(Path("held"), OpenMode::Read, Sharing::DenyWrite);
  ASSERT_TRUE(holder.ok());
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
  // OpenIfUnlocked has to return without waiting.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(Path("free").c_str(), Path("link").c_str()), 0);
  ASSERT_TRUE(MakeDirectory(Path("dir")).ok());

  FileResult<int> free = OpenIfUnlocked(Path("free"));
  ASSERT_TRUE(free.ok());
  // While it is held so, another open cannot lock it either.
  EXPECT_EQ(OpenFile(Path("free"), OpenMode::Read, Sharing::DenyWrite).error, FileError::Locked);
  CloseFile(free.value);
  EXPECT_EQ(OpenIfUnlocked(Path("held")).error, FileError::Locked);
  for (const char* name : {"fifo", "link", "dir", "missing"})
    EXPECT_FALSE(OpenIfUnlocked(Path(name)).ok()) << name;
  // An open without sharing takes no lock and so succeeds beside the holder. Locking that handle
  // later follows the same rules as locking at open: deny-all clashes with the holder's
  // deny-write, another deny-write does not.
  FileResult<int> plain = OpenFile(Path("held"), OpenMode::Read);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(LockFile(plain.value, Sharing::DenyAll).error, FileError::Locked);
  EXPECT_TRUE(LockFile(plain.value, Sharing::DenyWrite).ok());
  CloseFile(plain.value);
  CloseFile(holder.value);
  // Both handles that locked the file are closed by now, and the locks went with them.
  FileResult<int> again = OpenIfUnlocked(Path("held"));
  ASSERT_TRUE(again.ok());
  CloseFile(again.value);
}

TEST_F(FilesTest, AttributesBothWays) {
  Put("file", "x");
  Put(".hidden", "x");
  ASSERT_TRUE(MakeDirectory(Path("dir")).ok());
  EXPECT_EQ(GetAttributes(Path("file")).value, kAttrArchive);
  // Hidden comes from the leading dot of the name, not from anything stored with the file.
  EXPECT_EQ(GetAttributes(Path(".hidden")).value, kAttrArchive | kAttrHidden);
  EXPECT_EQ(GetAttributes(Path("dir")).value, kAttrDirectory);

  ASSERT_TRUE(SetAttributes(Path("file"), kAttrArchive | kAttrReadOnly).ok());
  struct stat info {};
  ASSERT_EQ(stat(Path("file").c_str(), &info), 0);
  // Read-only means that no write bit is left, for owner, group or others.
  EXPECT_EQ(info.st_mode & 0222, 0u);
  EXPECT_EQ(GetAttributes(Path("file")).value, kAttrArchive | kAttrReadOnly);
  ASSERT_TRUE(SetAttributes(Path("file"), kAttrArchive).ok());
  ASSERT_EQ(stat(Path("file").c_str(), &info), 0);
  // Taking read-only away has to give at least the owner write permission again.
  EXPECT_NE(info.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(GetAttributes(Path("file")).value, kAttrArchive);

  // Through a handle: read-only applied while the file is still open for writing.
  FileResult<int> file = OpenFile(Path(".hidden"), OpenMode::ReadWrite);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(SetHandleAttributes(file.value, kAttrReadOnly).ok());
  // Permissions are checked when a file is opened, so a handle already open for writing keeps
  // working after the file turns read-only. This lets attributes be set before the last data is
  // written.
  EXPECT_EQ(WriteFile(file.value, "more", 4).value, 4u);
  CloseFile(file.value);
  // Archive and hidden are reported although only read-only was passed in.
  EXPECT_EQ(GetAttributes(Path(".hidden")).value, kAttrArchive | kAttrHidden | kAttrReadOnly);
}

// DOS date/time <-> time_t, in local time; the table runs under TZ=UTC and
// under a zone with daylight saving.
TEST(DosTime, ConversionTable) {
  const char* oldTz = std::getenv("TZ");
  // Copied because setenv may invalidate the text getenv pointed to. Afterwards oldTz serves only
  // to tell whether TZ was set at all.
  std::string savedTz = oldTz ? oldTz : "";
  // The second zone is one hour ahead of UTC, two in summer, from the last Sunday of March to the
  // last Sunday of October.
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    setenv("TZ", zone, 1);
    tzset();
    struct Case {
      int year, month, day, hour, minute, second;
      // Date in the high half as year since 1980, month and day; time in the low half as hour,
      // minute and seconds halved. 13:45:30 on 15 June 1994 gives 14, 6, 15 and 13, 45, 15.
      uint32_t dos;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x00210000},
        {1994, 6, 15, 13, 45, 30,
         ((14u << 9 | 6u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u)},
        {2000, 2, 29, 23, 59, 58,
         ((20u << 9 | 2u << 5 | 29u) << 16) | (23u << 11 | 59u << 5 | 29u)},
        {2024, 12, 31, 12, 0, 1, ((44u << 9 | 12u << 5 | 31u) << 16) | (12u << 11 | 0u << 5 | 0u)},
    };
    for (const Case& c : cases) {
      tm wall{};
      wall.tm_year = c.year - 1900;
      wall.tm_mon = c.month - 1;
      wall.tm_mday = c.day;
      wall.tm_hour = c.hour;
      wall.tm_min = c.minute;
      wall.tm_sec = c.second;
      // Lets mktime decide whether summer time applies. With 0 the June row would be an hour off
      // in the second zone.
      wall.tm_isdst = -1;
      std::time_t unixTime = mktime(&wall);
      EXPECT_EQ(DosTimeFromUnix(unixTime), c.dos) << zone << " " << c.year;
      // DOS seconds are even, so an odd one is rounded down: 12:00:01 is stored as 12:00:00 and
      // comes back one second early.
      EXPECT_EQ(UnixFromDosTime(c.dos), unixTime - (c.second & 1)) << zone << " " << c.year;
    }
    EXPECT_EQ(DosTimeFromUnix(0), kDosTime1980);                                     // 1970
    EXPECT_EQ(DosTimeFromUnix(-86400 * 365), kDosTime1980);                          // 1969
    // The value lies around the year 2230. The year field has 7 bits, so the last date is 31
    // December of 1980 + 127 = 2107; only the date half is compared.
    EXPECT_EQ(DosTimeFromUnix(4102444800LL * 2) >> 16, 127u << 9 | 12u << 5 | 31u);  // past 2107
    // A damaged time (month 0, day 0, second field 31) is brought into range.
    EXPECT_EQ(DosTimeFromUnix(UnixFromDosTime(0x0000003F)), 0x0021003Du);
  }
  // An unset TZ must become unset again: an empty value would select UTC instead of the system's
  // zone.
  if (oldTz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// UnixFromDosTime keeps the offset of the last hour it was asked for: every
// hour and minute of the days summer time starts and ends, asked one after the
// other, still gives what mktime gives, and a change of TZ is followed at once.
TEST(DosTime, KeptHourOffsetAgreesWithMktimeAroundSummerTime) {
  const char* oldTz = std::getenv("TZ");
  std::string savedTz = oldTz ? oldTz : "";
  struct Zone {
    const char* tz;
    int days[2][3];  // year, month, day of the two changes
  } zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", {{2024, 3, 31}, {2024, 10, 27}}},
      {"EST5EDT,M3.2.0,M11.1.0", {{2024, 3, 10}, {2024, 11, 3}}},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", {{2024, 10, 6}, {2024, 4, 7}}},  // half an hour
  };
  // Packs a wall time with zero seconds, so no rounding blurs the comparison with mktime.
  auto dosOf = [](int year, int month, int day, int hour, int minute) {
    return ((static_cast<uint32_t>(year - 1980) << 9 | static_cast<uint32_t>(month) << 5 |
             static_cast<uint32_t>(day))
            << 16) |
           (static_cast<uint32_t>(hour) << 11 | static_cast<uint32_t>(minute) << 5);
  };
  for (const Zone& zone : zones) {
    setenv("TZ", zone.tz, 1);
    tzset();
    for (const auto& day : zone.days) {
      for (int hour = 0; hour < 24; hour++) {
        // The third zone shifts by half an hour, so its offset changes in the middle of a clock
        // hour. Minutes 29, 30 and 31 sit around that point, where one offset kept for the whole
        // hour would be wrong.
        for (int minute : {0, 1, 29, 30, 31, 59}) {
          // Built afresh for each minute because mktime normalises the struct it is given, which
          // would change the hour of a time skipped in spring.
          tm wall{};
          wall.tm_year = day[0] - 1900;
          wall.tm_mon = day[1] - 1;
          wall.tm_mday = day[2];
          wall.tm_hour = hour;
          wall.tm_min = minute;
          wall.tm_isdst = -1;
          // Some of these wall times do not exist and others occur twice. Taking the expected
          // value from mktime itself means UnixFromDosTime must resolve them the same way.
          const std::time_t expected = mktime(&wall);
          EXPECT_EQ(UnixFromDosTime(dosOf(day[0], day[1], day[2], hour, minute)), expected)
              << zone.tz << " " << day[1] << "/" << day[2] << " " << hour << ":" << minute;
        }
      }
    }
  }
  // The same time, asked under two zones in turn.
  const uint32_t noon = dosOf(2024, 7, 1, 12, 0);
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::time_t inUtc = UnixFromDosTime(noon);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // In July this zone is two hours ahead of UTC, so its noon comes 7200 seconds earlier. An offset
  // kept from the UTC call would give inUtc again.
  EXPECT_EQ(UnixFromDosTime(noon), inUtc - 2 * 3600);
  if (oldTz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(FilesTest, FileTimesBothWaysIncludingBefore1980) {
  Put("f", "x");
  // 7 March 1995, 08:09:20. The seconds are even, so the stamp survives the round trip unchanged.
  uint32_t stamp = ((15u << 9 | 3u << 5 | 7u) << 16) | (8u << 11 | 9u << 5 | 10u);
  ASSERT_TRUE(SetFileTime(Path("f"), stamp).ok());
  EXPECT_EQ(GetFileTime(Path("f")).value, stamp);

  FileResult<int> file = OpenFile(Path("f"), OpenMode::ReadWrite);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(SetHandleTime(file.value, kDosTime1980).ok());
  EXPECT_EQ(GetHandleTime(file.value).value, kDosTime1980);
  CloseFile(file.value);

  // 315532800 is the start of 1980 in UTC, and 400 days earlier is November 1978, far enough back
  // that no zone offset can lift it into 1980.
  timespec old[2] = {{315532800 - 86400 * 400, 0}, {315532800 - 86400 * 400, 0}};  // 1978
  ASSERT_EQ(utimensat(AT_FDCWD, Path("f").c_str(), old, 0), 0);
  EXPECT_EQ(GetFileTime(Path("f")).value, kDosTime1980);
}

// Also with the directories of the last files kept open (as extraction keeps
// them): a kept directory never lets a symlink below it be passed, and
// switching the keeping off closes every kept directory.
TEST_F(FilesTest, MakeDirectoriesBeneathReportsEachAndRefusesSymlinks) {
  // Counts the open descriptors of this process. The iterator holds one itself while it reads, but
  // that one is in both counts and cancels out.
  auto openHandles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto handlesBefore = openHandles();
  for (bool keepOpen : {false, true}) {
    SCOPED_TRACE(keepOpen ? "directories kept open" : "every path walked");
    // Each pass gets its own base, so the second does not find the directories and links of the
    // first.
    const std::string base = Path(keepOpen ? "kept" : "walked");
    ASSERT_TRUE(MakeDirectory(base).ok());
    auto at = [&base](const std::string& name) { return base + "/" + name; };
    KeepDirectoryOpen(keepOpen);

    std::vector<std::string> made;
    // Called once for each directory really created, parents first, with its path relative to the
    // base.
    auto note = [&](const std::string& path) { made.push_back(path); };
    ASSERT_TRUE(MakeDirectoriesBeneath(base, "a/b/c", note).ok());
    EXPECT_EQ(made, (std::vector<std::string>{"a", "a/b", "a/b/c"}));
    EXPECT_TRUE(IsDirectory(at("a/b/c")));
    made.clear();
    ASSERT_TRUE(MakeDirectoriesBeneath(base, "a/b/d", note).ok());
    // a and a/b exist from the call before, so only the new last part is reported.
    EXPECT_EQ(made, (std::vector<std::string>{"a/b/d"}));
    made.clear();
    ASSERT_TRUE(MakeDirectoriesBeneath(base, "a/b/d/e", note).ok());
    EXPECT_EQ(made, (std::vector<std::string>{"a/b/d/e"}));
    // The last argument asks for create-new; false lets an existing name be replaced.
    FileResult<int> inKept = CreateFileBeneath(base, "a/b/d/e/f.txt", true);
    ASSERT_TRUE(inKept.ok());
    CloseFile(inKept.value);
    EXPECT_TRUE(Exists(at("a/b/d/e/f.txt")));

    // A symlink planted on the way, to a directory outside, is never passed.
    ASSERT_TRUE(MakeDirectory(at("outside")).ok());
    ASSERT_EQ(symlink(at("outside").c_str(), at("a/evil").c_str()), 0);
    FileStatus status = MakeDirectoriesBeneath(base, "a/evil/x", note);
    EXPECT_EQ(status.error, FileError::Symlink);
    EXPECT_FALSE(Exists(at("outside/x")));
    // A path that climbs out with .. is refused as Access, whatever may stand there.
    EXPECT_EQ(MakeDirectoriesBeneath(base, "../escape").error, FileError::Access);
    // Also below a directory that is kept open.
    ASSERT_EQ(symlink(at("outside").c_str(), at("a/b/d/e/evil").c_str()), 0);
    // The directory just used may still be open, which shortens the walk; the part below it must
    // be checked for symlinks all the same.
    EXPECT_EQ(MakeDirectoriesBeneath(base, "a/b/d/e/evil/y", note).error, FileError::Symlink);
    EXPECT_EQ(CreateFileBeneath(base, "a/b/d/e/evil/g.txt", true).error, FileError::Symlink);
    EXPECT_FALSE(Exists(at("outside/y")));
    EXPECT_FALSE(Exists(at("outside/g.txt")));

    FileResult<int> file = CreateFileBeneath(base, "a/evil/f.txt", false);
    EXPECT_EQ(file.error, FileError::Symlink);
    EXPECT_FALSE(Exists(at("outside/f.txt")));

    // The file itself is never a followed symlink: create-new refuses it, an
    // overwrite replaces the link and leaves its target alone.
    ASSERT_EQ(symlink(at("outside/target").c_str(), at("a/b/link").c_str()), 0);
    EXPECT_EQ(CreateFileBeneath(base, "a/b/link", true).error, FileError::Exists);
    file = CreateFileBeneath(base, "a/b/link", false);
    ASSERT_TRUE(file.ok());
    CloseFile(file.value);
    EXPECT_FALSE(Exists(at("outside/target")));
    struct stat info {};
    // lstat looks at the name itself, so a link left in place would show here instead of being
    // followed.
    ASSERT_EQ(lstat(at("a/b/link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    file = CreateFileBeneath(base, "a/b/new.txt", true);
    ASSERT_TRUE(file.ok());
    CloseFile(file.value);
    EXPECT_EQ(CreateFileBeneath(base, "a/b/new.txt", true).error, FileError::Exists);
    // A leading ./ is accepted and leads to the same file.
    file = CreateFileBeneath(base, "./a/b/new.txt", false);
    EXPECT_TRUE(file.ok());
    CloseFile(file.value);
    KeepDirectoryOpen(false);
    // Besides the kept directories, this also catches a descriptor left open by one of the refused
    // calls above.
    EXPECT_EQ(openHandles(), handlesBefore);
  }
}

// The steps of replacing an extracted file: what stands in its place, the rename and
// the removal, each walked below the base without passing a symlink.
TEST_F(FilesTest, ReplaceRenameAndDeleteBeneathNeverPassASymlink) {
  ASSERT_TRUE(MakeDirectoriesBeneath(dir_, "a/b").ok());
  ASSERT_TRUE(MakeDirectory(Path("outside")).ok());
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("a/evil").c_str()), 0);
  Put("a/b/file", "old");
  // An unusual mode, so that the 0604 expected below can only have come from this file.
  ASSERT_EQ(chmod(Path("a/b/file").c_str(), 0604), 0);
  Put("outside/target", "T");
  ASSERT_EQ(symlink(Path("outside/target").c_str(), Path("a/b/link").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("a/b/fifo").c_str(), 0666), 0);

  struct Case {
    const char* relPath;
    FileError error;
    uint32_t value;
  } cases[] = {
      {"a/b/file", FileError::None, 0604},
      {"a/b/link", FileError::None, kReplacesLink},
      {"a/b/missing", FileError::NotFound, 0},
      {"a/b", FileError::Other, 0},  // a directory (EISDIR)
      {"a/b/fifo", FileError::Access, 0},
      {"a/evil/target", FileError::Symlink, 0},
  };
  for (const Case& c : cases) {
    FileResult<uint32_t> found = ReplaceableBeneath(dir_, c.relPath);
    EXPECT_EQ(found.error, c.error) << c.relPath;
    // The value counts only on success; the zeros in the failing rows are not compared.
    if (found.ok()) {
      EXPECT_EQ(found.value, c.value) << c.relPath;
    }
  }

  Put("a/b/new", "new");
  // The refused rename must leave a/b/new in place, because the successful rename below uses it
  // again.
  EXPECT_EQ(RenameBeneath(dir_, "a/b/new", "a/evil/target").error, FileError::Symlink);
  EXPECT_EQ(DeleteFileBeneath(dir_, "a/evil/target").error, FileError::Symlink);
  // Renaming onto a symlink replaces the link itself, so a/b/link becomes a regular file and the
  // link's target is untouched.
  ASSERT_TRUE(RenameBeneath(dir_, "a/b/new", "a/b/link").ok());
  struct stat info {};
  ASSERT_EQ(lstat(Path("a/b/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_FALSE(Exists(Path("a/b/new")));
  ASSERT_TRUE(DeleteFileBeneath(dir_, "a/b/link").ok());
  EXPECT_FALSE(Exists(Path("a/b/link")));
  EXPECT_TRUE(Exists(Path("outside/target")));
}

TEST_F(FilesTest, PrivateDirectoriesAndRemovingTrees) {
  ASSERT_TRUE(MakePrivateDirectory(Path("t")).ok());
  struct stat info {};
  ASSERT_EQ(stat(Path("t").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(MakePrivateDirectory(Path("t")).ok());  // a taken name
  // A tree with a read-only directory and symlinks out of it to a file and
  // to a directory: the tree goes, what the links name stays.
  Put("outside", "keep");
  ASSERT_EQ(mkdir(Path("keepdir").c_str(), 0755), 0);
  Put("keepdir/inner", "keep too");
  ASSERT_EQ(mkdir(Path("t/sub").c_str(), 0755), 0);
  Put("t/sub/f", "x");
  Put("t/g", "y");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("t/link").c_str()), 0);
  ASSERT_EQ(symlink(Path("keepdir").c_str(), Path("t/sub/dirlink").c_str()), 0);
  // Without write permission on a directory an ordinary user cannot unlink what is in it, so
  // RemoveTree has to restore that permission before it can empty t/sub.
  ASSERT_EQ(chmod(Path("t/sub").c_str(), 0500), 0);
  EXPECT_TRUE(IsRegularFile(Path("t/g")));
  EXPECT_FALSE(IsRegularFile(Path("t/link")));  // a symlink, even to a file
  EXPECT_FALSE(IsRegularFile(Path("t/sub")));
  EXPECT_TRUE(RemoveTree(Path("t")).ok());
  EXPECT_FALSE(Exists(Path("t")));
  EXPECT_TRUE(IsRegularFile(Path("outside")));
  // Shows that dirlink was unlinked as an entry and not entered, which would have emptied keepdir.
  EXPECT_TRUE(IsRegularFile(Path("keepdir/inner")));
  // A symlink named as the tree is removed itself, never followed.
  ASSERT_EQ(symlink(Path("keepdir").c_str(), Path("top").c_str()), 0);
  EXPECT_TRUE(RemoveTree(Path("top")).ok());
  EXPECT_TRUE(IsRegularFile(Path("keepdir/inner")));
  EXPECT_EQ(RemoveTree(Path("absent")).error, FileError::NotFound);
}

TEST_F(FilesTest, CurrentDirectoryChangesAndReturns) {
  FileResult<std::string> before = CurrentDirectory();
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(ChangeDirectory(dir_).ok());
  char real[4096];
  // The system reports the current directory with symlinks resolved, so the scratch path is
  // resolved as well before the two are compared.
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(CurrentDirectory().value, real);
  // The working directory belongs to the process; later tests should not be left standing in a
  // scratch directory that is about to go.
  ASSERT_TRUE(ChangeDirectory(before.value).ok());
}

TEST(DiskFullTest, WriteToFullDeviceIsDiskFull) {
  // Linux offers this device for such tests: opening it works, but each write fails with ENOSPC.
  FileResult<int> full = OpenFile("/dev/full", OpenMode::ReadWrite);
  if (!full.ok()) GTEST_SKIP() << "/dev/full is missing";
  FileResult<size_t> put = WriteFile(full.value, "abc", 3);
  EXPECT_EQ(put.error, FileError::DiskFull);
  EXPECT_EQ(put.value, 0u);
  CloseFile(full.value);
}

TEST(ErrorClass, CriticalClassesFromErrno) {
  EXPECT_EQ(ClassifyErrno(EROFS), FileError::WriteProtect);
  EXPECT_EQ(ClassifyErrno(EIO), FileError::DataError);
  EXPECT_EQ(ClassifyErrno(ENXIO), FileError::NotReady);
  EXPECT_EQ(ClassifyErrno(ENOMEDIUM), FileError::NotReady);
  EXPECT_EQ(ClassifyErrno(ENOSPC), FileError::DiskFull);
  // A file that grows past the size limit is classed with a full disk, since neither can take more
  // data.
  EXPECT_EQ(ClassifyErrno(EFBIG), FileError::DiskFull);
  for (FileError error : {FileError::WriteProtect, FileError::DataError, FileError::NotReady})
    EXPECT_TRUE(IsCriticalError(error));
  // A full disk is an ordinary error here; only the three classes in the loop above are asserted
  // to be critical.
  EXPECT_FALSE(IsCriticalError(FileError::DiskFull));
}

}  // namespace
}  // namespace zab::platform
