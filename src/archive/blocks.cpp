// Archive block records: byte encodings and header checksums.
#include "archive/blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/crc.h"

namespace zab {
namespace {

// Converts archive block records between structs and little-endian bytes, and derives each 16-bit
// header checksum by encoding the record and running a CRC over the result. A writer fills the
// fields, sets HeadCrc last and then encodes; a reader decodes and then compares the checksum
// itself, because decoding verifies nothing. Except for BlockHeader, the Decode functions take no
// length, so the caller must already hold kSize bytes. Oldest-format headers are decoded into
// their own records and then converted to the current ones. The remaining functions normalise
// names and look for signatures in raw buffers.
void PutCommon(uint8_t* out, uint16_t headCrc, uint8_t headType, uint16_t headFlags,
               uint16_t headSize) {
  PutLe16(out + kBlockOffHeadCrc, headCrc);
  out[kBlockOffHeadType] = headType;
  PutLe16(out + kBlockOffHeadFlags, headFlags);
  PutLe16(out + kBlockOffHeadSize, headSize);
}

// Works on any record that has the four common fields under these names, so a new block type must
// keep them.
template <typename Record>
void GetCommon(const uint8_t* in, Record& record) {
  record.HeadCrc = GetLe16(in + kBlockOffHeadCrc);
  record.HeadType = in[kBlockOffHeadType];
  record.HeadFlags = GetLe16(in + kBlockOffHeadFlags);
  record.HeadSize = GetLe16(in + kBlockOffHeadSize);
}

// The checksum of a record's fixed bytes from HeadType on, over crcSize bytes.
template <typename Record>
uint32_t FixedPartCrc(const Record& record, size_t crcSize) {
  // The buffer holds kSize bytes, so this suits only records whose Encode writes no more than
  // that. A BlockHeader with the AddSize flag would not fit: it writes 11 bytes against a kSize of
  // 7.
  std::array<uint8_t, Record::kSize> bytes{};
  record.Encode(bytes.data());
  // The CRC starts after HeadCrc, so the stored checksum never influences its own computation. The
  // result is returned uncomplemented, which lets FileHeader continue it over the name; callers
  // complement it at the end.
  return Crc32(0xFFFFFFFFu, bytes.data() + kHeadCrcStart, crcSize, kCrc32);
}

}  // namespace

uint16_t LowCrc16(const void* bytes, size_t length) {
  // The complement comes before the cut to 16 bits: a final CRC of 0x12345678 yields 0x5678.
  return static_cast<uint16_t>(~Crc32(kCrc32Init, bytes, length, kCrc32));
}

bool MarkerBlock::Matches(const uint8_t* bytes) {
  // Compares as many bytes as kMarkerBytes holds without a length check, so the caller must have
  // them all in memory.
  return std::equal(kMarkerBytes.begin(), kMarkerBytes.end(), bytes);
}

void MarkerBlock::Encode(uint8_t* out) { std::copy(kMarkerBytes.begin(), kMarkerBytes.end(), out); }

// ---- BlockHeader -----------------------------------------------------------------

void BlockHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  // AddSize is written only under its flag, so the output is 7 or 11 bytes long and the buffer
  // must be sized by EncodedSize().
  if (HasAddSize()) PutLe32(out + kBlockOffAddSize, AddSize);
}

std::optional<BlockHeader> BlockHeader::Decode(const uint8_t* in, size_t available) {
  // The flags that decide whether AddSize follows lie within these first bytes, so they must be
  // present before anything is read.
  if (available < kBlockHeaderSize) return std::nullopt;
  BlockHeader header;
  GetCommon(in, header);
  if (header.HasAddSize()) {
    // The second check is possible only now that the flags are known. With 9 bytes available, a
    // header without AddSize decodes, while one with it returns nothing.
    if (available < kLongBlockHeaderSize) return std::nullopt;
    header.AddSize = GetLe32(in + kBlockOffAddSize);
  }
  return header;
}

// ---- MainHeader ------------------------------------------------------------------

void MainHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe16(out + kMainOffReserved1, Reserved1);
  PutLe32(out + kMainOffAuthPos, AuthPos);
}

MainHeader MainHeader::Decode(const uint8_t* in) {
  MainHeader header;
  GetCommon(in, header);
  header.Reserved1 = GetLe16(in + kMainOffReserved1);
  header.AuthPos = GetLe32(in + kMainOffAuthPos);
  return header;
}

uint16_t MainHeader::ComputeHeadCrc() const {
  // Takes the low half of the complemented CRC, the same form LowCrc16 gives, so HeadCrcMatches
  // can compare it directly with the stored field.
  return static_cast<uint16_t>(~FixedPartCrc(*this, kMainCrcSize));
}

// ---- FileHeader ------------------------------------------------------------------

void FileHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe32(out + kFileOffPackSize, PackSize);
  PutLe32(out + kFileOffUnpSize, UnpSize);
  out[kFileOffHostOs] = HostOs;
  PutLe32(out + kFileOffFileCrc, FileCrc);
  PutLe32(out + kFileOffFileTime, FileTime);
  out[kFileOffUnpVer] = UnpVer;
  out[kFileOffMethod] = Method;
  PutLe16(out + kFileOffNameSize, NameSize);
  PutLe32(out + kFileOffFileAttr, FileAttr);
}

// Reads the fixed part only. The name follows it in the block and has to be fetched separately,
// using NameSize, before HeadCrcMatches can be called.
FileHeader FileHeader::Decode(const uint8_t* in) {
  FileHeader header;
  GetCommon(in, header);
  header.PackSize = GetLe32(in + kFileOffPackSize);
  header.UnpSize = GetLe32(in + kFileOffUnpSize);
  header.HostOs = in[kFileOffHostOs];
  header.FileCrc = GetLe32(in + kFileOffFileCrc);
  header.FileTime = GetLe32(in + kFileOffFileTime);
  header.UnpVer = in[kFileOffUnpVer];
  header.Method = in[kFileOffMethod];
  header.NameSize = GetLe16(in + kFileOffNameSize);
  header.FileAttr = GetLe32(in + kFileOffFileAttr);
  return header;
}

uint16_t FileHeader::ComputeHeadCrc(std::string_view name) const {
  uint32_t crc = FixedPartCrc(*this, kFileCrcSize);
  // Continues the running CRC over the name, as if header and name were one contiguous run of
  // bytes. An empty name leaves the fixed part's CRC unchanged.
  crc = Crc32(crc, name.data(), name.size(), kCrc32);
  return static_cast<uint16_t>(~crc);
}

bool FileHeader::HasDosAttributes() const {
  return HostOs == kHostMsDos || HostOs == kHostOs2 || HostOs == kHostWin32;
}

uint32_t FileHeader::DosAttributes() const {
  // For these hosts the stored value already holds DOS attributes and passes through unaltered.
  if (HasDosAttributes()) return FileAttr;
  // Other hosts' FileAttr has a different meaning, so the answer comes from the dictionary bits in
  // HeadFlags instead: 7 means directory, anything else a plain file.
  return IsDirectoryEntry() ? kAttrDosDirectory : kAttrDosArchive;
}

// ---- CommentHeader ---------------------------------------------------------------

void CommentHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe16(out + kCommentOffUnpSize, UnpSize);
  out[kCommentOffUnpVer] = UnpVer;
  out[kCommentOffMethod] = Method;
  PutLe16(out + kCommentOffCommCrc, CommCrc);
}

CommentHeader CommentHeader::Decode(const uint8_t* in) {
  CommentHeader header;
  GetCommon(in, header);
  header.UnpSize = GetLe16(in + kCommentOffUnpSize);
  header.UnpVer = in[kCommentOffUnpVer];
  header.Method = in[kCommentOffMethod];
  header.CommCrc = GetLe16(in + kCommentOffCommCrc);
  return header;
}

// CommCrc lies inside the covered bytes, so it must be set before SetHeadCrc; changing it
// afterwards invalidates HeadCrc.
uint16_t CommentHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kCommentCrcSize));
}

// ---- AuthHeader ------------------------------------------------------------------

void AuthHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  out[kAuthOffUnpVer] = UnpVer;
  out[kAuthOffMethod] = Method;
  out[kAuthOffAvVer] = AvVer;
  PutLe32(out + kAuthOffAvCrc, AvCrc);
}

AuthHeader AuthHeader::Decode(const uint8_t* in) {
  AuthHeader header;
  GetCommon(in, header);
  header.UnpVer = in[kAuthOffUnpVer];
  header.Method = in[kAuthOffMethod];
  header.AvVer = in[kAuthOffAvVer];
  header.AvCrc = GetLe32(in + kAuthOffAvCrc);
  return header;
}

// AvCrc is among the covered bytes, so it too must be final before the header checksum is taken.
uint16_t AuthHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kAuthCrcSize));
}

// ---- ProtectHeader ---------------------------------------------------------------

void ProtectHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  // DataSize is written as it stands, not derived here. The caller keeps it in step with the other
  // fields: 2 recovery sectors and 10 blocks need 2 * 512 + 2 * 10 = 1044.
  PutLe32(out + kProtectOffDataSize, DataSize);
  out[kProtectOffVersion] = Version;
  PutLe16(out + kProtectOffRecSectors, RecSectors);
  PutLe32(out + kProtectOffTotalBlocks, TotalBlocks);
  std::copy(Mark.begin(), Mark.end(), out + kProtectOffMark);
}

ProtectHeader ProtectHeader::Decode(const uint8_t* in) {
  ProtectHeader header;
  GetCommon(in, header);
  header.DataSize = GetLe32(in + kProtectOffDataSize);
  header.Version = in[kProtectOffVersion];
  header.RecSectors = GetLe16(in + kProtectOffRecSectors);
  header.TotalBlocks = GetLe32(in + kProtectOffTotalBlocks);
  // The mark is copied without being judged; MarkMatches makes that test afterwards.
  std::copy(in + kProtectOffMark, in + kProtectOffMark + kProtectMarkSize, header.Mark.begin());
  return header;
}

uint16_t ProtectHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kProtectCrcSize));
}

// ---- Names -----------------------------------------------------------------------

std::string NameFromStored(const uint8_t* bytes, size_t nameSize) {
  // The cap comes first, so neither the NUL search nor the copy reads past kMaxNameSize bytes,
  // whatever size the header claims.
  size_t length = std::min(nameSize, kMaxNameSize);
  // A C reader stops at a NUL; a name must never carry one further.
  const void* nul = std::memchr(bytes, 0, length);
  // Only the bytes before the NUL are kept: the six bytes a/b, NUL, c, d become the
  // three-character name a\b.
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes);
  std::string name(reinterpret_cast<const char*>(bytes), length);
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string StoredNameFrom(std::string_view name) {
  std::string stored(name);
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

// ---- Oldest format ---------------------------------------------------------------

bool HasOldSignature(const uint8_t* bytes) {
  return std::equal(kOldSignature.begin(), kOldSignature.end(), bytes);
}

OldMainHeader OldMainHeader::Decode(const uint8_t* in) {
  OldMainHeader header;
  header.HeadSize = GetLe16(in + kOldMainOffHeadSize);
  header.Flags = in[kOldMainOffFlags];
  return header;
}

// HeadType keeps its default kMainType, while HeadCrc stays 0 because the old header supplies no
// value for it. HeadCrcMatches therefore says nothing useful about the result.
MainHeader OldMainHeader::ToMainHeader() const {
  MainHeader header;
  header.HeadFlags = Flags;
  header.HeadSize = HeadSize;
  return header;
}

OldFileHeader OldFileHeader::Decode(const uint8_t* in) {
  OldFileHeader header;
  header.PackSize = GetLe32(in + kOldFileOffPackSize);
  header.UnpSize = GetLe32(in + kOldFileOffUnpSize);
  header.FileCrc = GetLe16(in + kOldFileOffFileCrc);
  header.HeadSize = GetLe16(in + kOldFileOffHeadSize);
  header.FileTime = GetLe32(in + kOldFileOffFileTime);
  header.FileAttr = in[kOldFileOffFileAttr];
  header.Flags = in[kOldFileOffFlags];
  header.UnpVer = in[kOldFileOffUnpVer];
  header.NameSize = in[kOldFileOffNameSize];
  header.Method = in[kOldFileOffMethod];
  return header;
}

bool OldFileHeader::IsValid() const {
  if (HeadSize < kOldMinHeadSize) return false;
  // Without a comment the header is exactly the fixed part and the name.
  if (Flags < kOldFreeHeadSizeFlags && HeadSize != kOldFileHeaderSize + NameSize) return false;
  // Both ends of the range are accepted; ToFileHeader then maps the code to one of two current
  // versions.
  if (UnpVer < kOldMinUnpVer || UnpVer > kOldMaxUnpVer) return false;
  if (NameSize < kOldMinNameSize || NameSize > kOldMaxNameSize) return false;
  // Bounds the value that ToFileHeader adds to kMethodStore.
  if (Method > kOldMaxMethod) return false;
  return true;
}

FileHeader OldFileHeader::ToFileHeader() const {
  FileHeader header;
  header.HeadCrc = 0;
  header.HeadType = kFileType;
  // kLongBlock marks PackSize as the block's AddSize, as in a current file header. Old flags of
  // 0x08 become 0x8008.
  header.HeadFlags = static_cast<uint16_t>(Flags | kLongBlock);
  header.HeadSize = HeadSize;
  header.PackSize = PackSize;
  header.UnpSize = UnpSize;
  // Naming MS-DOS as host makes DosAttributes return the old attribute byte unchanged.
  header.HostOs = kHostMsDos;
  header.FileCrc = FileCrc;
  header.FileTime = FileTime;
  // Every code other than kOldUnpVer13Code becomes version 10, so call IsValid first to reject
  // codes outside the accepted range.
  header.UnpVer = UnpVer == kOldUnpVer13Code ? kUnpVer13 : kUnpVer10;
  // Old methods count from 0 and current ones from the character '0', so method 3 becomes '3'.
  header.Method = static_cast<uint8_t>(kMethodStore + Method);
  header.NameSize = NameSize;
  header.FileAttr = FileAttr;
  return header;
}

// ---- Self-extracting archives ----------------------------------------------------

bool IsSfxExecutable(const uint8_t* first, size_t available) {
  // Ensures that both comparisons below stay inside the buffer, since the mark lies at a fixed
  // offset beyond the executable signature.
  if (available < kSfxOffMark + kSfxMark.size()) return false;
  return std::equal(kExeSignature.begin(), kExeSignature.end(), first) &&
         std::equal(kSfxMark.begin(), kSfxMark.end(), first + kSfxOffMark);
}

std::optional<size_t> FindArchiveSignature(const uint8_t* buffer, size_t length) {
  if (length < kMarkerSearchSize) return std::nullopt;
  // The last position tried still has a full signature's length after it: with four-byte
  // signatures and 10 bytes, positions 0 to 6. A signature cut off by the buffer's end is not
  // found, so a caller reading in pieces must overlap them.
  for (size_t i = 0; i + kMarkerSearchSize <= length; i++) {
    if (std::equal(kMarkerBytes.begin(), kMarkerBytes.begin() + kMarkerSearchSize, buffer + i) ||
        HasOldSignature(buffer + i))
      return i;
  }
  return std::nullopt;
}

}  // namespace zab
