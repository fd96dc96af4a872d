// Disks on Linux: statvfs, /sys/dev/block and st_dev.
#include "platform/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zab::platform {

namespace {

// The first byte of a small sysfs file, or 0.
char FirstByteOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char byte = 0;
  if (read(fd, &byte, 1) != 1) byte = 0;
  close(fd);
  return byte;
}

// The directory a path lives in, for a path that may not exist yet.
std::string ExistingPath(const std::string& path) {
  std::string probe = path.empty() ? "." : path;
  struct stat info {};
  while (stat(probe.c_str(), &info) != 0) {
    size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    probe.resize(slash);
  }
  return probe;
}

}  // namespace

FileResult<uint64_t> FreeSpace(const std::string& path) {
  struct statvfs info {};
  FileResult<uint64_t> result;
  if (statvfs(ExistingPath(path).c_str(), &info) != 0) {
    result.error = ClassifyErrno(errno);
    result.sysError = errno;
    return result;
  }
  result.value = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return result;
}

bool IsRemovable(const std::string& path) {
  struct stat info {};
  if (stat(ExistingPath(path).c_str(), &info) != 0) return false;
  std::string device = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                       std::to_string(minor(info.st_dev));
  if (FirstByteOf(device + "/removable") == '1') return true;
  // A partition has no "removable" of its own; its parent device has.
  char resolved[4096];
  if (realpath(device.c_str(), resolved) == nullptr) return false;
  std::string parent = resolved;
  size_t slash = parent.find_last_of('/');
  if (slash == std::string::npos) return false;
  parent.resize(slash);
  return FirstByteOf(parent + "/removable") == '1';
}

bool SameFileSystem(const std::string& first, const std::string& second) {
  struct stat a {
  }, b{};
  if (stat(ExistingPath(first).c_str(), &a) != 0) return false;
  if (stat(ExistingPath(second).c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev;
}

std::string MountPoint(const std::string& path) {
  char resolved[4096];
  if (realpath(ExistingPath(path).c_str(), resolved) == nullptr) return {};
  std::string current = resolved;
  struct stat info {};
  if (stat(current.c_str(), &info) != 0) return {};
  dev_t device = info.st_dev;
  while (current != "/") {
    size_t slash = current.find_last_of('/');
    std::string parent = slash == 0 ? "/" : current.substr(0, slash);
    struct stat parentInfo {};
    if (stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != device) break;
    current = parent;
  }
  return current;
}

}  // namespace zab::platform
