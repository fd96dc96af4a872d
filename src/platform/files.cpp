// Files on POSIX: open/read/write with flock sharing, attributes, DOS times.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)  // linux/fs.h
#endif

namespace zab::platform {

namespace {

template <typename T>
FileResult<T> Failed(int errnoValue) {
  FileResult<T> result;
  result.error = ClassifyErrno(errnoValue);
  result.sysError = errnoValue;
  return result;
}

FileStatus StatusOf(int rc) {
  if (rc == 0) return {};
  return {ClassifyErrno(errno), errno};
}

// flock without blocking: 0, or the errno of the refusal.
int FlockNow(int fd, Sharing sharing) {
  if (sharing == Sharing::None) return 0;
  int op = (sharing == Sharing::DenyAll ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Takes the lock of a sharing mode without blocking; closes the handle on refusal.
FileResult<int> LockOrClose(int fd, Sharing sharing) {
  // Only a lock held by another open refuses the file. A file system that
  // cannot lock (ENOLCK, or NFS refusing an exclusive lock on a read-only
  // handle) is opened without one: the locks are advisory anyway.
  if (FlockNow(fd, sharing) == EWOULDBLOCK) {
    close(fd);
    FileResult<int> result = Failed<int>(EWOULDBLOCK);
    result.error = FileError::Locked;
    return result;
  }
  FileResult<int> result;
  result.value = fd;
  return result;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the path still names the open file.
bool PathNamesHandle(int fd, const std::string& path, Follow follow) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0) return true;  // nothing to compare: keep what was opened
  int rc = follow == Follow::Yes ? stat(path.c_str(), &named) : lstat(path.c_str(), &named);
  return rc == 0 && SameFile(opened, named);
}

// Opens and locks again at most this many times when the name names another
// file than the one locked. Each time means that another writer finished
// between an open and its lock; a name that never names the file opened is a
// file system without stable identities, and the last open is kept.
constexpr int kReopenAttempts = 10;

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int dirFd, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dirFd, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The mode with the read-only attribute applied.
mode_t ModeWithAttributes(mode_t mode, uint8_t attributes) {
  mode_t perms = mode & 07777;
  if (attributes & kAttrReadOnly) return perms & ~static_cast<mode_t>(0222);
  if (perms & S_IWUSR) return perms;
  mode_t allowed = ~static_cast<mode_t>(CurrentUmask());
  perms |= S_IWUSR;
  if ((perms & S_IRGRP) && (allowed & S_IWGRP)) perms |= S_IWGRP;
  if ((perms & S_IROTH) && (allowed & S_IWOTH)) perms |= S_IWOTH;
  return perms;
}

timespec TimespecOf(uint32_t dosTime) {
  timespec stamp{};
  stamp.tv_sec = UnixFromDosTime(dosTime);
  return stamp;
}

// Splits a relative path at "/" into its non-empty components.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Handle of a directory opened for *at calls; closes itself.
class DirHandle {
 public:
  explicit DirHandle(int fd = -1) : fd_(fd) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int OpenBase(const std::string& base) {
  return OpenRetrying(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The directory CreateFileBeneath made its last file in, while KeepDirectoryOpen
// is on: walked without following a symlink when it was opened, as every walk is.
struct KeptDirectories {
  // The directories of an archive's files come back after those of their
  // subdirectories: a few are kept, the one unused longest gives way.
  static constexpr size_t kLimit = 8;
  struct Directory {
    std::string base;
    std::string below;  // the directory's path below base
    int fd = -1;
    uint64_t lastUse = 0;
  };

  bool enabled = false;
  std::vector<Directory> kept;
  uint64_t uses = 0;

  int Find(const std::string& base, const std::string& below) {
    for (Directory& directory : kept) {
      if (directory.base == base && directory.below == below) {
        directory.lastUse = ++uses;
        return directory.fd;
      }
    }
    return -1;
  }
  void Keep(const std::string& base, const std::string& below, int fd) {
    if (kept.size() >= kLimit) {
      auto oldest = std::min_element(
          kept.begin(), kept.end(),
          [](const Directory& a, const Directory& b) { return a.lastUse < b.lastUse; });
      close(oldest->fd);
      kept.erase(oldest);
    }
    kept.push_back({base, below, fd, ++uses});
  }
  void CloseAll() {
    for (const Directory& directory : kept) close(directory.fd);
    kept.clear();
  }
};

KeptDirectories& Kept() {
  static KeptDirectories directories;
  return directories;
}

// Opens the next directory component below dir without following a symlink.
int OpenComponent(int dirFd, const std::string& name) {
  if (name == "..") {
    errno = EACCES;  // never climb out of the base
    return -1;
  }
  return OpenAtRetrying(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// O_NOFOLLOW|O_DIRECTORY on a symlink gives ELOOP or ENOTDIR; report both
// cases of a symlink as ELOOP.
int ComponentErrno(int dirFd, const std::string& name, int openErrno) {
  if (openErrno == ENOTDIR || openErrno == ELOOP) {
    struct stat info {};
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      return ELOOP;
  }
  return openErrno;
}

}  // namespace

FileError ClassifyErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return FileError::None;
    case EROFS:
      return FileError::WriteProtect;
    case EIO:
      return FileError::DataError;
    case ENXIO:
    case ENOMEDIUM:
      return FileError::NotReady;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return FileError::DiskFull;
    case ENOENT:
    case ENOTDIR:
      return FileError::NotFound;
    case EEXIST:
      return FileError::Exists;
    case ELOOP:
      return FileError::Symlink;
    case EACCES:
    case EPERM:
      return FileError::Access;
    default:
      return FileError::Other;
  }
}

FileResult<int> OpenFile(const std::string& path, OpenMode mode, Sharing sharing, Follow follow) {
  int flags = (mode == OpenMode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (follow == Follow::No) flags |= O_NOFOLLOW;
  for (int attempt = 0;; ++attempt) {
    int fd = OpenRetrying(path.c_str(), flags);
    if (fd < 0) return Failed<int>(errno);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      close(fd);
      return Failed<int>(EISDIR);
    }
    FileResult<int> locked = LockOrClose(fd, sharing);
    if (!locked.ok() || sharing == Sharing::None) return locked;
    // Between the open and the lock another process may have finished a
    // rewrite of the file and renamed the new copy over the name: the lock
    // then guards the old copy, which nobody will read again. Open the name
    // once more.
    if (PathNamesHandle(fd, path, follow) || attempt + 1 >= kReopenAttempts) return locked;
    close(fd);
  }
}

FileResult<int> CreateFile(const std::string& path, Sharing sharing, Follow follow) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (follow == Follow::No) flags |= O_NOFOLLOW;
  if (sharing == Sharing::None) flags |= O_TRUNC;
  int fd = OpenRetrying(path.c_str(), flags, 0666);
  if (fd < 0) return Failed<int>(errno);
  FileResult<int> locked = LockOrClose(fd, sharing);
  if (!locked.ok() || sharing == Sharing::None) return locked;
  if (ftruncate(fd, 0) != 0) {
    int truncErrno = errno;
    close(fd);
    return Failed<int>(truncErrno);
  }
  return locked;
}

FileResult<int> CreateNewFile(const std::string& path) {
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Failed<int>(errno);
  FileResult<int> result;
  result.value = fd;
  return result;
}

namespace {

// Reads until `count` bytes, the end of the file or an error; `readAt(out, want, done)`
// is one read call of `want` bytes after the `done` already read.
template <typename ReadCall>
FileResult<size_t> ReadFully(void* buffer, size_t count, ReadCall readAt) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t got = readAt(out + done, count - done, done);
    if (got < 0) {
      if (errno == EINTR) continue;
      FileResult<size_t> result = Failed<size_t>(errno);
      result.value = done;
      return result;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  FileResult<size_t> result;
  result.value = done;
  return result;
}

}  // namespace

FileResult<size_t> ReadFile(int handle, void* buffer, size_t count) {
  return ReadFully(buffer, count, [handle](unsigned char* out, size_t want, size_t) {
    return read(handle, out, want);
  });
}

FileResult<size_t> ReadFileAt(int handle, void* buffer, size_t count, int64_t offset) {
  return ReadFully(buffer, count, [handle, offset](unsigned char* out, size_t want, size_t done) {
    return pread(handle, out, want, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

FileResult<int> DuplicateHandle(int handle) {
  int copy = fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Failed<int>(errno);
  FileResult<int> result;
  result.value = copy;
  return result;
}

FileResult<size_t> WriteFile(int handle, const void* buffer, size_t count) {
  const auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = write(handle, in + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      FileResult<size_t> result = Failed<size_t>(errno);
      result.value = done;
      return result;
    }
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  FileResult<size_t> result;
  result.value = done;
  if (done < count) result.error = FileError::DiskFull;
  return result;
}

FileResult<int64_t> SeekFile(int handle, int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Start     ? SEEK_SET
               : origin == SeekOrigin::Current ? SEEK_CUR
                                               : SEEK_END;
  off_t position = lseek(handle, static_cast<off_t>(offset), whence);
  if (position < 0) return Failed<int64_t>(errno);
  FileResult<int64_t> result;
  result.value = position;
  return result;
}

FileResult<int64_t> TellFile(int handle) { return SeekFile(handle, 0, SeekOrigin::Current); }

FileResult<int64_t> FileSize(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return Failed<int64_t>(errno);
  FileResult<int64_t> result;
  result.value = info.st_size;
  return result;
}

FileStatus TruncateFile(int handle, int64_t length) {
  int rc;
  do {
    rc = ftruncate(handle, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return StatusOf(rc);
}

FileStatus CloseFile(int handle) {
  // Linux releases the descriptor even when close reports an error; never retry.
  if (close(handle) == 0 || errno == EINTR) return {};
  return {ClassifyErrno(errno), errno};
}

FileStatus DeleteFile(const std::string& path) { return StatusOf(unlink(path.c_str())); }

FileStatus RenameFile(const std::string& from, const std::string& to) {
  return StatusOf(rename(from.c_str(), to.c_str()));
}

FileStatus RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  long rc = syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return {};
  // EINVAL: the file system cannot do it; ENOSYS: the kernel has no renameat2.
  if (errno != EINVAL && errno != ENOSYS) return {ClassifyErrno(errno), errno};
#endif
  // A hard link fails when the name is taken: link, then drop the old name.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    return {ClassifyErrno(errno), errno};
  // No hard links either (FAT): test, then rename.
  struct stat info {};
  if (lstat(to.c_str(), &info) == 0) return {FileError::Exists, EEXIST};
  return StatusOf(rename(from.c_str(), to.c_str()));
}

FileStatus LinkFile(const std::string& from, const std::string& to) {
  return StatusOf(link(from.c_str(), to.c_str()));
}

FileStatus LockFile(int handle, Sharing sharing) {
  int refusal = FlockNow(handle, sharing);
  if (refusal == 0) return {};
  if (refusal == EWOULDBLOCK) return {FileError::Locked, refusal};
  return {ClassifyErrno(refusal), refusal};
}

namespace {
std::string ProcFdPath(int handle) { return "/proc/self/fd/" + std::to_string(handle); }
}  // namespace

FileResult<int> CreateUnnamedFile(const std::string& directory) {
#ifdef O_TMPFILE
  const char* where = directory.empty() ? "." : directory.c_str();
  int fd = OpenRetrying(where, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return Failed<int>(errno);
  // The file is named later through /proc/self/fd (linkat with AT_EMPTY_PATH
  // needs a capability most users lack): without it the file could never get
  // a name, so it is not used.
  struct stat info {};
  if (stat(ProcFdPath(fd).c_str(), &info) != 0) {
    close(fd);
    return Failed<int>(EOPNOTSUPP);
  }
  FileResult<int> result;
  result.value = fd;
  return result;
#else
  (void)directory;
  return Failed<int>(EOPNOTSUPP);
#endif
}

FileStatus LinkOpenFile(int handle, const std::string& path) {
  if (linkat(handle, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
  if (errno == EEXIST) return {FileError::Exists, EEXIST};
  return StatusOf(
      linkat(AT_FDCWD, ProcFdPath(handle).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW));
}

FileResult<int> OpenIfUnlocked(const std::string& path) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open. Read
  // and write where allowed: NFS grants an exclusive lock only so.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = OpenRetrying(path.c_str(), O_RDWR | kFlags);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    fd = OpenRetrying(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return Failed<int>(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return Failed<int>(EACCES);
  }
  int refusal = FlockNow(fd, Sharing::DenyAll);
  if (refusal != 0) {
    close(fd);
    FileResult<int> result = Failed<int>(refusal);
    if (refusal == EWOULDBLOCK) result.error = FileError::Locked;
    return result;
  }
  if (!PathNamesHandle(fd, path, Follow::No)) {
    close(fd);
    return Failed<int>(ENOENT);
  }
  FileResult<int> result;
  result.value = fd;
  return result;
}

uint8_t AttributesFromMode(const std::string& name, uint32_t mode) {
  uint8_t attributes = 0;
  if (S_ISDIR(mode)) attributes |= kAttrDirectory;
  if (S_ISREG(mode)) attributes |= kAttrArchive;
  if (!(mode & S_IWUSR)) attributes |= kAttrReadOnly;
  size_t slash = name.find_last_of('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (!base.empty() && base[0] == '.' && base != "." && base != "..") attributes |= kAttrHidden;
  return attributes;
}

FileResult<uint8_t> GetAttributes(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 && lstat(path.c_str(), &info) != 0)
    return Failed<uint8_t>(errno);
  FileResult<uint8_t> result;
  result.value = AttributesFromMode(path, info.st_mode);
  return result;
}

FileStatus SetAttributes(const std::string& path, uint8_t attributes) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {ClassifyErrno(errno), errno};
  mode_t wanted = ModeWithAttributes(info.st_mode, attributes);
  if (wanted == (info.st_mode & 07777)) return {};
  return StatusOf(chmod(path.c_str(), wanted));
}

FileStatus SetHandleAttributes(int handle, uint8_t attributes) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return {ClassifyErrno(errno), errno};
  mode_t wanted = ModeWithAttributes(info.st_mode, attributes);
  if (wanted == (info.st_mode & 07777)) return {};
  return StatusOf(fchmod(handle, wanted));
}

uint32_t DosTimeFromUnix(std::time_t unixTime) {
  tm local{};
  if (localtime_r(&unixTime, &local) == nullptr) return kDosTime1980;
  int year = local.tm_year + 1900;
  if (year < 1980) return kDosTime1980;
  if (year > 2107) {
    // 2107-12-31 23:59:58, the last time the format holds.
    return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  }
  uint32_t date =
      static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | time;
}

namespace {

// The offset of local time from UTC, in seconds, at the local time given.
long LocalOffsetAt(const tm& local) {
  tm asLocal = local;
  tm asUtc = local;
  const std::time_t when = mktime(&asLocal);
  return static_cast<long>(timegm(&asUtc) - when);
}

}  // namespace

std::time_t UnixFromDosTime(uint32_t dosTime) {
  uint32_t date = dosTime >> 16;
  uint32_t time = dosTime & 0xFFFF;
  auto clamp = [](int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
  };
  tm local{};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = clamp(static_cast<int>((date >> 5) & 15), 1, 12) - 1;
  local.tm_mday = clamp(static_cast<int>(date & 31), 1, 31);
  local.tm_hour = clamp(static_cast<int>(time >> 11), 0, 23);
  local.tm_min = clamp(static_cast<int>((time >> 5) & 63), 0, 59);
  local.tm_sec = clamp(static_cast<int>(time & 31) * 2, 0, 59);
  local.tm_isdst = -1;
  // mktime reads the time-zone file again on every call: the offset of the last
  // hour asked for is kept, when it holds for the whole hour (no change of
  // summer time inside it), and UTC is computed without the zone.
  struct HourOffset {
    uint32_t hour = 0xFFFFFFFF;  // the DOS date and hour; none yet
    long offset = 0;
    std::string zone;  // TZ as it was then
  };
  thread_local HourOffset kept;
  const uint32_t hour = dosTime >> 11;
  const char* zoneNow = std::getenv("TZ");
  const std::string_view zone = zoneNow != nullptr ? zoneNow : "\x01";  // unset
  tm utcFields = local;
  const std::time_t asUtc = timegm(&utcFields);
  if (kept.hour == hour && kept.zone == zone) return asUtc - kept.offset;
  tm exact = local;
  const std::time_t result = mktime(&exact);
  tm first = local;
  first.tm_min = 0;
  first.tm_sec = 0;
  tm last = local;
  last.tm_min = 59;
  last.tm_sec = 59;
  const long offset = static_cast<long>(asUtc - result);
  if (result != static_cast<std::time_t>(-1) && LocalOffsetAt(first) == offset &&
      LocalOffsetAt(last) == offset) {
    kept.hour = hour;
    kept.offset = offset;
    kept.zone = zone;
  }
  return result;
}

FileResult<uint32_t> GetFileTime(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Failed<uint32_t>(errno);
  FileResult<uint32_t> result;
  result.value = DosTimeFromUnix(info.st_mtime);
  return result;
}

FileResult<uint32_t> GetHandleTime(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return Failed<uint32_t>(errno);
  FileResult<uint32_t> result;
  result.value = DosTimeFromUnix(info.st_mtime);
  return result;
}

namespace {

FileResult<FileStamp> StampOf(const struct stat& info) {
  FileResult<FileStamp> result;
  result.value.size = info.st_size;
  result.value.modifiedNs = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  return result;
}

}  // namespace

FileResult<FileStamp> GetHandleStamp(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return Failed<FileStamp>(errno);
  return StampOf(info);
}

FileResult<HandleFacts> GetHandleFacts(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return Failed<HandleFacts>(errno);
  FileResult<HandleFacts> result;
  result.value.stamp = StampOf(info).value;
  result.value.mode = static_cast<uint32_t>(info.st_mode);
  result.value.dosTime = DosTimeFromUnix(info.st_mtime);
  return result;
}

FileResult<FileStamp> GetFileStamp(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Failed<FileStamp>(errno);
  return StampOf(info);
}

FileStatus SetFileTime(const std::string& path, uint32_t dosTime) {
  timespec times[2] = {TimespecOf(dosTime), TimespecOf(dosTime)};
  return StatusOf(utimensat(AT_FDCWD, path.c_str(), times, 0));
}

FileStatus SetHandleTime(int handle, uint32_t dosTime) {
  timespec times[2] = {TimespecOf(dosTime), TimespecOf(dosTime)};
  return StatusOf(futimens(handle, times));
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileStatus MakeDirectoryPath(const std::string& path) {
  if (path.empty() || IsDirectory(path)) return {};
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    MakeDirectory(path.substr(0, slash));
  FileStatus made = MakeDirectory(path);
  if (IsDirectory(path)) return {};
  return made;
}

FileResult<FileId> GetFileId(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Failed<FileId>(errno);
  FileResult<FileId> result;
  result.value = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return result;
}

FileResult<FileId> GetHandleId(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return Failed<FileId>(errno);
  FileResult<FileId> result;
  result.value = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return result;
}

FileStatus MakeDirectory(const std::string& path) { return StatusOf(mkdir(path.c_str(), 0777)); }

FileStatus RemoveDirectory(const std::string& path) { return StatusOf(rmdir(path.c_str())); }

FileStatus MakePrivateDirectory(const std::string& path) {
  return StatusOf(mkdir(path.c_str(), 0700));
}

namespace {

// Empties the directory open on dirFd; 0 or the errno of the first failure.
// Subdirectories get their owner's bits first, so that a directory made
// without write permission can be emptied too.
int RemoveContents(int dirFd) {
  int failure = 0;
  // A few rounds: a directory read while it is being emptied may skip names.
  for (int round = 0; round < 4; round++) {
    int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
      int error = errno;
      close(copy);
      return error;
    }
    bool removed = false, left = false;
    while (dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat info {};
      if (fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      int rc;
      if (S_ISDIR(info.st_mode)) {
        fchmodat(dirFd, name, 0700, 0);
        int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          int error = RemoveContents(sub);
          if (error != 0 && failure == 0) failure = error;
          close(sub);
        }
        rc = unlinkat(dirFd, name, AT_REMOVEDIR);
      } else {
        rc = unlinkat(dirFd, name, 0);
      }
      if (rc == 0) {
        removed = true;
      } else {
        left = true;
        if (failure == 0) failure = errno;
      }
    }
    closedir(dir);
    if (!left || !removed) break;
    failure = 0;
  }
  return failure;
}

}  // namespace

FileStatus RemoveTree(const std::string& path) {
  Kept().CloseAll();
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return StatusOf(-1);
  if (!S_ISDIR(info.st_mode)) return StatusOf(unlink(path.c_str()));
  chmod(path.c_str(), 0700);
  int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return StatusOf(-1);
  RemoveContents(dirFd);
  close(dirFd);
  return StatusOf(rmdir(path.c_str()));
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileResult<std::string> CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Failed<std::string>(errno);
    buffer.resize(buffer.size() * 2);
  }
  FileResult<std::string> result;
  result.value = buffer.data();
  return result;
}

FileStatus ChangeDirectory(const std::string& path) {
  // A base given relative to the old directory names another one now.
  Kept().CloseAll();
  return StatusOf(chdir(path.c_str()));
}

FileStatus MakeDirectoriesBeneath(const std::string& base, const std::string& relPath,
                                  const std::function<void(const std::string&)>& onMade) {
  if (!relPath.empty() && relPath[0] == '/') return {FileError::Access, EACCES};
  std::vector<std::string> names;
  for (std::string& part : Components(relPath))
    if (part != ".") names.push_back(std::move(part));
  auto joined = [&names](size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + names[i];
    return path;
  };
  // The walk starts at the deepest directory of the path that is kept open.
  KeptDirectories& kept = Kept();
  size_t first = 0;
  int current = -1;
  if (kept.enabled) {
    for (size_t count = names.size(); count > 0 && current < 0; --count) {
      current = kept.Find(base, joined(count));
      if (current >= 0) first = count;
    }
  }
  DirHandle owned;
  if (current < 0) {
    owned.Reset(OpenBase(base));
    if (owned.get() < 0) return {ClassifyErrno(errno), errno};
    current = owned.get();
  }
  std::string made = joined(first);
  for (size_t i = first; i < names.size(); ++i) {
    const std::string& part = names[i];
    made += made.empty() ? part : "/" + part;
    int next = OpenComponent(current, part);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(current, part.c_str(), 0777) == 0) {
        if (onMade) onMade(made);
      } else if (errno != EEXIST) {
        return {ClassifyErrno(errno), errno};
      }
      next = OpenComponent(current, part);
    }
    if (next < 0) {
      int code = ComponentErrno(current, part, errno);
      return {ClassifyErrno(code), code};
    }
    owned.Reset(next);
    current = next;
  }
  // The files of the directory often come next.
  if (kept.enabled && first < names.size()) kept.Keep(base, made, owned.Release());
  return {};
}

namespace {

// Opens the directory that holds the last component of relPath below base, walking
// without following symlinks; name receives that last component. -1 with errno set.
int OpenParentBeneath(const std::string& base, const std::string& relPath, std::string& name) {
  if (relPath.empty() || relPath[0] == '/') {
    errno = EACCES;
    return -1;
  }
  std::vector<std::string> parts = Components(relPath);
  if (parts.empty() || parts.back() == "." || parts.back() == "..") {
    errno = EISDIR;
    return -1;
  }
  DirHandle dir(OpenBase(base));
  if (dir.get() < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    int next = OpenComponent(dir.get(), parts[i]);
    if (next < 0) {
      errno = ComponentErrno(dir.get(), parts[i], errno);
      return -1;
    }
    dir.Reset(next);
  }
  name = parts.back();
  return dir.Release();
}

}  // namespace

void KeepDirectoryOpen(bool on) {
  Kept().CloseAll();
  Kept().enabled = on;
}

FileResult<int> CreateFileBeneath(const std::string& base, const std::string& relPath,
                                  bool mustBeNew, uint32_t mode) {
  if (relPath.empty() || relPath[0] == '/') return Failed<int>(EACCES);
  std::vector<std::string> parts = Components(relPath);
  if (parts.empty() || parts.back() == "." || parts.back() == "..") return Failed<int>(EISDIR);
  std::string below;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == ".") continue;
    if (!below.empty()) below += '/';
    below += parts[i];
  }
  KeptDirectories& kept = Kept();
  DirHandle walked;
  int dirFd = kept.enabled ? kept.Find(base, below) : -1;
  if (dirFd < 0) {
    walked.Reset(OpenBase(base));
    if (walked.get() < 0) return Failed<int>(errno);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i] == ".") continue;
      int next = OpenComponent(walked.get(), parts[i]);
      if (next < 0) return Failed<int>(ComponentErrno(walked.get(), parts[i], errno));
      walked.Reset(next);
    }
    dirFd = walked.get();
  }
  const char* name = parts.back().c_str();
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mustBeNew ? O_EXCL : O_TRUNC);
  const mode_t newMode = static_cast<mode_t>(mode & 0777);
  int fd = OpenAtRetrying(dirFd, name, flags, newMode);
  if (fd < 0 && errno == ELOOP && !mustBeNew) {
    // Overwriting a symlink replaces the link; what it points to is left alone.
    if (unlinkat(dirFd, name, 0) != 0) return Failed<int>(errno);
    fd = OpenAtRetrying(dirFd, name, flags | O_EXCL, newMode);
  }
  if (fd < 0) return Failed<int>(errno);
  // A file made new (O_EXCL) is a regular file; one that existed is checked.
  struct stat info {};
  if (!mustBeNew && fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
    // A planted FIFO or device is not a file to write into.
    close(fd);
    return Failed<int>(EACCES);
  }
  if (kept.enabled && walked.get() >= 0) kept.Keep(base, below, walked.Release());
  FileResult<int> result;
  result.value = fd;
  return result;
}

FileResult<uint32_t> ReplaceableBeneath(const std::string& base, const std::string& relPath) {
  std::string name;
  DirHandle dir(OpenParentBeneath(base, relPath, name));
  if (dir.get() < 0) return Failed<uint32_t>(errno);
  struct stat info {};
  if (fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return Failed<uint32_t>(errno);
  FileResult<uint32_t> result;
  if (S_ISLNK(info.st_mode)) {
    result.value = kReplacesLink;
    return result;
  }
  if (S_ISDIR(info.st_mode)) return Failed<uint32_t>(EISDIR);
  if (!S_ISREG(info.st_mode)) return Failed<uint32_t>(EACCES);
  // The old file had to be writable to be overwritten; it is only opened, not changed.
  int fd = OpenAtRetrying(dir.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Failed<uint32_t>(errno);
  close(fd);
  result.value = static_cast<uint32_t>(info.st_mode & 0777);
  return result;
}

FileStatus RenameBeneath(const std::string& base, const std::string& fromRel,
                         const std::string& toRel) {
  std::string fromName, toName;
  DirHandle fromDir(OpenParentBeneath(base, fromRel, fromName));
  if (fromDir.get() < 0) return {ClassifyErrno(errno), errno};
  DirHandle toDir(OpenParentBeneath(base, toRel, toName));
  if (toDir.get() < 0) return {ClassifyErrno(errno), errno};
  return StatusOf(renameat(fromDir.get(), fromName.c_str(), toDir.get(), toName.c_str()));
}

FileStatus DeleteFileBeneath(const std::string& base, const std::string& relPath) {
  std::string name;
  DirHandle dir(OpenParentBeneath(base, relPath, name));
  if (dir.get() < 0) return {ClassifyErrno(errno), errno};
  return StatusOf(unlinkat(dir.get(), name.c_str(), 0));
}

FileStatus SetHandlePermissions(int handle, uint32_t permissions) {
  return StatusOf(fchmod(handle, static_cast<mode_t>(permissions & 07777)));
}

FileResult<uint32_t> GetFileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Failed<uint32_t>(errno);
  FileResult<uint32_t> result;
  result.value = static_cast<uint32_t>(info.st_mode);
  return result;
}

FileResult<uint32_t> GetHandleMode(int handle) {
  struct stat info {};
  if (fstat(handle, &info) != 0) return Failed<uint32_t>(errno);
  FileResult<uint32_t> result;
  result.value = static_cast<uint32_t>(info.st_mode);
  return result;
}

namespace {

uint32_t ReadUmask() {
  // The umask can only be read by setting it: set it back at once.
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<uint32_t>(mask);
}

}  // namespace

uint32_t CurrentUmask() {
  // Nothing in the program changes the umask: it is read once.
  static const uint32_t kept = ReadUmask();
  return kept;
}

bool RunsAsRoot() {
  // The effective user does not change while the program runs.
  static const bool root = geteuid() == 0;
  return root;
}

FileStatus SetDirectoryBeneath(const std::string& base, const std::string& relPath,
                               uint32_t permissions, uint32_t dosTime) {
  std::string name;
  DirHandle parent(OpenParentBeneath(base, relPath, name));
  if (parent.get() < 0) return {ClassifyErrno(errno), errno};
  DirHandle dir(OpenComponent(parent.get(), name));
  if (dir.get() < 0) {
    int code = ComponentErrno(parent.get(), name, errno);
    return {ClassifyErrno(code), code};
  }
  // A change of permissions leaves the modification time as it is.
  timespec times[2] = {TimespecOf(dosTime), TimespecOf(dosTime)};
  if (futimens(dir.get(), times) != 0) return {ClassifyErrno(errno), errno};
  if (permissions == kKeepPermissions) return {};
  return StatusOf(fchmod(dir.get(), static_cast<mode_t>(permissions & 07777)));
}

std::string SystemErrorText(int errnoValue) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in the buffer.
  const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace zab::platform
