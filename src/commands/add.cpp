// Add, update, freshen and move.
#include "commands/add.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/crc.h"
#include "codec/data_paths.h"
#include "codec/packer20.h"
#include "commands/authenticity.h"
#include "commands/codec_hooks.h"
#include "commands/collect.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "commands/comments.h"
#include "commands/entry_output.h"
#include "commands/finish.h"
#include "commands/pack_pool.h"
#include "commands/recovery.h"
#include "commands/sfx.h"
#include "commands/solid_repack.h"
#include "console/printer.h"
#include "console/progress.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/break_handler.h"
#include "core/fatal.h"
#include "core/work_pool.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/process.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kNoPackMemory = "Not enough memory to pack";
constexpr const char* kNoSolidMemory = "Not enough memory to update solid archives";
constexpr const char* kSolidPassword = "Cannot update solid archives with password";
constexpr const char* kHeaderBroken = "File header broken";
constexpr const char* kUpdatingArchive = "%ws\n Updating %sarchive %s";
constexpr const char* kCreatingArchive = "%ws\n Creating %sarchive %s";
constexpr const char* kAutoVolumeLine1 = "%^%#eCannot create volumes with autodetecting size\n";
constexpr const char* kAutoVolumeLine2 = "%^%#eand place temporary files on same disk\n";
constexpr const char* kAutoVolumeLine3 =
    "%^%#eCreate archive on other disk or use -w<drive:path>\n";
constexpr const char* kCannotOpen = "%#w%wf\n Cannot open %s";
constexpr const char* kNameTooLong = "%#w%wf\n %s: name too long, not added";
constexpr const char* kBackslashName = "%#w%wf\n %s: a \\ in the name cannot be stored, not added";
constexpr const char* kFileTooLarge = "%#w%wf\n %s: file of 4 GB or more, not added";
constexpr const char* kChangedWhileRead = "%#w%wf\n %s: file changed while it was read";
constexpr const char* kTooLargeToEncrypt =
    "%#w%wf\n %s: too large to be stored encrypted, not added";
constexpr const char* kAdding = "%wf\n Adding    ";
constexpr const char* kUpdating = "%wf\n Updating  ";
constexpr const char* kDiskName = "%-50s     ";
constexpr const char* kOk = "%`\b\b\b\b\b  Ok ";
// The same line for a file or a pipe, where nothing is drawn over: no room is
// kept for the percentage, and the mark needs no backspaces.
constexpr const char* kPlainDiskName = "%-50s";
constexpr const char* kPlainOk = "  Ok ";
constexpr const char* kDeletingFiles = "%ws\n Deleting files %s...";
constexpr const char* kDeletingFile = "%wf\n  Deleting %-30s";
constexpr const char* kDeleted = "    deleted";
constexpr const char* kNotDeleted = "%#w    NOT DELETED";
constexpr const char* kDeletingDirectory = "%wf\n  Deleting directory %-30s";
constexpr const char* kCannotOpenCount = "\n Warning:  cannot open %d %s";
constexpr const char* kNoFiles = "\n Warning:  no files";
constexpr const char* kDone = "%#g\n Done";
constexpr const char* kReadCommentFrom = "%ws\n Read comment from %s";
constexpr const char* kCreatedMeanwhile =
    "%ws\n %s was created by another process meanwhile: updating it";
constexpr int32_t kMinCommentVolumeRoom = 512;  // the first volume's room after the comment

// The width of the name on an "Adding" line.
constexpr size_t kDiskNameWidth = 50;
// The column of the "Ok" mark (before its five backspaces).
constexpr int kOkColumn = 74;
// Pending bytes above which the packer is flushed before the next file.
constexpr uint32_t kFlushThreshold = 10000;
// New files of a solid archive are sorted in runs of this many.
constexpr size_t kSolidSortRun = 3095;
// One packing thread for this much work at least (starting a thread costs far less
// than packing this).
constexpr uint64_t kBytesPerThread = 64 * 1024;
// Files given to the workers ahead of the writer, per thread, and the memory their
// records may take: enough that the workers go on with the next files while the
// writer waits for a large one (or for a worker the system has not run for a
// while), and the memory stays a few windows per thread.
constexpr size_t kJobsPerThread = 128;
constexpr size_t kMaxJobsInFlight = 2048;
constexpr uint64_t kRecordBytesPerThread = 1024 * 1024;
// Files the workers may hold open at once at most, and the files left for the
// rest of the command (archives, volumes, standard streams) under the process's
// limit of open files.
constexpr size_t kMaxOpenFiles = 256;
constexpr long kFilesForTheRest = 32;
// A file packed by a worker up to this size is written with its header in one go.
constexpr uint64_t kHeldEntryLimit = 1024 * 1024;
// How often the writer looks for a break while it waits for a worker.
constexpr std::chrono::milliseconds kBreakPollInterval{50};
// Wait after the "cannot open" warning.
constexpr uint32_t kWarningWaitMs = 10000;
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;
// An enciphered stored file takes whole 16-byte blocks: above this its packed size
// would not fit the format's 32 bits.
constexpr uint64_t kMaxEncryptedStoredSize = 0xFFFFFFF0ull;

bool IsDirectoryOrLabel(uint8_t attributes) {
  return (attributes & (kAttrDosDirectory | kAttrDosLabel)) != 0;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Stored names compare without regard to separator, and for NameKey also
// without regard to case.
std::string CaseKey(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

std::string NameKey(std::string_view name) { return CaseKey(Upper(name)); }

// The extension for SolidOrder: from the last "." of the name (a leading dot
// of a hidden name is not one).
std::string_view ExtensionOf(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// The DOS rule of u and f: the disk file is newer when its date is later
// (signed words), or the same date and a later time.
bool DiskFileIsNewer(uint32_t diskTime, uint32_t archivedTime) {
  auto diskDate = static_cast<int16_t>(diskTime >> 16);
  auto archivedDate = static_cast<int16_t>(archivedTime >> 16);
  if (diskDate != archivedDate) return diskDate > archivedDate;
  return (diskTime & 0xFFFF) > (archivedTime & 0xFFFF);
}

WorkRecord BlockRecord(WorkState state, int64_t offset) {
  WorkRecord record;
  record.state = state;
  record.oldOffset = offset;
  return record;
}

// What a run of the command that lost the race to create its archive hands
// to the run that adds to it instead: the comment already read (standard
// input cannot be read twice).
struct AddRetry {
  bool commentRead = false;
  std::string commentSource;
  std::string commentText;
};

class AddCommand {
 public:
  AddCommand(Program& program, AddRetry& retry)
      : program_(program),
        retry_(retry),
        options_(program.options),
        codec_(program.codec),
        output_(program),
        hooks_(program),
        repacker_(program, output_, false) {}

  // False when the new archive could not take its name because another
  // process created the archive meanwhile (nothing was changed on disk).
  bool Run();

 private:
  char CommandLetter() const { return options_.Command.empty() ? 'A' : options_.Command[0]; }
  bool Freshen() const { return CommandLetter() == 'F' || options_.Freshen; }
  bool UpdateOnly() const { return CommandLetter() == 'U' || options_.Update; }
  bool IsMove() const { return CommandLetter() == 'M'; }
  bool MoveFilesOnly() const {
    return IsMove() && options_.Command.size() > 1 && options_.Command[1] == 'F';
  }

  void Prepare();
  void OpenOutput();
  void StartTempArchive();
  bool NothingToWrite() const;
  void WriteSfxModule();
  void WalkOldArchive();
  void MatchArchivedName(const std::string& storedName, int64_t headerOffset);
  void AppendNewFiles();
  void WriteComment();
  void WriteEntries();
  void WriteBlockCopy(const WorkRecord& record);
  void WriteKept(const WorkRecord& record);
  void RepackKept(const WorkRecord& record);
  void ContinueOldSolidStream();
  // The disk file of a record as it was opened.
  struct SourceFile {
    int handle = kNoHandle;
    uint64_t size = 0;
    uint32_t dosTime = 0;
    platform::FileResult<platform::FileStamp> opened;
    platform::FileResult<uint32_t> mode;
    // The worker that packed the file has closed it (handle is kNoHandle).
    bool closedByWorker = false;
  };
  void WriteDiskFile(WorkRecord& record, PackJob* job);
  bool TakeWorkerSource(PackJob* job, SourceFile& source);
  bool OpenSource(const WorkRecord& record, SourceFile& source);
  const char* RefusalFor(const std::string& diskName, const std::string& storedName, uint64_t size,
                         bool directory) const;
  void DropRecord(WorkRecord& record);
  FileHeader NewFileHeader(const WorkRecord& record, const SourceFile& source,
                           const std::string& storedName, bool directory) const;
  void WriteDirectory(const std::string& storedName, FileHeader header);
  void PackSource(const SourceFile& source, const std::string& storedName, FileHeader header,
                  PackJob* job);
  bool ReplayWorkerPacking(PackJob& job, const SourceFile& source);
  int ReleaseSource(PackJob* job, const SourceFile& source);
  void CloseSource(WorkRecord& record, const SourceFile& source, PackJob* job);
  int PackThreads() const;
  bool IsPackedByWorker(const WorkRecord& record) const;
  void SubmitPackJobs(PackPool& pool, size_t& next);
  void FlushPacker();
  void DropFromTotal(uint64_t size);
  bool Finish();
  void DeleteSources();
  void PrintOk() {
    if (PlainStdout(program_)) {
      PrintMessage(program_, kPlainOk);
    } else {
      PrintAtColumn(program_, kOk, kOkColumn);
    }
  }

  Program& program_;
  AddRetry& retry_;
  Options& options_;
  CodecIo& codec_;
  EntryOutput output_;
  ProgramDataHooks hooks_;
  SolidRepacker repacker_;

  CollectedFiles collected_;
  std::unordered_map<std::string, std::vector<size_t>> storedNameIndex_;
  // The old archive's stored names (CaseKey), for the case rule of MatchArchivedName.
  std::unordered_set<std::string> archivedNames_;
  bool archivedNamesComplete_ = false;
  std::vector<WorkRecord> work_;
  bool archiveExists_ = false;
  bool leaveArchive_ = false;   // nothing changes: the existing archive is not rewritten
  uint16_t oldMainFlags_ = 0;   // the existing archive's main header flags
  bool solid_ = false;          // the archive written is solid
  bool oldSolid_ = false;       // the existing archive is solid
  bool solidChanged_ = false;   // an entry of the old solid archive is replaced
  bool continueSolid_ = false;  // the next packed file continues the solid stream
  bool keptBeforeNew_ = false;  // kept files of the old solid archive were copied unchanged
  int level_ = 3;
  uint32_t sfxSize_ = 0;
  uint16_t oldMainSize_ = kMainHeaderSize;  // the old archive's main header with its comment
  int64_t volumeSize_ = 0;
  long filesAdded_ = 0;
  long directoriesAdded_ = 0;
  int cannotOpen_ = 0;
  size_t workerFileLimit_ = kMaxOpenFiles;  // files the pack workers may hold open
};

bool AddCommand::Run() {
  // The record's size fitted to the volumes holds for this command only.
  struct SettingGuard {
    uint8_t& value;
    uint8_t saved;
    ~SettingGuard() { value = saved; }
  } recoveryGuard{options_.RecoverySectors, options_.RecoverySectors};
  CodecHooksScope scope(program_, hooks_);
  hooks_.onFileData = [this](int event) { output_.OnFileData(event); };
  hooks_.onVolumeFull = [this] { output_.VolumeFull(); };
  hooks_.onPackRead = [this](int count) {
    if (output_.PendingCount() == 0) return;
    PendingEntry& entry = output_.Queued();
    entry.header.FileCrc = codec_.packCrc;
    entry.doneCount += static_cast<uint32_t>(count);
    // A disk file that ended before the size it had when it was opened is stored as
    // the bytes that were read: its size follows them (before its header is written).
    bool diskSource = !codec_.packFromUnpacker && !codec_.packFromMemory;
    if (count == 0 && diskSource && codec_.packRemaining > 0) {
      DropFromTotal(entry.header.UnpSize - codec_.packTotalRead);
      entry.header.UnpSize = codec_.packTotalRead;
    }
    ShowFileProgress(program_, static_cast<uint32_t>(count), entry.doneCount, entry.header.UnpSize);
  };
  Prepare();
  CollectFiles(program_, collected_);
  OpenOutput();
  if (archiveExists_) WalkOldArchive();
  AppendNewFiles();
  // An archive that would come out as it is stays as it is: no copy is written.
  leaveArchive_ = archiveExists_ && NothingToWrite();
  if (leaveArchive_) {
    SelectWindow(program_, kWindowFiles);
  } else {
    if (archiveExists_) StartTempArchive();
    WriteComment();
    WriteEntries();
  }
  return Finish();
}

// No file is added or replaced, no comment is written, and the records asked
// for are in the archive already.
bool AddCommand::NothingToWrite() const {
  for (const WorkRecord& record : work_)
    if (record.state == WorkState::kAdd || record.state == WorkState::kReplace) return false;
  if (!options_.CommentFile.empty()) return false;
  if (options_.AddAuthenticity && !(oldMainFlags_ & kMainAuth)) return false;
  if (options_.RecoverySectors != 0 && !(oldMainFlags_ & kMainProtect)) return false;
  return true;
}

void AddCommand::Prepare() {
  if (!options_.StdoutMode) DrawStatusScreen(program_, kStatusAddExtract);
  if (options_.MakeSfx) options_.ArchiveName = SetExtension(options_.ArchiveName, "exe");
  level_ = std::clamp<int>(options_.Method, 0, 5);
  if (program_.memory.NoPackMemory && level_ != 0) {
    ErrorBox(program_, "ERROR", kNoPackMemory, kBoxError);
    FatalError(program_, FatalMessage::kNone, EXIT_MEMORY);
  }
  ResetPackState(codec_, false);
  codec_.multimediaMode = options_.Multimedia;
  if (options_.MakeSfx && level_ != 0) CheckBuiltInSfxDictionary(program_, options_.DictionaryCode);

  if (options_.Volumes) EraseTargetDisk(program_);
  volumeSize_ = options_.Volumes ? options_.VolumeSize : 0;
  if (options_.Volumes && options_.VolumeAutoSize) {
    std::string directory = HostDirectory(options_.ArchiveName);
    if (platform::SameFileSystem(directory, options_.TempDir.empty() ? "." : options_.TempDir)) {
      Prompt(program_, kBoxError, "ERROR", {kAutoVolumeLine1, kAutoVolumeLine2, kAutoVolumeLine3});
      FatalError(program_, FatalMessage::kNone, EXIT_WRITE);
    }
    auto free = platform::FreeSpace(directory);
    volumeSize_ = free.ok() ? static_cast<int64_t>(std::min<uint64_t>(free.value, INT32_MAX)) : 0;
  }
  if (volumeSize_ < 0) volumeSize_ = 0;
  // Every volume gets a record fitted to the volume size.
  if (volumeSize_ > 0)
    options_.RecoverySectors = static_cast<uint8_t>(FitRecoverySectors(
        options_.RecoverySectors, static_cast<uint32_t>(std::min<int64_t>(volumeSize_, UINT32_MAX))));
}

void AddCommand::OpenOutput() {
  FileTable& files = program_.files;
  Archive& archive = program_.archive;
  archiveExists_ = platform::Exists(options_.ArchiveName);
  if (archiveExists_) {
    files.ArchiveHandle = OpenOrDie(program_, options_.ArchiveName, kOpenArchiveReplace);
    OpenArchiveOrDie(program_);
    ShowArchiveComment(program_);
    oldMainSize_ = std::max<uint16_t>(archive.MainHeader.HeadSize, kMainHeaderSize);
    oldSolid_ = archive.ArchiveSolid != 0;
    if (options_.Volumes) archive.ArchiveKind = kKindVolume;  // never updated into volumes
    if (CheckModifiable(program_, 0)) FatalError(program_, FatalMessage::kNone, EXIT_LOCKED);
    solid_ = oldSolid_;
    if (oldSolid_ && level_ == 0) level_ = 1;
    if (oldSolid_) CheckSolidDictionary(program_, options_.DictionaryCode);
    PrintMessage(program_, kUpdatingArchive, solid_ ? "solid " : "", options_.ArchiveName.c_str());
    output_.mainHeader = archive.MainHeader;
    oldMainFlags_ = archive.MainHeader.HeadFlags;
  } else {
    // Written under no name, the new archive takes its name when complete.
    int handle = CreateNewArchive(program_, options_.ArchiveName);
    if (handle == kNoHandle)
      FatalError(program_, FatalMessage::kCreateError, EXIT_FATAL, program_.files.lastSysError);
    files.newArchiveHandle = handle;
    output_.outputName = options_.ArchiveName;
    output_.replaceOutput = false;
    solid_ = options_.Solid && level_ != 0;
    MainHeader main;
    if (solid_) main.HeadFlags |= kMainSolid;
    output_.mainHeader = main;
    archive = Archive();
    archive.MainHeader = main;
    archive.ArchiveSolid = solid_;
    if (options_.MakeSfx) WriteSfxModule();
    WriteBlock(program_, kMarkerType, files.newArchiveHandle);
    WriteBlock(program_, kMainType, files.newArchiveHandle);
    PrintMessage(program_, kCreatingArchive, solid_ ? "solid " : "", options_.ArchiveName.c_str());
  }
  output_.mainHeader.HeadFlags &= static_cast<uint16_t>(~(kMainAuth | kMainProtect));
  output_.mainHeader.AuthPos = 0;
  output_.SetVolumes(volumeSize_ > 0 && !archiveExists_, options_.VolumeAutoSize && volumeSize_ > 0,
                     volumeSize_, sfxSize_);

  // The copy of an existing archive is made once it is known to change.
  if (archiveExists_) sfxSize_ = archive.SfxModuleSize;
  codec_.packDestHandle = files.newArchiveHandle;
  if (options_.StdoutMode) PrintMessage(program_, "\n");
}

// The copy of an existing archive begins with its extractor module, the marker
// and the main header with the rest of the old one (its comment).
void AddCommand::StartTempArchive() {
  FileTable& files = program_.files;
  Archive& archive = program_.archive;
  int handle = CreateTempArchive(program_);
  if (sfxSize_ > 0) {
    SeekOrDie(program_, files.ArchiveHandle, 0, SeekFrom::Start);
    CopyBytes(program_, files.ArchiveHandle, handle, sfxSize_);
  }
  archive.MainHeader = output_.mainHeader;
  WriteBlock(program_, kMarkerType, handle);
  WriteBlock(program_, kMainType, handle);
  // The rest of the old main header (its comment) follows unchanged.
  SeekOrDie(program_, files.ArchiveHandle, sfxSize_ + kMarkerSize + kMainHeaderSize,
            SeekFrom::Start);
  uint32_t rest = output_.mainHeader.HeadSize > kMainHeaderSize
                      ? output_.mainHeader.HeadSize - kMainHeaderSize
                      : 0;
  CopyBytes(program_, files.ArchiveHandle, handle, rest);
  codec_.packDestHandle = files.newArchiveHandle;
}

// The extractor module goes in front of a new self-extracting archive: the
// built-in one, or the first 32752 bytes of the -sfx<name> file.
void AddCommand::WriteSfxModule() {
  sfxSize_ = zab::WriteSfxModule(program_, program_.files.newArchiveHandle);
}

// The archive comment from -z (a file, or standard input), or for a new
// archive from the default comment file of the setup.
void AddCommand::WriteComment() {
  std::string source = options_.CommentFile;
  if (source.empty() && !archiveExists_) source = options_.DefaultCommentFile;
  if (source.empty()) return;
  PrintMessage(program_, kReadCommentFrom, CommentSourceName(source).c_str());
  if (!retry_.commentRead || retry_.commentSource != source) {
    retry_.commentText = ReadCommentSource(program_, source);
    retry_.commentSource = source;
    retry_.commentRead = true;
  }
  const std::string& text = retry_.commentText;
  FileTable& files = program_.files;
  const int64_t mainStart = int64_t{sfxSize_} + static_cast<int64_t>(kMarkerSize);
  output_.mainHeader = WriteArchiveComment(
      program_, text, archiveExists_ ? files.ArchiveHandle : kNoHandle, mainStart, oldMainSize_,
      files.newArchiveHandle, mainStart, output_.mainHeader);
  if (codec_.splitVolumes) {
    const int32_t commentSize = output_.mainHeader.HeadSize - static_cast<int32_t>(kMainHeaderSize);
    codec_.volumeRoom = std::max<int32_t>(kMinCommentVolumeRoom, codec_.volumeRoom - commentSize);
  }
}

void AddCommand::WalkOldArchive() {
  Archive& archive = program_.archive;
  FileTable& files = program_.files;
  SeekOrDie(program_, files.ArchiveHandle, sfxSize_ + kMarkerSize + kMainHeaderSize,
            SeekFrom::Start);
  SkipMainHeaderRest(program_);
  bool previousKept = true;
  while (ReadBlock(program_, kAnyBlock) > 0) {
    int64_t blockStart = archive.BlockStart;
    uint8_t type = archive.lastBlock.HeadType;
    if (type == kFileType) {
      SeekOrDie(program_, files.ArchiveHandle, blockStart, SeekFrom::Start);
      ReadBlock(program_, kFileType);
      if (archive.FileHeaderBroken) {
        ErrorBox(program_, "ERROR", kHeaderBroken, kBoxError);
        FatalError(program_, FatalMessage::kNone, EXIT_CRC);
      }
      // The packer cannot continue a stream of the 1.5 method: such a solid
      // archive is rebuilt as a whole.
      if (oldSolid_ && archive.FileHeader.UnpVer <= kUnpVer15 &&
          archive.FileHeader.Method != kMethodStore)
        solidChanged_ = true;
      size_t before = work_.size();
      MatchArchivedName(archive.FileName, blockStart);
      previousKept = work_.size() > before && work_.back().state == WorkState::kKeep;
    } else if (type == kSubBlockType) {
      if (previousKept) work_.push_back(BlockRecord(WorkState::kCopyBlock, blockStart));
    } else if (type == kAuthType || type == kProtectType ||
               (archive.lastBlock.HeadFlags & kDropOnRewrite)) {
      previousKept = false;
    } else {
      work_.push_back(BlockRecord(WorkState::kCopyBlock, blockStart));
      previousKept = true;
    }
    SeekOrDie(program_, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
  }
  // Entries past a cut would be lost by the rewrite.
  RefuseDamagedArchive(program_);
}

void AddCommand::MatchArchivedName(const std::string& storedName, int64_t headerOffset) {
  const FileHeader& header = program_.archive.FileHeader;
  if (storedNameIndex_.empty() && !collected_.entries.empty()) {
    // Stored names of the collected files, for one lookup per archived entry.
    for (size_t i = 0; i < collected_.entries.size(); i++) {
      const FileEntry& entry = collected_.entries[i];
      std::string candidate = StoredNameFor(collected_.FullName(entry),
                                            collected_.BaseLength(entry), options_.ExcludePaths);
      storedNameIndex_[NameKey(candidate)].push_back(i);
    }
  }
  archivedNames_.insert(CaseKey(storedName));
  auto found = storedNameIndex_.find(NameKey(storedName));
  if (found == storedNameIndex_.end()) {
    work_.push_back(BlockRecord(WorkState::kKeep, headerOffset));
    return;
  }
  // A disk file replaces the entry equal to its name in case when the archive
  // holds one (README replaces README, not readme); only otherwise an entry
  // equal to it without regard to case (a DOS archive's upper-case name).
  auto candidateKey = [&](const FileEntry& entry) {
    return CaseKey(StoredNameFor(collected_.FullName(entry), collected_.BaseLength(entry),
                                 options_.ExcludePaths));
  };
  const std::string exactKey = CaseKey(storedName);
  FileEntry* chosen = nullptr;
  for (size_t index : found->second) {
    FileEntry& entry = collected_.entries[index];
    if (!entry.name.empty() && candidateKey(entry) == exactKey) {
      chosen = &entry;
      break;
    }
  }
  if (chosen == nullptr) {
    if (!archivedNamesComplete_) {
      // The names of the entries after this one (those before it came here already).
      for (const ScannedEntry& later : ScanFileEntries(program_, program_.archive.NextBlock))
        archivedNames_.insert(CaseKey(later.name));
      archivedNamesComplete_ = true;
    }
    for (size_t index : found->second) {
      FileEntry& entry = collected_.entries[index];
      if (!entry.name.empty() && archivedNames_.count(candidateKey(entry)) == 0) {
        chosen = &entry;
        break;
      }
    }
  }
  if (chosen != nullptr) {
    FileEntry& entry = *chosen;
    std::string diskName = collected_.FullName(entry);
    if ((UpdateOnly() || Freshen()) && !DiskFileIsNewer(entry.dosTime, header.FileTime)) {
      entry.name.clear();  // the archived entry stays
      work_.push_back(BlockRecord(WorkState::kKeep, headerOffset));
      return;
    }
    work_.push_back({.diskName = diskName,
                     .baseLength = collected_.BaseLength(entry),
                     .attributes = entry.attributes,
                     .dosTime = entry.dosTime,
                     .size = entry.size,
                     .state = WorkState::kReplace,
                     .oldOffset = headerOffset});
    entry.name.clear();
    if (oldSolid_) solidChanged_ = true;
    return;
  }
  work_.push_back(BlockRecord(WorkState::kKeep, headerOffset));
}

void AddCommand::AppendNewFiles() {
  auto& entries = collected_.entries;
  if (solid_ && !options_.NoSolidSort) {
    for (size_t start = 0; start < entries.size(); start += kSolidSortRun) {
      size_t end = std::min(entries.size(), start + kSolidSortRun);
      std::stable_sort(entries.begin() + static_cast<long>(start),
                       entries.begin() + static_cast<long>(end), SolidOrder);
    }
  }
  if (Freshen()) return;
  for (const FileEntry& entry : entries) {
    if (entry.name.empty()) continue;
    work_.push_back({.diskName = collected_.FullName(entry),
                     .baseLength = collected_.BaseLength(entry),
                     .attributes = entry.attributes,
                     .dosTime = entry.dosTime,
                     .size = entry.size,
                     .state = WorkState::kAdd});
  }
}

void AddCommand::FlushPacker() {
  if (zab::FlushPacker(codec_) == CodecResult::kFailed)
    FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
}

void AddCommand::WriteBlockCopy(const WorkRecord& record) {
  FlushPacker();
  FileTable& files = program_.files;
  SeekOrDie(program_, files.ArchiveHandle, record.oldOffset, SeekFrom::Start);
  uint8_t head[kLongBlockHeaderSize];
  size_t got = ReadOrDie(program_, files.ArchiveHandle, head, sizeof head);
  auto block = BlockHeader::Decode(head, got);
  if (!block) return;
  SeekOrDie(program_, files.ArchiveHandle, record.oldOffset, SeekFrom::Start);
  CopyBytes(program_, files.ArchiveHandle, files.newArchiveHandle, block->BlockLength());
}

void AddCommand::WriteKept(const WorkRecord& record) {
  FlushPacker();
  FileTable& files = program_.files;
  Archive& archive = program_.archive;
  SeekOrDie(program_, files.ArchiveHandle, record.oldOffset, SeekFrom::Start);
  if (ReadBlock(program_, kFileType) <= 0) return;
  if (!IsDirectoryOrLabel(static_cast<uint8_t>(archive.FileHeader.DosAttributes())))
    keptBeforeNew_ = true;
  uint64_t rest = uint64_t{archive.FileHeader.HeadSize} - kFileHeaderSize -
                  archive.FileHeader.NameSize + archive.FileHeader.PackSize;
  UpdateLatestTime(program_, archive.FileHeader);
  uint16_t headSize = archive.FileHeader.HeadSize;
  WriteBlock(program_, kFileType, files.newArchiveHandle);
  archive.FileHeader.HeadSize = headSize;
  CopyBytes(program_, files.ArchiveHandle, files.newArchiveHandle, rest);
}

void AddCommand::RepackKept(const WorkRecord& record) {
  repacker_.AnalyzeSolid(record.oldOffset, kAnalyzeForUpdate);
  SeekOrDie(program_, program_.files.ArchiveHandle, record.oldOffset, SeekFrom::Start);
  if (ReadBlock(program_, kFileType) <= 0) return;
  repacker_.RepackFile();
  repacker_.analysisPosition =
      SeekOrDie(program_, program_.files.ArchiveHandle, 0, SeekFrom::Current);
  // Directories and stored files are copied outside the stream.
  continueSolid_ = repacker_.streamHoldsFile;
}

// New files after kept files that were copied unchanged: the unpacker runs over
// the old stream and the packer takes up its state, so the new files continue it.
void AddCommand::ContinueOldSolidStream() {
  int64_t end = FileSizeOrDie(program_, program_.files.ArchiveHandle);
  repacker_.AnalyzeSolid(end, kAnalyzeForUpdate);
  FlushPacker();
  repacker_.PrimePacker();
  continueSolid_ = true;
}

// The file of a record opened by the worker that packs it: its handle and stamp.
bool AddCommand::TakeWorkerSource(PackJob* job, SourceFile& source) {
  if (job == nullptr) return false;
  while (!job->WaitOpened(kBreakPollInterval)) CheckBreak(program_);
  source.handle = job->TakeHandle();
  if (source.handle == kNoHandle) {
    if (!job->ClosedByWorker()) return false;  // not opened: this thread tries itself
    source.closedByWorker = true;
  }
  source.opened = job->Stamp();
  source.size = static_cast<uint64_t>(source.opened.value.size);
  if (job->Time().ok()) source.dosTime = job->Time().value;
  source.mode = job->Mode();
  return true;
}

// Opens the file of a record; false (with the warning given) when it cannot be opened.
bool AddCommand::OpenSource(const WorkRecord& record, SourceFile& source) {
  int sharing = options_.NoSharing ? kDenyNone : kDenyWrite;
  source.handle = TryOpen(program_, record.diskName, kOpenRead | sharing);
  if (source.handle == kNoHandle && options_.NoSharing) {
    program_.run.QuietCriticalErrors = 1;
    source.handle = TryOpen(program_, record.diskName, kOpenRead);
    program_.run.QuietCriticalErrors = 0;
  }
  if (source.handle == kNoHandle) {
    Beep(program_, 1);
    PrintMessage(program_, kCannotOpen, (record.diskName + LastFailureReason(program_)).c_str());
    cannotOpen_++;
    return false;
  }
  // The size fstat gives (seeking to the end fails for some files, as in /proc).
  source.opened = platform::GetHandleStamp(source.handle);
  source.size = source.opened.ok() ? static_cast<uint64_t>(source.opened.value.size)
                                   : static_cast<uint64_t>(FileSizeOrDie(program_, source.handle));
  auto time = platform::GetHandleTime(source.handle);
  if (time.ok()) source.dosTime = time.value;
  // The entry keeps the file's mode (type and permission bits) as this host gives it.
  source.mode = platform::GetHandleMode(source.handle);
  return true;
}

// What the format cannot hold is refused for this file alone: the message, or null.
const char* AddCommand::RefusalFor(const std::string& diskName, const std::string& storedName,
                                   uint64_t size, bool directory) const {
  // The archive separates directories by "\": such a name would come back as another path.
  if (diskName.find('\\') != std::string::npos) return kBackslashName;
  if (!NameFitsHeader(storedName)) return kNameTooLong;
  if (size > kMaxFileSize) return kFileTooLarge;
  if (!directory && level_ == 0 && !options_.Password.empty() && size > kMaxEncryptedStoredSize)
    return kTooLargeToEncrypt;
  return nullptr;
}

// A file that is not added after all: an archived entry it was to replace is kept.
void AddCommand::DropRecord(WorkRecord& record) {
  DropFromTotal(record.size);
  record.diskName.clear();
  if (record.state == WorkState::kReplace) {
    record.state = WorkState::kKeep;
    WriteKept(record);
  } else {
    record.state = WorkState::kCancelled;
  }
}

FileHeader AddCommand::NewFileHeader(const WorkRecord& record, const SourceFile& source,
                                     const std::string& storedName, bool directory) const {
  FileHeader header;
  header.HeadFlags = kLongBlock;
  bool encrypt = !options_.Password.empty() && !directory;
  if (encrypt) header.HeadFlags |= kFilePassword;
  if (directory) header.SetDictionaryBits(kDictDirectory);
  if (!directory && level_ != 0) header.SetDictionaryBits(options_.DictionaryCode);
  header.UnpSize = static_cast<uint32_t>(source.size);
  header.HostOs = source.mode.ok() ? kHostUnix : kHostMsDos;
  header.FileCrc = 0xFFFFFFFFu;
  header.FileTime = source.dosTime;
  header.UnpVer = kUnpVer20;
  header.Method = static_cast<uint8_t>(kMethodStore + level_);
  header.NameSize = static_cast<uint16_t>(storedName.size());
  header.FileAttr = source.mode.ok() ? (source.mode.value & 0xFFFF) : record.attributes;
  header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + storedName.size());
  return header;
}

void AddCommand::WriteDirectory(const std::string& storedName, FileHeader header) {
  FlushPacker();
  directoriesAdded_++;
  header.Method = kMethodStore;
  header.UnpSize = 0;
  header.FileCrc = 0;
  UpdateLatestTime(program_, header);
  output_.WriteBareHeader(storedName, header);
  PrintOk();
}

void AddCommand::WriteDiskFile(WorkRecord& record, PackJob* job) {
  bool directory = IsDirectoryOrLabel(record.attributes);
  SourceFile source;
  source.size = record.size;
  source.dosTime = record.dosTime;
  if (directory) {
    source.mode = platform::GetFileMode(record.diskName);
  } else if (!TakeWorkerSource(job, source) && !OpenSource(record, source)) {
    DropRecord(record);
    return;
  }

  std::string storedName = StoredNameFor(record.diskName, record.baseLength, options_.ExcludePaths);
  if (const char* refusal = RefusalFor(record.diskName, storedName, source.size, directory)) {
    if (source.handle != kNoHandle) CloseOrDie(program_, ReleaseSource(job, source));
    PrintMessage(program_, refusal, record.diskName.c_str());
    RaiseExitStatus(program_.run, EXIT_WARNING);
    DropRecord(record);
    return;
  }

  // New files after the unchanged kept files of a solid archive continue its stream.
  if (!directory && oldSolid_ && !solidChanged_ && !continueSolid_ && keptBeforeNew_)
    ContinueOldSolidStream();
  PrintMessage(program_, record.state == WorkState::kAdd ? kAdding : kUpdating);
  PrintMessage(program_, PlainStdout(program_) ? kPlainDiskName : kDiskName,
               FitName(program_, record.diskName, kDiskNameWidth).c_str());
  FileHeader header = NewFileHeader(record, source, storedName, directory);
  ShowPanelName(program_, record.diskName);
  if (directory) {
    WriteDirectory(storedName, header);
    return;
  }
  filesAdded_++;
  PackSource(source, storedName, header, job);
  CloseSource(record, source, job);
}

// Packs or stores the file's data after its header.
void AddCommand::PackSource(const SourceFile& source, const std::string& storedName,
                            FileHeader header, PackJob* job) {
  if (continueSolid_) header.HeadFlags |= kFileSolid;
  uint32_t pendingBytes = codec_.packer ? codec_.packer->PendingInputBytes() : 0;
  if (pendingBytes + source.size > kFlushThreshold) FlushPacker();
  PendingEntry pending;
  pending.storedName = storedName;
  pending.header = header;
  pending.sourceHandle = solid_ ? kNoHandle : source.handle;
  bool tableFull = output_.Register(pending);

  hooks_.PackSourceRewound();
  codec_.packSourceHandle = source.handle;
  codec_.packFromMemory = false;
  codec_.packRemaining = static_cast<uint32_t>(source.size);
  codec_.packTotalRead = 0;
  codec_.packCrc = kCrc32Init;
  codec_.packSourceChanged = false;
  codec_.packPadShortSource = false;
  codec_.trackQueuedFile = true;
  program_.progress.displayOn = true;
  BeginFileProgress(program_);
  if (level_ == 0) {
    output_.ResetEntries();
    output_.BeginEntry();
    if (PackStored(codec_) < 0) FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
    output_.EndEntry();
    output_.NextEntry();
  } else if (job == nullptr || !ReplayWorkerPacking(*job, source)) {
    CodecResult result = PackFile(codec_, continueSolid_, SearchDepthForLevel(level_),
                                  format20::DictionarySize(options_.DictionaryCode));
    if (result == CodecResult::kNotAvailable) {
      ErrorBox(program_, "ERROR", "Packing is not available in this version", kBoxError);
      FatalError(program_, FatalMessage::kNone, EXIT_FATAL);
    }
    if (result == CodecResult::kFailed) FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
    if (!solid_ || tableFull) FlushPacker();
    if (solid_) continueSolid_ = repacker_.streamHoldsFile = true;
  }
  codec_.trackQueuedFile = false;
  program_.progress.displayOn = false;
}

// Plays the worker's packing of the file back through the command's data path.
// False when the file is left to this thread (nothing of it is written then, and
// the file is at its start again).
bool AddCommand::ReplayWorkerPacking(PackJob& job, const SourceFile& source) {
  if (!job.StartStreaming()) {
    job.Stop();
    SeekOrDie(program_, source.handle, 0, SeekFrom::Start);
    hooks_.PackSourceRewound();
    return false;
  }
  // A file of bounded size goes out with its header in one write, with no
  // room reserved for the header and no seeking back to it.
  if (source.size <= kHeldEntryLimit) output_.HoldNextEntry(&hooks_);
  std::vector<PackEvent> events;
  std::vector<uint8_t> data;
  for (;;) {
    PackJob::Take taken = job.TakeRecorded(events, data, kBreakPollInterval);
    if (taken == PackJob::Take::kEnd) break;
    if (taken == PackJob::Take::kNothingYet) {
      CheckBreak(program_);
      continue;
    }
    size_t offset = 0;
    for (const PackEvent& event : events) {
      switch (event.kind) {
        case PackEvent::Kind::kRead:
          codec_.packCrc = event.crc;
          codec_.packRemaining = event.remaining;
          codec_.packTotalRead = event.totalRead;
          hooks_.PackReadProgress(event.count);
          break;
        case PackEvent::Kind::kWrite:
          if (codec_.PackWrite(data.data() + offset, event.count) < 0)
            FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
          offset += (static_cast<size_t>(event.count) + 15) / 16 * 16;
          break;
        case PackEvent::Kind::kFileData:
          codec_.FileDataHook(event.count);
          break;
      }
    }
  }
  output_.HoldNextEntry(nullptr);
  if (job.GetOutcome() == PackJob::Outcome::kReadFailed)
    FatalError(program_, FatalMessage::kReadError, EXIT_FATAL, std::max(job.ReadError(), 0));
  if (job.SourceChanged()) codec_.packSourceChanged = true;
  return true;
}

int AddCommand::ReleaseSource(PackJob* job, const SourceFile& source) {
  return job != nullptr && job->Handle() == source.handle ? job->ReleaseHandle() : source.handle;
}

// A plain archive has flushed the file's entry, so the store fallback is done;
// a solid archive never falls back to storing. The entry holds the bytes that
// were read, whatever happened to the file; a change is reported, and m keeps
// such a file on disk.
void AddCommand::CloseSource(WorkRecord& record, const SourceFile& source, PackJob* job) {
  bool changed = codec_.packSourceChanged;
  // A file its worker closed is looked at by its name now, as an open one by its handle.
  auto closing = source.closedByWorker ? platform::GetFileStamp(record.diskName)
                                       : platform::GetHandleStamp(source.handle);
  if (source.opened.ok() && closing.ok() && closing.value != source.opened.value) changed = true;
  if (!source.closedByWorker) CloseOrDie(program_, ReleaseSource(job, source));
  PrintOk();
  if (changed) {
    PrintMessage(program_, kChangedWhileRead, record.diskName.c_str());
    RaiseExitStatus(program_.run, EXIT_WARNING);
    record.changedWhileRead = true;
  }
}

// The threads that pack the new files: one when the archive is solid or the
// files are stored, else as many as the processors, the -mt limit and the
// amount of work make worth while.
int AddCommand::PackThreads() const {
  if (solid_ || level_ == 0 || options_.threads == 1) return 1;
  uint64_t bytes = 0;
  uint64_t files = 0;
  for (const WorkRecord& record : work_) {
    if (!IsPackedByWorker(record)) continue;
    bytes += record.size;
    files++;
  }
  uint64_t threads = std::min<uint64_t>(DefaultThreadCount(), files);
  threads = std::min<uint64_t>(threads, 1 + bytes / kBytesPerThread);
  if (options_.threads > 0) threads = std::min<uint64_t>(threads, options_.threads);
  return static_cast<int>(std::max<uint64_t>(threads, 1));
}

bool AddCommand::IsPackedByWorker(const WorkRecord& record) const {
  if (record.state != WorkState::kAdd && record.state != WorkState::kReplace) return false;
  if (IsDirectoryOrLabel(record.attributes)) return false;
  // A name that is refused is left to the writer, which says so.
  std::string storedName = StoredNameFor(record.diskName, record.baseLength, options_.ExcludePaths);
  return RefusalFor(record.diskName, storedName, 0, false) == nullptr;
}

// Gives the files after `next` to the workers until enough are in flight.
void AddCommand::SubmitPackJobs(PackPool& pool, size_t& next) {
  auto threads = static_cast<size_t>(pool.Threads());
  size_t jobLimit = std::min(threads * kJobsPerThread, kMaxJobsInFlight);
  uint64_t byteLimit = threads * kRecordBytesPerThread;
  for (; next < work_.size() && pool.InFlight() < jobLimit &&
         pool.FilesMayBeOpen() < workerFileLimit_;
       next++) {
    const WorkRecord& record = work_[next];
    if (!IsPackedByWorker(record)) continue;
    // The first file in flight always goes, however large.
    if (pool.InFlight() > 0 &&
        pool.InFlightBytes() + PackPool::RecordBytes(record.size) > byteLimit)
      break;
    PackTask task;
    task.diskName = record.diskName;
    task.noSharing = options_.NoSharing;
    task.searchDepth = SearchDepthForLevel(level_);
    task.windowSize = format20::DictionarySize(options_.DictionaryCode);
    task.multimediaMode = codec_.multimediaMode;
    task.volumes = output_.Volumes();
    task.sizeLimit = kMaxFileSize;
    pool.Submit(next, record.size, std::move(task));
  }
}

void AddCommand::WriteEntries() {
  if (oldSolid_ && !options_.Password.empty()) {
    ErrorBox(program_, "ERROR", kSolidPassword, kBoxError);
    FatalError(program_, FatalMessage::kNone, EXIT_USAGE);
  }
  if (oldSolid_ && solidChanged_) {
    if (program_.memory.NoSolidUpdateMemory) {
      ErrorBox(program_, "ERROR", kNoSolidMemory, kBoxError);
      FatalError(program_, FatalMessage::kNone, EXIT_MEMORY);
    }
  }
  if (oldSolid_) {
    repacker_.analysisPosition = sfxSize_ + kMarkerSize + oldMainSize_;
  }
  uint64_t total = 0;
  for (const WorkRecord& record : work_)
    if (record.state == WorkState::kAdd || record.state == WorkState::kReplace)
      total += record.size;
  StartProgress(program_, total);
  std::unique_ptr<PackPool> pool;
  if (int threads = PackThreads(); threads > 1) {
    pool = std::make_unique<PackPool>(threads);
    // Under a low limit of open files the workers take fewer files at once: a
    // file they could not open would be left out.
    long room = platform::OpenFileLimit() - kFilesForTheRest;
    workerFileLimit_ = room < 1 ? 1 : std::min(kMaxOpenFiles, static_cast<size_t>(room));
  }
  size_t nextJob = 0;
  for (size_t index = 0; index < work_.size(); index++) {
    WorkRecord& record = work_[index];
    if (pool) SubmitPackJobs(*pool, nextJob);
    switch (record.state) {
      case WorkState::kCancelled:
        break;
      case WorkState::kCopyBlock:
        WriteBlockCopy(record);
        break;
      case WorkState::kKeep:
        if (oldSolid_ && solidChanged_) {
          RepackKept(record);
        } else {
          WriteKept(record);
        }
        break;
      case WorkState::kAdd:
      case WorkState::kReplace:
        WriteDiskFile(record, pool ? pool->Next(index) : nullptr);
        if (pool) pool->Release(index);
        break;
    }
  }
  pool.reset();
  // The last block is written with the display on, and the total shown complete.
  program_.progress.displayOn = true;
  FlushPacker();
  ShowTotalProgress(program_);
  program_.progress.displayOn = false;
  SelectWindow(program_, kWindowFiles);
}

// A file that is not packed after all leaves the command's total.
void AddCommand::DropFromTotal(uint64_t size) {
  uint64_t& total = program_.progress.total;
  total -= std::min(size, total);
}

bool AddCommand::Finish() {
  FileTable& files = program_.files;
  bool added = filesAdded_ + directoriesAdded_ > 0;
  if (!archiveExists_) {
    // The main header gets the volume flag when the archive was split.
    if (output_.anySplit) {
      // The last volume of a set carries no extractor module.
      SeekOrDie(program_, files.newArchiveHandle, kMarkerSize, SeekFrom::Start);
      program_.archive.MainHeader = output_.mainHeader;
      WriteBlock(program_, kMainType, files.newArchiveHandle);
    }
    // The last volume carries no extractor module.
    if (added) {
      PutAuthenticity(program_, files.newArchiveHandle, output_.anySplit ? 0 : sfxSize_, false);
      AddRecoveryRecord(program_, files.newArchiveHandle, output_.anySplit ? 0 : sfxSize_);
    }
    uint32_t archiveTime = options_.ArchiveTime == 2 ? program_.names.LatestTime : 0;
    if (archiveTime != 0) platform::SetHandleTime(files.newArchiveHandle, archiveTime);
    if (!added) {
      // No files: the new archive is dropped and nothing is left of it.
      DiscardArchive(program_, files.newArchiveHandle);
    } else if (output_.PlaceOutput(archiveTime)) {
      CloseOrDie(program_, files.newArchiveHandle);
    } else if (output_.anySplit || options_.Volumes) {
      output_.OutputNameTaken();
    } else {
      // Another process created the archive while this one was written: it
      // is not replaced, the files are added to it instead.
      DiscardArchive(program_, files.newArchiveHandle);
      PrintMessage(program_, kCreatedMeanwhile, options_.ArchiveName.c_str());
      return false;
    }
  } else if (leaveArchive_) {
    CloseOrDie(program_, files.ArchiveHandle);
  } else {
    FinishArchive(program_);
  }
  if (IsMove() && added) DeleteSources();

  if (cannotOpen_ > 0) {
    RaiseExitStatus(program_.run, EXIT_WARNING);
    {
      StderrCopy copy(program_);
      PrintMessage(program_, kCannotOpenCount, cannotOpen_, cannotOpen_ == 1 ? "file" : "files");
    }
    WaitKey(program_, kWarningWaitMs);
  }
  if (!added) {
    StderrCopy copy(program_);
    PrintMessage(program_, kNoFiles);
    RaiseExitStatus(program_.run, EXIT_WARNING);
  } else {
    PrintMessage(program_, kDone);
  }
  return true;
}

void AddCommand::DeleteSources() {
  bool withDirectories = directoriesAdded_ > 0 && !MoveFilesOnly();
  PrintMessage(program_, kDeletingFiles, withDirectories ? "and directories" : "");
  for (const WorkRecord& record : work_) {
    if (record.diskName.empty() || IsDirectoryOrLabel(record.attributes)) continue;
    if (record.state != WorkState::kAdd && record.state != WorkState::kReplace) continue;
    if (record.changedWhileRead) continue;  // the archive does not hold what is on disk
    PrintMessage(program_, kDeletingFile, record.diskName.c_str());
    if (platform::DeleteFile(record.diskName).ok()) {
      PrintMessage(program_, kDeleted);
    } else {
      Beep(program_, 1);
      PrintMessage(program_, kNotDeleted);
    }
  }
  if (MoveFilesOnly()) return;
  // Directories go from the deepest up: passes run while one removed some and failed on some.
  std::vector<std::string> directories;
  for (const WorkRecord& record : work_)
    if (!record.diskName.empty() && (record.attributes & kAttrDosDirectory) &&
        (record.state == WorkState::kAdd || record.state == WorkState::kReplace))
      directories.push_back(record.diskName);
  for (;;) {
    bool removedSome = false;
    std::vector<std::string> left;
    for (const std::string& directory : directories) {
      if (platform::RemoveDirectory(directory).ok()) {
        PrintMessage(program_, kDeletingDirectory, directory.c_str());
        removedSome = true;
      } else {
        left.push_back(directory);
      }
    }
    directories.swap(left);
    if (!removedSome || directories.empty()) break;
  }
}

}  // namespace

std::string StoredNameFor(const std::string& diskName, uint32_t baseLength, int excludePaths) {
  std::string name = diskName;
  if (excludePaths == 1) {
    name = std::string(NamePart(diskName));
  } else if (excludePaths == 2 && baseLength <= name.size()) {
    name = name.substr(baseLength);
  }
  // Leading "/", "./" and "../" components would make the name absolute or
  // point above the extraction directory: they are not stored.
  size_t start = 0;
  for (;;) {
    std::string_view rest = std::string_view(name).substr(start);
    if (rest.starts_with("/")) {
      start += 1;
    } else if (rest.starts_with("./")) {
      start += 2;
    } else if (rest.starts_with("../")) {
      start += 3;
    } else {
      break;
    }
  }
  name = name.substr(start);
  return StoredNameFrom(name);
}

bool SolidOrder(const FileEntry& a, const FileEntry& b) {
  bool aDirectory = (a.attributes & kAttrDosDirectory) != 0;
  bool bDirectory = (b.attributes & kAttrDosDirectory) != 0;
  if (aDirectory != bDirectory) return aDirectory;
  std::string aExtension = Upper(ExtensionOf(a.name));
  std::string bExtension = Upper(ExtensionOf(b.name));
  if (aExtension.empty() != bExtension.empty()) return aExtension.empty();
  if (aExtension != bExtension) return aExtension < bExtension;
  std::string aName = Upper(a.name);
  std::string bName = Upper(b.name);
  if (aName != bName) return aName < bName;
  return a.name < b.name;
}

void AddFiles(Program& program) {
  AddRetry retry;
  for (;;) {
    AddCommand command(program, retry);
    if (command.Run()) return;
  }
}

}  // namespace zab
