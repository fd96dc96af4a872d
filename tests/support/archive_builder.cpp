// Test archives written through WriteBlock and the block records.
#include "support/archive_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/crc.h"

namespace zab::test {

// Writes test archives block by block to a file descriptor and tracks the position in offset_, so
// that each writer can return where its block starts. Headers go out through WriteBlock, which
// takes them from the records in program_->archive, so a record has to be filled before the call
// and its size added to offset_ by hand. Payloads and the oldest format go through Write, which
// does its own counting. The free functions at the end work on a file by path and need no builder.
uint32_t DataCrc(std::string_view data) {
  return ~Crc32(0xFFFFFFFFu, data.data(), data.size(), kCrc32);
}

FileHeader StoredHeader(const std::string& name, std::string_view data,
                        const EntryOptions& options) {
  FileHeader header;
  header.HeadFlags = static_cast<uint16_t>(kLongBlock | options.flags);
  header.SetDictionaryBits(options.dictionary);
  header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + name.size());
  header.PackSize = static_cast<uint32_t>(data.size());
  // A negative option means "derive it". With 5 bytes of data and unpSize 100 the header claims
  // PackSize 5 and UnpSize 100, which lets a test make the two disagree.
  header.UnpSize = options.unpSize < 0 ? static_cast<uint32_t>(data.size())
                                       : static_cast<uint32_t>(options.unpSize);
  header.HostOs = options.hostOs;
  // fileCrc is 64 bits wide, so every 32-bit CRC can be given and -1 still stands apart.
  header.FileCrc = options.fileCrc < 0 ? DataCrc(data) : static_cast<uint32_t>(options.fileCrc);
  header.FileTime = options.fileTime;
  header.UnpVer = options.unpVer;
  header.Method = options.method;
  header.NameSize = static_cast<uint16_t>(name.size());
  header.FileAttr = options.fileAttr;
  return header;
}

ArchiveBuilder::ArchiveBuilder(const std::string& path) : program_(std::make_unique<Program>()) {
  handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (handle_ < 0) throw std::runtime_error("cannot create " + path);
}

ArchiveBuilder::~ArchiveBuilder() { Close(); }

// Resetting handle_ makes a second call harmless: the destructor after an explicit Close will not
// close a descriptor number that has since been reused.
void ArchiveBuilder::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

void ArchiveBuilder::Write(std::string_view bytes) {
  WriteOrDie(*program_, handle_, bytes.data(), bytes.size());
  offset_ += bytes.size();
}

size_t ArchiveBuilder::Raw(std::string_view bytes) {
  size_t at = offset_;
  Write(bytes);
  return at;
}

// Needs a size of at least 2 for the "MZ" bytes.
size_t ArchiveBuilder::SfxModule(size_t size) {
  std::string module(size, '\0');
  module[0] = 'M';
  module[1] = 'Z';
  // The mark is written only if all four of its bytes fit.
  if (size >= kSfxOffMark + 4) std::memcpy(&module[kSfxOffMark], "ZSFX", 4);
  // Bytes below kSfxProbeSize stay zero apart from the marks. The rest follow a pattern cut to 8
  // bits: i = 100 gives 701, stored as 189.
  for (size_t i = kSfxProbeSize; i < size; i++) module[i] = static_cast<char>(i * 7 + 1);
  // The filler must not hold a signature of its own.
  for (size_t i = 0; i + 4 <= size; i++) {
    // Neither signature contains an 'x', so the replacement cannot form a new match.
    if (module.compare(i, 4, "Zab!") == 0 || module.compare(i, 4, "QJ~^") == 0) module[i] = 'x';
  }
  return Raw(module);
}

// The returned offset is that of the marker; the main header starts kMarkerSize bytes later.
size_t ArchiveBuilder::Main(uint16_t flags, std::string_view extra) {
  size_t at = offset_;
  Archive& archive = program_->archive;
  WriteBlock(*program_, kMarkerType, handle_);
  offset_ += kMarkerSize;
  // Starts from a fresh record so that nothing from an earlier call is carried over.
  archive.MainHeader = MainHeader{};
  archive.MainHeader.HeadFlags = flags;
  // HeadSize covers the extra bytes although they are written separately below: 10 extra bytes
  // give 13 + 10 = 23.
  archive.MainHeader.HeadSize = static_cast<uint16_t>(kMainHeaderSize + extra.size());
  WriteBlock(*program_, kMainType, handle_);
  offset_ += kMainHeaderSize;
  Write(extra);
  return at;
}

size_t ArchiveBuilder::File(const FileHeader& header, const std::string& name,
                            std::string_view data) {
  size_t at = offset_;
  Archive& archive = program_->archive;
  archive.FileHeader = header;
  archive.FileName = name;
  WriteBlock(*program_, kFileType, handle_);
  // The name goes out together with the header, so both are counted here; Write counts the data.
  offset_ += kFileHeaderSize + archive.FileName.size();
  // WriteBlock sets NameSize from the name; a test that wants another one
  // patches the bytes afterwards.
  Write(data);
  return at;
}

size_t ArchiveBuilder::Stored(const std::string& name, std::string_view data,
                              const EntryOptions& options) {
  return File(StoredHeader(name, data, options), name, data);
}

// The record for this type must already be filled in; Auth and Protect do that before they call
// here.
size_t ArchiveBuilder::Block(int type, std::string_view data) {
  size_t at = offset_;
  WriteBlock(*program_, type, handle_);
  switch (type) {
    case kCommentType:
      offset_ += kCommentHeaderSize;
      break;
    case kAuthType:
      offset_ += kAuthHeaderSize;
      break;
    case kProtectType:
      offset_ += kProtectHeaderSize;
      break;
    default:
      break;
  }
  Write(data);
  return at;
}

size_t ArchiveBuilder::Auth(size_t dataSize) {
  AuthHeader& header = program_->archive.AuthHeader;
  header = AuthHeader{};
  // The data counts as part of the header size here, whereas Protect records its length in
  // DataSize.
  header.HeadSize = static_cast<uint16_t>(kAuthHeaderSize + dataSize);
  return Block(kAuthType, std::string(dataSize, 'a'));
}

size_t ArchiveBuilder::Protect(uint32_t totalBlocks) {
  ProtectHeader& header = program_->archive.ProtectHeader;
  header = ProtectHeader{};
  header.RecSectors = 1;
  header.TotalBlocks = totalBlocks;
  // One recovery sector plus two bytes for each protected block, so totalBlocks = 3 gives
  // kRecoverySectorSize + 6. The filler below has exactly this length.
  header.DataSize = static_cast<uint32_t>(kRecoverySectorSize + 2 * totalBlocks);
  return Block(kProtectType, std::string(header.DataSize, 'p'));
}

size_t ArchiveBuilder::OldMain(uint8_t flags) {
  std::string bytes = "QJ~^";
  bytes.push_back(static_cast<char>(kOldMainHeaderSize));  // HeadSize, low byte
  bytes.push_back(0);                                      // HeadSize, high byte
  bytes.push_back(static_cast<char>(flags));               // Flags
  return Raw(bytes);
}

size_t ArchiveBuilder::OldFile(const std::string& name, std::string_view data, uint8_t flags,
                               uint32_t fileTime, uint8_t attr) {
  // Zeroed first, then filled field by field at fixed offsets, so struct padding and host byte
  // order play no part.
  uint8_t header[kOldFileHeaderSize] = {};
  PutLe32(header + kOldFileOffPackSize, static_cast<uint32_t>(data.size()));
  PutLe32(header + kOldFileOffUnpSize, static_cast<uint32_t>(data.size()));
  PutLe16(header + kOldFileOffFileCrc,
          static_cast<uint16_t>(Crc32(0, data.data(), data.size(), kCrcChecksum16)));
  PutLe16(header + kOldFileOffHeadSize, static_cast<uint16_t>(kOldFileHeaderSize + name.size()));
  PutLe32(header + kOldFileOffFileTime, fileTime);
  header[kOldFileOffFileAttr] = attr;
  header[kOldFileOffFlags] = flags;
  header[kOldFileOffUnpVer] = 2;  // version 1.3
  // The length has a single byte, so names can have at most 255 characters.
  header[kOldFileOffNameSize] = static_cast<uint8_t>(name.size());
  header[kOldFileOffMethod] = 0;  // stored
  size_t at = Raw(std::string_view(reinterpret_cast<const char*>(header), sizeof header));
  Write(name);
  Write(data);
  return at;
}

void PatchFile(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both reading and writing keeps the existing content; out alone would empty the
  // file. A missing file is not created.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

void TruncateFileTo(const std::string& path, size_t size) {
  // truncate also lengthens: a size beyond the end appends zero bytes.
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) {
    throw std::runtime_error("cannot truncate " + path);
  }
}

}  // namespace zab::test
