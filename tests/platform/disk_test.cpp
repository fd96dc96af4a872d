// Tests of the disk queries (free space, file-system identity, removable media).
#include "platform/disk.h"

#include <gtest/gtest.h>

namespace zab::platform {
namespace {

TEST(Disk, FreeSpaceOfExistingAndNotYetExistingPath) {
  FileResult<uint64_t> space = FreeSpace("/tmp");
  ASSERT_TRUE(space.ok());
  EXPECT_GT(space.value, 0u);
  EXPECT_EQ(FreeSpace("/tmp/zab_no_such_dir/file").ok(), true);  // the nearest existing parent
}

TEST(Disk, SameFileSystemAndMountPoint) {
  EXPECT_TRUE(SameFileSystem("/tmp", "/tmp/zab_not_there_yet"));
  EXPECT_FALSE(SameFileSystem("/proc", "/"));
  EXPECT_EQ(MountPoint("/proc/self"), "/proc");
  EXPECT_EQ(MountPoint("/"), "/");
}

TEST(Disk, PseudoFileSystemIsNotRemovable) {
  EXPECT_FALSE(IsRemovable("/proc"));
  EXPECT_FALSE(IsRemovable("/dev/shm"));
}

}  // namespace
}  // namespace zab::platform
