// Archive block records with their byte encodings and header checksums.
//
// Every record is a plain struct whose fields carry the names of docs/format.md.
// Encode writes the record's fixed bytes (kSize of them) and Decode reads them,
// both through the little-endian helpers below; nothing here casts a struct
// over bytes, so the layout does not depend on the compiler or the host.
// Encode writes HeadCrc as it stands in the record: call SetHeadCrc first when
// the header is to be written (any change of a field needs a new checksum).
//
// The records know nothing of files: the opener reads bytes and decodes them,
// the writers encode and write. The numbers come from archive/format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/format.h"

namespace zab {

// ---- Little-endian byte helpers ------------------------------------------------

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void PutLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// The low 16 bits of the final (complemented) CRC-32 of the bytes: the form of
// every HeadCrc and of a comment's CommCrc.
uint16_t LowCrc16(const void* bytes, size_t length);

// ---- Marker ------------------------------------------------------------------

struct MarkerBlock {
  static constexpr size_t kSize = kMarkerSize;
  // True when the 7 bytes are the marker.
  static bool Matches(const uint8_t* bytes);
  static void Encode(uint8_t* out);
};

// ---- Block header (the first 7 or 11 bytes of every other block) -----------------

struct BlockHeader {
  static constexpr size_t kSize = kBlockHeaderSize;

  uint16_t HeadCrc = 0;
  uint8_t HeadType = 0;
  uint16_t HeadFlags = 0;
  uint16_t HeadSize = 0;
  uint32_t AddSize = 0;  // meaningful only when HasAddSize()

  bool HasAddSize() const { return (HeadFlags & kLongBlock) != 0; }
  // 7, or 11 with AddSize.
  size_t EncodedSize() const { return HasAddSize() ? kLongBlockHeaderSize : kBlockHeaderSize; }
  // Bytes from the block's start to the next block: HeadSize (+ AddSize).
  uint64_t BlockLength() const { return uint64_t{HeadSize} + (HasAddSize() ? AddSize : 0); }

  // Writes EncodedSize() bytes.
  void Encode(uint8_t* out) const;
  // Reads from `available` bytes: 7 are needed, 11 when the AddSize flag is
  // set. Returns nothing when they are not there.
  static std::optional<BlockHeader> Decode(const uint8_t* in, size_t available);
};

// ---- Main header (type 0x73) ---------------------------------------------------

struct MainHeader {
  static constexpr size_t kSize = kMainHeaderSize;

  uint16_t HeadCrc = 0;
  uint8_t HeadType = kMainType;
  uint16_t HeadFlags = 0;
  uint16_t HeadSize = kMainHeaderSize;  // + the archive comment block when there is one
  uint16_t Reserved1 = 0;
  uint32_t AuthPos = 0;

  void Encode(uint8_t* out) const;
  static MainHeader Decode(const uint8_t* in);

  // Over offsets 2..12; the comment is not covered.
  uint16_t ComputeHeadCrc() const;
  void SetHeadCrc() { HeadCrc = ComputeHeadCrc(); }
  bool HeadCrcMatches() const { return HeadCrc == ComputeHeadCrc(); }
};

// ---- File header (type 0x74) ---------------------------------------------------

struct FileHeader {
  static constexpr size_t kSize = kFileHeaderSize;

  uint16_t HeadCrc = 0;
  uint8_t HeadType = kFileType;
  uint16_t HeadFlags = kLongBlock;
  uint16_t HeadSize = kFileHeaderSize;  // 32 + NameSize (+ the file comment block)
  uint32_t PackSize = 0;                // the block's AddSize
  uint32_t UnpSize = 0;
  uint8_t HostOs = kHostMsDos;
  uint32_t FileCrc = 0;
  uint32_t FileTime = 0;
  uint8_t UnpVer = kUnpVer20;
  uint8_t Method = kMethodStore;
  uint16_t NameSize = 0;
  uint32_t FileAttr = 0;

  void Encode(uint8_t* out) const;
  static FileHeader Decode(const uint8_t* in);

  // Over offsets 2..31 and then the name bytes; the comment is not covered.
  // NameSize is taken as it stands in the record, the name as given.
  uint16_t ComputeHeadCrc(std::string_view name) const;
  void SetHeadCrc(std::string_view name) { HeadCrc = ComputeHeadCrc(name); }
  bool HeadCrcMatches(std::string_view name) const { return HeadCrc == ComputeHeadCrc(name); }

  // The dictionary bits d (0..7) of HeadFlags; 7 marks a directory entry.
  int DictionaryBits() const { return (HeadFlags & kFileDictMask) >> kFileDictShift; }
  void SetDictionaryBits(int bits) {
    HeadFlags = static_cast<uint16_t>((HeadFlags & ~kFileDictMask) |
                                      ((bits << kFileDictShift) & kFileDictMask));
  }
  bool IsDirectoryEntry() const { return DictionaryBits() == kDictDirectory; }

  // FileAttr as DOS attributes: as stored for HostOs 0, 1 and 2; for a system
  // without DOS attributes (HostOs 3 stores st_mode there) 0x10 for a directory
  // entry and 0x20 otherwise. Every test of the DOS bits goes through this, while
  // FileAttr keeps the stored value, so that a rewrite keeps it too.
  uint32_t DosAttributes() const;
  bool HasDosAttributes() const;
};

// ---- Comment header (type 0x75) ------------------------------------------------

struct CommentHeader {
  static constexpr size_t kSize = kCommentHeaderSize;

  uint16_t HeadCrc = 0;
  uint8_t HeadType = kCommentType;
  uint16_t HeadFlags = 0;
  uint16_t HeadSize = kCommentHeaderSize;  // + the comment data
  uint16_t UnpSize = 0;                    // length of the comment text
  uint8_t UnpVer = kFileCommentVer;
  uint8_t Method = kMethodStore;
  uint16_t CommCrc = 0;  // LowCrc16 of the comment text

  void Encode(uint8_t* out) const;
  static CommentHeader Decode(const uint8_t* in);

  uint16_t ComputeHeadCrc() const;  // over offsets 2..12
  void SetHeadCrc() { HeadCrc = ComputeHeadCrc(); }
  bool HeadCrcMatches() const { return HeadCrc == ComputeHeadCrc(); }
};

// ---- Authenticity header (type 0x76) -------------------------------------------

struct AuthHeader {
  static constexpr size_t kSize = kAuthHeaderSize;

  uint16_t HeadCrc = 0;
  uint8_t HeadType = kAuthType;
  uint16_t HeadFlags = kAuthFlags;
  uint16_t HeadSize = kAuthHeaderSize + kAuthStoredDataSize;
  uint8_t UnpVer = kAuthVersion;
  uint8_t Method = kMethodStore;
  uint8_t AvVer = kAuthVersion;
  uint32_t AvCrc = 0;

  void Encode(uint8_t* out) const;
  static AuthHeader Decode(const uint8_t* in);

  uint16_t ComputeHeadCrc() const;  // over offsets 2..13
  void SetHeadCrc() { HeadCrc = ComputeHeadCrc(); }
  bool HeadCrcMatches() const { return HeadCrc == ComputeHeadCrc(); }
};

// ---- Protect header (type 0x78) ------------------------------------------------

struct ProtectHeader {
  static constexpr size_t kSize = kProtectHeaderSize;

  uint16_t HeadCrc = 0;
  uint8_t HeadType = kProtectType;
  uint16_t HeadFlags = kProtectFlags;
  uint16_t HeadSize = kProtectHeaderSize;
  uint32_t DataSize = 0;  // RecSectors * 512 + 2 * TotalBlocks (the block's AddSize)
  uint8_t Version = kProtectVersion;
  uint16_t RecSectors = 0;
  uint32_t TotalBlocks = 0;
  std::array<uint8_t, kProtectMarkSize> Mark = kProtectMark;

  void Encode(uint8_t* out) const;
  static ProtectHeader Decode(const uint8_t* in);

  uint16_t ComputeHeadCrc() const;  // over offsets 2..25
  void SetHeadCrc() { HeadCrc = ComputeHeadCrc(); }
  bool HeadCrcMatches() const { return HeadCrc == ComputeHeadCrc(); }
  bool MarkMatches() const { return Mark == kProtectMark; }
};

// ---- Names ---------------------------------------------------------------------

// The name as a reader keeps it: at most kMaxNameSize bytes of the stored
// name, cut at a NUL byte if one occurs, every "/" turned into "\".
std::string NameFromStored(const uint8_t* bytes, size_t nameSize);

// The name as a writer stores it: every "/" turned into "\".
std::string StoredNameFrom(std::string_view name);

// True when a name can be stored so that a reader gets all of it back.
inline bool NameFitsHeader(std::string_view storedName) {
  return !storedName.empty() && storedName.size() <= kMaxNameSize;
}

// ---- Oldest format (read only) -------------------------------------------------

// True when the 4 bytes are the oldest format's signature "QJ~^".
bool HasOldSignature(const uint8_t* bytes);

struct OldMainHeader {
  static constexpr size_t kSize = kOldMainHeaderSize;

  uint16_t HeadSize = 0;  // the main header with its comment
  uint8_t Flags = 0;      // main header flags 0x01..0x20

  static OldMainHeader Decode(const uint8_t* in);  // the signature is not checked
  // The main header record the rest of the system sees: flags and HeadSize.
  MainHeader ToMainHeader() const;
};

struct OldFileHeader {
  static constexpr size_t kSize = kOldFileHeaderSize;

  uint32_t PackSize = 0;
  uint32_t UnpSize = 0;
  uint16_t FileCrc = 0;  // the 16-bit checksum of the data
  uint16_t HeadSize = 0;
  uint32_t FileTime = 0;
  uint8_t FileAttr = 0;
  uint8_t Flags = 0;
  uint8_t UnpVer = 0;
  uint8_t NameSize = 0;
  uint8_t Method = 0;

  static OldFileHeader Decode(const uint8_t* in);
  // The header's rules; a header that breaks one ends the walk.
  bool IsValid() const;
  // The current format's record: HeadFlags = Flags | 0x8000, UnpVer 13 or 10,
  // Method '0' + Method, FileCrc the 16-bit value, HostOs 0, HeadCrc 0.
  FileHeader ToFileHeader() const;
  // Bytes from this header's start to the next one: HeadSize + PackSize.
  uint64_t BlockLength() const { return uint64_t{HeadSize} + PackSize; }
};

// ---- Self-extracting archives --------------------------------------------------

// True when the first kSfxProbeSize bytes of a file are an executable header
// that carries the extractor's "ZSFX" mark.
bool IsSfxExecutable(const uint8_t* first, size_t available);

// The position of the first "Zab!" or "QJ~^" in the buffer, or nothing.
std::optional<size_t> FindArchiveSignature(const uint8_t* buffer, size_t length);

}  // namespace zab
