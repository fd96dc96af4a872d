// The state of the one open archive: what identifying it found, its main
// header, the last block read and the current file's header and name.
//
// IdentifyArchive (archive/opener.h) resets the identification fields and
// fills them; ReadBlock leaves the last block and file header here for every
// command to use. The handle of the open archive is not kept here: it is the
// registered FileTable::ArchiveHandle (program.files.ArchiveHandle), so that
// the clean-up closes it and CloseOrDie forgets it in one place.
//
// The list of expanded archive names (ExpandArchiveNames, archive/archive_names.h)
// lives here too; NextArchiveName takes the names one by one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/format.h"

namespace zab {

// Values of Archive::ArchiveKind.
constexpr uint16_t kNotArchive = 0;      // not an archive of this system
constexpr uint16_t kKindArchive = 1;     // an archive
constexpr uint16_t kKindVolume = 2;      // a volume of a multi-volume set (main flag 0x01)
constexpr uint16_t kKindSfxArchive = 3;  // a self-extracting archive that is not a volume

// Values of Archive::ForeignKind (the file begins like another archiver's format).
constexpr uint16_t kForeignNone = 0;
constexpr uint16_t kForeignZip = 1;
constexpr uint16_t kForeignArj = 2;
constexpr uint16_t kForeignLha = 3;

// Values of Archive::ArchiveFormat.
constexpr uint16_t kFormatUnknown = 0;
constexpr uint16_t kFormatOldest = 1;  // read only
constexpr uint16_t kFormatCurrent = 2;

// Damage the header reader met in the archive being read: what a reading
// command turns into its error count and exit status, and what stops a
// command that would rewrite the archive.
struct ArchiveDamage {
  uint32_t cuts = 0;               // "Unexpected end of archive": the blocks stop short
  uint32_t brokenFileHeaders = 0;  // file headers whose checksum failed
  uint32_t brokenMainHeaders = 0;  // main headers whose checksum failed

  bool Any() const { return cuts > 0 || brokenFileHeaders > 0 || brokenMainHeaders > 0; }
  void Add(const ArchiveDamage& other) {
    cuts += other.cuts;
    brokenFileHeaders += other.brokenFileHeaders;
    brokenMainHeaders += other.brokenMainHeaders;
  }
};

struct Archive {
  // ---- Set by IdentifyArchive ----
  uint16_t ArchiveKind = kNotArchive;
  uint16_t ForeignKind = kForeignNone;
  uint16_t ArchiveFormat = kFormatUnknown;
  // File offset of the marker (or of the oldest signature) behind an extractor
  // module; 0 when the archive starts the file.
  uint32_t SfxModuleSize = 0;
  // Bytes of the main header already read: 7 (oldest format) or 13.
  uint16_t MainFixedSize = 0;
  // The main header as read; for the oldest format its HeadFlags and HeadSize
  // are filled in from the oldest main header.
  zab::MainHeader MainHeader;
  std::array<uint8_t, kMarkerSize> Marker{};  // the marker as read
  bool ArchiveSolid = false;                  // main flag 0x08
  bool ArchiveLocked = false;                 // main flag 0x04
  bool CommentPresent = false;                // main flag 0x02
  bool AuthPresent = false;                   // main flag 0x20
  bool FirstFileContinued = false;            // a volume whose first file header has flag 0x01
  bool HeaderBroken = false;                  // the main header's checksum did not match

  // ---- Set by ReadBlock ----
  bool FileHeaderBroken = false;  // the last file header read was damaged
  int64_t BlockStart = 0;         // file offset of the last block read
  int64_t NextBlock = 0;          // file offset of the block after it
  // The first 11 bytes of the last block read, whatever its type (fewer are
  // valid when the block was shorter), and the same decoded.
  std::array<uint8_t, kLongBlockHeaderSize> LastBlockHeader{};
  BlockHeader lastBlock;
  // The last file header read, in the current format's layout also for the
  // oldest format. NameSize is the length of FileName as read (at most 79).
  zab::FileHeader FileHeader;
  // The last file's name, "\" separators, at most 79 bytes.
  std::string FileName;
  // Counted by IdentifyArchive and ReadBlock since IdentifyArchive opened the
  // archive; a reading command that steps into the next volume keeps the
  // counts of the volumes before (archive/volumes.h), so they cover the set.
  ArchiveDamage damage;

  // Headers of those blocks, read and written by the comment, authenticity
  // and recovery-record commands (WriteBlock writes them from here).
  zab::CommentHeader CommentHeader;
  zab::AuthHeader AuthHeader;
  zab::ProtectHeader ProtectHeader;

  // The archive comment last shown or read (up to its first Ctrl-Z), for cw.
  std::string ShownComment;
  // The shell shows an archive's comment once: the archive it was last shown for.
  std::string commentShownFor;

  // What the authenticity check found when the archive was opened (0 verified,
  // 1 unknown format, 2 corrupt, 3 failed), kept for the report after processing.
  uint8_t authCheckState = 2;
  bool authCheckPending = false;  // a check was made and its report is still to come

  // Archives and volumes opened by the reading commands (the statistics panel).
  uint16_t VolumeNumber = 0;

  // ---- Expanded archive names ----
  std::vector<std::string> archiveNames;  // full paths, in the order found
  size_t nextArchiveIndex = 0;            // the next one NextArchiveName returns
  uint32_t archiveNameCount = 0;          // how many the expansion found
};

}  // namespace zab
