// Directory search on opendir/readdir and lstat/stat.
#include "platform/dirscan.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "platform/files.h"

namespace zab::platform {

namespace {

// The bits that make find-first hide an entry unless they are in the mask.
constexpr uint8_t kSearchBits = kAttrHidden | kAttrSystem | kAttrDirectory;

// The entry at path (its name in the directory is name) as a scan returns it,
// when it passes the attribute filter.
LookUp Describe(const std::string& path, const std::string& name, uint8_t mask,
                bool followDirectoryLinks, bool reportOthers, DirEntry& entry) {
  struct stat info {};
  // lstat looks at the name itself, so a link is seen as a link first. ENOENT and ENOTDIR both
  // classify as NotFound and give kMissing; other errors, such as EACCES, give kFailed.
  if (lstat(path.c_str(), &info) != 0)
    return ClassifyErrno(errno) == FileError::NotFound ? LookUp::kMissing : LookUp::kFailed;
  bool isLink = S_ISLNK(info.st_mode);
  OtherKind other = OtherKind::kNone;
  if (isLink) {
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
      // From here on the type, size, time and mode are the target's; only isLink still tells that
      // the name was a link.
      info = target;
    } else {
      // Here info keeps the link's own lstat data, which the attributes and time below are then
      // taken from.
      other = OtherKind::kDanglingLink;
    }
  }
  if (other == OtherKind::kNone && S_ISDIR(info.st_mode)) {
    if (isLink && !followDirectoryLinks) other = OtherKind::kDirectoryLink;
  } else if (other == OtherKind::kNone && !S_ISREG(info.st_mode)) {
    other = OtherKind::kSpecial;  // devices, FIFOs and sockets are not files to archive
  }
  if (other != OtherKind::kNone && !reportOthers) return LookUp::kFiltered;
  uint8_t attributes = AttributesFromMode(name, info.st_mode);
  // Each search bit the entry has must be in the mask: a directory named ".git" is both hidden and
  // a directory, so a mask with the directory bit alone filters it out. This holds for reported
  // others too: a link to a directory has the target's directory bit and needs it in the mask.
  if ((attributes & kSearchBits) & ~mask) return LookUp::kFiltered;
  // The entry is written only after the filters have passed, so any result but kFound leaves the
  // caller's entry untouched.
  entry.name = name;
  entry.attributes = attributes;
  // A directory link that is not followed has the directory attribute but isDirectory false, so
  // test this field before descending.
  entry.isDirectory = S_ISDIR(info.st_mode) && other == OtherKind::kNone;
  entry.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  entry.dosTime = DosTimeFromUnix(info.st_mtime);
  entry.isSymlink = isLink;
  entry.other = other;
  return LookUp::kFound;
}

}  // namespace

DirScan::DirScan(const std::string& directory, uint8_t attributeMask, NamePredicate accept,
                 bool followDirectoryLinks, bool reportOthers)
    : directory_(directory.empty() ? "." : directory),
      mask_(attributeMask),
      accept_(std::move(accept)),
      followDirectoryLinks_(followDirectoryLinks),
      reportOthers_(reportOthers) {
  // All names are read and the directory is closed before the first Next, so a long walk holds no
  // descriptor open between calls.
  DIR* dir = opendir(directory_.c_str());
  if (dir == nullptr) {
    ok_ = false;
    error_ = ClassifyErrno(errno);
    return;
  }
  while (dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    names_.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names_.begin(), names_.end());
  // Next joins directory and name directly, so the slash must be there. back() is valid because an
  // empty directory became "." above.
  if (directory_.back() != '/') directory_ += '/';
}

bool DirScan::Next(DirEntry& entry) {
  while (next_ < names_.size()) {
    // The index moves on before the tests, so a rejected name is not met again.
    const std::string& name = names_[next_++];
    // Calling an empty std::function would throw, so a scan without a predicate skips the call.
    if (accept_ && !accept_(name)) continue;
    // An entry gone since the names were read, or not to be looked at, is passed over.
    if (Describe(directory_ + name, name, mask_, followDirectoryLinks_, reportOthers_, entry) ==
        LookUp::kFound)
      return true;
  }
  return false;
}

LookUp LookUpEntry(const std::string& directory, const std::string& name, uint8_t attributeMask,
                   bool followDirectoryLinks, bool reportOthers, DirEntry& entry) {
  std::string path = directory.empty() ? std::string("./") : directory;
  if (path.back() != '/') path += '/';
  return Describe(path + name, name, attributeMask, followDirectoryLinks, reportOthers, entry);
}

FileResult<std::vector<std::string>> DirectoryNames(const std::string& directory) {
  FileResult<std::vector<std::string>> result;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    result.error = ClassifyErrno(errno);
    // ClassifyErrno only maps the number and makes no system call, so errno still holds opendir's
    // error here.
    result.sysError = errno;
    return result;
  }
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    // The view points into readdir's buffer, which the next call may overwrite; emplace_back
    // copies the name out first.
    if (name != "." && name != "..") result.value.emplace_back(name);
  }
  closedir(dir);
  std::sort(result.value.begin(), result.value.end());
  return result;
}

std::vector<DirEntry> ScanDirectory(const std::string& directory, uint8_t attributeMask,
                                    NamePredicate accept) {
  std::vector<DirEntry> entries;
  DirScan scan(directory, attributeMask, std::move(accept));
  // One entry serves all rounds: Describe sets each of its fields on success, so nothing carries
  // over from the entry before.
  DirEntry entry;
  while (scan.Next(entry)) entries.push_back(entry);
  return entries;
}

std::vector<std::string> NamesStartingWith(const std::string& directory,
                                           const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* item = readdir(dir)) {
    std::string_view name = item->d_name;
    if (name.starts_with(prefix)) names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zab::platform
