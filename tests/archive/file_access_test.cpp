// Tests of the file access layer: failure policy, temporary names, files
// created for extraction (touches the real disk in a temporary directory).
#include "archive/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "archive/program.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "core/exit_codes.h"
#include "support/fatal_exit.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

using test::ExitCodeOf;

// Each test gets its own Program and scratch directory, and what the console prints is gathered in
// out_, where the tests search for messages. The helpers take names relative to the scratch
// directory and go round the layer under test, so that they can check its work independently.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this mode the text goes to the output callback below; the test of the on-screen boxes
    // sets it to 0 instead.
    program_.options.StdoutMode = 1;
    program_.console.output = [this](std::string_view text) { out_ += text; };
  }
  // Runs before the members are destroyed, so handles that a test left open are closed while the
  // scratch directory still exists.
  void TearDown() override { CloseAllFiles(program_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& data) const {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // data are in the file when Put returns. An existing file is cut first.
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  // A missing file also gives an empty string, so comparing with "" does not prove that the file
  // exists; Exists does that.
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names in a directory, sorted, each followed by a blank.
  std::string List(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(name)))
      names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, and the callers compare with a fixed string.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& each : names) joined += each + " ";
    return joined;
  }
  bool Exists(const std::string& name) const {
    struct stat info {};
    // lstat looks at the entry itself, so a symlink counts as existing even when its target does
    // not.
    return lstat(Path(name).c_str(), &info) == 0;
  }
  platform::ScriptedKeySource& Keys() { return UseScriptedKeys(program_.console); }

  Program program_;
  test::ScratchDir scratch_{"access"};
  // Members are initialised in the order they are declared, so scratch_ has to stay above this
  // line.
  std::string dir_ = scratch_.dir();
  std::string out_;
};

TEST(MakeTempName, FirstNamesAndDirectoryForms) {
  test::ScratchDir scratch{"temp"};
  const std::string& dir = scratch.dir();
  // MakeTempName only looks for a free name and creates nothing, which is why repeated calls give
  // the same answer. A slash or backslash at the end of the directory is not doubled, and an empty
  // directory adds no separator.
  EXPECT_EQ(MakeTempName(dir), dir + "/$ZAB$_AA.AAA");
  EXPECT_EQ(MakeTempName(dir + "/"), dir + "/$ZAB$_AA.AAA");
  EXPECT_EQ(MakeTempName(dir + "\\"), dir + "/$ZAB$_AA.AAA");
  EXPECT_EQ(MakeTempName(""), "$ZAB$_AA.AAA");

  // The last letter runs fastest and carries into the letter before it.
  const char* sequence[] = {"AA.AAA", "AA.AAB", "AA.AAC"};
  for (const char* name : sequence) {
    EXPECT_EQ(MakeTempName(dir), dir + "/$ZAB$_" + name);
    // An empty file is enough to take the name, and this is what moves the next call on to the
    // next letter.
    std::ofstream(dir + "/$ZAB$_" + name) << "";
  }
  // The loop above took A to C, so this fills the rest up to AA.AAZ. The next step has to carry:
  // the last letter returns to A and the one before it becomes B.
  for (char c = 'D'; c <= 'Z'; ++c) std::ofstream(dir + "/$ZAB$_AA.AA" + c) << "";
  EXPECT_EQ(MakeTempName(dir), dir + "/$ZAB$_AA.ABA");
  // A directory of that name counts as taken too.
  mkdir((dir + "/$ZAB$_AA.ABA").c_str(), 0777);
  EXPECT_EQ(MakeTempName(dir), dir + "/$ZAB$_AA.ABB");
}

TEST_F(FileAccessTest, CreateTempFileIsExclusiveAndRegistered) {
  Put("$ZAB$_AA.AAA", "keep");
  std::string name;
  // The first name is taken, so the call must move on to AAB, report it through name and leave the
  // content of the existing file alone.
  int handle = CreateTempFile(program_, name, dir_);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(name, Path("$ZAB$_AA.AAB"));
  EXPECT_EQ(Get("$ZAB$_AA.AAA"), "keep");
  // Every handle of the layer is entered in files.open, from which the clean-up knows what to
  // close; CloseOrDie takes it out again.
  EXPECT_EQ(program_.files.open.count(handle), 1u);
  EXPECT_EQ(WriteOrDie(program_, handle, "data", 4), 4u);
  EXPECT_EQ(CloseOrDie(program_, handle), 0);
  EXPECT_TRUE(program_.files.open.empty());
  EXPECT_EQ(Get("$ZAB$_AA.AAB"), "data");
}

// A temporary file is locked for as long as it is open, so that a later run
// can tell a live one from one whose owner is gone.
TEST_F(FileAccessTest, TemporaryFilesAreLockedWhileOpen) {
  std::string name;
  int handle = CreateTempFile(program_, name, dir_);
  // The refusal comes although the same process holds the file, so the lock belongs to the opened
  // file and not to the process.
  EXPECT_EQ(platform::OpenIfUnlocked(name).error, platform::FileError::Locked);
  CloseOrDie(program_, handle);
  auto free = platform::OpenIfUnlocked(name);
  ASSERT_TRUE(free.ok());
  // This handle was opened by the platform call, not through program_, so it has to be closed the
  // same way.
  platform::CloseFile(free.value);

  // An output file: unnamed where the file system allows (nothing in the
  // directory), otherwise a named temporary file, locked the same way.
  std::string tempName = "not cleared";
  // The name starts with text in it, so an empty one afterwards shows that the call cleared it,
  // which is the sign for an unnamed file.
  handle = CreateOutputFile(program_, tempName, dir_);
  ASSERT_GE(handle, 0);
  if (tempName.empty()) {
    // The first temporary file was closed but not removed and still occupies AAA, so a named
    // output file would have appeared as AAB.
    EXPECT_FALSE(Exists("$ZAB$_AA.AAB"));
  } else {
    EXPECT_EQ(platform::OpenIfUnlocked(tempName).error, platform::FileError::Locked);
  }
  EXPECT_EQ(program_.files.open.count(handle), 1u);
  CloseOrDie(program_, handle);
}

// Stale temporary archives go; anything that may be in use, or is not a
// temporary archive, stays.
TEST_F(FileAccessTest, RemoveStaleTempFilesTakesOnlyUnlockedTemporaryArchives) {
  // The length is given because the marker ends in a NUL, which a plain literal would lose.
  const std::string marker("Zab!\x1a\x07\x00", 7);
  struct Case {
    const char* name;
    std::string data;
    bool locked;
    // A file is removed only if four things hold together: the name has the exact upper-case
    // pattern, it is a plain file, nobody has it locked, and the archive marker is found in it.
    // The second row shows that the marker need not be at the start; each row that stays breaks
    // one of these conditions.
    bool removed;
  } cases[] = {
      {"$ZAB$_AA.AAA", marker + "rest", false, true},       // the owner is gone
      {"$ZAB$_AB.CDE", "MZ module" + marker, false, true},  // a self-extracting one
      {"$ZAB$_AA.AAB", marker + "rest", true, false},       // in use
      {"$ZAB$_AA.AAC", "name list", false, false},          // not an archive
      {"$ZAB$_AA.AAD", "", false, false},                   // nothing written yet
      {"$ZAB$_AA.AAE", "Zab", false, false},                // too short to tell
      {"$ZAB$_AAAAAA", marker, false, false},               // not a temporary name
      {"$ZAB$_AA.AAAA", marker, false, false},
      {"$zab$_aa.aaa", marker, false, false},
      {"other.zab", marker, false, false},
  };
  std::vector<int> holders;
  for (const Case& c : cases) {
    Put(c.name, c.data);
    if (c.locked) {
      auto held =
          platform::OpenFile(Path(c.name), platform::OpenMode::Read, platform::Sharing::DenyAll);
      ASSERT_TRUE(held.ok());
      holders.push_back(held.value);
    }
  }
  Put("target.zab", marker);
  // The link has a fitting name and leads to a real archive, yet neither it nor its target may go:
  // the sweep must judge the entry itself and not what it points to.
  ASSERT_EQ(symlink(Path("target.zab").c_str(), Path("$ZAB$_AA.AAF").c_str()), 0);
  ASSERT_EQ(mkdir(Path("$ZAB$_AA.AAG").c_str(), 0777), 0);

  RemoveStaleTempFiles(dir_);
  for (const Case& c : cases) EXPECT_EQ(Exists(c.name), !c.removed) << c.name;
  EXPECT_TRUE(Exists("$ZAB$_AA.AAF"));
  EXPECT_TRUE(Exists("target.zab"));
  EXPECT_TRUE(Exists("$ZAB$_AA.AAG"));
  for (int held : holders) platform::CloseFile(held);
  // Nothing but the lock has changed since the first sweep, so the removal of AAB now shows that
  // the lock alone had kept it.
  RemoveStaleTempFiles(dir_);
  EXPECT_FALSE(Exists("$ZAB$_AA.AAB"));  // its owner is gone now
}

// The overwrite question for an output that is named only when complete:
// nothing is created or cut while it is asked.
TEST_F(FileAccessTest, ChooseOutputNameAsksWithoutTouchingTheFile) {
  Put("old", "O");
  Put("other", "X");
  // Where keys is empty, no question is expected. Never and Always decide by themselves, and a
  // free name needs no decision in any mode.
  struct Case {
    const char* name;
    int mode;
    const char* keys;
    int result;
  } cases[] = {
      {"free", kOverwriteAsk, "", kOutputFree},       // nothing to ask about
      {"old", kOverwriteNever, "", kCreateSkipped},   // -o-
      {"old", kOverwriteAlways, "", kOutputReplace},  // -o+
      {"old", kOverwriteAsk, "N", kCreateSkipped},    // No
      {"old", kOverwriteAsk, "Y", kOutputReplace},    // Yes
  };
  for (const Case& c : cases) {
    std::string path = Path(c.name);
    Keys().PushText(c.keys);
    EXPECT_EQ(ChooseOutputName(program_, path, c.mode), c.result) << c.name << c.keys;
    // Without a rename the path must come back as it was given.
    EXPECT_EQ(path, Path(c.name));
  }
  // Rename to a name that is taken asks again; then to a free one.
  std::string path = Path("old");
  // The first R gives a name that exists, so the question comes again, now for that file; the
  // second R gives a free one. The loop ends there, and path, passed by reference, holds the last
  // name entered.
  Keys().PushText("R" + Path("other") + "\rR" + Path("new") + "\r");
  EXPECT_EQ(ChooseOutputName(program_, path, kOverwriteAsk), kOutputFree);
  EXPECT_EQ(path, Path("new"));
  EXPECT_EQ(ExitCodeOf([&] {
              Keys().PushText("Q");
              // path holds the new name by now, so it is set back to the taken one; otherwise
              // there would be no question to answer with Q.
              ChooseOutputName(program_, path = Path("old"), kOverwriteAsk);
            }),
            EXIT_BREAK);
  // After all the answers above, Yes among them, both files still have their content: the function
  // returns only a decision, and acting on it is left to the caller.
  EXPECT_EQ(Get("old"), "O");
  EXPECT_EQ(Get("other"), "X");
  EXPECT_FALSE(Exists("free"));
  EXPECT_FALSE(Exists("new"));
}

TEST_F(FileAccessTest, ReadWriteSeekThroughTheWrappers) {
  int handle = CreateOrDie(program_, Path("f"), 0);
  EXPECT_EQ(WriteOrDie(program_, handle, "0123456789", 10), 10u);
  // The write left the position at 10. From 4 the three bytes read are "456", which leaves it at
  // 7.
  EXPECT_EQ(SeekOrDie(program_, handle, 4, SeekFrom::Start), 4);
  char buffer[16];
  EXPECT_EQ(ReadOrDie(program_, handle, buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "456");
  EXPECT_EQ(SeekOrDie(program_, handle, -2, SeekFrom::End), 8);
  // Only two bytes lie between 8 and the end, so a request for 16 returns 2. A short count is a
  // normal result and not a failure.
  EXPECT_EQ(ReadOrDie(program_, handle, buffer, sizeof buffer), 2u);
  EXPECT_EQ(ReadOrDie(program_, handle, buffer, sizeof buffer), 0u);  // the end: no error
  EXPECT_EQ(FileSizeOrDie(program_, handle), 10);
  // Moving by 0 from the current position is how the position is asked for.
  EXPECT_EQ(SeekOrDie(program_, handle, 0, SeekFrom::Current), 10);
  TruncateOrDie(program_, handle, 5);
  EXPECT_EQ(FileSizeOrDie(program_, handle), 5);
  CloseOrDie(program_, handle);
}

// The table of failures: message, with the host's reason on its line, and exit code of
// each wrapper.
TEST_F(FileAccessTest, FailuresEndWithTheirMessageAndExitCode) {
  Put("file", "x");
  // The exit code follows the kind of failure: 6 for opening an archive, 5 for writing, 2 for
  // creating, reading, seeking and closing. The message carries the system's own reason after a
  // colon.
  struct Case {
    const char* what;
    std::function<void(Program&)> body;
    int exitCode;
    std::string message;
  } cases[] = {
      {"open missing", [&](Program& p) { OpenOrDie(p, Path("missing"), kOpenArchiveRead); }, 6,
       "Cannot open " + Path("missing") + ": No such file or directory"},
      {"create in missing dir", [&](Program& p) { CreateOrDie(p, Path("no/dir/f"), 0); }, 2,
       "Cannot create " + Path("no/dir/f") + ": No such file or directory"},
      {"create below a file", [&](Program& p) { CreateOrDie(p, Path("file/f"), 0); }, 2,
       "Cannot create " + Path("file/f") + ": Not a directory"},
      {"create over a directory", [&](Program& p) { CreateOrDie(p, dir_, 0); }, 2,
       "Cannot create " + dir_ + ": Is a directory"},
      {"temp file in missing dir",
       [&](Program& p) {
         std::string name;
         // The message names the first candidate, so a missing directory ends the search at once
         // instead of being taken for a name in use.
         CreateTempFile(p, name, Path("no"));
       },
       2, "Cannot create " + Path("no/$ZAB$_AA.AAA") + ": No such file or directory"},
      {"read a write-only handle",
       [&](Program& p) {
         char c;
         ReadOrDie(p, open(Path("file").c_str(), O_WRONLY | O_CLOEXEC), &c, 1);
       },
       2, "Read error: Bad file descriptor"},
      {"write a read-only handle",
       [&](Program& p) { WriteOrDie(p, OpenOrDie(p, Path("file"), kOpenRead), "x", 1); }, 5,
       "Write error: Bad file descriptor"},
      {"write to a full disk",
       [&](Program& p) { WriteOrDie(p, OpenOrDie(p, "/dev/full", kOpenReadWrite), "x", 1); }, 5,
       "Write error: No space left on device"},
      {"seek before the start",
       [&](Program& p) { SeekOrDie(p, OpenOrDie(p, Path("file"), kOpenRead), -5, SeekFrom::Start); },
       2,
       "Seek error: Invalid argument"},
      {"close a bad handle", [&](Program& p) { CloseOrDie(p, 987); }, 2,
       "File close error: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a message left from an earlier one cannot satisfy the search.
    out_.clear();
    EXPECT_EQ(ExitCodeOf([&] { c.body(program_); }), c.exitCode) << c.what;
    EXPECT_NE(out_.find(c.message), std::string::npos) << c.what << ": " << out_;
    EXPECT_TRUE(program_.files.open.empty()) << c.what;  // the clean-up closed everything
  }
}

// A directory nothing may be created in: a 0555 directory for an ordinary
// user, /sys (which refuses even root) otherwise.
TEST_F(FileAccessTest, CreateInReadOnlyDirectoryEndsWithCannotCreate) {
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
  // Root is not held back by permission bits, so for root the 0555 directory would let the file be
  // created.
  std::string target = geteuid() == 0 ? "/sys/zab_test_file" : Path("ro/f");
  if (geteuid() == 0 && access("/sys", F_OK) != 0) GTEST_SKIP() << "no /sys to refuse root";
  EXPECT_EQ(ExitCodeOf([&] { CreateOrDie(program_, target, 0); }), 2);
  EXPECT_NE(out_.find("Cannot create " + target), std::string::npos) << out_;
  std::string path = target;
  // The same obstacle is reported differently here: CreateOrDie ends the command, while
  // CreateForExtract returns a code, so that extraction can go on with the next file.
  EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAsk, ""), kCreateFailed);
}

TEST_F(FileAccessTest, OpenOrWarnShowsTheBoxAndReturnsNoHandle) {
  // The same failure that ends the command in OpenOrDie is only shown here, and the caller gets
  // kNoHandle and goes on. TryOpen below returns the same value.
  EXPECT_EQ(OpenOrWarn(program_, Path("missing"), kOpenArchiveRead), kNoHandle);
  EXPECT_NE(out_.find(" Cannot open " + Path("missing") + ": No such file or directory "),
            std::string::npos)
      << out_;
  EXPECT_EQ(TryOpen(program_, Path("missing"), kOpenRead), kNoHandle);
  Put("there", "x");
  int handle = OpenOrWarn(program_, Path("there"), kOpenArchiveRead);
  EXPECT_GE(handle, 0);
  CloseOrDie(program_, handle);
}

TEST_F(FileAccessTest, SharingModesRefuseASecondUpdate) {
  Put("arc", "x");
  int update = OpenOrDie(program_, Path("arc"), kOpenArchiveUpdate);
  // An archive open for update shuts out readers as well as a second update.
  EXPECT_EQ(TryOpen(program_, Path("arc"), kOpenArchiveRead), kNoHandle);
  // Ending the command also runs the clean-up, which closes every registered handle, the update
  // handle from above included. That is why the two readers below can open the file.
  EXPECT_EQ(ExitCodeOf([&] { OpenOrDie(program_, Path("arc"), kOpenArchiveUpdate); }), 6);
  (void)update;
  // Two readers are fine.
  int first = OpenOrDie(program_, Path("arc"), kOpenArchiveRead);
  int second = OpenOrDie(program_, Path("arc"), kOpenArchiveRead);
  EXPECT_NE(first, second);
}

TEST_F(FileAccessTest, CloseAllFilesClosesWhatTheCommandLeftOpen) {
  Put("a", "x");
  // Three kinds of handle are set up here: some kept in named fields, one known only from
  // files.open, and some closed before the clean-up. CloseAllFiles must cope with all of them.
  program_.files.ArchiveHandle = OpenOrDie(program_, Path("a"), kOpenArchiveRead);
  program_.files.OutputHandle = CreateOrDie(program_, Path("b"), 0);
  int loose = CreateOrDie(program_, Path("c"), 0);
  int closedEarly = CreateOrDie(program_, Path("d"), 0);
  program_.files.newArchiveHandle = closedEarly;
  CloseOrDie(program_, closedEarly);
  // Closing has to reset whichever named field holds the number, not just the entry in files.open,
  // or the field would point at a file that is no longer open.
  EXPECT_EQ(program_.files.newArchiveHandle, kNoHandle);  // a closed handle is not kept
  // A quiet close forgets the handle, so the clean-up cannot close its number
  // again when the number has gone to another file meanwhile.
  int quiet = CreateOrDie(program_, Path("e"), 0);
  program_.files.listFileHandle = quiet;
  CloseQuietly(program_, quiet);
  EXPECT_EQ(program_.files.listFileHandle, kNoHandle);
  EXPECT_EQ(program_.files.open.count(quiet), 0u);
  // The system hands out the lowest free number, so this open gets the one that was just closed,
  // now for a file the layer knows nothing about.
  int reused = open(Path("e").c_str(), O_RDONLY | O_CLOEXEC);
  CloseQuietly(program_, reused);  // not the layer's: left alone
  CloseAllFiles(program_);
  // F_GETFD succeeds only on an open descriptor, so this shows that neither the quiet close nor
  // the clean-up touched the reused number. The -1 for the loose handle below shows the opposite.
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  close(reused);
  for (int handle : {loose}) EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  EXPECT_EQ(program_.files.ArchiveHandle, kNoHandle);
  EXPECT_EQ(program_.files.OutputHandle, kNoHandle);
  EXPECT_TRUE(program_.files.open.empty());
}

TEST_F(FileAccessTest, CreateWithReadOnlyAttributeStaysWritable) {
  int handle = CreateOrDie(program_, Path("ro"), platform::kAttrReadOnly);
  // Permissions are checked when a file is opened, so the handle from the creation can still write
  // although the file itself has no write bits. Opening it again for writing would fail for an
  // ordinary user.
  EXPECT_EQ(WriteOrDie(program_, handle, "abc", 3), 3u);
  CloseOrDie(program_, handle);
  struct stat info {};
  ASSERT_EQ(stat(Path("ro").c_str(), &info), 0);
  // The read-only attribute becomes a mode without write permission for owner, group and others.
  EXPECT_EQ(info.st_mode & 0222, 0u);
  EXPECT_EQ(Get("ro"), "abc");
}

// /proc/self/mem at address 0 fails every read and write with EIO, the
// "data error" of the critical-error question.
class CriticalErrorTest : public FileAccessTest {
 protected:
  // The handle is opened through the layer and so is registered, which lets the clean-up close it
  // after an abort.
  int OpenFaultyFile() {
    int handle = OpenOrDie(program_, "/proc/self/mem", kOpenReadWrite);
    SeekOrDie(program_, handle, 0, SeekFrom::Start);
    return handle;
  }
};

TEST_F(CriticalErrorTest, RetryAsksAgainIgnoreGoesOn) {
  int handle = OpenFaultyFile();
  Keys().PushText("RI");
  // An ignored write reports the full count, so the caller carries on as if the data had been
  // written. An ignored read, below, returns 0, which looks the same as the end of the file.
  EXPECT_EQ(WriteOrDie(program_, handle, "abc", 3), 3u);
  size_t first = out_.find("Error: data error (CRC) on drive C:  A)bort, R)etry, I)gnore: ");
  ASSERT_NE(first, std::string::npos) << out_;
  EXPECT_NE(out_.find("A)bort", first + 10), std::string::npos);  // asked again after R

  Keys().PushText("I");
  char buffer[4];
  EXPECT_EQ(ReadOrDie(program_, handle, buffer, sizeof buffer), 0u);
}

TEST_F(CriticalErrorTest, AbortEndsTheCommandAndQuietFailsWithWriteError) {
  int handle = OpenFaultyFile();
  Keys().PushText("A");
  EXPECT_EQ(ExitCodeOf([&] { WriteOrDie(program_, handle, "abc", 3); }), 2);

  // The abort ran the clean-up and closed the first handle, so a new one is needed.
  handle = OpenFaultyFile();
  // With this set there is no question at all: the failure goes straight to the write error and
  // its exit code 5, where an abort by the user gives 2.
  program_.run.QuietCriticalErrors = 1;
  out_.clear();
  EXPECT_EQ(ExitCodeOf([&] { WriteOrDie(program_, handle, "abc", 3); }), 5);
  EXPECT_EQ(out_.find("A)bort"), std::string::npos);
  EXPECT_NE(out_.find("Write error"), std::string::npos);
}

TEST_F(FileAccessTest, CreateForExtractWithoutQuestion) {
  Put("old", "old data");
  // The second row matters most: AssumeYes answers a question that would be asked, but it does not
  // override kOverwriteNever.
  struct Case {
    int mode;
    bool assumeYes;
    int expected;  // kCreateSkipped, or 0 for a handle
  } cases[] = {
      {kOverwriteNever, false, kCreateSkipped},
      {kOverwriteNever, true, kCreateSkipped},
      {kOverwriteAlways, false, 0},
      {kOverwriteAsk, true, 0},
  };
  for (const Case& c : cases) {
    // Written again in every round, because the overwriting cases leave the file empty.
    Put("old", "old data");
    program_.options.AssumeYes = c.assumeYes;
    std::string path = Path("old");
    int result = CreateForExtract(program_, path, 0x20, c.mode, dir_);
    if (c.expected == kCreateSkipped) {
      EXPECT_EQ(result, kCreateSkipped);
      EXPECT_EQ(Get("old"), "old data");
    } else {
      ASSERT_GE(result, 0);
      CloseOrDie(program_, result);
      // No replacement was passed, so the old content is gone as soon as the file is created,
      // before anything is written.
      EXPECT_EQ(Get("old"), "");
    }
  }
  EXPECT_EQ(out_.find("Overwrite"), std::string::npos);
}

TEST_F(FileAccessTest, CreateForExtractAnswers) {
  Put("a", "A");
  Put("b", "B");
  Put("c", "C");
  std::string path = Path("a");
  Keys().PushText("N");
  // Skipping is a result of its own, apart from kCreateFailed, so the caller can tell a refusal by
  // the user from an error.
  EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_), kCreateSkipped);
  EXPECT_NE(out_.find("Overwrite " + Path("a") + " ?"), std::string::npos) << out_;
  EXPECT_EQ(Get("a"), "A");

  Keys().PushText("Y");
  int handle = CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_);
  ASSERT_GE(handle, 0);
  CloseOrDie(program_, handle);
  EXPECT_EQ(Get("a"), "");

  // All: this one and every later one without a question.
  path = Path("b");
  // The answer is kept in files.OverwriteAll, in the program's state, and therefore outlives this
  // call. The call for c further down has no key to read and still succeeds.
  Keys().PushText("A");
  handle = CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_);
  ASSERT_GE(handle, 0);
  CloseOrDie(program_, handle);
  EXPECT_EQ(program_.files.OverwriteAll, 1);
  // Both questions asked so far are in the output; without clearing it the search below would find
  // them.
  out_.clear();
  path = Path("c");
  handle = CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_);
  ASSERT_GE(handle, 0);
  CloseOrDie(program_, handle);
  EXPECT_EQ(out_.find("Overwrite"), std::string::npos);
  EXPECT_EQ(Get("c"), "");
}

TEST_F(FileAccessTest, CreateForExtractRenameAsksAgainWhenTheNewNameExists) {
  Put("a", "A");
  Put("taken", "T");
  std::string path = Path("a");
  // Two rounds: the name "taken" exists and brings up a second question, while "fresh" does not
  // and is created. Neither of the two existing files may be opened on the way.
  Keys().PushText("R" + Path("taken") + "\rR" + Path("fresh") + "\r");
  int handle = CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_);
  ASSERT_GE(handle, 0);
  CloseOrDie(program_, handle);
  EXPECT_EQ(path, Path("fresh"));
  EXPECT_TRUE(Exists("fresh"));
  EXPECT_EQ(Get("a"), "A");
  EXPECT_EQ(Get("taken"), "T");
  EXPECT_NE(out_.find("Overwrite " + Path("taken") + " ?"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\nEnter new name: "), std::string::npos);
}

TEST_F(FileAccessTest, CreateForExtractQuitAndEscEndWithUserBreak) {
  Put("a", "A");
  // Both keys end the whole command with 255 instead of skipping one file, and since the question
  // comes before the create, the old content stays.
  for (KeyCode answer : {KeyCode('Q'), key::kEsc}) {
    std::string path = Path("a");
    Keys().PushKey(answer);
    EXPECT_EQ(ExitCodeOf([&] { CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_); }),
              255);
    EXPECT_EQ(Get("a"), "A");
  }
}

TEST_F(FileAccessTest, CreateForExtractMakesMissingDirectories) {
  std::string path = Path("A/B/C.TXT");
  int handle = CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_);
  ASSERT_GE(handle, 0);
  CloseOrDie(program_, handle);
  EXPECT_TRUE(Exists("A/B/C.TXT"));
  // The directories are made from the outside in, A before A/B, with one line for each. The path
  // is padded with blanks to 56 columns so that the results line up.
  std::string lines = "\n Creating    " + Path("A") + std::string(56 - Path("A").size(), ' ') +
                      " Ok\n Creating    " + Path("A/B") +
                      std::string(56 - Path("A/B").size(), ' ') + " Ok";
  EXPECT_NE(out_.find(lines), std::string::npos) << out_;
}

TEST_F(FileAccessTest, CreateForExtractNeverFollowsAPlantedSymlink) {
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path("dest").c_str(), 0777), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("dest/evil").c_str()), 0);
  std::string path = Path("dest/evil/f.txt");
  // The last argument is the directory that the extraction must not leave. The path lies below it
  // by name, but evil is a link that leads out, so the create fails even with kOverwriteAlways.
  EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest")), kCreateFailed);
  path = Path("dest/evil/sub/f.txt");
  // Here a directory would have to be made first. The check must come before that, or sub would
  // appear in outside although the file itself was refused.
  EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest")), kCreateFailed);
  EXPECT_FALSE(Exists("outside/f.txt"));
  EXPECT_FALSE(Exists("outside/sub"));

  // A symlink in the file's own place is replaced on overwrite, its target kept.
  Put("outside/target", "T");
  ASSERT_EQ(symlink(Path("outside/target").c_str(), Path("dest/link").c_str()), 0);
  path = Path("dest/link");
  int handle = CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest"));
  ASSERT_GE(handle, 0);
  WriteOrDie(program_, handle, "new", 3);
  CloseOrDie(program_, handle);
  // Had the file been opened through the link, the target would now hold the new data.
  EXPECT_EQ(Get("outside/target"), "T");
  EXPECT_EQ(Get("dest/link"), "new");
}

// With a replacement the old file is left alone until FinishReplacement: the data go
// to a $ZAB$_ file beside it, which takes its place only when kept.
TEST_F(FileAccessTest, ReplacementWritesBesideTheOldFileAndRenamesOnlyWhenKept) {
  ASSERT_EQ(mkdir(Path("dest").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path("dest/sub").c_str(), 0777), 0);
  // The same steps run twice, first with the new data thrown away and then with them kept. The old
  // file is written again in each round.
  for (bool keep : {false, true}) {
    Put("dest/sub/f.txt", "old");
    // A mode that differs from the usual one for new files, so the check at the end shows that the
    // replacement takes over the mode of the old file.
    ASSERT_EQ(chmod(Path("dest/sub/f.txt").c_str(), 0640), 0);
    std::string path = Path("dest/sub/f.txt");
    ExtractReplacement replacement;
    int handle =
        CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest"), &replacement);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(replacement.Active());
    // The temporary file is put in the directory of the old one, since a rename can take its place
    // only within one file system.
    EXPECT_EQ(replacement.tempPath, Path("dest/sub/$ZAB$_AA.AAA"));
    WriteOrDie(program_, handle, "new", 3);
    CloseOrDie(program_, handle);
    EXPECT_EQ(Get("dest/sub/f.txt"), "old");  // untouched while the new one is written
    // The return value says whether the old file was replaced, so it is false when the data are
    // dropped on request. Either way the temporary file must be gone and the replacement inactive.
    EXPECT_EQ(FinishReplacement(program_, replacement, keep), keep);
    EXPECT_FALSE(replacement.Active());
    EXPECT_EQ(Get("dest/sub/f.txt"), keep ? "new" : "old") << keep;
    EXPECT_FALSE(Exists("dest/sub/$ZAB$_AA.AAA")) << keep;
    struct stat info {};
    ASSERT_EQ(stat(Path("dest/sub/f.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << keep;
  }

  // A file that did not exist is created under its own name, without a replacement.
  std::string path = Path("dest/new.txt");
  ExtractReplacement replacement;
  int handle = CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest"), &replacement);
  ASSERT_GE(handle, 0);
  // Passing a replacement does not mean that one is used, so a caller has to ask Active() to learn
  // whether the data went to a temporary file.
  EXPECT_FALSE(replacement.Active());
  CloseOrDie(program_, handle);
  EXPECT_TRUE(Exists("dest/new.txt"));
}

// What the truncating create refused stays refused; a symlink is replaced, not followed.
TEST_F(FileAccessTest, ReplacementOfWhatIsNotAPlainFile) {
  ASSERT_EQ(mkdir(Path("dest").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path("dest/dir").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(Path("dest/fifo").c_str(), 0666), 0);
  for (const char* name : {"dest/dir", "dest/fifo"}) {
    std::string path = Path(name);
    ExtractReplacement replacement;
    EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest"), &replacement),
              kCreateFailed)
        << name;
    EXPECT_FALSE(replacement.Active()) << name;
  }
  // The refused calls must leave both entries in place and no $ZAB$_ file behind; listing the
  // whole directory checks both at once.
  EXPECT_EQ(List("dest"), "dir fifo ");

  Put("outside", "T");
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("dest/link").c_str()), 0);
  std::string path = Path("dest/link");
  ExtractReplacement replacement;
  int handle = CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest"), &replacement);
  ASSERT_GE(handle, 0);
  WriteOrDie(program_, handle, "new", 3);
  CloseOrDie(program_, handle);
  EXPECT_TRUE(FinishReplacement(program_, replacement, true));
  EXPECT_EQ(Get("outside"), "T");
  struct stat info {};
  // stat would follow a link and report a regular file in either case; lstat shows that the link
  // itself has been replaced.
  ASSERT_EQ(lstat(Path("dest/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(Get("dest/link"), "new");

  // Root may write to a file whatever its mode says, so the refusal can be tested only as an
  // ordinary user.
  if (geteuid() != 0) {
    // A read-only file could not be overwritten before and cannot be replaced now.
    Put("dest/ro", "old");
    ASSERT_EQ(chmod(Path("dest/ro").c_str(), 0444), 0);
    path = Path("dest/ro");
    EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAlways, Path("dest"), &replacement),
              kCreateFailed);
    EXPECT_EQ(Get("dest/ro"), "old");
  }
}

TEST_F(FileAccessTest, OverwriteQuestionKeepsPerCentSignsOfTheName) {
  Put("100%s", "x");
  // If the finished text were used as a format string, the %s in this name would be taken for a
  // conversion and the name would come out wrong.
  std::string path = Path("100%s");
  Keys().PushText("N");
  EXPECT_EQ(CreateForExtract(program_, path, 0x20, kOverwriteAsk, dir_), kCreateSkipped);
  EXPECT_NE(out_.find("Overwrite " + Path("100%s") + " ?"), std::string::npos) << out_;
}

TEST_F(FileAccessTest, CopySfxModuleCopiesTheModuleAndKeepsThePosition) {
  std::string module(20000, '\0');
  // Neighbouring bytes differ, so data that are shifted or missing would show in the comparison at
  // the end.
  for (size_t i = 0; i < module.size(); ++i) module[i] = static_cast<char>(i * 7);
  Put("arc.exe", module + "ARCHIVE");
  program_.files.ArchiveHandle = OpenOrDie(program_, Path("arc.exe"), kOpenArchiveRead);
  program_.files.newArchiveHandle = CreateOrDie(program_, Path("new.exe"), 0);
  // The position is set three bytes into "ARCHIVE", neither at the start nor at the end of the
  // module, so that it can hold afterwards only if CopySfxModule restores it.
  SeekOrDie(program_, program_.files.ArchiveHandle, 20003, SeekFrom::Start);

  program_.archive.SfxModuleSize = 0;
  CopySfxModule(program_);  // a plain archive: nothing
  EXPECT_EQ(FileSizeOrDie(program_, program_.files.newArchiveHandle), 0);

  program_.archive.SfxModuleSize = 20000;
  CopySfxModule(program_);
  EXPECT_EQ(SeekOrDie(program_, program_.files.ArchiveHandle, 0, SeekFrom::Current), 20003);
  CloseOrDie(program_, program_.files.newArchiveHandle);
  // Equality with the module alone also shows that the copy stopped at 20000 bytes and took
  // nothing of "ARCHIVE" along.
  EXPECT_EQ(Get("new.exe"), module);
}

// On the full screen the host's reason stands in the box too, after the message.
TEST_F(FileAccessTest, ReasonsStandInTheBoxesOnTheScreen) {
  program_.options.StdoutMode = 0;
  auto screenHolds = [&](const std::string& text) {
    const platform::Screen& screen = program_.console.screen;
    // Rows count from 1. Each is searched by itself, so the message has to stand whole on one row
    // to be found.
    for (int row = 1; row <= screen.Rows(); row++)
      if (screen.RowText(row).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_EQ(ExitCodeOf([&] { OpenOrDie(program_, Path("missing"), kOpenArchiveRead); }), 6);
  EXPECT_TRUE(screenHolds("Cannot open " + Path("missing") + ": No such file or directory"));
  EXPECT_EQ(ExitCodeOf([&] {
              WriteOrDie(program_, OpenOrDie(program_, "/dev/full", kOpenReadWrite), "x", 1);
            }),
            5);
  EXPECT_TRUE(screenHolds("Write error: No space left on device"));
}

// With BufferArchiveReads the archive handle's small reads and seeks come from
// the read-ahead piece: a mixed run of reads, seeks (from the start, from the
// position, from the end), writes and a second handle gives the bytes and
// positions the plain layer gives, and the handle itself ends where the layer
// says it is.
TEST_F(FileAccessTest, BufferedArchiveReadsGiveWhatPlainReadsGive) {
  std::string data(300000, '\0');
  // The bytes of i * 131 alone would repeat every 256 positions. The slowly growing i / 977 breaks
  // that, so a read from the wrong offset gives a different hash.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  struct Step {
    char op;  // r read, s seek from start, c seek from position, e seek from end, w write, t tell
    int64_t value;
  };
  // Many steps lie around 64 KiB: from 65530 a read of 40 crosses 65536, and 70000 is larger than
  // that. Going back by 500 returns to bytes already read. Near the end, 100 bytes from 299990 can
  // give only 10. The writes come directly before or after reads, where stale buffered data would
  // show.
  const std::vector<Step> steps = {
      {'r', 32},    {'r', 15},     {'t', 0},
      {'c', 1000},  {'r', 7},      {'s', 65530},
      {'r', 40},    {'r', 70000},  {'r', 3},
      {'c', -500},  {'r', 600},    {'e', -10},
      {'r', 32},    {'r', 32},     {'s', 10},
      {'w', 5},     {'r', 20},     {'s', 131070},
      {'r', 65535}, {'r', 65536},  {'c', -65536},
      {'r', 1},     {'s', 299990}, {'r', 100},
      {'t', 0},     {'s', 0},      {'r', 64 * 1024 - 1},
      {'r', 2},     {'w', 3},      {'t', 0},
  };
  auto run = [&](bool buffered) {
    // The writes change the file, so each run starts from a fresh copy; otherwise the second would
    // read what the first had written.
    Put("data.bin", data);
    int handle = OpenOrDie(program_, Path("data.bin"), kOpenReadWrite);
    // Only the handle stored in this field is buffered, so the test file has to pose as the
    // archive.
    program_.files.ArchiveHandle = handle;
    program_.files.BufferArchiveReads = buffered;
    std::string log;
    for (const Step& step : steps) {
      switch (step.op) {
        case 'r': {
          std::string got(static_cast<size_t>(step.value), '\0');
          // Cut to what was really delivered, so that the log records short reads by their length
          // as well as their content.
          got.resize(ReadOrDie(program_, handle, got.data(), got.size()));
          log += "r" + std::to_string(got.size()) + ":" +
                 std::to_string(std::hash<std::string>()(got)) + " ";
          break;
        }
        case 's':
          log +=
              "s" + std::to_string(SeekOrDie(program_, handle, step.value, SeekFrom::Start)) + " ";
          break;
        case 'c':
          log += "c" + std::to_string(SeekOrDie(program_, handle, step.value, SeekFrom::Current)) +
                 " ";
          break;
        case 'e':
          log += "e" + std::to_string(SeekOrDie(program_, handle, step.value, SeekFrom::End)) + " ";
          break;
        case 't':
          log += "t" + std::to_string(SeekOrDie(program_, handle, 0, SeekFrom::Current)) + " ";
          break;
        case 'w':
          // The step's value is the number of bytes taken from this word and must not exceed its
          // five letters.
          WriteOrDie(program_, handle, "WRITE", static_cast<size_t>(step.value));
          break;
      }
    }
    // The handle's own position is the layer's once the piece is given up.
    const int64_t layer = SeekOrDie(program_, handle, 0, SeekFrom::Current);
    program_.files.BufferArchiveReads = false;
    // While reads are buffered, the descriptor may stand further on than the position the layer
    // reports. With the flag off, a read of zero bytes makes the layer give up its piece and set
    // the descriptor back, so that lseek in the next line can be compared with it.
    ReadOrDie(program_, handle, nullptr, 0);
    log += "end " + std::to_string(layer) + "/" + std::to_string(lseek(handle, 0, SEEK_CUR)) + " ";
    CloseOrDie(program_, handle);
    // The first 64 bytes include the write at offset 10, so the log also covers what reached the
    // disk.
    return log + Get("data.bin").substr(0, 64);
  };
  const std::string plain = run(false);
  // The plain run serves as the reference, so no positions or hashes need to be worked out by
  // hand.
  EXPECT_EQ(run(true), plain);
}

}  // namespace
}  // namespace zab
