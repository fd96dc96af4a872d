// The file access layer: wrappers with their failure policy, temporary names,
// files created for extraction, and the error and notice boxes.
#include "archive/file_access.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/critical_error.h"
#include "archive/format.h"
#include "archive/program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/break_handler.h"
#include "core/fatal.h"
#include "platform/dirscan.h"

namespace zab {

namespace {

using platform::FileError;
using platform::FileResult;

// Texts of the layer ("%s" is the path).
constexpr const char* kTitleError = "ERROR";
constexpr const char* kCannotOpen = "Cannot open %s";
constexpr const char* kCannotOpenWarning = " Cannot open %s ";
constexpr const char* kCannotCreate = "Cannot create %s";
constexpr const char* kOverwriteTitle = "File already exists";
constexpr const char* kOverwriteQuestion = "%%^%%#rOverwrite %s ?";
constexpr const char* kNewNamePrompt = "\nEnter new name: ";
constexpr const char* kNewNameTitle = "Enter new name";
constexpr const char* kCreatingDirectory = "%wf\n Creating    %-56s Ok";

constexpr const char* kTempPrefix = "$ZAB$_";
constexpr uint32_t kWarnBoxMs = 2000;
constexpr size_t kNewNameLineLength = 55;    // the stdout-mode line
constexpr size_t kNewNameDialogLength = 60;  // the dialog's field
constexpr uint32_t kCopyPiece = 8192;        // bytes of the extractor module copied at a time

// Answers of the overwrite question, in button order.
enum OverwriteAnswer : int { kAnswerYes = 1, kAnswerNo, kAnswerAll, kAnswerRename, kAnswerQuit };

// Expands a format holding "%%" and one "%s" with arg (printf's result, without
// handing a path to printf). With asMarkup arg is put in as MarkupName gives
// it, because the result is printed as markup.
std::string FormatWithPath(std::string_view format, const std::string& arg, bool asMarkup) {
  std::string text;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        text += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        text += asMarkup ? MarkupName(arg) : arg;
        ++i;
        continue;
      }
    }
    text += format[i];
  }
  return text;
}

enum class CriticalOutcome { NotCritical, Retry, Ignore, Fail };

void NoteFailure(Program& program, FileError error, int sysError) {
  program.files.lastError = error;
  program.files.lastSysError = sysError;
}

// The Abort/Retry/Ignore question for a failure of a critical class. Abort
// ends the command inside CriticalErrorForErrno.
CriticalOutcome AskCritical(Program& program, FileError error, int sysError) {
  if (!platform::IsCriticalError(error)) return CriticalOutcome::NotCritical;
  switch (CriticalErrorForErrno(program, sysError)) {
    case CRITICAL_RETRY:
      return CriticalOutcome::Retry;
    case CRITICAL_IGNORE:
      return CriticalOutcome::Ignore;
    default:
      return CriticalOutcome::Fail;
  }
}

// Runs an operation giving a FileResult until it succeeds or fails for good
// (an Ignore counts as a failure: an open that did not happen has no handle).
// The failure is kept as the layer's last one, for the reason of a message.
template <typename Operation>
auto RunAsking(Program& program, Operation operation) -> decltype(operation()) {
  for (;;) {
    auto result = operation();
    if (result.ok()) return result;
    if (AskCritical(program, result.error, result.sysError) != CriticalOutcome::Retry) {
      NoteFailure(program, result.error, result.sysError);
      return result;
    }
  }
}

platform::OpenMode AccessOf(int mode) {
  return (mode & 0x03) == kOpenRead ? platform::OpenMode::Read : platform::OpenMode::ReadWrite;
}

platform::Sharing SharingOf(int mode) {
  switch (mode & 0x70) {
    case kDenyAll:
    case 0x30:  // deny read: no reader either
      return platform::Sharing::DenyAll;
    case kDenyWrite:
      return platform::Sharing::DenyWrite;
    default:
      return platform::Sharing::None;
  }
}

FileResult<int> OpenAsking(Program& program, const std::string& path, int mode) {
  return RunAsking(program,
                   [&] { return platform::OpenFile(path, AccessOf(mode), SharingOf(mode)); });
}

int Register(Program& program, int handle) {
  program.files.open.insert(handle);
  return handle;
}

// Registers a created file and applies its read-only bit, or the permission
// bits it is given (the handle keeps its write access either way).
int RegisterCreated(Program& program, int handle, uint8_t attributes,
                    uint32_t permissions = kDosPermissions) {
  if (permissions != kDosPermissions) {
    platform::SetHandlePermissions(handle, permissions & 0777);
  } else if (attributes & platform::kAttrReadOnly) {
    platform::SetHandleAttributes(handle, platform::kAttrReadOnly);
  }
  return Register(program, handle);
}

void Forget(Program& program, int handle) {
  FileTable& files = program.files;
  files.open.erase(handle);
  for (int* field : {&files.ArchiveHandle, &files.newArchiveHandle, &files.listFileHandle,
                     &files.OutputHandle, &files.swapHandle}) {
    if (*field == handle) *field = kNoHandle;
  }
}

[[noreturn]] void CannotCreate(Program& program, const std::string& path) {
  ErrorBox(program, kTitleError,
           FormatWithPath(kCannotCreate, path + LastFailureReason(program), false), kBoxError);
  FatalError(program, FatalMessage::kNone, EXIT_FATAL);
}

// Where an extracted file may be created without following symlinks: the
// trusted base and the path below it. False when the path lies outside
// every base (an absolute path without a base).
bool SplitBeneath(const std::string& path, const std::string& base, std::string& baseDir,
                  std::string& below) {
  if (!base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
      (base.back() == '/' || path[base.size()] == '/')) {
    baseDir = base;
    below = path.substr(base.size());
    while (!below.empty() && below[0] == '/') below.erase(0, 1);
    return !below.empty();
  }
  if (path.empty() || path[0] == '/') return false;
  baseDir.clear();
  below = path;
  return true;
}

FileResult<int> CreateExtractFile(Program& program, const std::string& path,
                                  const std::string& base, bool userNamed, bool mustBeNew,
                                  bool* madeWithMode = nullptr, uint32_t mode = 0666) {
  return RunAsking(program, [&]() -> FileResult<int> {
    std::string baseDir, below;
    if (!userNamed && SplitBeneath(path, base, baseDir, below)) {
      if (madeWithMode != nullptr) *madeWithMode = mustBeNew;
      return platform::CreateFileBeneath(baseDir, below, mustBeNew, mode);
    }
    if (mustBeNew) return platform::CreateNewFile(path);
    return platform::CreateFile(path, platform::Sharing::None,
                                userNamed ? platform::Follow::Yes : platform::Follow::No);
  });
}

// The temporary file that is written in place of the existing file at path (see
// ExtractReplacement). Below base as CreateExtractFile walks it; a name the user
// typed is taken as given up to its last component, which is never followed.
// noTemporary is set when the old file may be overwritten but no temporary file can
// be made beside it (a directory the user may not write in).
FileResult<int> CreateReplacement(Program& program, const std::string& path,
                                  const std::string& base, bool userNamed,
                                  ExtractReplacement& replacement, bool& noTemporary) {
  noTemporary = false;
  std::string baseDir, below;
  if (userNamed || !SplitBeneath(path, base, baseDir, below)) {
    size_t slash = path.find_last_of('/');
    baseDir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    below = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  FileResult<uint32_t> old =
      RunAsking(program, [&] { return platform::ReplaceableBeneath(baseDir, below); });
  if (!old.ok()) {
    FileResult<int> failed;
    failed.error = old.error;
    failed.sysError = old.sysError;
    return failed;
  }
  size_t slash = below.find_last_of('/');
  std::string belowDir = slash == std::string::npos ? std::string() : below.substr(0, slash + 1);
  std::string directory = baseDir;
  if (!directory.empty() && directory.back() != '/' && !belowDir.empty()) directory += '/';
  directory += belowDir;
  // Another process may take a free name between the test and the create.
  constexpr int kAttempts = 100;
  FileResult<int> created;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string tempPath = MakeTempName(directory);
    std::string tempBelow = belowDir + tempPath.substr(tempPath.find_last_of('/') + 1);
    created =
        RunAsking(program, [&] { return platform::CreateFileBeneath(baseDir, tempBelow, true); });
    if (created.ok()) {
      // Locked like every temporary file, so that no writer takes it for a stale one.
      platform::LockFile(created.value, platform::Sharing::DenyAll);
      if (old.value != platform::kReplacesLink)
        platform::SetHandlePermissions(created.value, old.value);
      replacement = {tempPath, baseDir, tempBelow, below};
      return created;
    }
    if (created.error != FileError::Exists) break;
  }
  noTemporary = true;
  return created;
}

// A small line input for the new name: printable characters, Backspace,
// Enter to confirm, Esc or Ctrl-C (or the end of the input) to cancel.
// skipAnswerEnd: answers typed one a line leave the line end of the Rename
// answer waiting; it does not end the name.
bool ReadNameLine(Program& program, std::string& text, size_t maxLength, bool skipAnswerEnd) {
  text.clear();
  for (bool first = true;; first = false) {
    KeyCode code = ReadKey(program);
    if (code == key::kEnter && first && skipAnswerEnd) continue;
    if (code == key::kEnter) return true;
    if (code == key::kEsc || code == key::kCtrlC) return false;
    if (code == key::kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        PrintMessage(program, "\b \b");
      }
      continue;
    }
    // Names reach the disk: plain characters only (cp437 codes are not UTF-8).
    if (code >= 32 && code < 127 && text.size() < maxLength) {
      text += static_cast<char>(code);
      PrintMessage(program, "%c", code);
    }
  }
}

// The Rename answer: asks for the new name; an empty or cancelled answer
// keeps the old one (the question comes again).
void AskNewName(Program& program, std::string& path) {
  std::string name;
  bool confirmed;
  if (program.options.StdoutMode) {
    PrintMessage(program, kNewNamePrompt);
    confirmed = ReadNameLine(program, name, kNewNameLineLength, true);
  } else {
    SaveScreen(program);
    CentredBox(program, 64, 2, kBoxQuestion, kNewNameTitle);
    PrintMessage(program, "%`%~", 11, 200, 0, 3);
    confirmed = ReadNameLine(program, name, kNewNameDialogLength, false);
    RestoreScreen(program);
  }
  if (confirmed && !name.empty()) path = name;
}

// A named temporary file, created new and locked exclusively for its whole
// life, so that a later run can tell a temporary file whose owner is gone
// (its lock is free) from one in use. Another process may take a free name
// between the test and the create: the next free name is tried.
FileResult<int> CreateLockedTempFile(Program& program, std::string& name,
                                     const std::string& directory) {
  constexpr int kAttempts = 100;
  FileResult<int> created;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = MakeTempName(directory);
    created = RunAsking(program, [&] { return platform::CreateNewFile(name); });
    if (!created.ok()) {
      if (created.error == FileError::Exists) continue;
      return created;
    }
    if (platform::LockFile(created.value, platform::Sharing::DenyAll).error != FileError::Locked)
      return created;
    // A run looking for stale files holds the new, empty file for a moment;
    // such a run never removes an empty file, so it is still ours to remove.
    platform::CloseFile(created.value);
    platform::DeleteFile(name);
    created = {};
    created.error = FileError::Exists;
  }
  return created;
}

// A name MakeTempName makes: the prefix, two letters, ".", three letters.
bool IsTempName(std::string_view name) {
  std::string_view prefix = kTempPrefix;
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    bool letter = rest[i] >= 'A' && rest[i] <= 'Z';
    if (i == 2 ? rest[i] != '.' : !letter) return false;
  }
  return true;
}

// Whether the first bytes of a file are those of an archive, or of the
// extractor module in front of one ("MZ"). A temporary archive begins so from
// its first write on; other temporary files (the name list, files being
// extracted) are left alone even when their owner is gone.
bool HoldsArchive(const uint8_t* head, size_t count) {
  if (count >= 2 && head[0] == 'M' && head[1] == 'Z') return true;
  return count == kMarkerBytes.size() && std::equal(kMarkerBytes.begin(), kMarkerBytes.end(), head);
}

int AskOverwrite(Program& program, const std::string& path) {
  SaveScreen(program);
  int answer = Prompt(program, kBoxQuestion, kOverwriteTitle,
                      {FormatWithPath(kOverwriteQuestion, path, true), kButtonsOverwrite});
  RestoreScreen(program);
  return answer;
}

}  // namespace

namespace {

// Reads up to count bytes, with the critical-error question on failure.
size_t ReadAsking(Program& program, int handle, unsigned char* out, size_t count) {
  size_t done = 0;
  for (;;) {
    FileResult<size_t> got = platform::ReadFile(handle, out + done, count - done);
    done += got.value;
    if (got.ok()) return done;
    switch (AskCritical(program, got.error, got.sysError)) {
      case CriticalOutcome::Retry:
        continue;
      case CriticalOutcome::Ignore:
        return done;
      default:
        FatalError(program, FatalMessage::kReadError, EXIT_FATAL, got.sysError);
    }
  }
}

// Reads smaller than this go through the read-ahead piece, which is this large.
constexpr size_t kReadAheadPiece = 64 * 1024;

bool ReadsAhead(const Program& program, int handle) {
  const FileTable& files = program.files;
  return files.BufferArchiveReads && handle != kNoHandle && handle == files.ArchiveHandle;
}

void DropReadAhead(FileTable::ReadAhead& ahead) {
  ahead.handle = -1;
  ahead.bytes.clear();
  ahead.start = 0;
  ahead.used = 0;
}

// Puts the handle's own position back where the layer's is and drops the piece.
void SyncReadAhead(Program& program, int handle) {
  FileTable::ReadAhead& ahead = program.files.readAhead;
  if (ahead.handle != handle) return;
  const bool moved = ahead.used != ahead.bytes.size();
  const int64_t position = ahead.start + static_cast<int64_t>(ahead.used);
  DropReadAhead(ahead);
  if (moved) platform::SeekFile(handle, position, SeekFrom::Start);
}

}  // namespace

size_t ReadOrDie(Program& program, int handle, void* buffer, size_t count) {
  CheckBreak(program);
  auto* out = static_cast<unsigned char*>(buffer);
  if (!ReadsAhead(program, handle) || count >= kReadAheadPiece) {
    SyncReadAhead(program, handle);
    return ReadAsking(program, handle, out, count);
  }
  FileTable::ReadAhead& ahead = program.files.readAhead;
  if (ahead.handle != handle) {
    // A piece of another handle: the one that is buffered now starts empty at its position.
    if (ahead.handle != -1) SyncReadAhead(program, ahead.handle);
    FileResult<int64_t> here = platform::TellFile(handle);
    ahead.handle = handle;
    ahead.start = here.ok() ? here.value : 0;
  }
  size_t done = 0;
  while (done < count) {
    if (ahead.used == ahead.bytes.size()) {
      ahead.start += static_cast<int64_t>(ahead.bytes.size());
      ahead.bytes.resize(kReadAheadPiece);
      ahead.used = 0;
      ahead.bytes.resize(ReadAsking(program, handle, ahead.bytes.data(), kReadAheadPiece));
      if (ahead.bytes.empty()) break;
    }
    const size_t piece = std::min(count - done, ahead.bytes.size() - ahead.used);
    std::memcpy(out + done, ahead.bytes.data() + ahead.used, piece);
    ahead.used += piece;
    done += piece;
  }
  return done;
}

size_t WriteOrDie(Program& program, int handle, const void* buffer, size_t count) {
  CheckBreak(program);
  SyncReadAhead(program, handle);
  const auto* in = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  for (;;) {
    FileResult<size_t> put = platform::WriteFile(handle, in + done, count - done);
    done += put.value;
    if (put.ok()) return count;
    switch (AskCritical(program, put.error, put.sysError)) {
      case CriticalOutcome::Retry:
        continue;
      case CriticalOutcome::Ignore:
        return count;
      default:
        FatalError(program, FatalMessage::kWriteError, EXIT_WRITE, put.sysError);
    }
  }
}

int64_t SeekOrDie(Program& program, int handle, int64_t offset, SeekFrom origin) {
  CheckBreak(program);
  FileTable::ReadAhead& ahead = program.files.readAhead;
  if (ahead.handle == handle && origin != SeekFrom::End) {
    const int64_t target = origin == SeekFrom::Start
                               ? offset
                               : ahead.start + static_cast<int64_t>(ahead.used) + offset;
    if (target >= ahead.start && target <= ahead.start + static_cast<int64_t>(ahead.bytes.size())) {
      ahead.used = static_cast<size_t>(target - ahead.start);
      return target;
    }
    // Outside the piece: the handle seeks from where the layer stands.
    DropReadAhead(ahead);
    offset = target;
    origin = SeekFrom::Start;
  } else {
    SyncReadAhead(program, handle);
  }
  for (;;) {
    FileResult<int64_t> moved = platform::SeekFile(handle, offset, origin);
    if (moved.ok()) return moved.value;
    switch (AskCritical(program, moved.error, moved.sysError)) {
      case CriticalOutcome::Retry:
        continue;
      case CriticalOutcome::Ignore: {
        FileResult<int64_t> here = platform::TellFile(handle);
        return here.ok() ? here.value : 0;
      }
      default:
        FatalError(program, FatalMessage::kSeekError, EXIT_FATAL, moved.sysError);
    }
  }
}

int64_t FileSizeOrDie(Program& program, int handle) {
  int64_t here = SeekOrDie(program, handle, 0, SeekFrom::Current);
  int64_t size = SeekOrDie(program, handle, 0, SeekFrom::End);
  SeekOrDie(program, handle, here, SeekFrom::Start);
  return size;
}

void TruncateOrDie(Program& program, int handle, int64_t length) {
  CheckBreak(program);
  for (;;) {
    platform::FileStatus cut = platform::TruncateFile(handle, length);
    if (cut.ok()) return;
    switch (AskCritical(program, cut.error, cut.sysError)) {
      case CriticalOutcome::Retry:
        continue;
      case CriticalOutcome::Ignore:
        return;
      default:
        FatalError(program, FatalMessage::kWriteError, EXIT_WRITE, cut.sysError);
    }
  }
}

int CloseOrDie(Program& program, int handle) {
  CheckBreak(program);
  if (handle == kNoHandle) return 0;
  if (program.files.readAhead.handle == handle) DropReadAhead(program.files.readAhead);
  Forget(program, handle);
  // The descriptor is gone even when close reports an error, so there is
  // nothing to retry: no question, the failure is final.
  platform::FileStatus closed = platform::CloseFile(handle);
  if (!closed.ok()) FatalError(program, FatalMessage::kCloseError, EXIT_FATAL, closed.sysError);
  return 0;
}

void CloseQuietly(Program& program, int handle) {
  if (handle == kNoHandle || program.files.open.count(handle) == 0) return;
  if (program.files.readAhead.handle == handle) DropReadAhead(program.files.readAhead);
  Forget(program, handle);
  platform::CloseFile(handle);
}

int OpenOrDie(Program& program, const std::string& path, int mode) {
  CheckBreak(program);
  FileResult<int> opened = OpenAsking(program, path, mode);
  if (!opened.ok()) {
    ErrorBox(
        program, kTitleError,
        FormatWithPath(kCannotOpen, path + FailureReason(opened.error, opened.sysError), false),
        kBoxError);
    FatalError(program, FatalMessage::kNone, EXIT_OPEN);
  }
  return Register(program, opened.value);
}

int CreateOrDie(Program& program, const std::string& path, uint8_t attributes) {
  CheckBreak(program);
  FileResult<int> created = RunAsking(program, [&] { return platform::CreateFile(path); });
  if (!created.ok()) CannotCreate(program, path);
  return RegisterCreated(program, created.value, attributes);
}

int OpenOrWarn(Program& program, const std::string& path, int mode) {
  CheckBreak(program);
  FileResult<int> opened = OpenAsking(program, path, mode);
  if (!opened.ok()) {
    std::string reason = FailureReason(opened.error, opened.sysError);
    TimedBox(program, kTitleError, FormatWithPath(kCannotOpenWarning, path + reason, false),
             kBoxError, kWarnBoxMs);
    return kNoHandle;
  }
  return Register(program, opened.value);
}

int TryOpen(Program& program, const std::string& path, int mode) {
  CheckBreak(program);
  FileResult<int> opened = OpenAsking(program, path, mode);
  return opened.ok() ? Register(program, opened.value) : kNoHandle;
}

std::string MakeTempName(const std::string& directory) {
  std::string prefix = directory;
  if (!prefix.empty()) {
    if (prefix.back() == '\\') prefix.back() = '/';
    if (prefix.back() != '/') prefix += '/';
  }
  prefix += kTempPrefix;
  constexpr uint32_t kCombinations = 26 * 26 * 26 * 26 * 26;
  std::string name;
  for (uint32_t number = 0; number < kCombinations; ++number) {
    // Five letters, the last fastest; a dot after the second.
    char letters[5];
    uint32_t rest = number;
    for (int i = 4; i >= 0; --i) {
      letters[i] = static_cast<char>('A' + rest % 26);
      rest /= 26;
    }
    name = prefix + letters[0] + letters[1] + '.' + letters[2] + letters[3] + letters[4];
    if (!platform::Exists(name)) return name;
  }
  return name;
}

int CreateTempFile(Program& program, std::string& name, const std::string& directory) {
  CheckBreak(program);
  FileResult<int> created = CreateLockedTempFile(program, name, directory);
  if (!created.ok()) CannotCreate(program, name);
  return Register(program, created.value);
}

int CreateOutputFile(Program& program, std::string& tempName, const std::string& directory) {
  CheckBreak(program);
  // Any failure of the unnamed file (no support, or a critical error that the
  // named one will ask about) falls back to a named one.
  FileResult<int> unnamed = platform::CreateUnnamedFile(directory);
  if (unnamed.ok()) {
    platform::LockFile(unnamed.value, platform::Sharing::DenyAll);
    tempName.clear();
    return Register(program, unnamed.value);
  }
  FileResult<int> named = CreateLockedTempFile(program, tempName, directory);
  return named.ok() ? Register(program, named.value) : kNoHandle;
}

int CreateOutputOrDie(Program& program, std::string& tempName, const std::string& directory) {
  int handle = CreateOutputFile(program, tempName, directory);
  if (handle == kNoHandle) CannotCreate(program, tempName);
  return handle;
}

void RemoveStaleTempFiles(const std::string& directory) {
  std::string prefix = directory;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (const std::string& name : platform::NamesStartingWith(directory, kTempPrefix)) {
    if (!IsTempName(name)) continue;
    std::string path = prefix + name;
    FileResult<int> opened = platform::OpenIfUnlocked(path);
    if (!opened.ok()) continue;  // locked: in use; or gone, or not a regular file
    uint8_t head[kMarkerBytes.size()] = {};
    FileResult<size_t> got = platform::ReadFile(opened.value, head, sizeof head);
    if (got.ok() && HoldsArchive(head, got.value)) platform::DeleteFile(path);
    platform::CloseFile(opened.value);
  }
}

int ChooseOutputName(Program& program, std::string& path, int mode) {
  for (;;) {
    CheckBreak(program);
    if (!platform::Exists(path)) return kOutputFree;
    // A directory of that name cannot be replaced by the file.
    if (mode == kOverwriteNever || platform::IsDirectory(path)) return kCreateSkipped;
    if (mode == kOverwriteAlways || program.options.AssumeYes != 0 ||
        program.files.OverwriteAll != 0)
      return kOutputReplace;
    switch (AskOverwrite(program, path)) {
      case kAnswerYes:
        return kOutputReplace;
      case kAnswerNo:
        return kCreateSkipped;
      case kAnswerAll:
        program.files.OverwriteAll = 1;
        return kOutputReplace;
      case kAnswerRename:
        AskNewName(program, path);
        continue;
      default:  // Quit or Esc
        FatalError(program, FatalMessage::kNone, EXIT_BREAK);
    }
  }
}

namespace {

// The steps of CreateForExtract. userNamed: the path is the user's own (from
// the start, or after Rename) and is created as given.
int CreateChecked(Program& program, std::string& path, uint8_t attributes, int mode,
                  const std::string& base, bool userNamed, ExtractReplacement* replacement,
                  uint32_t permissions) {
  bool dirsMade = false;
  constexpr int kVanishedRetries = 3;
  int vanished = 0;
  for (;;) {
    CheckBreak(program);
    // 1. Create it only if it does not exist yet.
    // A new file of an entry with its own permission bits is made with them when
    // the umask leaves them whole: no change of mode afterwards.
    const uint32_t ownBits = permissions & 0777;
    const bool modeAtCreate =
        permissions != kDosPermissions && (ownBits & ~platform::CurrentUmask()) == ownBits;
    bool madeWithMode = false;
    FileResult<int> created = CreateExtractFile(program, path, base, userNamed, true, &madeWithMode,
                                                modeAtCreate ? ownBits : 0666);
    if (created.ok()) {
      if (modeAtCreate && madeWithMode) return Register(program, created.value);
      return RegisterCreated(program, created.value, attributes, permissions);
    }
    if (created.error != FileError::Exists) {
      // 4. Typically a missing directory: make the path and try again, once.
      if (dirsMade) return kCreateFailed;
      if (userNamed) {
        CreateUserPathDirs(program, path);
      } else {
        CreatePathDirs(program, path, base);
      }
      dirsMade = true;
      continue;
    }
    // 3. The file exists.
    if (mode == kOverwriteNever) return kCreateSkipped;
    bool overwrite = mode == kOverwriteAlways || program.options.AssumeYes != 0 ||
                     program.files.OverwriteAll != 0;
    if (!overwrite) {
      switch (AskOverwrite(program, path)) {
        case kAnswerYes:
          break;
        case kAnswerNo:
          return kCreateSkipped;
        case kAnswerAll:
          program.files.OverwriteAll = 1;
          break;
        case kAnswerRename:
          AskNewName(program, path);
          userNamed = true;
          dirsMade = false;
          continue;
        default:  // Quit or Esc
          FatalError(program, FatalMessage::kNone, EXIT_BREAK);
      }
    }
    if (replacement != nullptr) {
      bool noTemporary = false;
      FileResult<int> temp =
          CreateReplacement(program, path, base, userNamed, *replacement, noTemporary);
      // The temporary file has the old file's permission bits, unless the entry brings its own.
      if (temp.ok()) return RegisterCreated(program, temp.value, attributes, permissions);
      // The old file went away meanwhile: it is created new after all.
      if (temp.error == FileError::NotFound && !noTemporary && ++vanished < kVanishedRetries)
        continue;
      // Without a temporary file the old one is overwritten in place, as it always could be.
      if (!noTemporary) return kCreateFailed;
    }
    FileResult<int> truncated = CreateExtractFile(program, path, base, userNamed, false);
    if (!truncated.ok()) return kCreateFailed;
    return RegisterCreated(program, truncated.value, attributes, permissions);
  }
}

}  // namespace

int CreateForExtract(Program& program, std::string& path, uint8_t attributes, int mode,
                     const std::string& base, ExtractReplacement* replacement,
                     uint32_t permissions) {
  return CreateChecked(program, path, attributes, mode, base, false, replacement, permissions);
}

int CreateUserFile(Program& program, std::string& path, uint8_t attributes, int mode) {
  return CreateChecked(program, path, attributes, mode, {}, true, nullptr, kDosPermissions);
}

bool FinishReplacement(Program& program, ExtractReplacement& replacement, bool keep) {
  if (!replacement.Active()) return true;
  bool replaced = false;
  if (keep) {
    platform::FileStatus renamed = RunAsking(program, [&] {
      return platform::RenameBeneath(replacement.baseDir, replacement.tempBelow,
                                     replacement.targetBelow);
    });
    replaced = renamed.ok();
  }
  if (!replaced) platform::DeleteFileBeneath(replacement.baseDir, replacement.tempBelow);
  replacement = {};
  return replaced;
}

void CreatePathDirs(Program& program, const std::string& path, const std::string& base) {
  size_t lastSlash = path.find_last_of('/');
  if (lastSlash == std::string::npos || lastSlash == 0) return;
  std::string directory = path.substr(0, lastSlash);
  std::string baseDir, below;
  if (SplitBeneath(directory, base, baseDir, below)) {
    std::string shownBase = baseDir;
    if (!shownBase.empty() && shownBase.back() != '/') shownBase += '/';
    platform::MakeDirectoriesBeneath(baseDir, below, [&](const std::string& made) {
      PrintMessage(program, kCreatingDirectory, (shownBase + made).c_str());
      if (program.files.DirectoryMade) program.files.DirectoryMade(made);
    });
    return;
  }
  // An absolute path without a base is one of the user's own.
  CreateUserPathDirs(program, path);
}

void CreateUserPathDirs(Program& program, const std::string& path) {
  // Every prefix in turn, as given.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (prefix.back() == '/') continue;
    if (platform::MakeDirectory(prefix).ok())
      PrintMessage(program, kCreatingDirectory, prefix.c_str());
  }
}

void CopySfxModule(Program& program) {
  uint32_t left = program.archive.SfxModuleSize;
  if (left == 0) return;
  int from = program.files.ArchiveHandle;
  int to = program.files.newArchiveHandle;
  int64_t position = SeekOrDie(program, from, 0, SeekFrom::Current);
  SeekOrDie(program, from, 0, SeekFrom::Start);
  std::vector<uint8_t> buffer(std::min<uint32_t>(left, kCopyPiece));
  while (left > 0) {
    size_t got = ReadOrDie(program, from, buffer.data(), std::min<size_t>(left, buffer.size()));
    if (got == 0) break;  // the archive is shorter than its module: copy what there is
    WriteOrDie(program, to, buffer.data(), got);
    left -= static_cast<uint32_t>(got);
  }
  SeekOrDie(program, from, position, SeekFrom::Start);
}

std::string FailureReason(FileError error, int sysError) {
  switch (error) {
    case FileError::None:
      return {};
    case FileError::Locked:
      return ": in use by another process";  // the sharing lock: EWOULDBLOCK says nothing
    case FileError::Symlink:
      return ": symbolic link not followed";  // O_NOFOLLOW: not a loop of links
    default:
      return sysError != 0 ? ": " + platform::SystemErrorText(sysError) : std::string();
  }
}

std::string LastFailureReason(const Program& program) {
  return FailureReason(program.files.lastError, program.files.lastSysError);
}

void CloseAllFiles(Program& program) {
  FileTable& files = program.files;
  for (int handle : files.open) platform::CloseFile(handle);
  files.open.clear();
  DropReadAhead(files.readAhead);
  files.ArchiveHandle = files.newArchiveHandle = files.listFileHandle = files.OutputHandle =
      files.swapHandle = kNoHandle;
}

}  // namespace zab
