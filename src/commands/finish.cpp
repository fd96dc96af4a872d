// Temporary archive, backups and finishing.
#include "commands/finish.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/names.h"
#include "archive/program.h"
#include "commands/authenticity.h"
#include "commands/recovery.h"
#include "console/printer.h"
#include "core/fatal.h"
#include "platform/disk.h"
#include "platform/files.h"

namespace zab {
namespace {

constexpr size_t kCopyPiece = 8192;

bool IsUpperExtension(const std::string& name) {
  std::string_view part = NamePart(name);
  size_t dot = part.rfind('.');
  if (dot == std::string::npos) return false;
  std::string_view extension = part.substr(dot + 1);
  return !extension.empty() && std::none_of(extension.begin(), extension.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c));
  });
}

// Gives the finished file its final name in one step, or fails: a named file
// is renamed, an unnamed one linked. A link never replaces a name, so to
// replace one the unnamed file is first linked under a temporary name beside
// it (locked as the file is, so a kill in between leaves a stale temporary
// file that a later run removes) and that name is renamed over it.
platform::FileStatus PlaceInOneStep(int handle, const std::string& tempName,
                                    const std::string& finalName, bool replace) {
  if (!tempName.empty()) {
    return replace ? platform::RenameFile(tempName, finalName)
                   : platform::RenameNoReplace(tempName, finalName);
  }
  if (!replace) return platform::LinkOpenFile(handle, finalName);
  constexpr int kAttempts = 100;
  std::string directory = HostDirectory(finalName);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string beside = MakeTempName(directory);
    platform::FileStatus linked = platform::LinkOpenFile(handle, beside);
    if (linked.error == platform::FileError::Exists) continue;  // taken meanwhile
    if (!linked.ok()) return linked;
    platform::FileStatus renamed = platform::RenameFile(beside, finalName);
    if (!renamed.ok()) platform::DeleteFile(beside);
    return renamed;
  }
  return {platform::FileError::Exists, EEXIST};
}

// Removes the temporary archives an earlier run left in the directory of a
// file about to be written, and in directory when that is another one.
void RemoveStaleTempArchives(const std::string& forName, const std::string& directory) {
  std::string nameDirectory = HostDirectory(forName);
  RemoveStaleTempFiles(nameDirectory);
  std::string other = directory.empty() ? "." : directory;
  auto otherId = platform::GetFileId(other);
  auto nameId = platform::GetFileId(nameDirectory);
  if (otherId.ok() && (!nameId.ok() || !(otherId.value == nameId.value)))
    RemoveStaleTempFiles(directory);
}

// Holds Ctrl-C back for a scope, also when it ends through a fatal error.
class BreakHeldBack {
 public:
  explicit BreakHeldBack(RunState& run) : run_(run) { run_.BreakEnabled = 0; }
  ~BreakHeldBack() { run_.BreakEnabled = 1; }
  BreakHeldBack(const BreakHeldBack&) = delete;
  BreakHeldBack& operator=(const BreakHeldBack&) = delete;

 private:
  RunState& run_;
};

}  // namespace

uint64_t CopyBytes(Program& program, int from, int to, uint64_t count) {
  std::vector<uint8_t> buffer(kCopyPiece);
  uint64_t copied = 0;
  while (count == kCopyToEnd || copied < count) {
    size_t want = kCopyPiece;
    if (count != kCopyToEnd) want = static_cast<size_t>(std::min<uint64_t>(want, count - copied));
    size_t got = ReadOrDie(program, from, buffer.data(), want);
    if (got == 0) break;
    WriteOrDie(program, to, buffer.data(), got);
    copied += got;
  }
  return copied;
}

int CreateTempArchive(Program& program) {
  RemoveStaleTempArchives(program.options.ArchiveName, program.options.TempDir);
  std::string name;
  int handle = CreateOutputOrDie(program, name, program.options.TempDir);
  program.cleanup.tempArchiveName = name;
  program.files.newArchiveHandle = handle;
  return handle;
}

int CreateNewArchive(Program& program, const std::string& finalName) {
  std::string directory = HostDirectory(finalName);
  RemoveStaleTempFiles(directory);
  std::string name;
  int handle = CreateOutputFile(program, name, directory);
  if (handle != kNoHandle) program.cleanup.tempArchiveName = name;
  return handle;
}

bool PlaceArchive(Program& program, int handle, const std::string& finalName, bool replace,
                  uint32_t dosTime) {
  CleanupNames& names = program.cleanup;
  platform::FileStatus placed = PlaceInOneStep(handle, names.tempArchiveName, finalName, replace);
  if (placed.ok()) {
    names.tempArchiveName.clear();
    return true;
  }
  if (placed.error == platform::FileError::Exists && !replace) return false;

  // On another file system (-w), or where the file cannot be named so: a copy
  // beside the final name takes its place. The first file's name goes at once
  // (its handle still reads it), so that only the copy is left to clean up.
  if (!names.tempArchiveName.empty()) {
    platform::DeleteFile(names.tempArchiveName);
    names.tempArchiveName.clear();
  }
  std::string copyName;
  int copy = CreateOutputOrDie(program, copyName, HostDirectory(finalName));
  names.tempArchiveName = copyName;
  SeekOrDie(program, handle, 0, SeekFrom::Start);
  CopyBytes(program, handle, copy, kCopyToEnd);
  if (dosTime != 0) platform::SetHandleTime(copy, dosTime);
  placed = PlaceInOneStep(copy, copyName, finalName, replace);
  if (placed.error == platform::FileError::Exists && !replace) {
    DiscardArchive(program, copy);
    return false;
  }
  if (!placed.ok()) FatalError(program, FatalMessage::kWriteError, EXIT_WRITE, placed.sysError);
  names.tempArchiveName.clear();
  CloseOrDie(program, copy);
  return true;
}

void DiscardArchive(Program& program, int handle) {
  CloseQuietly(program, handle);
  CleanupNames& names = program.cleanup;
  if (!names.tempArchiveName.empty()) {
    platform::DeleteFile(names.tempArchiveName);
    names.tempArchiveName.clear();
  }
}

std::string BackupName(const std::string& archiveName) {
  std::string_view part = NamePart(archiveName);
  size_t dot = part.rfind('.');
  std::string extension =
      dot == std::string::npos ? std::string() : std::string(part.substr(dot + 1));
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string backup = lower == "bak" ? "$bk" : "bak";
  if (IsUpperExtension(archiveName))
    std::transform(backup.begin(), backup.end(), backup.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return SetExtension(archiveName, backup);
}

void FinishArchive(Program& program, bool removeArchive) {
  Options& options = program.options;
  FileTable& files = program.files;
  const std::string& archiveName = options.ArchiveName;
  const int temp = files.newArchiveHandle;

  // The records asked for are added to the finished copy.
  if (temp != kNoHandle) {
    PutAuthenticity(program, temp, program.archive.SfxModuleSize, true);
    AddRecoveryRecord(program, temp, program.archive.SfxModuleSize);
  }

  // The archive's new time: the old archive's (-tk) or the newest file's (-tl).
  uint32_t archiveTime = 0;
  if (options.ArchiveTime == 1 && files.ArchiveHandle != kNoHandle) {
    auto oldTime = platform::GetHandleTime(files.ArchiveHandle);
    if (oldTime.ok()) archiveTime = oldTime.value;
  } else if (options.ArchiveTime == 2) {
    archiveTime = program.names.LatestTime;
  }
  if (archiveTime != 0 && temp != kNoHandle) platform::SetHandleTime(temp, archiveTime);

  BreakHeldBack heldBack(program.run);
  if (options.Backup) {
    std::string backup = BackupName(archiveName);
    platform::DeleteFile(backup);
    PrintMessage(program, "%ws\n Keep %s", backup.c_str());
    // A second name for the old archive keeps it under its own name too until
    // the new copy replaces it; a file system without links renames it.
    if (!platform::LinkFile(archiveName, backup).ok()) platform::RenameFile(archiveName, backup);
  }
  if (removeArchive) {
    platform::DeleteFile(archiveName);
    DiscardArchive(program, temp);
  } else {
    // One rename replaces the old archive: there is no moment without an archive.
    PlaceArchive(program, temp, archiveName, true, archiveTime);
    CloseOrDie(program, temp);
  }
  // Only now may another writer lock the archive.
  if (files.ArchiveHandle != kNoHandle) CloseOrDie(program, files.ArchiveHandle);
}

}  // namespace zab
