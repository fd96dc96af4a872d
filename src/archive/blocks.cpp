// Archive block records: byte encodings and header checksums.
#include "archive/blocks.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/crc.h"

namespace zab {
namespace {

void PutCommon(uint8_t* out, uint16_t headCrc, uint8_t headType, uint16_t headFlags,
               uint16_t headSize) {
  PutLe16(out + kOffHeadCrc, headCrc);
  out[kOffHeadType] = headType;
  PutLe16(out + kOffHeadFlags, headFlags);
  PutLe16(out + kOffHeadSize, headSize);
}

template <typename Record>
void GetCommon(const uint8_t* in, Record& record) {
  record.HeadCrc = GetLe16(in + kOffHeadCrc);
  record.HeadType = in[kOffHeadType];
  record.HeadFlags = GetLe16(in + kOffHeadFlags);
  record.HeadSize = GetLe16(in + kOffHeadSize);
}

// The checksum of a record's fixed bytes from HeadType on, over crcSize bytes.
template <typename Record>
uint32_t FixedPartCrc(const Record& record, size_t crcSize) {
  std::array<uint8_t, Record::kSize> bytes{};
  record.Encode(bytes.data());
  return Crc32(0xFFFFFFFFu, bytes.data() + kHeadCrcStart, crcSize, kCrc32);
}

}  // namespace

uint16_t LowCrc16(const void* bytes, size_t length) {
  return static_cast<uint16_t>(~Crc32(0xFFFFFFFFu, bytes, length, kCrc32));
}

bool MarkerBlock::Matches(const uint8_t* bytes) {
  return std::equal(kMarkerBytes.begin(), kMarkerBytes.end(), bytes);
}

void MarkerBlock::Encode(uint8_t* out) { std::copy(kMarkerBytes.begin(), kMarkerBytes.end(), out); }

// ---- BlockHeader -----------------------------------------------------------------

void BlockHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  if (HasAddSize()) PutLe32(out + kOffAddSize, AddSize);
}

std::optional<BlockHeader> BlockHeader::Decode(const uint8_t* in, size_t available) {
  if (available < kBlockHeaderSize) return std::nullopt;
  BlockHeader header;
  GetCommon(in, header);
  if (header.HasAddSize()) {
    if (available < kLongBlockHeaderSize) return std::nullopt;
    header.AddSize = GetLe32(in + kOffAddSize);
  }
  return header;
}

// ---- MainHeader ------------------------------------------------------------------

void MainHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe16(out + kOffReserved1, Reserved1);
  PutLe32(out + kOffAuthPos, AuthPos);
}

MainHeader MainHeader::Decode(const uint8_t* in) {
  MainHeader header;
  GetCommon(in, header);
  header.Reserved1 = GetLe16(in + kOffReserved1);
  header.AuthPos = GetLe32(in + kOffAuthPos);
  return header;
}

uint16_t MainHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kMainCrcSize));
}

// ---- FileHeader ------------------------------------------------------------------

void FileHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe32(out + kOffPackSize, PackSize);
  PutLe32(out + kOffUnpSize, UnpSize);
  out[kOffHostOs] = HostOs;
  PutLe32(out + kOffFileCrc, FileCrc);
  PutLe32(out + kOffFileTime, FileTime);
  out[kOffUnpVer] = UnpVer;
  out[kOffMethod] = Method;
  PutLe16(out + kOffNameSize, NameSize);
  PutLe32(out + kOffFileAttr, FileAttr);
}

FileHeader FileHeader::Decode(const uint8_t* in) {
  FileHeader header;
  GetCommon(in, header);
  header.PackSize = GetLe32(in + kOffPackSize);
  header.UnpSize = GetLe32(in + kOffUnpSize);
  header.HostOs = in[kOffHostOs];
  header.FileCrc = GetLe32(in + kOffFileCrc);
  header.FileTime = GetLe32(in + kOffFileTime);
  header.UnpVer = in[kOffUnpVer];
  header.Method = in[kOffMethod];
  header.NameSize = GetLe16(in + kOffNameSize);
  header.FileAttr = GetLe32(in + kOffFileAttr);
  return header;
}

uint16_t FileHeader::ComputeHeadCrc(std::string_view name) const {
  uint32_t crc = FixedPartCrc(*this, kFileCrcSize);
  crc = Crc32(crc, name.data(), name.size(), kCrc32);
  return static_cast<uint16_t>(~crc);
}

void FileHeader::ConvertHostAttributes() {
  if (HostOs == kHostMsDos || HostOs == kHostOs2 || HostOs == kHostWin32) return;
  FileAttr = IsDirectoryEntry() ? kAttrDosDirectory : kAttrDosArchive;
}

// ---- CommentHeader ---------------------------------------------------------------

void CommentHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe16(out + kOffCommUnpSize, UnpSize);
  out[kOffCommUnpVer] = UnpVer;
  out[kOffCommMethod] = Method;
  PutLe16(out + kOffCommCrc, CommCrc);
}

CommentHeader CommentHeader::Decode(const uint8_t* in) {
  CommentHeader header;
  GetCommon(in, header);
  header.UnpSize = GetLe16(in + kOffCommUnpSize);
  header.UnpVer = in[kOffCommUnpVer];
  header.Method = in[kOffCommMethod];
  header.CommCrc = GetLe16(in + kOffCommCrc);
  return header;
}

uint16_t CommentHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kCommentCrcSize));
}

// ---- AuthHeader ------------------------------------------------------------------

void AuthHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  out[kOffAuthUnpVer] = UnpVer;
  out[kOffAuthMethod] = Method;
  out[kOffAvVer] = AvVer;
  PutLe32(out + kOffAvCrc, AvCrc);
}

AuthHeader AuthHeader::Decode(const uint8_t* in) {
  AuthHeader header;
  GetCommon(in, header);
  header.UnpVer = in[kOffAuthUnpVer];
  header.Method = in[kOffAuthMethod];
  header.AvVer = in[kOffAvVer];
  header.AvCrc = GetLe32(in + kOffAvCrc);
  return header;
}

uint16_t AuthHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kAuthCrcSize));
}

// ---- ProtectHeader ---------------------------------------------------------------

void ProtectHeader::Encode(uint8_t* out) const {
  PutCommon(out, HeadCrc, HeadType, HeadFlags, HeadSize);
  PutLe32(out + kOffDataSize, DataSize);
  out[kOffProtectVersion] = Version;
  PutLe16(out + kOffRecSectors, RecSectors);
  PutLe32(out + kOffTotalBlocks, TotalBlocks);
  std::copy(Mark.begin(), Mark.end(), out + kOffMark);
}

ProtectHeader ProtectHeader::Decode(const uint8_t* in) {
  ProtectHeader header;
  GetCommon(in, header);
  header.DataSize = GetLe32(in + kOffDataSize);
  header.Version = in[kOffProtectVersion];
  header.RecSectors = GetLe16(in + kOffRecSectors);
  header.TotalBlocks = GetLe32(in + kOffTotalBlocks);
  std::copy(in + kOffMark, in + kOffMark + kProtectMarkSize, header.Mark.begin());
  return header;
}

uint16_t ProtectHeader::ComputeHeadCrc() const {
  return static_cast<uint16_t>(~FixedPartCrc(*this, kProtectCrcSize));
}

// ---- Names -----------------------------------------------------------------------

std::string NameFromStored(const uint8_t* bytes, size_t nameSize) {
  size_t length = std::min(nameSize, kMaxNameSize);
  // A C reader stops at a NUL; a name must never carry one further.
  const void* nul = std::memchr(bytes, 0, length);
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
  header.HeadSize = GetLe16(in + kOffOldMainHeadSize);
  header.Flags = in[kOffOldMainFlags];
  return header;
}

MainHeader OldMainHeader::ToMainHeader() const {
  MainHeader header;
  header.HeadFlags = Flags;
  header.HeadSize = HeadSize;
  return header;
}

OldFileHeader OldFileHeader::Decode(const uint8_t* in) {
  OldFileHeader header;
  header.PackSize = GetLe32(in + kOffOldPackSize);
  header.UnpSize = GetLe32(in + kOffOldUnpSize);
  header.FileCrc = GetLe16(in + kOffOldFileCrc);
  header.HeadSize = GetLe16(in + kOffOldHeadSize);
  header.FileTime = GetLe32(in + kOffOldFileTime);
  header.FileAttr = in[kOffOldFileAttr];
  header.Flags = in[kOffOldFlags];
  header.UnpVer = in[kOffOldUnpVer];
  header.NameSize = in[kOffOldNameSize];
  header.Method = in[kOffOldMethod];
  return header;
}

bool OldFileHeader::IsValid() const {
  if (HeadSize < kOldMinHeadSize) return false;
  // Without a comment the header is exactly the fixed part and the name.
  if (Flags < kOldFreeHeadSizeFlags && HeadSize != kOldFileHeaderSize + NameSize) return false;
  if (UnpVer < kOldMinUnpVer || UnpVer > kOldMaxUnpVer) return false;
  if (NameSize < kOldMinNameSize || NameSize > kOldMaxNameSize) return false;
  if (Method > kOldMaxMethod) return false;
  return true;
}

FileHeader OldFileHeader::ToFileHeader() const {
  FileHeader header;
  header.HeadCrc = 0;
  header.HeadType = kFileType;
  header.HeadFlags = static_cast<uint16_t>(Flags | kLongBlock);
  header.HeadSize = HeadSize;
  header.PackSize = PackSize;
  header.UnpSize = UnpSize;
  header.HostOs = kHostMsDos;
  header.FileCrc = FileCrc;
  header.FileTime = FileTime;
  header.UnpVer = UnpVer == kOldUnpVer13Code ? kUnpVer13 : kUnpVer10;
  header.Method = static_cast<uint8_t>(kMethodStore + Method);
  header.NameSize = NameSize;
  header.FileAttr = FileAttr;
  return header;
}

// ---- Self-extracting archives ----------------------------------------------------

bool IsSfxExecutable(const uint8_t* first, size_t available) {
  if (available < kOffSfxMark + kSfxMark.size()) return false;
  return std::equal(kExeSignature.begin(), kExeSignature.end(), first) &&
         std::equal(kSfxMark.begin(), kSfxMark.end(), first + kOffSfxMark);
}

std::optional<size_t> FindArchiveSignature(const uint8_t* buffer, size_t length) {
  if (length < kMarkerSearchSize) return std::nullopt;
  for (size_t i = 0; i + kMarkerSearchSize <= length; i++) {
    if (std::equal(kMarkerBytes.begin(), kMarkerBytes.begin() + kMarkerSearchSize, buffer + i) ||
        HasOldSignature(buffer + i))
      return i;
  }
  return std::nullopt;
}

}  // namespace zab
