// Disks on Linux: statvfs, /sys/dev/block and st_dev.
#include "platform/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zab::platform {

namespace {

// The first byte of a small sysfs file, or 0.
char FirstByteOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file reads as 0, so callers can compare with '1' without a separate error check.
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
  // Cuts the last component until stat succeeds: with only "/a" present, "/a/b/c" is tried, then
  // "/a/b", then "/a". A relative path with no slash left ends at ".".
  while (stat(probe.c_str(), &info) != 0) {
    size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Cutting at slash 0 would leave an empty string, so the root is returned directly.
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
  // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. The cast comes
  // first so that the product is computed in 64 bits.
  result.value = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  return result;
}

bool IsRemovable(const std::string& path) {
  struct stat info {};
  if (stat(ExistingPath(path).c_str(), &info) != 0) return false;
  // Device 8:1 gives "/sys/dev/block/8:1", which sysfs provides as a symlink into the device tree.
  std::string device = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                       std::to_string(minor(info.st_dev));
  if (FirstByteOf(device + "/removable") == '1') return true;
  // A partition has no "removable" of its own; its parent device has.
  char resolved[4096];
  // The parent can only be found on the resolved path: it ends in something like "block/sda/sda1",
  // and cutting the last component leaves the whole disk. Without resolving, the cut would leave
  // just "/sys/dev/block".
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
  // Both paths went through ExistingPath, so a target not yet created is judged by its nearest
  // existing directory.
  return a.st_dev == b.st_dev;
}

std::string MountPoint(const std::string& path) {
  char resolved[4096];
  // Links are resolved first, because the climb below cuts the path as text and needs each cut to
  // give the real parent.
  if (realpath(ExistingPath(path).c_str(), resolved) == nullptr) return {};
  std::string current = resolved;
  struct stat info {};
  if (stat(current.c_str(), &info) != 0) return {};
  dev_t device = info.st_dev;
  // Climbs while the parent is on the same device. With a disk mounted at "/mnt/usb", the path
  // "/mnt/usb/a" moves up to "/mnt/usb" and stops there, since "/mnt" has another device number.
  while (current != "/") {
    size_t slash = current.find_last_of('/');
    std::string parent = slash == 0 ? "/" : current.substr(0, slash);
    struct stat parentInfo {};
    if (stat(parent.c_str(), &parentInfo) != 0 || parentInfo.st_dev != device) break;
    current = parent;
  }
  return current;
}

namespace {

// File systems that hold no files of the user's (kernel views, memory, containers' layers).
bool VirtualFileSystem(const std::string& type) {
  static const char* const kVirtual[] = {
      "proc",       "sysfs",      "devtmpfs", "devpts",      "tmpfs",
      "ramfs",      "cgroup",     "cgroup2",  "securityfs",  "debugfs",
      "tracefs",    "pstore",     "bpf",      "mqueue",      "hugetlbfs",
      "configfs",   "fusectl",    "autofs",   "binfmt_misc", "efivarfs",
      "nsfs",       "rpc_pipefs", "overlay",  "squashfs",    "fuse.gvfsd-fuse",
      "fuse.portal"};
  for (const char* name : kVirtual)
    if (type == name) return true;
  return false;
}

// A mount point as /proc/self/mounts writes it, with "\040" and the like undone.
std::string Unescape(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); i++) {
    // A first digit of 0 to 3 keeps the value within one byte, and the length test keeps all three
    // digits inside the field. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      path.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                       (field[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      path.push_back(field[i]);
    }
  }
  return path;
}

// Whether path is directory or lies below it.
bool Within(const std::string& path, const std::string& directory) {
  // The root needs its own test: the general one would look for a slash at index 1, which "/home"
  // does not have.
  if (directory == "/") return !path.empty() && path[0] == '/';
  // The character after the prefix must be a slash, or "/mnt2" would count as lying below "/mnt".
  return path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

}  // namespace

std::vector<std::string> UserMountPoints(const std::string& mountsText, const std::string& home) {
  struct Mount {
    std::string path, type;
  };
  std::vector<Mount> mounts;
  std::istringstream lines(mountsText);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string device, path, type;
    if (!(fields >> device >> path >> type)) continue;
    // The escapes are undone only after the line is split, so a blank in a mount point cannot
    // break it into two fields.
    mounts.push_back({Unescape(path), type});
  }
  std::vector<std::string> points = {"/"};
  auto add = [&points](const std::string& path) {
    // Keeps the list free of duplicates: a home on a disk under "/mnt" is found by both steps
    // below but listed once, at its earlier place.
    for (const std::string& known : points)
      if (known == path) return;
    points.push_back(path);
  };
  // The file system of home: the longest mount point above it.
  std::string homeMount;
  if (!home.empty()) {
    // Only a strictly longer match replaces the last one: for "/home/user", "/home" wins over "/"
    // in either order. If just "/" matches, add drops it as already listed.
    for (const Mount& mount : mounts)
      if (Within(home, mount.path) && mount.path.size() > homeMount.size() &&
          !VirtualFileSystem(mount.type))
        homeMount = mount.path;
  }
  if (!homeMount.empty()) add(homeMount);
  for (const Mount& mount : mounts) {
    if (VirtualFileSystem(mount.type)) continue;
    for (const char* root : {"/media", "/mnt", "/run/media"}) {
      // The roots themselves are left out; only mounts below them count.
      if (Within(mount.path, root) && mount.path != root) {
        add(mount.path);
        break;
      }
    }
  }
  return points;
}

std::vector<std::string> UserMountPoints() {
  std::ifstream file("/proc/self/mounts");
  std::stringstream text;
  // If the file cannot be opened the text stays empty, and the result is just "/".
  text << file.rdbuf();
  const char* home = std::getenv("HOME");
  return UserMountPoints(text.str(), home ? home : "");
}

}  // namespace zab::platform
