// The archive opener and the header reader.
//
// An archive is recognised by its first bytes: the 7-byte marker, the oldest
// format's "QJ~^", or an executable carrying the extractor's "ZSFX" mark with
// the marker (or the old signature) somewhere in file offsets 39..32790. The
// headers after the main header are walked by their sizes: the next block
// starts at the block's start + HeadSize (+ AddSize), or for the oldest
// format at the header's start + HeadSize + PackSize. Offsets are 64-bit and
// every step is at least 7 bytes, so the walk only moves forward.
#include "archive/opener.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/fatal.h"

namespace zab {
namespace {

// ---- Texts ----
constexpr const char* kTitleError = "ERROR";
constexpr const char* kArchiveHeaderBroken = "Archive header broken";
constexpr const char* kBadArchive = "Bad archive ";
constexpr const char* kOldFormat = "Cannot modify old format archive";
constexpr const char* kLocked = "Locked archive";
constexpr const char* kVolume = "Cannot modify volume";
constexpr const char* kUnexpectedEndLine = "%wf%#w\n Unexpected end of archive";
constexpr const char* kUnexpectedEnd = "Unexpected end of archive";
constexpr const char* kFileHeaderBrokenLine = "%wf%#w\n %s: file header broken\n";
constexpr const char* kFileHeaderBroken = "file header broken";
constexpr const char* kCommentHeaderBroken = "Comment header broken";
constexpr const char* kAuthCorrupt = "Authenticity information corrupt";
constexpr const char* kProtectCorrupt = "Data recovery header corrupt";

constexpr uint32_t kNoticeMs = 1000;  // the one-second boxes of this module

int ArchiveHandle(const Program& program) { return program.files.ArchiveHandle; }

int64_t Tell(Program& program) {
  return SeekOrDie(program, ArchiveHandle(program), 0, SeekFrom::Current);
}

// ZIP ("PK"), ARJ (60 EA) or LHA ("-lh" at 2 and "-" at 6); kForeignNone otherwise.
uint16_t ForeignKindOf(const uint8_t* first) {
  if (first[0] == 'P' && first[1] == 'K') return kForeignZip;
  if (first[0] == 0x60 && first[1] == 0xEA) return kForeignArj;
  if (first[2] == '-' && first[3] == 'l' && first[4] == 'h' && first[6] == '-') return kForeignLha;
  return kForeignNone;
}

// Takes the oldest format's 7-byte main header (signature, HeadSize, Flags).
void TakeOldMainHeader(Archive& archive, const uint8_t* bytes, uint16_t plainKind) {
  archive.ArchiveFormat = kFormatOldest;
  archive.MainHeader = OldMainHeader::Decode(bytes).ToMainHeader();
  archive.MainFixedSize = static_cast<uint16_t>(kOldMainHeaderSize);
  archive.ArchiveKind = (archive.MainHeader.HeadFlags & kMainVolume) ? kKindVolume : plainKind;
}

// Reads the 13-byte main header after the marker; false when the file ends first.
bool TakeMainHeader(Program& program, const uint8_t* marker, uint16_t plainKind) {
  Archive& archive = program.archive;
  uint8_t bytes[kMainHeaderSize];
  if (ReadOrDie(program, ArchiveHandle(program), bytes, sizeof bytes) < sizeof bytes) return false;
  archive.ArchiveFormat = kFormatCurrent;
  std::copy(marker, marker + kMarkerSize, archive.Marker.begin());
  archive.MainHeader = MainHeader::Decode(bytes);
  archive.MainFixedSize = static_cast<uint16_t>(kMainHeaderSize);
  archive.ArchiveKind = (archive.MainHeader.HeadFlags & kMainVolume) ? kKindVolume : plainKind;
  return true;
}

// Looks for the archive behind an extractor module. The marker's first byte
// may stand at offsets 39..32790, so three bytes more than that range are
// read for a signature that starts at its last offset.
bool FindBehindExtractor(Program& program) {
  Archive& archive = program.archive;
  const int handle = ArchiveHandle(program);
  std::vector<uint8_t> window(kSfxSearchSize + kMarkerSearchSize - 1);
  size_t got = ReadOrDie(program, handle, window.data(), window.size());
  std::optional<size_t> found = FindArchiveSignature(window.data(), got);
  if (!found || *found >= kSfxSearchSize) return false;
  archive.SfxModuleSize = static_cast<uint32_t>(kSfxSearchFirst + *found);
  SeekOrDie(program, handle, archive.SfxModuleSize, SeekFrom::Start);
  uint8_t first[kMarkerSize];
  if (ReadOrDie(program, handle, first, sizeof first) < sizeof first) return false;
  if (HasOldSignature(first)) {
    TakeOldMainHeader(archive, first, kKindSfxArchive);
    return true;
  }
  return TakeMainHeader(program, first, kKindSfxArchive);
}

// The file ended inside a block, or before the place where the next block
// should start, or what stands there cannot be a block: the walk stops short
// of the file's end. Says so on the file window and to the damage reporter,
// and counts it for the command.
void ReportUnexpectedEnd(Program& program) {
  PrintMessage(program, kUnexpectedEndLine);
  ReportDamage(program, kUnexpectedEnd, false);
  program.archive.damage.cuts++;
}

// Nothing more could be read at the position: the end of the archive, which
// was expected only when the file is no shorter than that position.
int EndOfArchive(Program& program) {
  if (FileSizeOrDie(program, ArchiveHandle(program)) < program.archive.BlockStart) {
    ReportUnexpectedEnd(program);
  }
  return 0;
}

void KeepLastBlockHeader(Archive& archive, const uint8_t* bytes, size_t got) {
  archive.LastBlockHeader.fill(0);
  std::copy(bytes, bytes + std::min(got, kLongBlockHeaderSize), archive.LastBlockHeader.begin());
  std::optional<BlockHeader> decoded = BlockHeader::Decode(bytes, got);
  archive.lastBlock = decoded ? *decoded : BlockHeader{};
}

// Reads the name that follows a file header (at most 79 bytes of it) into
// FileName as stored, and sets NameSize to the length read. False when the
// file ends inside the name.
bool ReadStoredName(Program& program, size_t nameSize) {
  Archive& archive = program.archive;
  size_t length = std::min(nameSize, kMaxNameSize);
  archive.FileName.assign(length, '\0');
  size_t got = ReadOrDie(program, ArchiveHandle(program), archive.FileName.data(), length);
  if (got < length) return false;
  archive.FileHeader.NameSize = static_cast<uint16_t>(length);
  return true;
}

// The reader's form of the name (the attributes of other hosts are read
// through FileHeader::DosAttributes).
void FinishFileHeader(Archive& archive) {
  archive.FileName = NameFromStored(reinterpret_cast<const uint8_t*>(archive.FileName.data()),
                                    archive.FileName.size());
}

int ReadOldBlock(Program& program, int type) {
  Archive& archive = program.archive;
  if (type != kAnyBlock && type != kFileType) return 0;  // the oldest format has only file headers
  archive.BlockStart = archive.NextBlock = Tell(program);
  uint8_t bytes[kOldFileHeaderSize];
  size_t got = ReadOrDie(program, ArchiveHandle(program), bytes, sizeof bytes);
  if (got == 0) return EndOfArchive(program);
  if (got < sizeof bytes) {
    ReportUnexpectedEnd(program);
    return 0;
  }
  OldFileHeader old = OldFileHeader::Decode(bytes);
  if (!old.IsValid()) {  // a header that breaks the rules ends the walk
    ReportUnexpectedEnd(program);
    return 0;
  }
  archive.FileHeader = old.ToFileHeader();
  archive.FileHeaderBroken = 0;
  archive.NextBlock = archive.BlockStart + static_cast<int64_t>(old.BlockLength());
  // The converted record stands for the block from here on.
  uint8_t converted[kFileHeaderSize];
  archive.FileHeader.Encode(converted);
  KeepLastBlockHeader(archive, converted, sizeof converted);
  if (type != kFileType) {
    SeekOrDie(program, ArchiveHandle(program), archive.BlockStart, SeekFrom::Start);
    return static_cast<int>(got);
  }
  if (!ReadStoredName(program, old.NameSize)) {
    ReportUnexpectedEnd(program);
    return 0;
  }
  FinishFileHeader(archive);
  return static_cast<int>(got + archive.FileHeader.NameSize);
}

int ReadCurrentBlock(Program& program, int type) {
  Archive& archive = program.archive;
  const int handle = ArchiveHandle(program);
  uint8_t bytes[kFileHeaderSize];
  size_t got = 0;
  BlockHeader header;
  for (;;) {
    archive.BlockStart = archive.NextBlock = Tell(program);
    got = ReadOrDie(program, handle, bytes, sizeof bytes);
    if (got == 0) return EndOfArchive(program);
    std::optional<BlockHeader> decoded = BlockHeader::Decode(bytes, got);
    if (!decoded) {  // the file ends inside the block header
      ReportUnexpectedEnd(program);
      return 0;
    }
    header = *decoded;
    if (header.HeadSize < kMinHeadSize) {  // cannot be a header: the walk ends
      ReportUnexpectedEnd(program);
      return 0;
    }
    archive.NextBlock = archive.BlockStart + static_cast<int64_t>(header.BlockLength());
    if (type == kAnyBlock || header.HeadType == type) break;
    SeekOrDie(program, handle, archive.NextBlock, SeekFrom::Start);
  }
  KeepLastBlockHeader(archive, bytes, got);
  if (header.HeadType != kFileType || type != kFileType) {
    SeekOrDie(program, handle, archive.BlockStart, SeekFrom::Start);
    return static_cast<int>(got);
  }

  if (got < kFileHeaderSize) {  // the file ends inside the file header
    ReportUnexpectedEnd(program);
    return 0;
  }
  archive.FileHeader = FileHeader::Decode(bytes);
  const size_t storedNameSize = archive.FileHeader.NameSize;
  if (!ReadStoredName(program, storedNameSize)) {
    ReportUnexpectedEnd(program);
    return 0;
  }
  // The checksum covers the name as stored; a name that runs past HeadSize
  // cannot belong to the header either, whatever the checksum says.
  bool crcMatches = CheckHeaderCrc(program, kFileType) != 0;
  bool nameFits = archive.FileHeader.HeadSize >= kFileHeaderSize + storedNameSize;
  archive.FileHeaderBroken = (crcMatches && nameFits) ? 0 : 1;
  FinishFileHeader(archive);
  if (archive.FileHeaderBroken) {
    archive.damage.brokenFileHeaders++;
    if (crcMatches) ReportDamage(program, kFileHeaderBroken, true);
    PrintMessage(program, kFileHeaderBrokenLine, archive.FileName.c_str());
    Beep(program, 1);
  }
  return static_cast<int>(got + archive.FileHeader.NameSize);
}

}  // namespace

int IdentifyArchive(Program& program) {
  Archive& archive = program.archive;
  const int handle = ArchiveHandle(program);
  archive.AuthPresent = archive.ArchiveLocked = archive.ArchiveSolid = 0;
  archive.FirstFileContinued = archive.HeaderBroken = archive.CommentPresent = 0;
  archive.ForeignKind = kForeignNone;
  archive.ArchiveKind = kNotArchive;
  archive.ArchiveFormat = kFormatUnknown;
  archive.SfxModuleSize = 0;
  archive.MainFixedSize = 0;
  archive.MainHeader = MainHeader{};
  archive.Marker.fill(0);
  archive.damage = ArchiveDamage{};

  uint8_t first[kSfxProbeSize];
  size_t got = ReadOrDie(program, handle, first, kMarkerSize);
  if (got < kMarkerSize) return kNotArchive;

  archive.ForeignKind = ForeignKindOf(first);
  if (archive.ForeignKind != kForeignNone) {
    SeekOrDie(program, handle, 0, SeekFrom::Start);
    return kNotArchive;
  }

  if (HasOldSignature(first)) {
    TakeOldMainHeader(archive, first, kKindArchive);
  } else if (MarkerBlock::Matches(first)) {
    if (!TakeMainHeader(program, first, kKindArchive)) return kNotArchive;
  } else {
    got += ReadOrDie(program, handle, first + kMarkerSize, kSfxProbeSize - kMarkerSize);
    // Only an executable with the extractor's mark is searched for an archive.
    if (!IsSfxExecutable(first, got)) return kNotArchive;
    if (!FindBehindExtractor(program)) {
      archive.ArchiveKind = kNotArchive;
      archive.ArchiveFormat = kFormatUnknown;
      archive.SfxModuleSize = 0;
      return kNotArchive;
    }
  }

  if (archive.ArchiveFormat == kFormatCurrent && !CheckHeaderCrc(program, kMainType)) {
    TimedBox(program, kTitleError, kArchiveHeaderBroken, kBoxError, kNoticeMs);
    archive.HeaderBroken = 1;
    archive.damage.brokenMainHeaders++;
    Beep(program, 1);
  }

  if (archive.ArchiveKind == kKindVolume) {
    // A look ahead: the walk reads this header again and counts its damage then.
    const ArchiveDamage before = archive.damage;
    int64_t position = Tell(program);
    SkipMainHeaderRest(program);
    if (ReadBlock(program, kFileType) > 0) {
      archive.FirstFileContinued = (archive.FileHeader.HeadFlags & kFileSplitBefore) ? 1 : 0;
    }
    SeekOrDie(program, handle, position, SeekFrom::Start);
    archive.damage = before;
  }

  const uint16_t flags = archive.MainHeader.HeadFlags;
  archive.ArchiveSolid = (flags & kMainSolid) ? 1 : 0;
  archive.CommentPresent = (flags & kMainComment) ? 1 : 0;
  archive.ArchiveLocked = (flags & kMainLocked) ? 1 : 0;
  archive.AuthPresent = (flags & kMainAuth) ? 1 : 0;
  return archive.ArchiveKind;
}

int OpenArchiveOrDie(Program& program) {
  int kind = IdentifyArchive(program);
  if (kind == kNotArchive) {
    std::string name(NamePart(program.options.ArchiveName));
    ErrorBox(program, kTitleError, kBadArchive + name, kBoxError);
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  if (program.archive.HeaderBroken) FatalError(program, FatalMessage::kNone, EXIT_CRC);
  return kind;
}

void RefuseDamagedArchive(Program& program) {
  if (program.archive.damage.Any()) FatalError(program, FatalMessage::kBrokenArchive, EXIT_CRC);
}

int CheckModifiable(Program& program, int flags) {
  const Archive& archive = program.archive;
  const char* reason = nullptr;
  if (archive.ArchiveFormat == kFormatOldest) {
    reason = kOldFormat;
  } else if ((archive.MainHeader.HeadFlags & kMainLocked) && !(flags & kAllowLocked)) {
    reason = kLocked;
  } else if (archive.ArchiveKind == kKindVolume && !(flags & kAllowVolume)) {
    reason = kVolume;
  }
  if (reason == nullptr) return 0;
  Beep(program, 1);
  TimedBox(program, kTitleError, reason, kBoxError, kNoticeMs);
  return 1;
}

void ReportDamage(Program& program, const std::string& message, bool aboutFile) {
  if (program.damageReporter) program.damageReporter->Corruption(message, aboutFile);
}

int ReadBlock(Program& program, int type) {
  if (program.archive.ArchiveFormat == kFormatOldest) return ReadOldBlock(program, type);
  return ReadCurrentBlock(program, type);
}

int CheckHeaderCrc(Program& program, int type) {
  Archive& archive = program.archive;
  if (archive.ArchiveFormat == kFormatOldest) return 1;
  switch (type) {
    case kMainType:
      if (archive.MainHeader.HeadCrcMatches()) return 1;
      ReportDamage(program, kArchiveHeaderBroken, false);
      return 0;
    case kFileType:
      if (archive.FileHeader.HeadCrcMatches(archive.FileName)) return 1;
      ReportDamage(program, kFileHeaderBroken, true);
      return 0;
    case kCommentType:
      if (archive.CommentHeader.HeadCrcMatches()) return 1;
      ReportDamage(program, kCommentHeaderBroken, false);
      return 0;
    case kAuthType:
      if (archive.AuthHeader.HeadCrcMatches()) return 1;
      ReportDamage(program, kAuthCorrupt, false);
      return 0;
    case kProtectType:
      if (archive.ProtectHeader.HeadCrcMatches()) return 1;
      ReportDamage(program, kProtectCorrupt, false);
      return 0;
    default:
      return 1;
  }
}

namespace {

// Sets the header's type and CRC and encodes it into bytes; returns its size.
template <typename Header>
size_t EncodeTyped(Header& header, uint8_t type, uint8_t* bytes) {
  header.HeadType = type;
  header.SetHeadCrc();
  header.Encode(bytes);
  return Header::kSize;
}

}  // namespace

std::string EncodeFileBlock(Program& program) {
  Archive& archive = program.archive;
  archive.FileName = StoredNameFrom(archive.FileName);
  archive.FileHeader.HeadType = kFileType;
  archive.FileHeader.NameSize = static_cast<uint16_t>(archive.FileName.size());
  archive.FileHeader.SetHeadCrc(archive.FileName);
  uint8_t bytes[kFileHeaderSize];
  archive.FileHeader.Encode(bytes);
  std::string block(reinterpret_cast<const char*>(bytes), kFileHeaderSize);
  block += archive.FileName;
  return block;
}

void WriteBlock(Program& program, int type, int handle) {
  Archive& archive = program.archive;
  uint8_t bytes[kFileHeaderSize];  // the largest fixed part
  static_assert(kFileHeaderSize >= kProtectHeaderSize && kFileHeaderSize >= kAuthHeaderSize);
  size_t size = 0;
  switch (type) {
    case kMarkerType:
      MarkerBlock::Encode(bytes);
      size = kMarkerSize;
      break;
    case kMainType:
      size = EncodeTyped(archive.MainHeader, kMainType, bytes);
      break;
    case kFileType: {
      // The fixed part and the name in one write.
      std::string block = EncodeFileBlock(program);
      WriteOrDie(program, handle, block.data(), block.size());
      return;
    }
    case kCommentType:
      size = EncodeTyped(archive.CommentHeader, kCommentType, bytes);
      break;
    case kAuthType:
      size = EncodeTyped(archive.AuthHeader, kAuthType, bytes);
      break;
    case kProtectType:
      size = EncodeTyped(archive.ProtectHeader, kProtectType, bytes);
      break;
    default:
      return;
  }
  WriteOrDie(program, handle, bytes, size);
}

void SkipMainHeaderRest(Program& program) {
  const Archive& archive = program.archive;
  // A HeadSize below the fixed part leaves nothing to skip (never a step back).
  int64_t rest = int64_t{archive.MainHeader.HeadSize} - archive.MainFixedSize;
  if (rest > 0) SeekOrDie(program, ArchiveHandle(program), rest, SeekFrom::Current);
}

void SeekToFileData(Program& program) {
  const Archive& archive = program.archive;
  int64_t data = archive.NextBlock - int64_t{archive.FileHeader.PackSize};
  SeekOrDie(program, ArchiveHandle(program), std::max(data, archive.BlockStart), SeekFrom::Start);
}

}  // namespace zab
