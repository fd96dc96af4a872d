// Builds small archives for tests: headers written by WriteBlock, data stored.
//
//   ArchiveBuilder zab(Path("a.zab"));
//   zab.Main();                                  // marker and main header
//   zab.Stored("A.TXT", "hello");                // a stored file, CRC filled in
//   size_t at = zab.Stored("DOC\\B.TXT", "bye", {.fileTime = kDosTime});
//   zab.Close();
//   PatchFile(Path("a.zab"), at + 16, {0xFF});   // damage the FileCrc byte
//
// Every writing call returns the file offset at which its block starts, so a
// test can damage exactly the byte it means. The oldest format is never
// written by zab; OldMain and OldFile write it byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/blocks.h"

namespace zab {
struct Program;
}

namespace zab::test {

// 1995-12-31 23:05:00 as a DOS time stamp (date in the high word).
constexpr uint32_t kDosTime =
    (((1995u - 1980u) << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 5u << 5);

// What a stored file's header carries besides its name and data.
struct EntryOptions {
  uint32_t fileTime = kDosTime;
  uint32_t fileAttr = 0x20;
  uint16_t flags = 0;  // file flags besides 0x8000 and the dictionary bits
  int dictionary = 0;  // dictionary bits d (7 for a directory)
  uint8_t hostOs = 0;
  uint8_t unpVer = 20;
  uint8_t method = '0';
  int64_t unpSize = -1;  // -1: the data's size
  int64_t fileCrc = -1;  // -1: the CRC-32 of the data
};

class ArchiveBuilder {
 public:
  // Creates (or truncates) the file.
  explicit ArchiveBuilder(const std::string& path);
  ~ArchiveBuilder();
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Bytes as they are (an extractor module in front, garbage, a cut block).
  size_t Raw(std::string_view bytes);
  // A stand-in extractor module of `size` bytes: "MZ", "ZSFX" at offset 28.
  size_t SfxModule(size_t size);
  // The marker, then the main header with these flags (HeadSize 13 + extra,
  // the extra bytes written after it, e.g. a comment block).
  size_t Main(uint16_t flags = 0, std::string_view extra = {});
  // A file header from the record as given (HeadCrc computed by WriteBlock),
  // then the data. PackSize and HeadSize are the caller's.
  size_t File(const FileHeader& header, const std::string& name, std::string_view data);
  // A stored file: sizes, CRC and HeadSize filled in from the name and data.
  size_t Stored(const std::string& name, std::string_view data, const EntryOptions& options = {});
  // The comment, authenticity or protect header (0x75, 0x76, 0x78) as it
  // stands in program().archive, followed by data.
  size_t Block(int type, std::string_view data = {});
  // An authenticity block with `dataSize` bytes of data.
  size_t Auth(size_t dataSize = kAuthStoredDataSize);
  // A recovery block over `totalBlocks` sectors with one recovery sector.
  size_t Protect(uint32_t totalBlocks = 1);

  // The oldest format: main header ("QJ~^", HeadSize 7 + comment, flags) and
  // a stored file header with its name and data.
  size_t OldMain(uint8_t flags = 0);
  size_t OldFile(const std::string& name, std::string_view data, uint8_t flags = 0,
                 uint32_t fileTime = kDosTime, uint8_t attr = 0x20);

  // The offset the next block will start at.
  size_t Offset() const { return offset_; }
  void Close();

  // The program whose archive records WriteBlock writes.
  Program& program() { return *program_; }

 private:
  void Write(std::string_view bytes);

  std::unique_ptr<Program> program_;
  int handle_ = -1;
  size_t offset_ = 0;
};

// The full header a stored file gets (PackSize, UnpSize, FileCrc, HeadSize set).
FileHeader StoredHeader(const std::string& name, std::string_view data,
                        const EntryOptions& options);

// CRC-32 of the data as stored in headers (the final, complemented value).
uint32_t DataCrc(std::string_view data);

// Overwrites bytes of a file at an offset.
void PatchFile(const std::string& path, size_t offset, const std::vector<uint8_t>& bytes);

// The whole file.
std::string ReadWholeFile(const std::string& path);
// Keeps the first `size` bytes of a file.
void TruncateFileTo(const std::string& path, size_t size);

}  // namespace zab::test
