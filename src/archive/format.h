// Archive format numbers: block types, flags, sizes and field offsets.
//
// The layout these numbers describe is explained in docs/format.md. All
// multi-byte fields are little-endian; offsets count from the start of their
// block. The records that use them are in archive/blocks.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zab {

// ---- Marker ------------------------------------------------------------------

constexpr size_t kMarkerSize = 7;  // the marker block: "Zab!" 1A 07 00
constexpr std::array<uint8_t, kMarkerSize> kMarkerBytes = {'Z', 'a', 'b', '!', 0x1A, 0x07, 0x00};
constexpr size_t kMarkerSearchSize = 4;  // bytes of the marker looked for behind an extractor

// ---- Block types (HeadType) ----------------------------------------------------

constexpr uint8_t kMarkerType = 0x72;    // the marker, as named to WriteBlock (not stored)
constexpr uint8_t kMainType = 0x73;      // MainHeader
constexpr uint8_t kFileType = 0x74;      // FileHeader
constexpr uint8_t kCommentType = 0x75;   // CommentHeader, only inside a main or file header
constexpr uint8_t kAuthType = 0x76;      // AuthHeader
constexpr uint8_t kSubBlockType = 0x77;  // sub-block: belongs to the block before it
constexpr uint8_t kProtectType = 0x78;   // ProtectHeader (recovery record)

// ---- Common block header -------------------------------------------------------

constexpr size_t kBlockHeaderSize = 7;       // HeadCrc, HeadType, HeadFlags, HeadSize
constexpr size_t kLongBlockHeaderSize = 11;  // the same with AddSize
constexpr size_t kBlockOffHeadCrc = 0;       // 2 bytes: low 16 bits of the header CRC-32
constexpr size_t kBlockOffHeadType = 2;      // 1 byte: block type
constexpr size_t kBlockOffHeadFlags = 3;     // 2 bytes: flag bits
constexpr size_t kBlockOffHeadSize = 5;      // 2 bytes: header size, these 7 bytes included
constexpr size_t kBlockOffAddSize = 7;       // 4 bytes: data bytes after the header (kLongBlock)
constexpr size_t kHeadCrcStart = 2;          // header checksums start at HeadType
constexpr uint16_t kMinHeadSize = 7;         // a smaller HeadSize ends the walk

constexpr uint16_t kLongBlock = 0x8000;      // HeadFlags: an AddSize field follows
constexpr uint16_t kDropOnRewrite = 0x4000;  // HeadFlags: drop the block when rewriting

// ---- Main header (type 0x73) ---------------------------------------------------

constexpr size_t kMainHeaderSize = 13;   // fixed part; the archive comment may follow
constexpr size_t kMainCrcSize = 11;      // checksum over offsets 2..12
constexpr size_t kMainOffReserved1 = 7;  // 2 bytes: 0 when new, copied on rewrite
constexpr size_t kMainOffAuthPos = 9;    // 4 bytes: offset of the authenticity block, 0 none
constexpr size_t kArchiveCommentOffset = kMarkerSize + kMainHeaderSize;  // 20, after the marker

constexpr uint16_t kMainVolume = 0x0001;       // one volume of a multi-volume set
constexpr uint16_t kMainComment = 0x0002;      // an archive comment is present
constexpr uint16_t kMainLocked = 0x0004;       // locked: no command may change it
constexpr uint16_t kMainSolid = 0x0008;        // all files are one compressed stream
constexpr uint16_t kMainPackComment = 0x0010;  // oldest format: the comment is compressed
constexpr uint16_t kMainAuth = 0x0020;         // an authenticity block is present
constexpr uint16_t kMainProtect = 0x0040;      // a recovery block is present

// ---- File header (type 0x74) ---------------------------------------------------

constexpr size_t kFileHeaderSize = 32;   // fixed part; the name follows, then the comment
constexpr size_t kFileCrcSize = 30;      // checksum over offsets 2..31, then the name
constexpr size_t kFileOffPackSize = 7;   // 4 bytes: packed bytes in this volume (= AddSize)
constexpr size_t kFileOffUnpSize = 11;   // 4 bytes: size of the whole unpacked file
constexpr size_t kFileOffHostOs = 15;    // 1 byte: system that wrote the file
constexpr size_t kFileOffFileCrc = 16;   // 4 bytes: final CRC-32 of the unpacked file
constexpr size_t kFileOffFileTime = 20;  // 4 bytes: DOS time (low word) and date (high word)
constexpr size_t kFileOffUnpVer = 24;    // 1 byte: version needed, major * 10 + minor
constexpr size_t kFileOffMethod = 25;    // 1 byte: '0' + compression level
constexpr size_t kFileOffNameSize = 26;  // 2 bytes: bytes of the name
constexpr size_t kFileOffFileAttr = 28;  // 4 bytes: DOS attributes (the mode for HostOs 3)
constexpr size_t kFileOffName = 32;      // NameSize bytes, "\" separators, no NUL

constexpr size_t kMaxNameSize = 79;  // a reader takes at most this much of a name

constexpr uint16_t kFileSplitBefore = 0x0001;  // continues from the previous volume
constexpr uint16_t kFileSplitAfter = 0x0002;   // continues in the next volume
constexpr uint16_t kFilePassword = 0x0004;     // data enciphered with the password
constexpr uint16_t kFileComment = 0x0008;      // a file comment stands after the name
constexpr uint16_t kFileSolid = 0x0010;        // data continue the stream of earlier files
constexpr uint16_t kFileDictMask = 0x00E0;     // dictionary bits d: 64 KB << d
constexpr int kFileDictShift = 5;              // position of the dictionary bits
constexpr int kDictDirectory = 7;              // d = 7 marks a directory entry
constexpr int kDictLetterMax = 4;              // d up to this is listed as 'a' + d

constexpr uint8_t kHostMsDos = 0;  // HostOs: MS-DOS
constexpr uint8_t kHostOs2 = 1;    // HostOs: OS/2
constexpr uint8_t kHostWin32 = 2;  // HostOs: 32-bit Windows; any other has no DOS attributes
constexpr uint8_t kHostUnix = 3;   // HostOs: Unix, FileAttr holds st_mode (written on this host)

constexpr uint8_t kUnpVer10 = 10;   // oldest format, version 1.0
constexpr uint8_t kUnpVer13 = 13;   // 1.3: oldest cipher, 1.5 unpacker
constexpr uint8_t kUnpVer15 = 15;   // 1.5 method
constexpr uint8_t kUnpVer20 = 20;   // 2.0 method; always written
constexpr uint8_t kUnpVerMin = 13;  // below: unknown method
constexpr uint8_t kUnpVerMax = 20;  // above: unknown method

constexpr uint8_t kMethodStore = 0x30;    // '0': stored
constexpr uint8_t kMethodFastest = 0x31;  // '1'
constexpr uint8_t kMethodFast = 0x32;     // '2'
constexpr uint8_t kMethodNormal = 0x33;   // '3'
constexpr uint8_t kMethodGood = 0x34;     // '4'
constexpr uint8_t kMethodBest = 0x35;     // '5'

constexpr uint32_t kAttrDosReadOnly = 0x01;   // FileAttr: read-only
constexpr uint32_t kAttrDosHidden = 0x02;     // FileAttr: hidden
constexpr uint32_t kAttrDosSystem = 0x04;     // FileAttr: system
constexpr uint32_t kAttrDosLabel = 0x08;      // FileAttr: volume label
constexpr uint32_t kAttrDosDirectory = 0x10;  // FileAttr: directory
constexpr uint32_t kAttrDosArchive = 0x20;    // FileAttr: archive

// ---- Comment header (type 0x75) ------------------------------------------------

constexpr size_t kCommentHeaderSize = 13;   // the comment data follow (HeadSize - 13 bytes)
constexpr size_t kCommentCrcSize = 11;      // checksum over offsets 2..12
constexpr size_t kCommentOffUnpSize = 7;    // 2 bytes: length of the comment text
constexpr size_t kCommentOffUnpVer = 9;     // 1 byte: 15..20, others are not shown
constexpr size_t kCommentOffMethod = 10;    // 1 byte: '0'..'5'
constexpr size_t kCommentOffCommCrc = 11;   // 2 bytes: low 16 bits of the text's CRC-32
constexpr uint8_t kCommUnpVerMin = 15;      // lowest comment version shown
constexpr uint8_t kArchiveCommentVer = 20;  // archive comments: packed, 2.0 ...
constexpr uint8_t kArchiveCommentMethod = kMethodGood;  // ... with method '4'
constexpr uint8_t kFileCommentVer = 15;                 // file comments: stored, 1.5 ...
constexpr uint8_t kFileCommentMethod = kMethodStore;    // ... with method '0'

// ---- Authenticity header (type 0x76) -------------------------------------------

constexpr size_t kAuthHeaderSize = 14;           // the authenticity data follow
constexpr size_t kAuthCrcSize = 12;              // checksum over offsets 2..13
constexpr size_t kAuthOffUnpVer = 7;             // 1 byte: 20, higher is refused
constexpr size_t kAuthOffMethod = 8;             // 1 byte: '0' (305 data bytes) or '4'
constexpr size_t kAuthOffAvVer = 9;              // 1 byte: 20, higher is refused
constexpr size_t kAuthOffAvCrc = 10;             // 4 bytes: final CRC-32 of the unpacked data
constexpr size_t kAuthStoredDataSize = 305;      // data bytes of a stored record
constexpr uint16_t kAuthFlags = kDropOnRewrite;  // HeadFlags of an authenticity block
constexpr uint8_t kAuthVersion = 20;             // UnpVer and AvVer written; higher is refused

// ---- Protect header (type 0x78) ------------------------------------------------

constexpr size_t kProtectHeaderSize = 26;      // DataSize bytes of recovery data follow
constexpr size_t kProtectCrcSize = 24;         // checksum over offsets 2..25
constexpr size_t kProtectOffDataSize = 7;      // 4 bytes: recovery data size (= AddSize)
constexpr size_t kProtectOffVersion = 11;      // 1 byte: 20, higher is refused
constexpr size_t kProtectOffRecSectors = 12;   // 2 bytes: number of recovery sectors
constexpr size_t kProtectOffTotalBlocks = 14;  // 4 bytes: archive sectors protected
constexpr size_t kProtectOffMark = 18;         // 8 bytes: "Protect!"
constexpr size_t kProtectMarkSize = 8;         // length of the mark
constexpr std::array<uint8_t, kProtectMarkSize> kProtectMark = {'P', 'r', 'o', 't',
                                                                'e', 'c', 't', '!'};
constexpr uint16_t kProtectFlags = kLongBlock | kDropOnRewrite;  // 0xC000
constexpr uint8_t kProtectVersion = 20;                          // written; higher is refused
constexpr size_t kRecoverySectorSize = 512;  // bytes per protected and recovery sector
constexpr uint16_t kMaxRecSectors = 8;       // at most this many recovery sectors

// ---- Oldest format (read only) -------------------------------------------------

constexpr size_t kOldSignatureSize = 4;  // "QJ~^" at the start of the archive
constexpr std::array<uint8_t, kOldSignatureSize> kOldSignature = {'Q', 'J', '~', '^'};
constexpr size_t kOldMainHeaderSize = 7;     // signature, HeadSize, Flags
constexpr size_t kOldMainOffHeadSize = 4;    // 2 bytes: main header size with its comment
constexpr size_t kOldMainOffFlags = 6;       // 1 byte: main header flags
constexpr size_t kOldCommentLengthSize = 2;  // the archive/file comment's length field

constexpr size_t kOldFileHeaderSize = 21;     // fixed part; the name follows
constexpr size_t kOldFileOffPackSize = 0;     // 4 bytes
constexpr size_t kOldFileOffUnpSize = 4;      // 4 bytes
constexpr size_t kOldFileOffFileCrc = 8;      // 2 bytes: the 16-bit checksum
constexpr size_t kOldFileOffHeadSize = 10;    // 2 bytes
constexpr size_t kOldFileOffFileTime = 12;    // 4 bytes: DOS time stamp
constexpr size_t kOldFileOffFileAttr = 16;    // 1 byte
constexpr size_t kOldFileOffFlags = 17;       // 1 byte: file flags 0x01..0x10
constexpr size_t kOldFileOffUnpVer = 18;      // 1 byte: 2 means 1.3, others 1.0
constexpr size_t kOldFileOffNameSize = 19;    // 1 byte
constexpr size_t kOldFileOffMethod = 20;      // 1 byte: 0..7
constexpr uint16_t kOldMinHeadSize = 22;      // smallest valid HeadSize
constexpr uint8_t kOldMinNameSize = 1;        // smallest valid NameSize
constexpr uint8_t kOldMaxNameSize = 80;       // largest valid NameSize
constexpr uint8_t kOldMinUnpVer = 1;          // smallest valid UnpVer
constexpr uint8_t kOldMaxUnpVer = 20;         // largest valid UnpVer
constexpr uint8_t kOldUnpVer13Code = 2;       // the stored UnpVer that means 1.3
constexpr uint8_t kOldMaxMethod = 7;          // largest valid Method
constexpr uint8_t kOldFreeHeadSizeFlags = 8;  // Flags from here on allow any HeadSize >= 22

// ---- Self-extracting archives --------------------------------------------------

constexpr std::array<uint8_t, 2> kExeSignature = {'M', 'Z'};  // executable header
constexpr size_t kSfxOffMark = 28;                            // where "ZSFX" stands
constexpr std::array<uint8_t, 4> kSfxMark = {'Z', 'S', 'F', 'X'};
constexpr size_t kSfxProbeSize = 39;        // bytes read before the search (7 + 32)
constexpr uint32_t kSfxSearchFirst = 39;    // first offset the marker may start at
constexpr uint32_t kSfxSearchLast = 32790;  // last offset the marker may start at
constexpr size_t kSfxSearchSize = kSfxSearchLast - kSfxSearchFirst + 1;  // 32752 bytes searched

}  // namespace zab
