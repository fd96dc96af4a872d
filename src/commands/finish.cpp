// Temporary archive, backups and finishing.
#include "commands/finish.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/names.h"
#include "commands/authenticity.h"
#include "commands/recovery.h"
#include "console/printer.h"
#include "frame/fatal.h"
#include "frame/program.h"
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

// Copies the finished temporary archive to a new temporary file beside the
// archive and returns its name: used when the two lie on different file systems.
std::string CopyBesideArchive(Program& program, const std::string& tempName) {
  std::string besideName;
  int to =
      CreateTempFile(program, besideName, std::string(DirectoryPart(program.options.ArchiveName)));
  program.run.TempArchiveName = besideName;  // removed by the clean-up if we end here
  int from = OpenOrDie(program, tempName, kOpenRead | kDenyAll);
  CopyBytes(program, from, to, kCopyToEnd);
  CloseOrDie(program, from);
  CloseOrDie(program, to);
  platform::DeleteFile(tempName);
  return besideName;
}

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
  std::string name;
  int handle = CreateTempFile(program, name, program.options.TempDir);
  program.run.TempArchiveName = name;
  program.files.NewArchiveHandle = handle;
  return handle;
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

void FinishArchive(Program& program) {
  Options& options = program.options;
  RunState& run = program.run;
  FileTable& files = program.files;
  const std::string& archiveName = options.ArchiveName;

  // The records asked for are added to the finished copy.
  if (files.NewArchiveHandle != kNoHandle) {
    PutAuthenticity(program, files.NewArchiveHandle, program.archive.SfxModuleSize, true);
    AddRecoveryRecord(program, files.NewArchiveHandle, program.archive.SfxModuleSize);
  }

  // The archive's new time: the old archive's (-tk) or the newest file's (-tl).
  uint32_t archiveTime = 0;
  if (options.ArchiveTime == 1 && files.ArchiveHandle != kNoHandle) {
    auto oldTime = platform::GetHandleTime(files.ArchiveHandle);
    if (oldTime.ok()) archiveTime = oldTime.value;
  } else if (options.ArchiveTime == 2) {
    archiveTime = program.names.LatestTime;
  }

  if (files.ArchiveHandle != kNoHandle) CloseOrDie(program, files.ArchiveHandle);
  if (files.NewArchiveHandle != kNoHandle) CloseOrDie(program, files.NewArchiveHandle);
  std::string tempName = run.TempArchiveName;
  if (archiveTime != 0) platform::SetFileTime(tempName, archiveTime);

  run.BreakEnabled = 0;
  if (!platform::SameFileSystem(tempName, HostDirectory(archiveName))) {
    tempName = CopyBesideArchive(program, tempName);
    if (archiveTime != 0) platform::SetFileTime(tempName, archiveTime);
  }
  if (options.Backup) {
    std::string backup = BackupName(archiveName);
    platform::DeleteFile(backup);
    PrintMessage(program, "%ws\n Keep %s", backup.c_str());
    platform::RenameFile(archiveName, backup);
  }
  // One rename replaces the old archive: there is no moment without an archive.
  if (!platform::RenameFile(tempName, archiveName).ok()) {
    run.BreakEnabled = 1;
    FatalError(program, MSG_WRITE_ERROR, EXIT_WRITE);
  }
  run.TempArchiveName.clear();
  run.BreakEnabled = 1;
}

}  // namespace zab
