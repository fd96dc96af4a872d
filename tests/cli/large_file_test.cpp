// Whole-program runs on files of 2 GiB up to 4 GiB - 1: a, t and x at the sizes where a
// signed 32-bit count turns negative (2^31) and where the format's sizes end (2^32 - 1).
//
// The source is a sparse file (zeros, with a marked byte on each side of 2 GiB and at
// the end), kept on a tmpfs where there is one: its holes read there as zeros without
// costing a page each, so packing it is quick. Archives and extracted files are real
// files in the scratch directory. The cases run one after another and every big file
// is deleted as soon as it has been checked, so that at most about 4 GiB lie on the
// disk at once. Without 12 GiB free on the scratch directory's file system the test is
// skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kTwoGiB = uint64_t{1} << 31;
constexpr uint64_t kLargest = (uint64_t{1} << 32) - 1;  // the largest size the format holds
constexpr uint64_t kFreeSpaceNeeded = 12 * kGiB;
constexpr long kTmpfsMagic = 0x01021994;  // statfs f_type of a tmpfs

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The marked bytes of a source of `size` bytes: offset and value. Zeros elsewhere.
std::vector<std::pair<uint64_t, uint8_t>> Marks(uint64_t size) {
  std::vector<std::pair<uint64_t, uint8_t>> marks;
  for (auto [offset, value] : std::vector<std::pair<uint64_t, uint8_t>>{
           {0, 0x11}, {kTwoGiB - 1, 0x22}, {kTwoGiB, 0x33}, {size - 1, 0x44}})
    if (offset < size && (marks.empty() || marks.back().first != offset))
      marks.push_back({offset, value});
  return marks;
}

// Makes the sparse file at path `size` bytes long, holding the marks of that size and
// zeros elsewhere (the marks of the size before are cleared): the file grows from case
// to case. Where it is not on a tmpfs, what zab has read of it stays in the page cache
// that way (reading a hole the first time costs the kernel a fresh page).
bool ResizeSource(const std::string& path, uint64_t previousSize, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  const uint8_t zero = 0;
  if (previousSize != 0)
    for (auto [offset, value] : Marks(previousSize))
      if (offset < size) ok = ok && pwrite(fd, &zero, 1, static_cast<off_t>(offset)) == 1;
  for (auto [offset, value] : Marks(size))
    ok = ok && pwrite(fd, &value, 1, static_cast<off_t>(offset)) == 1;
  return close(fd) == 0 && ok;
}

// Whether the file at path has `size` bytes, zeros except the marks (read in pieces,
// never as a whole).
testing::AssertionResult HoldsTheSource(const std::string& path, uint64_t size) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return testing::AssertionFailure() << path << " is missing";
  if (static_cast<uint64_t>(info.st_size) != size)
    return testing::AssertionFailure() << "size " << info.st_size << ", not " << size;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return testing::AssertionFailure() << "cannot open " << path;
  constexpr size_t kPiece = 1 << 20;
  std::vector<uint8_t> piece(kPiece), zeros(kPiece, 0);
  auto marks = Marks(size);
  uint64_t offset = 0;
  while (offset < size) {
    ssize_t got = read(fd, piece.data(), kPiece);
    if (got <= 0) break;
    uint64_t end = offset + static_cast<uint64_t>(got);
    for (auto [at, value] : marks) {
      if (at < offset || at >= end) continue;
      if (piece[at - offset] != value) {
        close(fd);
        return testing::AssertionFailure() << "byte " << at << " is not the marked one";
      }
      piece[at - offset] = 0;
    }
    if (std::memcmp(piece.data(), zeros.data(), static_cast<size_t>(got)) != 0) {
      close(fd);
      return testing::AssertionFailure() << "a wrong byte in " << offset << ".." << end;
    }
    offset = end;
  }
  close(fd);
  if (offset != size) return testing::AssertionFailure() << "read only " << offset << " bytes";
  return testing::AssertionSuccess();
}

class LargeFileTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The source's directory: a fresh one on the tmpfs, else the scratch directory.
    struct statfs info {};
    std::string pattern = "/dev/shm/zab-large-XXXXXX";
    if (statfs("/dev/shm", &info) == 0 && info.f_type == kTmpfsMagic &&
        mkdtemp(pattern.data()) != nullptr) {
      sourceDir_ = pattern;
    } else {
      sourceDir_ = dir_;
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (sourceDir_ != dir_) std::filesystem::remove_all(sourceDir_, ignored);
    CliTest::TearDown();
  }

  uint64_t FreeSpace() const {
    struct statvfs info {};
    if (statvfs(dir_.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  }
  void Remove(const std::string& relative) const { unlink(Path(relative).c_str()); }

  std::string sourceDir_;
};

// Each size is added (packed, or stored), listed and tested; the largest is also
// extracted and compared byte by byte. Testing sends the data through the same
// unpackers and copy loop as extracting (only the output is discarded), so it finds a
// wrong count at every size without writing gigabytes; extracting the largest file
// checks the output path too, where the old count (-1) gave an empty file and "All OK"
// (the CRC of 2^32 - 1 zeros is that of nothing, which is why the sources carry marks).
TEST_F(LargeFileTest, FilesUpToTheLargestSizeAddTestAndExtractWhole) {
  if (FreeSpace() < kFreeSpaceNeeded)
    GTEST_SKIP() << "needs " << kFreeSpaceNeeded / kGiB << " GiB free beside " << dir_ << ", has "
                 << FreeSpace() / kGiB;
  struct Case {
    uint64_t size;
    const char* method;
    bool extract;
  };
  const Case cases[] = {
      {kTwoGiB - 1, "-m1", false},
      {kTwoGiB, "-m1", false},
      {kTwoGiB, "-m0", false},
      {kTwoGiB + 1, "-m1", false},
      {kLargest, "-m1", true},
  };
  const std::string source = sourceDir_ + "/big.bin";
  RunOptions inSourceDir;
  inSourceDir.cwd = sourceDir_;
  uint64_t sourceSize = 0;
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.size) + " " + c.method;
    ASSERT_TRUE(ResizeSource(source, sourceSize, c.size)) << label;
    sourceSize = c.size;
    RunResult add = Zab({"a", c.method, Path("arc"), "big.bin"}, inSourceDir);
    ASSERT_EQ(add.exitCode, 0) << label << add.out << add.err;

    RunResult listed = Zab({"l", "arc"});
    EXPECT_TRUE(Contains(listed.out, " " + std::to_string(c.size) + " ")) << label << listed.out;

    RunResult tested = Zab({"t", "arc"});
    EXPECT_EQ(tested.exitCode, 0) << label << tested.out;
    EXPECT_TRUE(Contains(tested.out, "All OK")) << label << tested.out;

    if (c.extract) {
      RunResult extracted = Zab({"x", "arc", "out/"});
      EXPECT_EQ(extracted.exitCode, 0) << label << extracted.out;
      EXPECT_TRUE(Contains(extracted.out, "All OK")) << label << extracted.out;
      EXPECT_TRUE(HoldsTheSource(Path("out/big.bin"), c.size)) << label;
      Remove("out/big.bin");
    }
    Remove("arc.zab");
  }
  unlink(source.c_str());
}

// An enciphered stored file takes whole 16-byte blocks, so one of more than 2^32 - 16
// bytes would need a packed size the format cannot hold: it is refused before any of
// it is written, and the other files are added.
TEST_F(LargeFileTest, StoredEncryptedFileTooLargeForItsBlocksIsRefused) {
  ASSERT_TRUE(ResizeSource(sourceDir_ + "/big.bin", 0, kLargest));
  std::ofstream(sourceDir_ + "/small.txt") << "small";
  RunOptions inSourceDir;
  inSourceDir.cwd = sourceDir_;
  RunResult add = Zab({"a", "-m0", "-ppw", Path("arc"), "big.bin", "small.txt"}, inSourceDir);
  EXPECT_EQ(add.exitCode, 1) << add.out;
  EXPECT_TRUE(Contains(add.out, "big.bin: too large to be stored encrypted, not added")) << add.out;
  RunResult tested = Zab({"t", "-ppw", "arc"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  EXPECT_TRUE(Contains(tested.out, "small.txt")) << tested.out;
  EXPECT_FALSE(Contains(tested.out, "big.bin")) << tested.out;
}

}  // namespace
}  // namespace zab::test
