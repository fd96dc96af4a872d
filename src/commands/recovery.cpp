// The recovery record: adding it (command rr and -rr) and rebuilding damaged
// sectors from it (for the repair command).
//
// Adding reads the archive once from its first byte, sector by sector: each
// sector is XORed into parity sector k mod N and its check value is noted.
// Rebuilding first XORs every sector into the accumulator of its group and
// then the stored parity sector: what is left (the syndrome) is zero for an
// intact group and, for a group with one damaged sector, exactly the bytes
// that sector lost. Sectors whose check value does not match are then mended
// with their group's syndrome.
#include "commands/recovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/crc.h"
#include "commands/commands.h"
#include "commands/finish.h"
#include "commands/lock.h"
#include "console/printer.h"
#include "console/windows.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kAddingRecord = "%ws\n Adding data recovery record";
constexpr const char* kProtectingArchive = "%ws\n Protecting archive";
constexpr const char* kProtecting = "%wf\n Protecting %s";
constexpr const char* kDone = "%ws%#g\n Done";
constexpr const char* kScanning = "%wf\n Scanning...";
constexpr const char* kRecordNotFound = "%wf\n Data recovery record not found";
constexpr const char* kRecordFound = "%wf\n Data recovery record found";
constexpr const char* kSectorDamaged = "%wf\n Sector %ld (offsets %lX...%lX) damaged";
constexpr const char* kDataRecovered = " - data recovered";
constexpr const char* kCannotRecover = " - cannot recover data";

// Sizes of the automatic setting.
constexpr uint32_t kSmallArchive = 50000;   // below: 2 parity sectors
constexpr uint32_t kMediumArchive = 500000;  // below: 4, else 8

// The header search when the walk does not reach a good record header:
// windows of this size, each starting this much after the one before, so that
// consecutive windows overlap by 24 bytes and no header falls between them.
constexpr size_t kSearchWindow = 4096;
constexpr size_t kSearchStep = 4072;
static_assert(kSearchWindow - kSearchStep + 2 >= kProtectHeaderSize,
              "a header must lie wholly inside one window");

constexpr size_t kSector = kRecoverySectorSize;
using Sector = std::array<uint8_t, kSector>;

void XorInto(uint8_t* target, const uint8_t* source, size_t length) {
  for (size_t i = 0; i < length; i++) target[i] ^= source[i];
}

// Reads sector k of the covered data (the first `covered` bytes) into a
// zero-padded buffer. Returns the sector's real length.
size_t ReadSector(Program& program, int handle, uint32_t k, int64_t covered, Sector& sector) {
  sector.fill(0);
  const int64_t start = int64_t{k} * kSector;
  const size_t want = static_cast<size_t>(std::min<int64_t>(kSector, covered - start));
  SeekOrDie(program, handle, start, SeekFrom::Start);
  size_t got = ReadOrDie(program, handle, sector.data(), want);
  (void)got;  // what the file no longer holds counts as zero bytes
  return want;
}

// A record header is usable when its checksum is right, it is a version this
// program knows, it has 1 to 8 parity sectors, and it covers exactly the
// sectors before it (so the record of an archive stored inside another, more
// than a sector from its start, is not taken for the outer archive's).
bool UsableHeader(const ProtectHeader& header, int64_t offset) {
  if (header.HeadType != kProtectType || !header.HeadCrcMatches()) return false;
  if (header.Version > kProtectVersion) return false;
  if (header.RecSectors == 0 || header.RecSectors > kMaxRecSectors) return false;
  const int64_t sectors = (offset + static_cast<int64_t>(kSector) - 1) / static_cast<int64_t>(kSector);
  if (header.TotalBlocks != sectors) return false;
  return header.DataSize == uint64_t{header.RecSectors} * kSector + 2ull * header.TotalBlocks;
}

// The walk over the blocks to the first recovery block, from the end of the
// main header's fixed part of an archive just identified. -1 when it finds
// none whose header is usable.
int64_t WalkToRecord(Program& program, int input, ProtectHeader& found) {
  Archive& archive = program.archive;
  if (archive.ArchiveKind == kNotArchive || archive.ArchiveFormat != kFormatCurrent) return -1;
  SkipMainHeaderRest(program);
  if (ReadBlock(program, kProtectType) <= 0) return -1;
  const int64_t offset = archive.BlockStart;
  uint8_t bytes[kProtectHeaderSize] = {};
  SeekOrDie(program, input, offset, SeekFrom::Start);
  if (ReadOrDie(program, input, bytes, sizeof bytes) < sizeof bytes) return -1;
  found = ProtectHeader::Decode(bytes);
  archive.ProtectHeader = found;
  CheckHeaderCrc(program, kProtectType);  // a broken one goes into the error log
  return UsableHeader(found, offset) ? offset : -1;
}

// The search of the whole file for a usable record header. -1 when none.
int64_t SearchForRecord(Program& program, int input, ProtectHeader& found) {
  const int64_t length = FileSizeOrDie(program, input);
  std::vector<uint8_t> window(kSearchWindow);
  for (int64_t base = 0; base < length; base += kSearchStep) {
    SeekOrDie(program, input, base, SeekFrom::Start);
    const size_t got = ReadOrDie(program, input, window.data(), window.size());
    for (size_t i = 0; i + kProtectHeaderSize <= got; i++) {
      if (window[i + kBlockOffHeadType] != kProtectType) continue;
      if (!std::equal(kProtectMark.begin(), kProtectMark.end(), window.begin() + static_cast<std::ptrdiff_t>(i + kProtectOffMark)))
        continue;
      ProtectHeader header = ProtectHeader::Decode(window.data() + i);
      if (UsableHeader(header, base + static_cast<int64_t>(i))) {
        found = header;
        return base + static_cast<int64_t>(i);
      }
    }
    if (got < window.size()) break;
  }
  return -1;
}

}  // namespace

uint16_t FitRecoverySectors(uint8_t setting, uint32_t size) {
  if (setting == 0) return 0;
  uint32_t sectors = setting;
  if (setting == kRecoveryAutomatic) {
    sectors = size < kSmallArchive ? 2 : size < kMediumArchive ? 4 : 8;
  }
  if (size < sectors * kSector) sectors = size / kSector + 1;
  return static_cast<uint16_t>(std::min<uint32_t>(sectors, kMaxRecSectors));
}

uint16_t SectorCheckValue(const uint8_t* sector) {
  return static_cast<uint16_t>(Crc32(kCrc32Init, sector, kSector) & 0xFFFF);
}

bool RebuildSector(uint8_t* sector, const uint8_t* syndrome, uint16_t check) {
  Sector trial;
  std::memcpy(trial.data(), sector, kSector);
  XorInto(trial.data(), syndrome, kSector);
  if (SectorCheckValue(trial.data()) == check) {
    std::memcpy(sector, trial.data(), kSector);
    return true;
  }
  std::memcpy(trial.data(), sector, kSector);
  for (size_t i = 0; i < kSector; i++) {
    trial[i] ^= syndrome[i];
    if (SectorCheckValue(trial.data()) == check) {
      std::memcpy(sector, trial.data(), kSector);
      return true;
    }
  }
  std::memcpy(trial.data(), sector, kSector);
  for (size_t i = kSector; i-- > 0;) {
    trial[i] ^= syndrome[i];
    if (SectorCheckValue(trial.data()) == check) {
      std::memcpy(sector, trial.data(), kSector);
      return true;
    }
  }
  return false;
}

void AddRecoveryRecord(Program& program, int handle, uint32_t sfxSize) {
  if (program.options.RecoverySectors == 0) return;
  PrintMessage(program, kAddingRecord);

  // The main header says that a record follows; it is covered with that flag.
  const int64_t mainStart = int64_t{sfxSize} + static_cast<int64_t>(kMarkerSize);
  uint8_t mainBytes[kMainHeaderSize] = {};
  SeekOrDie(program, handle, mainStart, SeekFrom::Start);
  if (ReadOrDie(program, handle, mainBytes, sizeof mainBytes) == sizeof mainBytes) {
    MainHeader main = MainHeader::Decode(mainBytes);
    main.HeadFlags |= kMainProtect;
    main.SetHeadCrc();
    main.Encode(mainBytes);
    SeekOrDie(program, handle, mainStart, SeekFrom::Start);
    WriteOrDie(program, handle, mainBytes, sizeof mainBytes);
  }

  const int64_t length = FileSizeOrDie(program, handle);
  const uint16_t parityCount =
      FitRecoverySectors(program.options.RecoverySectors,
                         static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX)));
  std::vector<Sector> parity(parityCount);
  for (Sector& sector : parity) sector.fill(0);
  std::vector<uint8_t> table;
  const uint32_t sectors = static_cast<uint32_t>((length + static_cast<int64_t>(kSector) - 1) /
                                                 static_cast<int64_t>(kSector));
  table.reserve(size_t{sectors} * 2);
  SeekOrDie(program, handle, 0, SeekFrom::Start);
  Sector sector;
  for (uint32_t k = 0; k < sectors; k++) {
    sector.fill(0);
    ReadOrDie(program, handle, sector.data(), kSector);
    XorInto(parity[k % parityCount].data(), sector.data(), kSector);
    uint16_t check = SectorCheckValue(sector.data());
    table.push_back(static_cast<uint8_t>(check));
    table.push_back(static_cast<uint8_t>(check >> 8));
  }

  ProtectHeader& header = program.archive.ProtectHeader;
  header = ProtectHeader();
  header.RecSectors = parityCount;
  header.TotalBlocks = sectors;
  header.DataSize = uint32_t{parityCount} * kSector + 2 * sectors;
  SeekOrDie(program, handle, length, SeekFrom::Start);
  WriteBlock(program, kProtectType, handle);
  if (!table.empty()) WriteOrDie(program, handle, table.data(), table.size());
  for (const Sector& paritySector : parity) WriteOrDie(program, handle, paritySector.data(), kSector);
}

int RecoverSectors(Program& program, int input, int output) {
  Archive& archive = program.archive;
  PrintMessage(program, kScanning);
  SeekOrDie(program, input, 0, SeekFrom::Start);
  const int kind = IdentifyArchive(program);
  if (kind != kNotArchive && !archive.HeaderBroken &&
      !(archive.MainHeader.HeadFlags & kMainProtect)) {
    PrintMessage(program, kRecordNotFound);
    return kRecoveryNotFound;
  }
  ProtectHeader header;
  int64_t recordStart = WalkToRecord(program, input, header);
  if (recordStart < 0) recordStart = SearchForRecord(program, input, header);
  if (recordStart < 0) {
    PrintMessage(program, kRecordNotFound);
    return kRecoveryNotFound;
  }
  PrintMessage(program, kRecordFound);
  archive.ProtectHeader = header;

  const uint16_t groups = header.RecSectors;
  const uint32_t sectors = header.TotalBlocks;
  const int64_t tableStart = recordStart + static_cast<int64_t>(kProtectHeaderSize);
  const int64_t parityStart = tableStart + 2 * int64_t{sectors};

  // The syndromes: every sector into its group's accumulator, then the stored
  // parity sector.
  std::vector<Sector> syndrome(groups);
  for (Sector& accumulator : syndrome) accumulator.fill(0);
  Sector sector;
  for (uint32_t k = 0; k < sectors; k++) {
    ReadSector(program, input, k, recordStart, sector);
    XorInto(syndrome[k % groups].data(), sector.data(), kSector);
  }
  for (uint16_t j = 0; j < groups; j++) {
    sector.fill(0);
    SeekOrDie(program, input, parityStart + int64_t{j} * static_cast<int64_t>(kSector),
              SeekFrom::Start);
    ReadOrDie(program, input, sector.data(), kSector);
    XorInto(syndrome[j].data(), sector.data(), kSector);
  }
  std::vector<uint8_t> table(size_t{sectors} * 2, 0);
  SeekOrDie(program, input, tableStart, SeekFrom::Start);
  ReadOrDie(program, input, table.data(), table.size());

  // Copy and check, sector by sector.
  bool anyLost = false;
  SeekOrDie(program, output, 0, SeekFrom::Start);
  for (uint32_t k = 0; k < sectors; k++) {
    const size_t realLength = ReadSector(program, input, k, recordStart, sector);
    WriteOrDie(program, output, sector.data(), realLength);
    const uint16_t check = GetLe16(table.data() + size_t{k} * 2);
    if (SectorCheckValue(sector.data()) == check) continue;
    const int64_t start = int64_t{k} * static_cast<int64_t>(kSector);
    PrintMessage(program, kSectorDamaged, static_cast<long>(k), static_cast<long>(start),
                 static_cast<long>(start + static_cast<int64_t>(kSector)));
    if (RebuildSector(sector.data(), syndrome[k % groups].data(), check)) {
      SeekOrDie(program, output, start, SeekFrom::Start);
      WriteOrDie(program, output, sector.data(), realLength);
      PrintMessage(program, kDataRecovered);
    } else {
      PrintMessage(program, kCannotRecover);
      anyLost = true;
    }
  }
  // The record itself follows as it is.
  SeekOrDie(program, input, recordStart, SeekFrom::Start);
  SeekOrDie(program, output, recordStart, SeekFrom::Start);
  CopyBytes(program, input, output, kCopyToEnd);
  return anyLost ? kRecoveryPartial : kRecoveryComplete;
}

// Command rr.
void AddRecoveryRecord(Program& program) {
  if (!program.options.StdoutMode) {
    DrawStatusScreen(program, kStatusMaintenance);
    ShowStatistics(program, {.kind = Statistics::Kind::kCommented});
  }
  PrintMessage(program, kProtectingArchive);
  PrintMessage(program, kProtecting, program.options.ArchiveName.c_str());
  // rr0 asks for no record: the archive is rewritten without one and says so.
  RewriteWithMainFlags(program, program.options.RecoverySectors != 0 ? kMainProtect : 0);
  PrintMessage(program, kDone);
}

}  // namespace zab
