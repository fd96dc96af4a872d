// Command d: delete files from an archive.
//
// All other entries are copied into a temporary archive that then replaces the
// old one: byte for byte in a plain archive; in a solid archive every kept file
// is unpacked (after the unpacker has run over everything before it) and packed
// again into one new solid stream.
#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/data_paths.h"
#include "commands/codec_hooks.h"
#include "commands/commands.h"
#include "commands/entry_output.h"
#include "commands/finish.h"
#include "commands/solid_repack.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "platform/files.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kNoSolidMemory = "Not enough memory to delete from solid archive";
constexpr const char* kDeletingFrom = "%ws\n Deleting from  %s";
constexpr const char* kDeleting = "%wf\n Deleting  %s";
constexpr const char* kErasing = "%ws\n Erasing empty archive %s";
constexpr const char* kDone = "%#g%ws\n Done";
constexpr const char* kNoFilesToDelete = "%ws\n No files to delete";

// One object serves one run: the counters start at zero and Run never resets them.
class DeleteCommand {
 public:
  explicit DeleteCommand(Program& program)
      : program_(program), output_(program), hooks_(program), repacker_(program, output_, true) {}

  void Run();

 private:
  void CopyKept();
  void CopyBlock();

  Program& program_;
  // Must stay declared ahead of repacker_, whose constructor is handed it; members are built in
  // declaration order.
  EntryOutput output_;
  ProgramDataHooks hooks_;
  SolidRepacker repacker_;
  long filesDeleted_ = 0;
  long directoriesDeleted_ = 0;
  long sizeDeleted_ = 0;
  long packedDeleted_ = 0;
  long kept_ = 0;
};

// Keeps a file of a plain archive: the decoded header is written anew, then the bytes after the
// name are copied as they are. The read position must still be where ReadBlock left it, just
// behind the name. With 10 header bytes after the name and a PackSize of 500, rest is 510.
void DeleteCommand::CopyKept() {
  Archive& archive = program_.archive;
  FileTable& files = program_.files;
  uint64_t rest = uint64_t{archive.FileHeader.HeadSize} - kFileHeaderSize -
                  archive.FileHeader.NameSize + archive.FileHeader.PackSize;
  // The size as read is put back after the write, so the header in memory keeps its old HeadSize
  // whatever WriteBlock does to the field.
  uint16_t headSize = archive.FileHeader.HeadSize;
  UpdateLatestTime(program_, archive.FileHeader);
  WriteBlock(program_, kFileType, files.newArchiveHandle);
  archive.FileHeader.HeadSize = headSize;
  CopyBytes(program_, files.ArchiveHandle, files.newArchiveHandle, rest);
}

// Copies the block read last, header included. The packer is flushed first, because output it
// still holds belongs to an earlier entry and has to land before this block. The read position is
// moved, so the caller seeks to NextBlock afterwards.
void DeleteCommand::CopyBlock() {
  Archive& archive = program_.archive;
  FileTable& files = program_.files;
  if (FlushPacker(program_.codec) == CodecResult::kFailed)
    FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
  SeekOrDie(program_, files.ArchiveHandle, archive.BlockStart, SeekFrom::Start);
  CopyBytes(program_, files.ArchiveHandle, files.newArchiveHandle, archive.lastBlock.BlockLength());
}

void DeleteCommand::Run() {
  Options& options = program_.options;
  Archive& archive = program_.archive;
  FileTable& files = program_.files;
  CodecIo& codec = program_.codec;
  CodecHooksScope scope(program_, hooks_);
  hooks_.onFileData = [this](int event) { output_.OnFileData(event); };
  output_.quietStatistics = true;  // the panel counts what is deleted
  // The queued entry's header follows the packer's CRC while data is read; with nothing pending
  // there is no header to update.
  hooks_.onPackRead = [this](int) {
    if (output_.PendingCount() > 0) output_.Queued().header.FileCrc = program_.codec.packCrc;
  };

  ResetPackState(codec, false);
  if (!options.StdoutMode) DrawStatusScreen(program_, kStatusMaintenance);
  files.ArchiveHandle = OpenOrDie(program_, options.ArchiveName, kOpenArchiveReplace);
  OpenArchiveOrDie(program_);
  bool solid = archive.ArchiveSolid != 0;
  // Checked before the temporary archive is created, as is the lock below, so a refusal leaves no
  // output begun.
  if (solid && program_.memory.NoSolidUpdateMemory) {
    ErrorBox(program_, "ERROR", kNoSolidMemory, kBoxError);
    FatalError(program_, FatalMessage::kNone, EXIT_MEMORY);
  }
  MainHeader main = archive.MainHeader;
  // The loop below leaves out the blocks these flags and AuthPos belong to, so the new main header
  // must not announce them.
  main.HeadFlags &= static_cast<uint16_t>(~(kMainAuth | kMainProtect));
  main.AuthPos = 0;
  if (CheckModifiable(program_, 0)) FatalError(program_, FatalMessage::kNone, EXIT_LOCKED);

  PrintMessage(program_, kDeletingFrom, options.ArchiveName.c_str());
  int out = CreateTempArchive(program_);
  codec.packDestHandle = out;
  uint32_t sfxSize = archive.SfxModuleSize;
  if (sfxSize > 0) {
    SeekOrDie(program_, files.ArchiveHandle, 0, SeekFrom::Start);
    CopyBytes(program_, files.ArchiveHandle, out, sfxSize);
  }
  archive.MainHeader = main;
  WriteBlock(program_, kMarkerType, out);
  WriteBlock(program_, kMainType, out);
  SeekOrDie(program_, files.ArchiveHandle, sfxSize + kMarkerSize + kMainHeaderSize,
            SeekFrom::Start);
  // The rest of the old main header, such as the archive comment, goes over unchanged. A HeadSize
  // 40 above kMainHeaderSize copies 40 bytes, an equal one none.
  CopyBytes(program_, files.ArchiveHandle, out,
            main.HeadSize > kMainHeaderSize ? main.HeadSize - kMainHeaderSize : 0);
  // A seek by 0 only asks for the position: the first block after the main header, where the solid
  // analysis has to begin.
  repacker_.analysisPosition = SeekOrDie(program_, files.ArchiveHandle, 0, SeekFrom::Current);

  // The block copy rule: file headers are decided on; subblocks follow their entry;
  // authenticity and recovery blocks and blocks marked for dropping are left out.
  PrepareNameCase(program_, 0);
  bool previousCopied = true;
  while (ReadBlock(program_, kAnyBlock) > 0) {
    int64_t blockStart = archive.BlockStart;
    uint8_t type = archive.lastBlock.HeadType;
    if (type != kFileType) {
      bool drop = type == kAuthType || type == kProtectType ||
                  (archive.lastBlock.HeadFlags & kDropOnRewrite) ||
                  (type == kSubBlockType && !previousCopied);
      if (!drop) CopyBlock();
      // A dropped subblock leaves this false, so a whole run of subblocks behind a deleted file
      // goes with it. Any other block that is copied sets it true again, and subblocks after that
      // one are kept.
      previousCopied = !drop;
      SeekOrDie(program_, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
      continue;
    }
    // The first read took the block as any type; reading it again as a file header fills in the
    // name and sizes used below. A failure ends the loop and is left to RefuseDamagedArchive.
    SeekOrDie(program_, files.ArchiveHandle, blockStart, SeekFrom::Start);
    if (ReadBlock(program_, kFileType) <= 0) break;
    if (MatchesNameList(program_, archive.FileName, 0)) {
      PollUserBreak(program_);
      PrintMessage(program_, kDeleting, archive.FileName.c_str());
      if (archive.FileHeader.DosAttributes() & kAttrDosDirectory) {
        directoriesDeleted_++;
      } else {
        filesDeleted_++;
      }
      sizeDeleted_ += archive.FileHeader.UnpSize;
      packedDeleted_ += archive.FileHeader.PackSize;
      if (!options.StdoutMode)
        ShowStatistics(program_, {.files = filesDeleted_,
                                  .directories = directoriesDeleted_,
                                  .archives = 1,
                                  .size = sizeDeleted_,
                                  .packed = packedDeleted_});
      previousCopied = false;
      // analysisPosition stays put here. With A, B and C in a solid archive and B deleted, the
      // analysis for C still starts behind A and so covers B, whose data C may depend on.
      SeekOrDie(program_, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
      continue;
    }
    if (solid) {
      repacker_.AnalyzeSolid(blockStart, kAnalyzeForDelete);
      // The analysis moves through the archive, so this file's header is read once more to have
      // its fields and the read position right for RepackFile.
      SeekOrDie(program_, files.ArchiveHandle, blockStart, SeekFrom::Start);
      ReadBlock(program_, kFileType);
      repacker_.RepackFile();
      repacker_.analysisPosition = SeekOrDie(program_, files.ArchiveHandle, 0, SeekFrom::Current);
    } else {
      CopyKept();
    }
    // Counts file entries only, directories included: an archive left with nothing but other
    // blocks still ends as empty.
    kept_++;
    previousCopied = true;
    SeekOrDie(program_, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
  }
  // A cut or a broken header: the copy would lose entries or disguise the damage.
  RefuseDamagedArchive(program_);
  // The last packed data must be in the temporary archive before FinishArchive completes it.
  if (FlushPacker(codec) == CodecResult::kFailed)
    FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
  // An archive left with nothing in it is removed while it is still locked.
  FinishArchive(program_, kept_ == 0);
  if (kept_ == 0) PrintMessage(program_, kErasing, options.ArchiveName.c_str());
  // Without a match the run still goes through FinishArchive, and only then reports the warning.
  if (filesDeleted_ + directoriesDeleted_ > 0) {
    PrintMessage(program_, kDone);
  } else {
    PrintMessage(program_, kNoFilesToDelete);
    RaiseExitStatus(program_.run, EXIT_WARNING);
  }
}

}  // namespace

void DeleteFiles(Program& program) {
  DeleteCommand command(program);
  command.Run();
}

}  // namespace zab
