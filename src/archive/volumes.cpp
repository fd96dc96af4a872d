// Moving on to the next volume when reading, and the insert-disk question.
//
// A missing volume on removable media is asked for again and again until it
// is there or the user cancels; on a fixed disk it is reported and counted.
// A volume that exists but cannot be opened (another program holds it, no
// permission) is tried a few times and then reported like a missing one,
// instead of being retried for ever.
#include "archive/volumes.h"

#include <string>

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "archive/volume_names.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "platform/disk.h"
#include "platform/files.h"

namespace zab {
namespace {

// ---- Texts ----
constexpr const char* kTitleError = "ERROR";
constexpr const char* kBadArchive = "Bad archive ";
constexpr const char* kTestingArchive = "%ws\n Testing archive %s";
constexpr const char* kExtractingFrom = "%ws\n Extracting from %s";
constexpr const char* kContinuedFile = "%wf\n     ...     %-56s";
constexpr const char* kCannotChangeDisk =
    "%wf%#w\n Cannot find volume %s. Cannot change disk with temporary files";
constexpr const char* kCannotFindVolume = "%wf%#w\n Cannot find volume %s";
constexpr const char* kTooManyVolumes = "%wf%#w\n Too many volumes after %s";
constexpr const char* kVolumeAbsent = "Required volume absent";
constexpr const char* kNextVolumeTitle = "Next volume";
constexpr const char* kInsertDisk = "%%^%%#rInsert disk with %s";

// Opens that fail for another reason than a missing file are tried this often.
constexpr int kOpenAttempts = 3;

constexpr int kCancelButton = 2;  // of "_Ok_Cancel"

// The directory of a path, for the questions about its file system.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The text with every "%" doubled, so that a name survives being put into a
// format string.
std::string EscapePercent(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    escaped.push_back(c);
    if (c == '%') escaped.push_back('%');
  }
  return escaped;
}

// "%%^%%#rInsert disk with %s" made into the markup text of the question.
std::string InsertDiskText(const std::string& name) {
  std::string format = kInsertDisk;
  std::string text;
  for (size_t i = 0; i < format.size(); i++) {
    if (format.compare(i, 2, "%%") == 0) {
      text.push_back('%');
      i++;
    } else if (format.compare(i, 2, "%s") == 0) {
      text += EscapePercent(name);
      i++;
    } else {
      text.push_back(format[i]);
    }
  }
  return text;
}

bool IsShellView(const Program& program) {
  const std::string& command = program.options.Command;
  return !command.empty() && command[0] == CMD_VIEW_EXTRACTED;
}

// The volume is open: identify it and go to the continued file's data.
int EnterVolume(Program& program, int handle, bool showContinuation,
                const std::function<void()>& headersRead) {
  Options& options = program.options;
  Archive& archive = program.archive;
  CodecIo& codec = program.codec;
  program.files.ArchiveHandle = handle;
  // The damage of the volumes before stays counted: it is one archive.
  const ArchiveDamage earlier = archive.damage;
  const int kind = IdentifyArchive(program);
  archive.damage.Add(earlier);
  if (kind == kNotArchive) {
    ErrorBox(program, kTitleError, kBadArchive + std::string(NamePart(options.ArchiveName)),
             kBoxError);
    return 0;
  }
  const bool view = IsShellView(program);
  if (!view) {
    if (options.StdoutMode) PrintMessage(program, "\n");
    char command = options.Command.empty() ? 0 : options.Command[0];
    if (command == 'T') PrintMessage(program, kTestingArchive, options.ArchiveName.c_str());
    if (command == 'X' || command == 'E') {
      PrintMessage(program, kExtractingFrom, options.ArchiveName.c_str());
    }
  }
  SkipMainHeaderRest(program);
  if (!view && headersRead) headersRead();
  if (ReadBlock(program, kFileType) <= 0) {
    // Nothing follows in this volume: the continued file has no more data.
    codec.continuesInNextVolume = false;
    codec.unpackRemaining = 0;
    codec.unpackSourceHandle = handle;
    return handle;
  }
  if (showContinuation && !view) PrintMessage(program, kContinuedFile, archive.FileName.c_str());
  codec.continuesInNextVolume = (archive.FileHeader.HeadFlags & kFileSplitAfter) != 0;
  SeekToFileData(program);
  codec.unpackRemaining = archive.FileHeader.PackSize;
  codec.packedFromLaterVolumes += archive.FileHeader.PackSize;
  codec.unpackSourceHandle = handle;
  return handle;
}

// The volume is missing: the message for where it should be, or nothing when
// the disk can be changed.
const char* MissingVolumeMessage(Program& program) {
  const Options& options = program.options;
  const std::string directory = DirectoryOf(options.ArchiveName);
  // The name list's temporary file holds the disk in place.
  const MaskList& names = program.names;
  if (names.ListSpilled && platform::SameFileSystem(directory, DirectoryOf(names.ListFile))) {
    return kCannotChangeDisk;
  }
  if (!platform::IsRemovable(directory)) return kCannotFindVolume;
  return nullptr;
}

}  // namespace

int NextVolume(Program& program, int showContinuation, const std::function<void()>& headersRead) {
  Options& options = program.options;
  Archive& archive = program.archive;
  CodecIo& codec = program.codec;
  archive.VolumeNumber++;
  if (program.files.ArchiveHandle != kNoHandle) CloseOrDie(program, program.files.ArchiveHandle);
  program.files.ArchiveHandle = kNoHandle;
  codec.unpackSourceHandle = -1;
  codec.unpackRemaining = 0;
  codec.continuesInNextVolume = false;
  bool named = NextVolumeName(program);
  SelectWindow(program, kWindowStatus);
  if (!named) {
    // The set claims more volumes than names can be made for (a damaged or
    // made-up header): the writer never gets this far either.
    PrintMessage(program, kTooManyVolumes, options.ArchiveName.c_str());
    ReportDamage(program, kVolumeAbsent, false);
    return 0;
  }

  int failedOpens = 0;
  for (;;) {
    int handle = TryOpen(program, options.ArchiveName, kOpenArchiveRead);
    if (handle != kNoHandle)
      return EnterVolume(program, handle, showContinuation != 0, headersRead);
    if (platform::Exists(options.ArchiveName)) {
      // There but not to be had: try again, then say so.
      if (++failedOpens < kOpenAttempts) continue;
      handle = OpenOrWarn(program, options.ArchiveName, kOpenArchiveRead);
      if (handle != kNoHandle)
        return EnterVolume(program, handle, showContinuation != 0, headersRead);
      ReportDamage(program, kVolumeAbsent, false);
      return 0;
    }
    const char* message = MissingVolumeMessage(program);
    if (message != nullptr) {
      PrintMessage(program, message, options.ArchiveName.c_str());
      ReportDamage(program, kVolumeAbsent, false);
      return 0;
    }
    AskInsertDisk(program);
  }
}

void AskInsertDisk(Program& program) {
  SaveScreen(program);
  int answer = Prompt(program, kBoxQuestion, kNextVolumeTitle,
                      {InsertDiskText(program.options.ArchiveName), kButtonsOkCancel});
  RestoreScreen(program);
  // With the input ended no one can answer, and the question would be asked
  // for ever: that is a Cancel too.
  bool nobodyAnswers = answer == kAnswerCancelled && program.console.keys->InputEnded();
  if (answer == kCancelButton || nobodyAnswers)
    FatalError(program, FatalMessage::kNone, EXIT_BREAK);
}

}  // namespace zab
