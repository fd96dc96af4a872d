// Disks: free space, removable media, and whether two paths share a file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zab::platform {

// Bytes an unprivileged user may still write on the file system holding path.
FileResult<uint64_t> FreeSpace(const std::string& path);

// Whether the file system holding path is on removable media: the block
// device's /sys/dev/block/MAJ:MIN/removable (or, for a partition, its parent
// device's) reads 1. False when that cannot be told (no block device).
bool IsRemovable(const std::string& path);

// Whether the two paths are on one file system, so that a rename can move a
// file from one to the other. False when either cannot be examined.
bool SameFileSystem(const std::string& first, const std::string& second);

// The mount point of the file system holding path (the highest directory
// above it on the same device). Empty when path cannot be examined.
std::string MountPoint(const std::string& path);

// The mounted file systems a user picks from as the drives of the shell:
// "/" first, then the one holding home, then the real file systems (no
// proc, sysfs, tmpfs, cgroup and the like) mounted under /media, /mnt and
// /run/media, in the order of the list. mountsText is the text of
// /proc/self/mounts (mount points with their octal escapes, "\040" for a blank).
std::vector<std::string> UserMountPoints(const std::string& mountsText, const std::string& home);
// The same from /proc/self/mounts and $HOME.
std::vector<std::string> UserMountPoints();

}  // namespace zab::platform
