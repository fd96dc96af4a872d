// Command k: lock an archive against change.
#include "commands/lock.h"

#include <algorithm>

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "commands/commands.h"
#include "commands/finish.h"
#include "console/printer.h"
#include "console/windows.h"
#include "core/fatal.h"

namespace zab {
namespace {

constexpr const char* kLockingArchive = "%ws\n Locking archive";
constexpr const char* kLocking = "%wf\n Locking %s";
constexpr const char* kDone = "%ws%#g\n Done";

// The copy rule: every block but file headers is copied unless it is an
// authenticity or recovery block, is marked for dropping, or is a subblock
// after a dropped block. File headers are copied with a fresh checksum.
void CopyBlocks(Program& program) {
  Archive& archive = program.archive;
  FileTable& files = program.files;
  bool previousCopied = true;
  while (ReadBlock(program, kAnyBlock) > 0) {
    const int64_t blockStart = archive.BlockStart;
    const uint8_t type = archive.lastBlock.HeadType;
    if (type == kFileType) {
      SeekOrDie(program, files.ArchiveHandle, blockStart, SeekFrom::Start);
      if (ReadBlock(program, kFileType) <= 0) break;
      const FileHeader header = archive.FileHeader;
      UpdateLatestTime(program, header);
      WriteBlock(program, kFileType, files.newArchiveHandle);
      archive.FileHeader = header;
      // The rest of the header (its comment) and the packed data as they are.
      SeekOrDie(program, files.ArchiveHandle, blockStart + kFileHeaderSize + header.NameSize,
                SeekFrom::Start);
      CopyBytes(program, files.ArchiveHandle, files.newArchiveHandle,
                static_cast<uint64_t>(archive.NextBlock - blockStart - kFileHeaderSize -
                                      header.NameSize));
      previousCopied = true;
    } else {
      const bool drop = type == kAuthType || type == kProtectType ||
                        (archive.lastBlock.HeadFlags & kDropOnRewrite) ||
                        (type == kSubBlockType && !previousCopied);
      if (!drop) {
        SeekOrDie(program, files.ArchiveHandle, blockStart, SeekFrom::Start);
        CopyBytes(program, files.ArchiveHandle, files.newArchiveHandle,
                  archive.lastBlock.BlockLength());
      }
      previousCopied = !drop;
    }
    SeekOrDie(program, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
  }
}

}  // namespace

void RewriteWithMainFlags(Program& program, uint16_t setFlags) {
  Options& options = program.options;
  Archive& archive = program.archive;
  FileTable& files = program.files;
  files.ArchiveHandle = OpenOrDie(program, options.ArchiveName, kOpenArchiveReplace);
  OpenArchiveOrDie(program);
  if (CheckModifiable(program, kAllowVolume)) FatalError(program, FatalMessage::kNone, EXIT_LOCKED);

  MainHeader main = archive.MainHeader;
  main.HeadFlags = static_cast<uint16_t>((main.HeadFlags & ~(kMainAuth | kMainProtect)) | setFlags);
  main.AuthPos = 0;
  const uint32_t sfxSize = archive.SfxModuleSize;
  const int out = CreateTempArchive(program);
  CopySfxModule(program);
  archive.MainHeader = main;
  WriteBlock(program, kMarkerType, out);
  WriteBlock(program, kMainType, out);
  // The main header's inner blocks (its comment) follow unchanged.
  SeekOrDie(program, files.ArchiveHandle, int64_t{sfxSize} + kMarkerSize + kMainHeaderSize,
            SeekFrom::Start);
  CopyBytes(program, files.ArchiveHandle, out,
            main.HeadSize > kMainHeaderSize ? main.HeadSize - kMainHeaderSize : 0);
  SeekOrDie(program, files.ArchiveHandle,
            int64_t{sfxSize} + kMarkerSize + std::max<int64_t>(main.HeadSize, kMainHeaderSize),
            SeekFrom::Start);
  CopyBlocks(program);
  // A cut or a broken header: the copy would lose entries or disguise the damage.
  RefuseDamagedArchive(program);
  FinishArchive(program);
}

void LockArchive(Program& program) {
  if (!program.options.StdoutMode) {
    DrawStatusScreen(program, kStatusMaintenance);
    ShowStatistics(program, {.kind = Statistics::Kind::kCommented});
  }
  PrintMessage(program, kLockingArchive);
  PrintMessage(program, kLocking, program.options.ArchiveName.c_str());
  RewriteWithMainFlags(program, kMainLocked);
  PrintMessage(program, kDone);
}

}  // namespace zab
