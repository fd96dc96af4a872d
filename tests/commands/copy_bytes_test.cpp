// Tests of the finishing helpers that need no archive: CopyBytes and its counts.
#include "commands/finish.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/program.h"

namespace zab {
namespace {

constexpr long kTmpfsMagic = 0x01021994;  // statfs f_type of a tmpfs
constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// A block of a file near 4 GiB (its header and data) is longer than 32 bits can count:
// such counts are copied whole, and 2^32 - 1 is a count like any other, not "to the
// end". The source is a sparse file on the tmpfs (its holes read without costing
// pages), the destination /dev/null.
TEST(CopyBytesTest, CountsOfFourGigabytesAndMore) {
  struct statfs info {};
  std::string dir = "/dev/shm/zab-copy-XXXXXX";
  if (statfs("/dev/shm", &info) != 0 || info.f_type != kTmpfsMagic ||
      mkdtemp(dir.data()) == nullptr)
    GTEST_SKIP() << "needs a tmpfs at /dev/shm for a sparse source of 4 GiB";
  const std::string path = dir + "/source";
  int source = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(source, 0);
  ASSERT_EQ(ftruncate(source, static_cast<off_t>(kFourGiB + 16)), 0);
  int sink = open("/dev/null", O_WRONLY);
  ASSERT_GE(sink, 0);
  Program program;
  struct Case {
    uint64_t from;
    uint64_t count;
    uint64_t copied;
  };
  const Case cases[] = {
      {0, kFourGiB - 1, kFourGiB - 1},    // not "to the end", which would copy 17 more
      {16, kFourGiB, kFourGiB},           // 0 in 32 bits
      {kFourGiB - 100, kCopyToEnd, 116},  // to the end
      {kFourGiB - 100, 1000, 116},        // the input ends first
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lseek(source, static_cast<off_t>(c.from), SEEK_SET), static_cast<off_t>(c.from));
    EXPECT_EQ(CopyBytes(program, source, sink, c.count), c.copied) << c.count;
    EXPECT_EQ(static_cast<uint64_t>(lseek(source, 0, SEEK_CUR)), c.from + c.copied) << c.count;
  }
  close(sink);
  close(source);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace zab
