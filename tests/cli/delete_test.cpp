// Whole-program runs of d and of updates to solid archives: every other file
// stays exactly as it was, and refusals and failures leave the archive untouched.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Files that share text, so that a solid archive's files depend on each other.
std::string FileText(int index) {
  std::mt19937 random(static_cast<unsigned>(index));
  std::string out;
  static const char* words[] = {"solid ", "stream ", "repack ", "archive ", "kept ", "\n"};
  while (out.size() < 4000 + static_cast<size_t>(index) * 97) out += words[random() % 6];
  return out + "file " + std::to_string(index) + "\n";
}

class DeleteTest : public CliTest {
 protected:
  static constexpr int kFiles = 12;

  std::string Name(int index) const {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", index);
    return name;
  }

  void MakeArchive(const std::vector<std::string>& switches) {
    for (int i = 0; i < kFiles; i++) WriteFile(Name(i), FileText(i));
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("arc");
    args.push_back("*.txt");
    ASSERT_EQ(Zab(args).exitCode, 0);
  }

  // Extracts everything and checks each remaining file against its source.
  void ExpectRemaining(const std::vector<int>& deleted) {
    std::string out = "out" + std::to_string(++extractions_);
    RunResult extracted = Zab({"x", "arc", out + "/"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
    for (int i = 0; i < kFiles; i++) {
      bool gone = std::find(deleted.begin(), deleted.end(), i) != deleted.end();
      EXPECT_EQ(Exists(out + "/" + Name(i)), !gone) << Name(i);
      if (!gone) {
        EXPECT_EQ(ReadFile(out + "/" + Name(i)), FileText(i)) << Name(i);
      }
    }
  }

  int extractions_ = 0;
};

TEST_F(DeleteTest, SolidArchiveKeepsEveryOtherFileAfterDeletingFirstMiddleAndLast) {
  MakeArchive({"-s"});
  std::vector<int> deleted;
  for (int index : {0, kFiles / 2, kFiles - 1}) {
    RunResult result = Zab({"d", "arc", Name(index)});
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_TRUE(Contains(result.out, "Deleting  " + Name(index)));
    deleted.push_back(index);
    ExpectRemaining(deleted);
    EXPECT_EQ(Zab({"t", "arc"}).exitCode, 0);
  }
}

TEST_F(DeleteTest, PlainArchiveCopiesKeptEntriesByteForByte) {
  MakeArchive({});
  std::string before = ReadFile("arc.zab");
  ASSERT_EQ(Zab({"d", "arc", Name(3)}).exitCode, 0);
  std::string after = ReadFile("arc.zab");
  // Everything before the deleted entry is unchanged, and the rest is the old tail.
  size_t cut = before.find(Name(3));
  ASSERT_NE(cut, std::string::npos);
  size_t headerStart = cut - 32;
  EXPECT_EQ(after.substr(0, headerStart), before.substr(0, headerStart));
  size_t next = before.find(Name(4)) - 32;
  EXPECT_EQ(after.substr(headerStart), before.substr(next));
  ExpectRemaining({3});
}

TEST_F(DeleteTest, DeletingEverythingErasesTheArchive) {
  MakeArchive({"-s"});
  RunResult result = Zab({"d", "arc", "*.*"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(Contains(result.out, "Erasing empty archive"));
  EXPECT_FALSE(Exists("arc.zab"));
}

TEST_F(DeleteTest, MaskThatMatchesNothingWarnsAndKeepsTheFiles) {
  MakeArchive({});
  RunResult result = Zab({"d", "arc", "none.*"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.out, "No files to delete"));
  ExpectRemaining({});
}

TEST_F(DeleteTest, SolidUpdateByAddingAndByReplacingAMiddleFile) {
  MakeArchive({"-s"});
  WriteFile("new.txt", FileText(40));
  ASSERT_EQ(Zab({"a", "arc", "new.txt"}).exitCode, 0);
  WriteFile(Name(5), "replaced middle file\n" + FileText(41));
  RunResult replaced = Zab({"a", "arc", Name(5)});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.out;
  RunResult extracted = Zab({"x", "arc", "out/"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  for (int i = 0; i < kFiles; i++) EXPECT_EQ(ReadFile("out/" + Name(i)), ReadFile(Name(i)));
  EXPECT_EQ(ReadFile("out/new.txt"), FileText(40));
}

// An empty file still has packed data (its tables) in a solid stream: the
// repack must run the unpacker over them to stay in step.
TEST_F(DeleteTest, SolidArchiveWithAnEmptyFileRepacksTheFilesAfterIt) {
  WriteFile("a.txt", FileText(1));
  WriteFile("b.txt", "");
  WriteFile("c.txt", FileText(3));
  ASSERT_EQ(Zab({"a", "-s", "arc", "a.txt", "b.txt", "c.txt"}).exitCode, 0);
  RunResult deleted = Zab({"d", "arc", "a.txt"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  WriteFile("a.txt", FileText(4));
  RunResult added = Zab({"a", "arc", "a.txt"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  WriteFile("c.txt", FileText(5));
  RunResult replaced = Zab({"a", "arc", "c.txt"});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.out;
  ASSERT_EQ(Zab({"x", "arc", "out/"}).exitCode, 0);
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_EQ(ReadFile(std::string("out/") + name), ReadFile(name)) << name;
}

// A directory entry in a solid stream follows packed files: the repack must
// write the directory's own header after flushing the files before it.
TEST_F(DeleteTest, SolidDeleteKeepsTheDirectoryAndTheFilesAfterIt) {
  WriteFile("a.txt", FileText(1));
  WriteFile("b.txt", FileText(2));
  ASSERT_EQ(Zab({"a", "-s", "arc", "a.txt", "b.txt"}).exitCode, 0);
  std::filesystem::create_directory(Path("sub"));
  WriteFile("sub/c.txt", FileText(3));
  ASSERT_EQ(Zab({"a", "-s", "-r", "arc", "sub"}).exitCode, 0);
  RunResult deleted = Zab({"d", "arc", "a.txt"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.out;
  RunResult tested = Zab({"t", "arc"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  ASSERT_EQ(Zab({"x", "arc", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/b.txt"), FileText(2));
  EXPECT_EQ(ReadFile("out/sub/c.txt"), FileText(3));
  EXPECT_FALSE(Exists("out/a.txt"));
}

TEST_F(DeleteTest, SolidArchiveWithAnEncryptedFileIsRefused) {
  MakeArchive({"-s", "-psecret"});
  std::string before = ReadFile("arc.zab");
  RunResult result = Zab({"d", "arc", Name(2)});
  EXPECT_EQ(result.exitCode, 7) << result.out;
  EXPECT_TRUE(Contains(result.out, "Cannot modify solid archive containing encrypted files"));
  EXPECT_EQ(ReadFile("arc.zab"), before);
}

TEST_F(DeleteTest, DamagedKeptFileFailsWithCrcErrorAndLeavesTheArchive) {
  MakeArchive({"-s"});
  std::string data = ReadFile("arc.zab");
  // Flip a byte inside the packed data of the file after the deleted one.
  size_t at = data.find(Name(8));
  ASSERT_NE(at, std::string::npos);
  data[at + Name(8).size() + 40] ^= 0x55;
  WriteFile("arc.zab", data);
  RunResult result = Zab({"d", "arc", Name(1)});
  EXPECT_EQ(result.exitCode, 3) << result.out;
  EXPECT_EQ(ReadFile("arc.zab"), data);
  for (const std::string& name : List()) EXPECT_NE(name.rfind("$ZAB$_", 0), 0u) << name;
}

}  // namespace
}  // namespace zab::test
