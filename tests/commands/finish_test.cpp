// Tests of how finished archives take their names: never over another
// process's file unless asked to, in one step, and with nothing left behind.
#include "commands/finish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/file_access.h"
#include "archive/program.h"
#include "platform/dirscan.h"
#include "platform/files.h"

namespace zab {
namespace {

std::string MakeScratch(const std::string& base) {
  std::string pattern = base + "/zab_finish_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

class FinishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratch("/tmp");
    ASSERT_FALSE(dir_.empty());
    program_.options.StdoutMode = 1;
    program_.console.output = [](std::string_view) {};
  }
  void TearDown() override {
    CloseAllFiles(program_);
    for (const std::string& dir : {dir_, other_})
      if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& path, const std::string& data) const {
    std::ofstream(path, std::ios::binary) << data;
  }
  std::string Get(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Temps(const std::string& dir) const {
    return platform::NamesStartingWith(dir, "$ZAB$_");
  }

  // A finished archive to be named: an unnamed file, or a named temporary
  // file as the fallback of file systems without unnamed files makes.
  int Output(const std::string& directory, bool named, const std::string& data) {
    int handle;
    if (named) {
      std::string name;
      handle = CreateTempFile(program_, name, directory);
      program_.cleanup.tempArchiveName = name;
    } else {
      handle = CreateNewArchive(program_, directory + "/final.zab");
    }
    WriteOrDie(program_, handle, data.data(), data.size());
    return handle;
  }

  Program program_;
  std::string dir_;
  std::string other_;
};

TEST_F(FinishTest, ANewArchiveNeverReplacesAFileThatTookItsName) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Put(Path("final.zab"), "the other process's archive");
    int handle = Output(dir_, named, "mine");
    EXPECT_FALSE(PlaceArchive(program_, handle, Path("final.zab"), false));
    EXPECT_EQ(Get(Path("final.zab")), "the other process's archive");
    DiscardArchive(program_, handle);
    EXPECT_TRUE(Temps(dir_).empty());
    EXPECT_TRUE(program_.cleanup.tempArchiveName.empty());

    ASSERT_EQ(unlink(Path("final.zab").c_str()), 0);
    handle = Output(dir_, named, "mine");
    EXPECT_TRUE(PlaceArchive(program_, handle, Path("final.zab"), false));
    CloseOrDie(program_, handle);
    EXPECT_EQ(Get(Path("final.zab")), "mine");
    EXPECT_TRUE(Temps(dir_).empty());
    ASSERT_EQ(unlink(Path("final.zab").c_str()), 0);
  }
}

TEST_F(FinishTest, AReplacementTakesTheNameInOneStep) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Put(Path("final.zab"), "old");
    auto oldId = platform::GetFileId(Path("final.zab"));
    int handle = Output(dir_, named, "new");
    auto newId = platform::GetHandleId(handle);
    EXPECT_TRUE(PlaceArchive(program_, handle, Path("final.zab"), true));
    // The very file written, not a copy: the name went over by rename.
    EXPECT_EQ(platform::GetFileId(Path("final.zab")).value, newId.value);
    EXPECT_FALSE(platform::GetFileId(Path("final.zab")).value == oldId.value);
    CloseOrDie(program_, handle);
    EXPECT_EQ(Get(Path("final.zab")), "new");
    EXPECT_TRUE(Temps(dir_).empty());
    EXPECT_TRUE(program_.cleanup.tempArchiveName.empty());
  }
}

// A temporary archive on another file system (-w) is copied beside the name
// first; the copy gets the time asked for and nothing is left in either place.
TEST_F(FinishTest, AnArchiveOnAnotherFileSystemIsCopiedBesideItsName) {
  other_ = MakeScratch("/dev/shm");
  if (other_.empty() ||
      platform::GetFileId(other_).value.device == platform::GetFileId(dir_).value.device)
    GTEST_SKIP() << "no second file system";
  constexpr uint32_t kTime = (40u << 25) | (6u << 21) | (15u << 16) | (12u << 11);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    for (bool replace : {false, true}) {
      if (replace) Put(Path("final.zab"), "old");
      int handle = Output(other_, named, "copied");
      EXPECT_TRUE(PlaceArchive(program_, handle, Path("final.zab"), replace, kTime));
      CloseOrDie(program_, handle);
      EXPECT_EQ(Get(Path("final.zab")), "copied");
      EXPECT_EQ(platform::GetFileTime(Path("final.zab")).value, kTime);
      EXPECT_TRUE(Temps(dir_).empty());
      EXPECT_TRUE(Temps(other_).empty());
      EXPECT_TRUE(program_.cleanup.tempArchiveName.empty());
      ASSERT_EQ(unlink(Path("final.zab").c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace zab
