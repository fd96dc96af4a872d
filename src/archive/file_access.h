// The file access layer: every open, create, read, write, seek and close of a
// command, each with its fixed failure policy, plus temporary names and the
// creation of extracted files.
//
// The wrappers ending in OrDie end the command through FatalError (core/fatal.h)
// with the layer's fixed message and exit code; OpenOrWarn, TryOpen and
// CreateForExtract report and return. Before each operation the pending break
// is acted on (CheckBreak). A failure with EIO, EROFS, ENXIO or ENOMEDIUM asks
// the Abort/Retry/Ignore question first: Retry repeats the operation (a read
// or write goes on with the bytes still to do), Ignore goes on as if it had
// worked, Fail takes the failure path below, Abort ends the command.
//
// Every handle opened or created here is kept in the FileTable until it is
// closed through CloseOrDie, so that CloseAllFiles (the clean-up) closes
// exactly what the command left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zab {

struct Program;

// A file handle of the layer; kNoHandle (-1) is none.
constexpr int kNoHandle = platform::kNoHandle;

// Open modes: an access value plus a sharing value (the DOS open-mode bits).
constexpr int kOpenRead = 0x00;       // read only
constexpr int kOpenReadWrite = 0x02;  // read and write
constexpr int kDenyAll = 0x10;        // no other zab may open it (exclusive lock)
constexpr int kDenyWrite = 0x20;      // others may only read (shared lock)
constexpr int kDenyNone = 0x40;       // no sharing lock
// Archives being read; archives changed in place.
constexpr int kOpenArchiveRead = kOpenRead | kDenyWrite;
constexpr int kOpenArchiveUpdate = kOpenReadWrite | kDenyAll;
// Archives a command rewrites into a temporary archive and replaces: read, and no
// other zab may open them meanwhile, so two updates can never overlap.
constexpr int kOpenArchiveReplace = kOpenRead | kDenyAll;

// Overwrite modes of CreateForExtract (Options.OverwriteMode).
constexpr int kOverwriteAsk = 0;
constexpr int kOverwriteAlways = 1;
constexpr int kOverwriteNever = 2;

// Results of CreateForExtract besides a handle.
constexpr int kCreateFailed = -1;
constexpr int kCreateSkipped = -2;

// The files of the running command.
struct FileTable {
  // The four registered handles of a command (set by their users, reset by
  // ResetCommandState and CloseAllFiles) and the swap file of the OS shell.
  int ArchiveHandle = kNoHandle;     // the archive being read
  int newArchiveHandle = kNoHandle;  // the archive or volume being written
  int listFileHandle = kNoHandle;    // the name-list spill file
  int OutputHandle = kNoHandle;      // the file being extracted or written
  int swapHandle = kNoHandle;        // the swap file of the OS shell

  // The user answered All to an overwrite question (cleared after each command).
  bool OverwriteAll = false;

  // Every handle opened through the layer and not yet closed.
  std::set<int> open;

  // The failure of the layer's last operation that failed for good, for the
  // reason that follows a message (FailureReason).
  platform::FileError lastError = platform::FileError::None;
  int lastSysError = 0;

  // Told of every directory CreatePathDirs makes below its base (the path below
  // it), while extraction wants to know which directories it made.
  std::function<void(const std::string& below)> DirectoryMade;

  // Set by a command that only reads its archive (x, t, l): small reads and
  // seeks on ArchiveHandle are served from one read-ahead piece, so that a
  // header costs no system call of its own. The layer keeps the position; the
  // piece is dropped when the handle is closed or written.
  bool BufferArchiveReads = false;
  struct ReadAhead {
    int handle = -1;             // the handle the piece belongs to; -1: none
    std::vector<uint8_t> bytes;  // the piece, read from start
    int64_t start = 0;
    size_t used = 0;  // the position is start + used; the handle's own is start + bytes.size()
  } readAhead;
};

// ": " and the host's reason for a failure ("No space left on device", "Permission
// denied"), or "" when the host gave none. It is put after the program's own message
// on the same line: "Cannot open arc.zab: No such file or directory".
std::string FailureReason(platform::FileError error, int sysError);
// The reason of the layer's last operation that failed for good.
std::string LastFailureReason(const Program& program);

// Reads up to count bytes; fewer only at the end of the file.
// Failure: "Read error", exit code 2.
size_t ReadOrDie(Program& program, int handle, void* buffer, size_t count);

// Writes count bytes and returns count. A failed or short write: "Write error", exit code 5.
size_t WriteOrDie(Program& program, int handle, const void* buffer, size_t count);

// Where a seek's offset counts from: the file's start, the position, the end.
using SeekFrom = platform::SeekOrigin;

// Returns the new position. Failure: "Seek error", exit code 2.
int64_t SeekOrDie(Program& program, int handle, int64_t offset, SeekFrom origin);

// The size of an open file (a seek to the end and back). Failure as SeekOrDie.
int64_t FileSizeOrDie(Program& program, int handle);

// Cuts the file at length bytes. Failure: "Write error", exit code 5.
void TruncateOrDie(Program& program, int handle, int64_t length);

// Closes and forgets the handle (a registered field holding it is reset).
// Returns 0. Failure: "File close error", exit code 2.
int CloseOrDie(Program& program, int handle);

// Closes and forgets a handle of the layer without any check or failure (for
// destructors and clean-up paths, which must not throw). A handle the layer
// does not hold (kNoHandle, or one the clean-up closed already) is left alone.
void CloseQuietly(Program& program, int handle);

// Failure: box "ERROR" with "Cannot open <path>", then exit code 6.
int OpenOrDie(Program& program, const std::string& path, int mode);

// Creates or truncates; the read-only bit of attributes is applied to the new
// file at once (the handle stays writable). Failure: box "ERROR" with
// "Cannot create <path>", then exit code 2.
int CreateOrDie(Program& program, const std::string& path, uint8_t attributes);

// Failure: box "ERROR" with " Cannot open <path> " for 2 seconds, then kNoHandle.
int OpenOrWarn(Program& program, const std::string& path, int mode);

// Opens without any message: kNoHandle on failure (critical errors still ask,
// unless QuietCriticalErrors is set). For files that may be missing.
int TryOpen(Program& program, const std::string& path, int mode);

// directory + "$ZAB$_XX.XXX": the first name, from $ZAB$_AA.AAA on (last
// letter fastest), that names nothing. A directory that does not end in "/"
// gets one ("\\" at its end is taken as "/"); empty is the current directory.
// When all 26^5 names are taken the last one is returned (its create fails).
std::string MakeTempName(const std::string& directory);

// MakeTempName, then an exclusive create (O_EXCL; a name taken meanwhile
// moves on to the next free one). name receives the path. Failure as CreateOrDie.
// The file is locked exclusively for as long as its handle is open, so that
// RemoveStaleTempFiles can tell it from one whose owner is gone.
int CreateTempFile(Program& program, std::string& name, const std::string& directory);

// A file that is written first and named at the end (a new or temporary
// archive): an unnamed file in directory where the file system has them, so
// that a process killed while writing it leaves nothing behind; otherwise a
// named, locked temporary file as CreateTempFile makes. tempName receives the
// temporary name, or is emptied for an unnamed file. Either is locked
// exclusively while its handle is open. kNoHandle when neither can be created
// (the caller reports it).
int CreateOutputFile(Program& program, std::string& tempName, const std::string& directory);
// CreateOutputFile; failure as CreateOrDie (box "ERROR" with "Cannot create
// <the temporary name>", exit code 2).
int CreateOutputOrDie(Program& program, std::string& tempName, const std::string& directory);

// Removes from directory the temporary archives that an earlier run left
// behind: files named as MakeTempName names them ("$ZAB$_XX.XXX") that hold
// an archive (or an extractor module in front of one) and whose lock is free,
// so their owner is provably gone. A file that is locked is in use and stays;
// so does anything that is not a regular file.
void RemoveStaleTempFiles(const std::string& directory);

// Results of ChooseOutputName besides kCreateSkipped.
constexpr int kOutputFree = 0;     // nothing has the name
constexpr int kOutputReplace = 1;  // a file has it, and may be replaced

// For an output that is written elsewhere and put under path when it is
// complete: the overwrite question of CreateForExtract, asked before anything
// is written, without creating anything. path may be changed by the Rename
// answer. Returns kOutputFree, kOutputReplace or kCreateSkipped; Quit (or
// Esc) ends the command with exit code 255.
int ChooseOutputName(Program& program, std::string& path, int mode);

// Creates a file that extraction writes, with the overwrite question.
// path may be changed by the Rename answer. mode is kOverwriteAsk, Always or
// Never (AssumeYes makes Ask Always). Returns the handle, kCreateFailed or
// kCreateSkipped; Quit (or Esc) ends the command with exit code 255.
//
// base is the trusted directory the path lies in (the extraction directory,
// a prefix of path; empty for the current directory): the rest of the path is
// walked and created without following any symlink, so an archive cannot make
// the file land outside base. A name typed at Rename is the user's own and is
// created as given.
//
// With replacement, a file that exists is not truncated: the data go to a new
// temporary file ("$ZAB$_XX.XXX") in the same directory, created without
// following a symlink and with the old file's permission bits, and the old file
// stays as it is until FinishReplacement puts the new one in its place. The
// returned handle is then the temporary file's and replacement tells its name.
// (A file that did not exist is created under its own name, and one in a
// directory where no temporary file can be made is overwritten in place;
// replacement stays inactive then.)
struct ExtractReplacement {
  std::string tempPath;     // the temporary file being written; empty: no replacement
  std::string baseDir;      // where the walk without symlinks starts
  std::string tempBelow;    // the temporary file, below baseDir
  std::string targetBelow;  // the file it replaces, below baseDir
  bool Active() const { return !tempPath.empty(); }
};
//
// permissions, when not kDosPermissions, are the file's own permission bits (an
// entry of a Unix host): the new file gets their low 9 bits instead of the
// read-only rule of attributes, also in place of the old file's bits when it
// replaces one. (setuid, setgid and sticky are the caller's to add once the
// data are written.)
constexpr uint32_t kDosPermissions = 0xFFFFFFFFu;
int CreateForExtract(Program& program, std::string& path, uint8_t attributes, int mode,
                     const std::string& base = {}, ExtractReplacement* replacement = nullptr,
                     uint32_t permissions = kDosPermissions);

// Ends a replacement (the temporary file is closed). keep: the temporary file
// takes the old file's place in one rename; false when that failed. Otherwise,
// or when the rename failed, the temporary file is removed and the old file
// stays as it was. The replacement is inactive afterwards.
bool FinishReplacement(Program& program, ExtractReplacement& replacement, bool keep);

// CreateForExtract for a path the user named (the comment file of cw, a next
// volume): it is created as given, ".." and symlinks included, and missing
// directories are made along it the same way.
int CreateUserFile(Program& program, std::string& path, uint8_t attributes, int mode);

// Makes every missing directory of path (up to its last "/"), printing
// "%wf\n Creating    %-56s Ok" for each one made. Directories that cannot be
// made are skipped silently. With base, as CreateForExtract: the part below
// base never passes through a symlink.
void CreatePathDirs(Program& program, const std::string& path, const std::string& base = {});

// CreatePathDirs for a path the user named (an extraction directory): every
// directory is made as given, ".." and symlinks included.
void CreateUserPathDirs(Program& program, const std::string& path);

// Writing commands keep a self-extracting archive self-extracting: when
// Archive::SfxModuleSize is not 0, that many bytes from the start of the
// archive (FileTable::ArchiveHandle) are copied to the new archive
// (FileTable::newArchiveHandle) at its current position, and the archive's
// position is put back. Failures as SeekOrDie, ReadOrDie and WriteOrDie.
void CopySfxModule(Program& program);

// The clean-up's part: closes every handle the layer has open and resets the
// registered handles. Never fails; errors on close are ignored.
void CloseAllFiles(Program& program);

}  // namespace zab
