// Files: open, create, read, write, seek, attributes, time stamps, directories.
//
// A handle is a plain file descriptor (int); kNoHandle means none. Every call
// returns its result together with a FileError class, so that the file access
// layer above can decide between the critical-error question, "Write error"
// and its other failure texts. Nothing here prints or exits.
//
// Sharing modes are advisory flock locks taken without blocking: DenyWrite is
// a shared lock, DenyAll an exclusive one. A lock that is refused makes the
// open fail with FileError::Locked. A lock guards the file that was opened,
// not its name: once locked, the name is checked to still name that file
// (another process may have renamed a new file over it meanwhile), and the
// name is opened again when it does not. Handles are opened close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace zab::platform {

constexpr int kNoHandle = -1;

// What kind of failure a call met.
enum class FileError {
  None,          // success
  WriteProtect,  // EROFS: critical error "write protect"
  DataError,     // EIO: critical error "data error (CRC)"
  NotReady,      // ENXIO, ENOMEDIUM: critical error "drive not ready"
  DiskFull,      // ENOSPC, EFBIG, EDQUOT or a short write: "Write error"
  NotFound,      // ENOENT, ENOTDIR: no such file or directory
  Exists,        // EEXIST: create-new found a file
  Locked,        // the sharing lock was refused
  Symlink,       // ELOOP: a symlink where none may be followed
  Access,        // EACCES, EPERM
  Other,         // anything else
};

// True for the classes the critical-error question handles.
constexpr bool IsCriticalError(FileError error) {
  return error == FileError::WriteProtect || error == FileError::DataError ||
         error == FileError::NotReady;
}

// The class of an errno value.
FileError ClassifyErrno(int errnoValue);

// Outcome of a call that returns no value.
struct FileStatus {
  FileError error = FileError::None;
  int sysError = 0;  // the errno behind error (0 for a short write)
  bool ok() const { return error == FileError::None; }
};

// Outcome of a call that returns a value; value is meaningful only when ok().
template <typename T>
struct FileResult {
  T value{};
  FileError error = FileError::None;
  int sysError = 0;
  bool ok() const { return error == FileError::None; }
  FileStatus status() const { return {error, sysError}; }
};

enum class OpenMode { Read, ReadWrite };
enum class Sharing { None, DenyWrite, DenyAll };
enum class SeekOrigin { Start = 0, Current = 1, End = 2 };

// Whether the last component of the path may be a symlink that is followed.
enum class Follow { Yes, No };

// Opens an existing file. With a sharing lock, the handle returned is locked
// and is the file the path names after the lock was taken.
FileResult<int> OpenFile(const std::string& path, OpenMode mode, Sharing sharing = Sharing::None,
                         Follow follow = Follow::Yes);

// Creates a file read-write with mode 0666 minus the umask, truncating an
// existing one. With a sharing lock the file is locked before it is
// truncated, so that a file another process holds is never cut.
FileResult<int> CreateFile(const std::string& path, Sharing sharing = Sharing::None,
                           Follow follow = Follow::Yes);

// Creates a file that must not exist yet (O_EXCL; a symlink is never followed).
FileResult<int> CreateNewFile(const std::string& path);

// Reads up to count bytes; fewer only at the end of the file. On failure
// value holds the bytes read before it.
FileResult<size_t> ReadFile(int handle, void* buffer, size_t count);

// ReadFile at a given offset, leaving the file position alone (several threads
// may read one handle at once this way).
FileResult<size_t> ReadFileAt(int handle, void* buffer, size_t count, int64_t offset);

// A second handle on the same open file (its own until closed with CloseFile,
// even after the first is closed).
FileResult<int> DuplicateHandle(int handle);

// Writes count bytes; anything less is FileError::DiskFull. On failure value
// holds the bytes written before it.
FileResult<size_t> WriteFile(int handle, const void* buffer, size_t count);

// Moves the file position; returns the new position from the start.
FileResult<int64_t> SeekFile(int handle, int64_t offset, SeekOrigin origin);
FileResult<int64_t> TellFile(int handle);
FileResult<int64_t> FileSize(int handle);

// Cuts or extends the file to length bytes (the position is not moved).
FileStatus TruncateFile(int handle, int64_t length);

FileStatus CloseFile(int handle);
FileStatus DeleteFile(const std::string& path);
// Renames within one file system (fails with Other/EXDEV across them). A
// file at to is replaced in one step.
FileStatus RenameFile(const std::string& from, const std::string& to);
// Renames only when to names nothing; FileError::Exists when it does. Atomic
// where the file system has renameat2 with RENAME_NOREPLACE or hard links; on
// one with neither the test and the rename are two steps.
FileStatus RenameNoReplace(const std::string& from, const std::string& to);
// Gives the file from a second name to (a hard link); fails where the file
// system has none. FileError::Exists when to names something.
FileStatus LinkFile(const std::string& from, const std::string& to);

// Takes the lock of a sharing mode on an open file without blocking:
// FileError::Locked when another open holds a conflicting lock. A file system
// that cannot lock at all gives its error (the file stays unlocked).
FileStatus LockFile(int handle, Sharing sharing);

// Unnamed files: a file created in a directory with no name (O_TMPFILE). It
// vanishes when its handle is closed, also when the process is killed, until
// LinkOpenFile gives it a name. Fails (with the system's error) where the file
// system or the kernel has no unnamed files, or where they could never be
// named (no /proc/self/fd); the caller then takes a named temporary file.
// The file is created with mode 0666 minus the umask.
FileResult<int> CreateUnnamedFile(const std::string& directory);
// Gives the open file (an unnamed one, typically) the name path, on the same
// file system; FileError::Exists when path names something already.
FileStatus LinkOpenFile(int handle, const std::string& path);

// Opens a regular file (read-write where allowed, else read-only) and takes
// an exclusive lock on it without blocking; the handle is returned only when
// the lock was granted and the path still names the file locked (a symlink
// is never followed).
// FileError::Locked when another open holds a lock: its owner is alive.
FileResult<int> OpenIfUnlocked(const std::string& path);

// DOS attribute bytes as they appear on this host.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// The DOS attribute byte of a name with the given stat mode: 0x10 directory,
// 0x01 when the owner cannot write, 0x02 for a name beginning with ".",
// 0x20 for every regular file.
uint8_t AttributesFromMode(const std::string& name, uint32_t mode);

// The attributes of a path (a symlink is described by what it points to).
FileResult<uint8_t> GetAttributes(const std::string& path);

// Applies the read-only bit: set clears every write bit; clear gives the
// owner write permission back (and group/other where the umask allows and
// they can read). The other bits need nothing on this host.
FileStatus SetAttributes(const std::string& path, uint8_t attributes);
FileStatus SetHandleAttributes(int handle, uint8_t attributes);

// DOS date/time: date in the high 16 bits ((year-1980)<<9 | month<<5 | day),
// time in the low 16 bits (hour<<11 | minute<<5 | second/2), local time.
constexpr uint32_t kDosTime1980 = (((0u << 9) | (1u << 5) | 1u) << 16);  // 1980-01-01 00:00:00

// Times before 1980 give 1980-01-01 00:00:00, after 2107 the last DOS second.
uint32_t DosTimeFromUnix(std::time_t unixTime);
// Out-of-range fields (month 0, day 0, second 60) are brought into range.
std::time_t UnixFromDosTime(uint32_t dosTime);

// The modification time of a path as a DOS date/time.
FileResult<uint32_t> GetFileTime(const std::string& path);
FileResult<uint32_t> GetHandleTime(int handle);
// The size and modification time of an open file as fstat gives them (the size
// also where seeking to the end fails, as in /proc): a file whose stamp differs
// between two readings was changed in between.
struct FileStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since the epoch
  bool operator==(const FileStamp&) const = default;
};
FileResult<FileStamp> GetHandleStamp(int handle);
// GetHandleStamp, GetHandleMode and GetHandleTime from one look at the file.
struct HandleFacts {
  FileStamp stamp;
  uint32_t mode = 0;
  uint32_t dosTime = 0;
};
FileResult<HandleFacts> GetHandleFacts(int handle);
// The stamp of the file the path names (a symlink is followed).
FileResult<FileStamp> GetFileStamp(const std::string& path);
// Sets the modification (and access) time.
FileStatus SetFileTime(const std::string& path, uint32_t dosTime);
FileStatus SetHandleTime(int handle, uint32_t dosTime);

// Whether the path names anything (a dangling symlink counts: the name is taken).
bool Exists(const std::string& path);
// Whether the path is a directory (a symlink to a directory counts).
bool IsDirectory(const std::string& path);

// The identity of the file a path names (symlinks followed): two paths with
// the same identity are the same file.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
FileResult<FileId> GetFileId(const std::string& path);
// The identity of an open file.
FileResult<FileId> GetHandleId(int handle);

FileStatus MakeDirectory(const std::string& path);
// A directory only its owner may enter (mode 0700); fails when the name is taken.
FileStatus MakePrivateDirectory(const std::string& path);
// Removes path and, when it is a directory, everything below it. Symlinks are
// removed, never followed, so nothing outside path is touched.
FileStatus RemoveTree(const std::string& path);
// Whether the path names a regular file itself (a symlink does not count).
bool IsRegularFile(const std::string& path);
// Makes the directory and every missing one above it (the user's own paths:
// symlinks on the way are followed). Succeeds when the directory exists.
FileStatus MakeDirectoryPath(const std::string& path);
FileStatus RemoveDirectory(const std::string& path);

FileResult<std::string> CurrentDirectory();
FileStatus ChangeDirectory(const std::string& path);

// Safe extraction: the relative path below the trusted base directory is
// walked one component at a time without following any symlink (openat with
// O_NOFOLLOW|O_DIRECTORY); a symlink on the way fails with FileError::Symlink.
// An empty base means the current directory. relPath must not be absolute.

// Creates every missing directory of relPath (all its components) below
// base; onMade is called with base-relative path of each directory made.
FileStatus MakeDirectoriesBeneath(const std::string& base, const std::string& relPath,
                                  const std::function<void(const std::string&)>& onMade = {});

// While on, CreateFileBeneath keeps the directories of the last files it made
// open (a few) and makes the next file of one of them (below the same base) in
// it without walking the path again; off closes them. For a run that makes
// many files (extraction); a directory change or RemoveTree drops what is kept.
void KeepDirectoryOpen(bool on);

// Creates the file relPath below base (its directories must exist). With
// mustBeNew the file may not exist; otherwise an existing file is truncated
// and a symlink in its place is replaced by the new file (never followed).
// Anything but a regular file in its place fails with FileError::Access.
// A new file gets mode (minus the umask); one that existed keeps its own.
FileResult<int> CreateFileBeneath(const std::string& base, const std::string& relPath,
                                  bool mustBeNew, uint32_t mode = 0666);

// ReplaceableBeneath's value for a symlink in the file's place.
constexpr uint32_t kReplacesLink = 0xFFFFFFFFu;

// What stands at relPath below base (walked as CreateFileBeneath walks it), for a file
// that is to replace it by a rename: the permission bits of a regular file, or
// kReplacesLink for a symlink (the link is replaced, never followed);
// FileError::NotFound when nothing is there. It fails where the truncating create
// would have failed: a file that cannot be opened for writing, a directory, and
// anything else but a regular file or a symlink (FileError::Access).
FileResult<uint32_t> ReplaceableBeneath(const std::string& base, const std::string& relPath);

// Renames fromRel to toRel, both below base and walked without following any symlink,
// in one step: toRel is replaced (a symlink there is replaced, not followed) and never
// holds anything but the old or the new file.
FileStatus RenameBeneath(const std::string& base, const std::string& fromRel,
                         const std::string& toRel);

// Removes the file relPath below base, walked without following any symlink.
FileStatus DeleteFileBeneath(const std::string& base, const std::string& relPath);

// Sets the permission bits of an open file: the low 9, and setuid, setgid and
// sticky (07000) as given.
FileStatus SetHandlePermissions(int handle, uint32_t permissions);

// The st_mode of a path (a symlink is described by what it points to) and of an
// open file: the type and permission bits.
FileResult<uint32_t> GetFileMode(const std::string& path);
FileResult<uint32_t> GetHandleMode(int handle);

// The process's umask (the permission bits a new file does not get).
uint32_t CurrentUmask();

// Whether the process runs as root (effective user 0): then permission bits of
// other users' files, setuid, setgid and sticky bits are its to give.
bool RunsAsRoot();

// A directory's attributes, set once what is below it is written: relPath below
// base is walked as CreateFileBeneath walks it and the directory itself is opened
// without following a symlink. permissions: as SetHandlePermissions, or
// kKeepPermissions to leave them; the modification (and access) time is set to
// the DOS date/time.
constexpr uint32_t kKeepPermissions = 0xFFFFFFFFu;
FileStatus SetDirectoryBeneath(const std::string& base, const std::string& relPath,
                               uint32_t permissions, uint32_t dosTime);

// The host's text for an errno value ("No space left on device").
std::string SystemErrorText(int errnoValue);

}  // namespace zab::platform
