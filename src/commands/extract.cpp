// Extract, test and print: x, e, t and p.
//
// One walk over the file headers of each archive serves all four commands: a
// file is selected by the name list, its output is created (with the overwrite
// question), its data go through the codec's data paths and its check value is
// compared at the end. Solid archives send every file up to the last wanted one
// through the unpacker with the output discarded; split files are followed into
// the next volumes inside the data paths. In a non-solid archive, x, e and t let
// worker threads decode the files after the current one (DecodeAhead): the walk
// still does everything the user sees, in archive order, and takes each file's
// decoded bytes when it comes to it.
//
// Stored names are untrusted: a name with a drive prefix or a leading "\" loses
// that prefix, a name with a ".." component is refused, and every output file and
// directory is created below the extraction directory without following a
// symlink (CreateForExtract and MakeDirectoriesBeneath), so an archive can never
// write outside the extraction directory.
#include "commands/extract.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_names.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/cipher.h"
#include "codec/crc.h"
#include "codec/data_paths.h"
#include "commands/authenticity.h"
#include "commands/codec_hooks.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "commands/comments.h"
#include "commands/decode_ahead.h"
#include "commands/error_log.h"
#include "commands/password_entry.h"
#include "console/printer.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "core/work_pool.h"
#include "platform/files.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kNoMemoryTitle = "ERROR";
constexpr const char* kNoMemoryText = "Not enough memory to extract";
constexpr const char* kNotArchive = "%ws\n %-14s is not ZAB archive";
constexpr const char* kTestingArchive = "%ws\n Testing archive %s";
constexpr const char* kExtractingFrom = "%ws\n Extracting from %s";
constexpr const char* kFirstVolumeTitle = "ERROR";
constexpr const char* kFirstVolumeText = "Solid archive: first volume required";
constexpr const char* kUnknownMethod = "%#w%wf\n %s: unknown method";
constexpr const char* kUnsafeName = "%#w%wf\n %s: unsafe path, not extracted";
constexpr const char* kSkippingEntry = "%wf\n Skipping    %-56s";
constexpr const char* kTestingEntryOk = "%wf\n Testing     %-56s Ok";
constexpr const char* kCreatingDirOk = "%wf\n Creating    %-56s Ok";
constexpr const char* kCannotCreateDir = "%wf%#w\n Cannot create directory  %s";
constexpr const char* kCannotCreate = "%wf%#w\n Cannot create %s";
constexpr const char* kSkipping = "\n Skipping    %-56s";
constexpr const char* kExtracting = "\n Extracting  %-56s";
constexpr const char* kPrinting = "\n ------ Printing %s\n\n";
constexpr const char* kTesting = "\n Testing     %-56s";
constexpr const char* kOkMark = "%` Ok";
constexpr const char* kCrcFailedPassword =
    "%#w\n Encrypted file:  CRC failed in %s (password incorrect ?)";
constexpr const char* kCrcFailed = "%#w\n %-15s : CRC failed";
constexpr const char* kNoFiles = "\n No files";
constexpr const char* kAllOk = "%#g\n All OK";
constexpr const char* kTotalErrors = "%#w\n Total errors: %ld";
constexpr const char* kEncryptedTitle = "Encrypted file";
constexpr const char* kUseCurrentPassword = "%%^%%#r%-12s - use current password ?";
constexpr const char* kPasswordTitle = "Enter password";
constexpr const char* kNotBuiltIn = "%#w%wf\n %s: method not available in this version";

constexpr uint32_t kFirstVolumeBoxMs = 2000;
constexpr uint32_t kSummaryWaitMs = 20000;
constexpr int kOkColumn = 70;
// The width of the name on an "Extracting" line.
constexpr size_t kNameWidth = 56;
constexpr int kStandardOutput = 1;
constexpr size_t kPasswordLimit = 77;

// Answers of the password question.
constexpr int kAnswerYes = 1;
constexpr int kAnswerNo = 2;
constexpr int kAnswerAll = 3;

// PasswordAsked values.
constexpr int kNotAsked = 0;
constexpr int kAskedNonSolid = 1;
constexpr int kAskedForAll = 2;

std::string Format(const char* format, const std::string& argument) {
  int size = std::snprintf(nullptr, 0, format, argument.c_str());
  std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, argument.c_str());
  return text;
}

// The permission bits an entry of a Unix host gets on disk, as tar gives them:
// for root as stored, setuid, setgid and sticky included; for anyone else
// without those three and masked by the umask. Entries of the DOS hosts (and of
// others without a mode) keep the DOS rule: kDosPermissions.
uint32_t EntryPermissions(const FileHeader& header) {
  if (header.HostOs != kHostUnix) return kDosPermissions;
  const uint32_t stored = header.FileAttr & 07777;
  if (platform::RunsAsRoot()) return stored;
  return stored & 0777 & ~platform::CurrentUmask();
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string_view ExtensionOf(std::string_view path) {
  std::string_view name = NamePart(path);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

SafeName MakeSafeRelativeName(std::string_view stored) {
  SafeName result;
  std::string name(stored);
  std::replace(name.begin(), name.end(), '\\', '/');
  // A drive prefix and leading separators would lead out of the destination.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    name.erase(0, 2);
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string_view part(name.data() + start, end - start);
    if (part == "..") {
      result.refused = true;
      return result;
    }
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  result.refused = out.empty();
  result.path = out;
  return result;
}

namespace {

// The state of one run of the command.
class ExtractRun {
 public:
  explicit ExtractRun(Program& program)
      : program_(program),
        options_(program.options),
        archive_(program.archive),
        codec_(program.codec),
        hooks_(program),
        scope_(program, hooks_) {
    program.files.DirectoryMade = [this](const std::string& below) { madeHere_.insert(below); };
    program.files.BufferArchiveReads = true;
    platform::KeepDirectoryOpen(true);
  }
  // The keys of the last enciphered file are wiped however the command ends.
  ~ExtractRun() {
    WipeCipherState(codec_.cipher);
    codec_.cipherVersion = 0;
    program_.files.DirectoryMade = nullptr;
    program_.files.BufferArchiveReads = false;
    platform::KeepDirectoryOpen(false);
  }
  ExtractRun(const ExtractRun&) = delete;
  ExtractRun& operator=(const ExtractRun&) = delete;

  void Run();

 private:
  enum class ArchiveEnd { kDone, kRestart, kNextName };
  // How a file that went through the unpacker (or was meant to) leaves the walk.
  enum class EntryEnd {
    kNextFile,           // on to the next header
    kSkippedNotBuiltIn,  // no codec for it; the walk is at the next header
    kNotPassed,          // not unpacked (not wanted, or its output not made)
    kArchiveDone,        // the archive ends here
    kNextName,           // a volume is missing: on to the next archive name
  };
  // The file header the walk stands at and what it decided for it.
  struct Entry {
    FileHeader header;
    std::string fileName;
    bool solid = false;
    bool skipPass = false;  // unpacked with the output discarded (solid archive)
    bool wanted = false;
    bool unknown = false;  // a version this program does not know
    bool discard = false;  // the output is discarded (t, skip pass)
    bool isDirectory = false;
    bool isLabel = false;
    SafeName safe;
    std::string relative;    // below the extraction directory
    std::string outputPath;  // the extraction directory and relative
  };

  char Command() const { return options_.Command.empty() ? 0 : options_.Command[0]; }
  bool IsTest() const { return Command() == 'T'; }
  bool IsPrint() const { return Command() == 'P'; }
  bool Writes() const { return Command() == 'X' || Command() == 'E'; }
  bool IsView() const { return Command() == CMD_VIEW_EXTRACTED; }

  void ProcessArchiveName();
  void SetDirectoryAttributes();
  ArchiveEnd WalkArchive();
  void SeekToNextBlock();
  ArchiveEnd StartAtFirstVolume();
  void PlaceEntry(Entry& entry);
  void ProcessDirectoryEntry(const Entry& entry);
  void MakeDirectoryEntry(const Entry& entry);
  int OpenOutput(Entry& entry, ExtractReplacement& replacement);
  EntryEnd UnpackEntry(const Entry& entry, int outputHandle, ExtractReplacement& replacement);
  EntryEnd NotBuiltIn(const Entry& entry, int outputHandle, ExtractReplacement& replacement);
  bool CheckCrc(const Entry& entry);
  void FinishOutput(const Entry& entry, int outputHandle, bool good,
                    ExtractReplacement& replacement);
  void CloseArchive();
  void AskPassword(bool solid);
  void SetUpCodec(const FileHeader& header, int outputHandle, bool discard);
  CodecResult RunCodec(const FileHeader& header);
  bool TakeDecodedAhead(const FileHeader& header);
  void PrintOkMark();
  int CreateViewerFile();
  // Makes the extraction directory the user named when it is missing; it is the
  // user's own path, so it is made as given (the files below it are not).
  void EnsureDestination() {
    const std::string& base = options_.ExtractPath;
    if (!base.empty() && !platform::IsDirectory(base)) CreateUserPathDirs(program_, base);
  }
  // Whether path names one of the files already opened for this archive name.
  bool OpenedBefore(const std::string& path) const {
    platform::FileResult<platform::FileId> id = platform::GetFileId(path);
    return id.ok() && std::find(openedFiles_.begin(), openedFiles_.end(), id.value) !=
                          openedFiles_.end();
  }
  void CountError(int status) {
    errorCount_++;
    RaiseExitStatus(program_.run, status);
  }
  // The damage the walk met in the archive (and its volumes) are errors: a
  // broken header is a CRC error, an archive that stops short of the file's
  // end a warning (a file cut in its data also fails its CRC).
  void CountDamage() {
    ArchiveDamage& damage = archive_.damage;
    const uint32_t brokenHeaders = damage.brokenFileHeaders + damage.brokenMainHeaders;
    errorCount_ += brokenHeaders + damage.cuts;
    if (brokenHeaders > 0) RaiseExitStatus(program_.run, EXIT_CRC);
    if (damage.cuts > 0) RaiseExitStatus(program_.run, EXIT_WARNING);
    damage = ArchiveDamage{};
  }
  void ShowStats() {
    ShowStatistics(program_, {.files = static_cast<long>(filesDone_),
                              .directories = static_cast<long>(dirsDone_),
                              .archives = static_cast<long>(archive_.VolumeNumber),
                              .size = static_cast<long>(unpackedTotal_),
                              .packed = static_cast<long>(packedTotal_)});
  }

  Program& program_;
  Options& options_;
  Archive& archive_;
  CodecIo& codec_;
  ProgramDataHooks hooks_;
  CodecHooksScope scope_;
  // Decodes the files of a non-solid archive on worker threads ahead of the walk
  // (x, e and t with more than one thread).
  std::unique_ptr<DecodeAhead> ahead_;

  // Per command.
  uint32_t filesDone_ = 0;
  uint32_t dirsDone_ = 0;
  uint32_t errorCount_ = 0;
  uint64_t unpackedTotal_ = 0;
  uint64_t packedTotal_ = 0;
  int passwordAsked_ = kNotAsked;
  int archivesSeen_ = 0;

  // Per archive.
  uint32_t filesPassed_ = 0;
  bool largeDictUsed_ = false;
  bool stopAfterThis_ = false;
  // The files opened for this archive name: the one named, then each first
  // volume it led to. None is opened twice, so a set that leads back to
  // itself (through its first-volume names, links or not) ends.
  std::vector<platform::FileId> openedFiles_;

  // The directories of entries that this command made (for the entry, or for files
  // below it that came first): their permission bits (an entry of a Unix host) and
  // times are set when the files below them are written.
  struct MadeDirectory {
    std::string below;  // below the extraction directory
    uint32_t permissions = platform::kKeepPermissions;
    uint32_t fileTime = 0;
  };
  std::vector<MadeDirectory> madeDirectories_;
  // The directories made for the files below them (below the extraction directory):
  // their entry may come after those files.
  std::set<std::string> madeHere_;
};

void ExtractRun::Run() {
  StartProgress(program_, 0);
  DrawStatusScreen(program_, kStatusAddExtract);
  if (program_.memory.NoExtractMemory) {
    ErrorBox(program_, kNoMemoryTitle, kNoMemoryText, kBoxError);
    FatalError(program_, FatalMessage::kNone, EXIT_MEMORY);
  }
  if (archive_.archiveNames.empty()) ExpandArchiveNames(program_);
  // The walk itself (headers, messages, creating and writing the files) runs on
  // this thread and sets the pace: more than a few decoding threads bring nothing
  // unless the user asks for them.
  constexpr int kAutomaticThreads = 4;
  const int threads =
      options_.threads == 0 ? std::min(DefaultThreadCount(), kAutomaticThreads) : options_.threads;
  if (threads > 1 && (IsTest() || Writes()))
    ahead_ = std::make_unique<DecodeAhead>(threads, Writes());
  while (NextArchiveName(program_)) ProcessArchiveName();
  SetDirectoryAttributes();

  if (Command() != CMD_VIEW_EXTRACTED) {
    SelectWindow(program_, kWindowStatus);
    if (filesDone_ == 0 && dirsDone_ == 0) {
      StderrCopy copy(program_);
      PrintMessage(program_, kNoFiles);
      RaiseExitStatus(program_.run, EXIT_WARNING);
    } else if (errorCount_ == 0) {
      PrintMessage(program_, kAllOk);
    } else {
      PrintMessage(program_, kTotalErrors, static_cast<long>(errorCount_));
      if (options_.ShellMode) WaitKey(program_, kSummaryWaitMs);
    }
  }
  if (passwordAsked_ != kNotAsked) {
    std::fill(options_.Password.begin(), options_.Password.end(), '\0');
    options_.Password.clear();
  }
}

// The deepest first, so that no directory loses its search permission before
// those below it are done.
void ExtractRun::SetDirectoryAttributes() {
  auto depth = [](const MadeDirectory& made) {
    return std::count(made.below.begin(), made.below.end(), '/');
  };
  std::stable_sort(
      madeDirectories_.begin(), madeDirectories_.end(),
      [&](const MadeDirectory& a, const MadeDirectory& b) { return depth(a) > depth(b); });
  for (const MadeDirectory& made : madeDirectories_)
    platform::SetDirectoryBeneath(options_.ExtractPath, made.below, made.permissions,
                                  made.fileTime);
  madeDirectories_.clear();
}

void ExtractRun::ProcessArchiveName() {
  openedFiles_.clear();
  for (;;) {
    largeDictUsed_ = false;
    stopAfterThis_ = false;
    program_.names.NamesFound = 0;
    filesPassed_ = 0;
    int handle = OpenOrWarn(program_, options_.ArchiveName, kOpenArchiveRead);
    if (handle == kNoHandle) return;
    program_.files.ArchiveHandle = handle;
    platform::FileResult<platform::FileId> opened = platform::GetHandleId(handle);
    if (opened.ok()) openedFiles_.push_back(opened.value);
    if (passwordAsked_ != kNotAsked) {
      std::fill(options_.Password.begin(), options_.Password.end(), '\0');
      options_.Password.clear();
      passwordAsked_ = kNotAsked;
    }
    if (IdentifyArchive(program_) == 0) {
      StderrCopy copy(program_);
      PrintMessage(program_, kNotArchive, options_.ArchiveName.c_str());
      CloseArchive();
      return;
    }
    archive_.VolumeNumber++;
    ShowArchiveComment(program_);
    SkipMainHeaderRest(program_);
    VerifyAuthenticity(program_, true);
    if (options_.StdoutMode && archivesSeen_ > 0) PrintMessage(program_, "\n");
    archivesSeen_++;
    PrintMessage(program_, IsTest() ? kTestingArchive : kExtractingFrom,
                 options_.ArchiveName.c_str());
    if (options_.StdoutMode) PrintMessage(program_, "\n");

    PrepareNameCase(program_, 0);
    ArchiveEnd end = WalkArchive();
    if (end == ArchiveEnd::kRestart) continue;
    CountDamage();
    VerifyAuthenticity(program_, false);
    CloseArchive();
    return;
  }
}

void ExtractRun::CloseArchive() {
  if (ahead_) ahead_->Forget();
  if (program_.files.ArchiveHandle != kNoHandle) CloseOrDie(program_, program_.files.ArchiveHandle);
  program_.files.ArchiveHandle = kNoHandle;
  codec_.unpackSourceHandle = -1;
}

// Asks for the password of an encrypted file, or whether to keep the current one.
// Every refusal ends the command with exit code 255.
void ExtractRun::AskPassword(bool solid) {
  const std::string name(NamePart(archive_.FileName));
  if (options_.Password.empty()) {
    Beep(program_, 0);
    if (AskFilePassword(program_, name) != 1) FatalError(program_, FatalMessage::kNone, EXIT_BREAK);
    passwordAsked_ = solid ? kAskedForAll : kAskedNonSolid;
    return;
  }
  if (passwordAsked_ != kAskedNonSolid) return;
  SaveScreen(program_);
  int answer =
      Prompt(program_, kBoxQuestion, kEncryptedTitle,
             {Format(kUseCurrentPassword, MarkupName(archive_.FileName)), kButtonsYesNoAll});
  RestoreScreen(program_);
  switch (answer) {
    case kAnswerYes:
      return;
    case kAnswerNo:
      std::fill(options_.Password.begin(), options_.Password.end(), '\0');
      options_.Password.clear();
      if (AskFilePassword(program_, name) != 1)
        FatalError(program_, FatalMessage::kNone, EXIT_BREAK);
      return;
    case kAnswerAll:
      passwordAsked_ = kAskedForAll;
      return;
    default:
      FatalError(program_, FatalMessage::kNone, EXIT_BREAK);
  }
}

void ExtractRun::SetUpCodec(const FileHeader& header, int outputHandle, bool discard) {
  codec_.BeginUnpackFromFile(program_.files.ArchiveHandle, header.PackSize,
                             (header.HeadFlags & kFileSplitAfter) != 0, header.UnpSize,
                             outputHandle, archive_.ArchiveFormat == kFormatOldest);
  if (discard) codec_.outputMode = kOutputDiscard;
  codec_.checkedWrite = !IsPrint();
  if ((header.HeadFlags & kFilePassword) && !options_.Password.empty()) {
    SetCipherKey(codec_.cipher, options_.Password);
    codec_.cipherVersion = header.UnpVer;
  }
  hooks_.unpackFileSize = header.UnpSize;
  BeginFileProgress(program_);
}

// The file as a worker decoded it ahead, written (x, e) or only counted (t) in
// the pieces the unpacker would give, with the counts it would leave.
bool ExtractRun::TakeDecodedAhead(const FileHeader& header) {
  if (!ahead_ || archive_.ArchiveSolid || archive_.ArchiveFormat == kFormatOldest) return false;
  const bool discard = codec_.outputMode == kOutputDiscard;
  if (discard != IsTest()) return false;
  DecodedFile decoded;
  const int64_t dataOffset = archive_.NextBlock - static_cast<int64_t>(header.PackSize);
  if (!ahead_->Take(program_.files.ArchiveHandle, archive_.VolumeNumber, dataOffset,
                    archive_.NextBlock, header, options_.Password, decoded,
                    [this] { hooks_.BreakCheck(); }))
    return false;
  if (discard) {
    codec_.unpackTotalWritten = decoded.unpackTotalWritten;
    hooks_.UnpackProgress(0);
  } else {
    constexpr size_t kPiece = 64 * 1024;
    for (size_t done = 0; done < decoded.data.size(); done += kPiece) {
      const size_t piece = std::min(kPiece, decoded.data.size() - done);
      hooks_.WriteOutput(codec_.unpackDestHandle, decoded.data.data() + done,
                         static_cast<int>(piece), true);
      codec_.unpackTotalWritten += piece;
      hooks_.UnpackProgress(static_cast<int>(piece));
    }
  }
  codec_.unpackCrc = decoded.unpackCrc;
  codec_.unpackTotalRead = decoded.unpackTotalRead;
  codec_.unpackRemaining = decoded.unpackRemaining;
  codec_.destRemaining = decoded.destRemaining;
  hooks_.BreakCheck();
  return true;
}

CodecResult ExtractRun::RunCodec(const FileHeader& header) {
  if (TakeDecodedAhead(header)) return CodecResult::kDone;
  if (header.Method == kMethodStore) {
    if (CopyStored(codec_) < 0)
      FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE, hooks_.outputWriteError);
    return CodecResult::kDone;
  }
  if (header.UnpVer <= kUnpVer15) {
    bool continuation = archive_.ArchiveSolid && filesPassed_ > 1;
    return UnpackFile(codec_, continuation, false);
  }
  bool fileSolid = (header.HeadFlags & kFileSolid) != 0;
  if (header.DictionaryBits() != 0 || largeDictUsed_) {
    // The large decoder has its own history ring here, so the name list can stay
    // in memory (a spilled list would also stop volume changes on that drive).
    largeDictUsed_ = true;
    return UnpackLargeDictionary(codec_, fileSolid);
  }
  return UnpackFile(codec_, fileSolid, true);
}

// The shell's view of an archived file: a temporary directory in the work
// directory holding the file under its panel name, for the external viewer.
int ExtractRun::CreateViewerFile() {
  ViewerFiles& viewer = program_.viewer;
  std::string directory = options_.WorkDir;
  viewer.ViewerTempDir = MakeTempName(directory);
  std::string name = viewer.PanelFileName;
  if (name.empty()) name = std::string(NamePart(archive_.FileName));
  viewer.ViewerTempFile = viewer.ViewerTempDir + "/" + name;
  platform::MakeDirectory(viewer.ViewerTempDir);
  viewer.ViewerTempActive = 1;
  int handle = CreateOrDie(program_, viewer.ViewerTempFile, 0);
  program_.files.OutputHandle = handle;
  return handle;
}

void ExtractRun::PrintOkMark() { PrintAtColumn(program_, kOkMark, kOkColumn); }

void ExtractRun::SeekToNextBlock() {
  SeekOrDie(program_, program_.files.ArchiveHandle, archive_.NextBlock, SeekFrom::Start);
}

ExtractRun::ArchiveEnd ExtractRun::WalkArchive() {
  bool previousContinues = false;
  for (;;) {
    int got = ReadBlock(program_, kFileType);
    codec_.packedFromLaterVolumes = 0;
    if (got == 0 && !previousContinues) return ArchiveEnd::kDone;

    const bool solid = archive_.ArchiveSolid != 0;
    if (got != 0 && (archive_.FileHeader.HeadFlags & kFileSplitBefore) && solid)
      return StartAtFirstVolume();

    // The previous file goes on in the next volume.
    if (previousContinues && got == 0 && NextVolumeChecked(program_, 0) == 0) {
      CountError(EXIT_WARNING);
      return ArchiveEnd::kNextName;
    }

    Entry entry;
    entry.header = archive_.FileHeader;
    entry.fileName = archive_.FileName;
    entry.solid = solid;
    previousContinues = (entry.header.HeadFlags & kFileSplitAfter) != 0;
    SeekOrDie(program_, program_.files.ArchiveHandle,
              static_cast<int64_t>(archive_.NextBlock) - entry.header.PackSize, SeekFrom::Start);
    codec_.outputMode = kOutputWrite;

    // Selection: an unwanted file of a non-solid archive is passed by at once;
    // one of a solid archive still goes through the unpacker.
    bool wanted = MatchesNameList(program_, entry.fileName, 0) &&
                  !(entry.header.HeadFlags & kFileSplitBefore);
    if (!wanted && !solid) {
      SeekToNextBlock();
      if (stopAfterThis_) return ArchiveEnd::kDone;
      continue;
    }
    entry.skipPass = !wanted;

    if (entry.header.HeadFlags & kFilePassword) AskPassword(solid);
    PlaceEntry(entry);

    if (entry.isDirectory || entry.isLabel) {
      ProcessDirectoryEntry(entry);
      SeekToNextBlock();
      continue;
    }

    ExtractReplacement replacement;
    const int outputHandle = OpenOutput(entry, replacement);
    const EntryEnd end =
        entry.wanted ? UnpackEntry(entry, outputHandle, replacement) : EntryEnd::kNotPassed;
    switch (end) {
      case EntryEnd::kArchiveDone:
        return ArchiveEnd::kDone;
      case EntryEnd::kNextName:
        return ArchiveEnd::kNextName;
      case EntryEnd::kNotPassed:
        if (solid) return ArchiveEnd::kDone;
        SeekToNextBlock();
        break;
      case EntryEnd::kNextFile:
        // The split file's last header tells whether more follows.
        previousContinues = (archive_.FileHeader.HeadFlags & kFileSplitAfter) != 0;
        break;
      case EntryEnd::kSkippedNotBuiltIn:
        previousContinues = false;
        break;
    }
    if (stopAfterThis_) return ArchiveEnd::kDone;
  }
}

// A solid set opened in the middle: the walk starts again from its first volume.
ExtractRun::ArchiveEnd ExtractRun::StartAtFirstVolume() {
  CloseArchive();
  if (!EqualsIgnoringCase(ExtensionOf(options_.ArchiveName), "ZAB")) {
    for (const char* extension : {"zab", "ZAB", "exe", "EXE"}) {
      std::string first = SetExtension(options_.ArchiveName, extension);
      if (platform::Exists(first) && !OpenedBefore(first)) {
        options_.ArchiveName = first;
        return ArchiveEnd::kRestart;
      }
    }
  }
  TimedBox(program_, kFirstVolumeTitle, kFirstVolumeText, kBoxError, kFirstVolumeBoxMs);
  if (ArchiveNamesLeft(program_) > 0) return ArchiveEnd::kNextName;
  FatalError(program_, FatalMessage::kNone, EXIT_FATAL);
}

// The output path, the freshen and update rules and the version check.
void ExtractRun::PlaceEntry(Entry& entry) {
  const uint32_t dosAttributes = entry.header.DosAttributes();
  entry.isDirectory = (dosAttributes & kAttrDosDirectory) != 0;
  entry.isLabel = !entry.isDirectory && (dosAttributes & kAttrDosLabel) != 0;
  entry.safe = MakeSafeRelativeName(entry.fileName);
  entry.relative = entry.safe.path;
  if (Command() == 'E') entry.relative = std::string(NamePart(entry.relative));
  entry.outputPath = options_.ExtractPath + entry.relative;
  SelectWindow(program_, kWindowStatus);

  entry.wanted = !entry.skipPass;
  if (entry.wanted && Writes() && (options_.Freshen || options_.Update) && !entry.isDirectory &&
      !entry.isLabel && !entry.safe.refused) {
    platform::FileResult<uint32_t> diskTime = platform::GetFileTime(entry.outputPath);
    if (diskTime.ok()) {
      entry.wanted = diskTime.value < entry.header.FileTime;
    } else {
      entry.wanted = !options_.Freshen;
    }
  }
  if (entry.header.UnpVer < kUnpVerMin || entry.header.UnpVer > kUnpVerMax) {
    PrintMessage(program_, kUnknownMethod, entry.fileName.c_str());
    CountError(EXIT_WARNING);
    entry.wanted = false;
    entry.unknown = true;
  }
}

// Directories and volume labels: a directory of x is made (with its Creating
// line); a label is skipped.
void ExtractRun::ProcessDirectoryEntry(const Entry& entry) {
  const std::string& fileName = entry.fileName;
  if (IsPrint() || (Command() == 'E' && entry.isDirectory)) return;
  if (entry.skipPass || entry.unknown || !entry.wanted) {
    if (entry.skipPass)
      PrintMessage(program_, kSkippingEntry, FitName(program_, fileName, kNameWidth).c_str());
    return;
  }
  if (entry.isDirectory) dirsDone_++;
  if (entry.isLabel && (IsTest() || options_.VolumeLabel)) filesDone_++;
  ShowStats();
  if (IsTest()) {
    PrintMessage(program_, kTestingEntryOk, FitName(program_, fileName, kNameWidth).c_str());
  } else if (entry.isLabel) {
    // There are no volume labels here: the entry is skipped.
    PrintMessage(program_, kSkippingEntry, FitName(program_, fileName, kNameWidth).c_str());
  } else if (entry.safe.refused) {
    PrintMessage(program_, kUnsafeName, fileName.c_str());
    CountError(EXIT_WARNING);
  } else {
    MakeDirectoryEntry(entry);
  }
}

void ExtractRun::MakeDirectoryEntry(const Entry& entry) {
  EnsureDestination();
  const std::string& base = options_.ExtractPath;
  bool madeFinal = false;
  const std::string& relDir = entry.relative;
  platform::FileStatus status =
      platform::MakeDirectoriesBeneath(base, relDir, [&](const std::string& made) {
        madeHere_.insert(made);
        if (made == relDir) {
          madeFinal = true;
        } else {
          PrintMessage(program_, kCreatingDirOk,
                       FitName(program_, base + made, kNameWidth).c_str());
        }
      });
  if (!status.ok() && !platform::IsDirectory(entry.outputPath)) {
    std::string reason = FailureReason(status.error, status.sysError);
    PrintMessage(program_, kCannotCreateDir, (entry.fileName + reason).c_str());
    RaiseExitStatus(program_.run, EXIT_WARNING);
  } else if (madeFinal || madeHere_.count(relDir) > 0) {
    if (madeFinal)
      PrintMessage(program_, kCreatingDirOk, FitName(program_, entry.fileName, kNameWidth).c_str());
    uint32_t permissions = EntryPermissions(entry.header);
    madeDirectories_.push_back(
        {relDir, permissions == kDosPermissions ? platform::kKeepPermissions : permissions,
         entry.header.FileTime});
  }
}

// The output of a file: discarded (t), standard output (p), the viewer's file,
// or the file created below the extraction directory (with the overwrite
// question). A file not wanted in a solid archive still goes through the
// unpacker, with its output discarded.
int ExtractRun::OpenOutput(Entry& entry, ExtractReplacement& replacement) {
  int outputHandle = kNoHandle;
  if (entry.wanted) {
    if (IsTest()) {
      entry.discard = true;
    } else if (IsPrint()) {
      outputHandle = kStandardOutput;
    } else if (IsView()) {
      outputHandle = CreateViewerFile();
      entry.outputPath = program_.viewer.ViewerTempFile;
    } else if (entry.safe.refused) {
      PrintMessage(program_, kUnsafeName, entry.fileName.c_str());
      CountError(EXIT_WARNING);
      entry.wanted = false;
    } else {
      EnsureDestination();
      // An existing file is written under a temporary name and replaced only when
      // the new one is good.
      std::string path = entry.outputPath;
      int result =
          CreateForExtract(program_, path, static_cast<uint8_t>(entry.header.DosAttributes()),
                           options_.OverwriteMode, options_.ExtractPath, &replacement,
                           EntryPermissions(entry.header));
      if (result < 0) {
        if (result == kCreateFailed) {
          PrintMessage(program_, kCannotCreate, (path + LastFailureReason(program_)).c_str());
          CountError(EXIT_WARNING);
        }
        stopAfterThis_ = AllNamesFound(program_);
        entry.wanted = false;
      } else {
        outputHandle = result;
        entry.outputPath = path;
        program_.files.OutputHandle = outputHandle;
        program_.cleanup.ExtractingFile = replacement.Active() ? replacement.tempPath : path;
      }
    }
  }
  if (!entry.wanted && entry.solid && !entry.unknown) {
    entry.discard = true;
    entry.skipPass = true;
    entry.wanted = true;
  }
  return outputHandle;
}

// Unpacking a wanted file: the counts, its line, the codec, the CRC check and
// the output's time, permissions and close.
ExtractRun::EntryEnd ExtractRun::UnpackEntry(const Entry& entry, int outputHandle,
                                             ExtractReplacement& replacement) {
  const FileHeader& header = entry.header;
  const std::string& fileName = entry.fileName;
  if (!entry.skipPass) {
    filesDone_++;
    unpackedTotal_ += header.UnpSize;
    packedTotal_ += header.PackSize;
  }
  filesPassed_++;
  ShowPanelName(program_, fileName);
  SelectWindow(program_, kWindowFiles);
  if (!entry.skipPass && !IsPrint() && !IsView()) ShowFileComment(program_);
  if (entry.skipPass) {
    PrintMessage(program_, kSkipping, FitName(program_, fileName, kNameWidth).c_str());
  } else if (IsPrint()) {
    PrintMessage(program_, kPrinting, fileName.c_str());
  } else if (IsTest()) {
    PrintMessage(program_, kTesting, FitName(program_, fileName, kNameWidth).c_str());
  } else if (!IsView()) {
    PrintMessage(program_, kExtracting, FitName(program_, entry.outputPath, kNameWidth).c_str());
  }

  SetUpCodec(header, outputHandle, entry.discard);
  CodecResult result = RunCodec(header);
  if (!entry.skipPass) {
    packedTotal_ += codec_.packedFromLaterVolumes;
    stopAfterThis_ = AllNamesFound(program_);
  }
  ShowStats();
  SelectWindow(program_, kWindowFiles);

  if (result == CodecResult::kFailed)
    FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE, hooks_.outputWriteError);
  if (result != CodecResult::kDone) return NotBuiltIn(entry, outputHandle, replacement);

  const bool volumeLost = codec_.unpackSourceHandle == -1;
  if (!volumeLost) SeekToNextBlock();
  bool good = true;
  // A view the user left early has not produced the whole file: no CRC to check.
  const bool viewCut =
      IsView() && codec_.destRemaining == kStopMark && codec_.unpackTotalWritten < header.UnpSize;
  if (!entry.skipPass && !viewCut) good = CheckCrc(entry);
  if (entry.discard) {
    codec_.outputMode = kOutputWrite;
  } else if (IsView() && outputHandle != kNoHandle) {
    CloseOrDie(program_, outputHandle);
    program_.files.OutputHandle = kNoHandle;
  } else if (Writes() && outputHandle != kNoHandle) {
    FinishOutput(entry, outputHandle, good, replacement);
  }
  program_.cleanup.ExtractingFile.clear();
  // A volume change inside the codec failed: the archive cannot go on.
  return volumeLost ? EntryEnd::kNextName : EntryEnd::kNextFile;
}

// No codec for this method: nothing was produced, so nothing is left behind.
ExtractRun::EntryEnd ExtractRun::NotBuiltIn(const Entry& entry, int outputHandle,
                                            ExtractReplacement& replacement) {
  PrintMessage(program_, kNotBuiltIn, entry.fileName.c_str());
  CountError(EXIT_WARNING);
  if (outputHandle != kNoHandle && outputHandle != kStandardOutput) {
    CloseOrDie(program_, outputHandle);
    program_.files.OutputHandle = kNoHandle;
    if (replacement.Active()) {
      FinishReplacement(program_, replacement, false);
    } else {
      platform::DeleteFile(entry.outputPath);
    }
  }
  program_.cleanup.ExtractingFile.clear();
  codec_.outputMode = kOutputWrite;
  if (codec_.unpackSourceHandle == -1) return EntryEnd::kNextName;
  if (entry.solid) return EntryEnd::kArchiveDone;
  SeekToNextBlock();
  return EntryEnd::kSkippedNotBuiltIn;
}

// Compares the unpacked data's check value with the header's; a failure is
// reported, logged and counted.
bool ExtractRun::CheckCrc(const Entry& entry) {
  // A split file's CRC stands in the header of its last part.
  const uint32_t fileCrc = archive_.FileHeader.FileCrc;
  bool good = archive_.ArchiveFormat == kFormatOldest ? codec_.unpackCrc == fileCrc
                                                      : ~codec_.unpackCrc == fileCrc;
  // Data that end before the size the header gives are damaged, whatever their CRC.
  if (codec_.destRemaining != kStopMark && codec_.unpackTotalWritten != archive_.FileHeader.UnpSize)
    good = false;
  if (good) {
    if (!IsPrint() && !IsView()) PrintOkMark();
    return true;
  }
  const std::string& fileName = entry.fileName;
  const bool encrypted = (entry.header.HeadFlags & kFilePassword) != 0;
  if (IsView()) {
    // The viewer covers the window: the dispatcher tells it when the view closes.
    program_.viewer.viewCrcFailure = encrypted
                                      ? "CRC failed in " + fileName + " (password incorrect ?)"
                                      : fileName + " : CRC failed";
  } else {
    PrintMessage(program_, encrypted ? kCrcFailedPassword : kCrcFailed, fileName.c_str());
  }
  LogError(program_, kLogArchiveAndFile,
           encrypted ? "CRC failed (password incorrect ?)" : "CRC failed");
  RaiseExitStatus(program_.run, EXIT_CRC);
  Beep(program_, 1);
  errorCount_++;
  return false;
}

// The written file gets its time (and, when good, setuid, setgid and sticky),
// is closed and, when it replaces an old one, put in its place.
void ExtractRun::FinishOutput(const Entry& entry, int outputHandle, bool good,
                              ExtractReplacement& replacement) {
  // setuid, setgid and sticky once the data are written and good (root only).
  const uint32_t permissions = EntryPermissions(entry.header);
  if (good && permissions != kDosPermissions && (permissions & 07000))
    platform::SetHandlePermissions(outputHandle, permissions);
  platform::SetHandleTime(outputHandle, entry.header.FileTime);
  CloseOrDie(program_, outputHandle);
  program_.files.OutputHandle = kNoHandle;
  // A damaged file does not take the place of the old one, which stays as it was.
  if (replacement.Active() && !FinishReplacement(program_, replacement, good) && good) {
    PrintMessage(program_, kCannotCreate, (entry.outputPath + LastFailureReason(program_)).c_str());
    CountError(EXIT_WARNING);
  }
}

}  // namespace

int AskFilePassword(Program& program, const std::string& fileName) {
  Options& options = program.options;
  std::string title = std::string(kPasswordTitle) + " for " + fileName;
  std::string entry;
  bool given = false;
  if (options.StdoutMode) {
    PrintMessage(program, "\n %s: ", title.c_str());
    given = ReadHiddenLine(program, entry, kPasswordLimit);
  } else {
    given = ReadPasswordInBox(program, title, entry, kPasswordLimit);
  }
  if (!given || entry.empty()) {
    std::fill(entry.begin(), entry.end(), '\0');
    std::fill(options.Password.begin(), options.Password.end(), '\0');
    options.Password.clear();
    return -1;
  }
  options.Password = entry;
  std::fill(entry.begin(), entry.end(), '\0');
  return 1;
}

void ExtractCommand(Program& program) {
  ExtractRun run(program);
  run.Run();
}

}  // namespace zab
