// Tests of the disk queries (free space, file-system identity, removable media).
#include "platform/disk.h"

#include <gtest/gtest.h>

namespace zab::platform {
namespace {

// The drives of the shell: "/", the file system of home, and the real file
// systems mounted under /media, /mnt and /run/media.
TEST(Disk, UserMountPointsKeepRealFileSystemsAUserPicksFrom) {
  const std::string mounts =
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "overlay / overlay rw 0 0\n"
      "devtmpfs /dev devtmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sda3 /home ext4 rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "/dev/sdb1 /media/ann/USB\\040STICK vfat rw 0 0\n"
      "tmpfs /mnt/ram tmpfs rw 0 0\n"
      "/dev/sdc1 /mnt/backup btrfs rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sdd1 /run/media/ann/CARD exfat rw 0 0\n"
      "/dev/sde1 /srv/data xfs rw 0 0\n"
      "/dev/sdc1 /mnt/backup btrfs rw 0 0\n";
  EXPECT_EQ(UserMountPoints(mounts, "/home/ann"),
            (std::vector<std::string>{"/", "/home", "/media/ann/USB STICK", "/mnt/backup",
                                      "/mnt/nfs", "/run/media/ann/CARD"}));
  // Home on the root file system adds nothing; no home, no mounts: "/" alone.
  EXPECT_EQ(UserMountPoints("/dev/vda / ext4 rw 0 0\n", "/root"), std::vector<std::string>{"/"});
  EXPECT_EQ(UserMountPoints("", ""), std::vector<std::string>{"/"});
  // The real list always holds "/".
  std::vector<std::string> real = UserMountPoints();
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.front(), "/");
}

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
