// Listing ZIP, ARJ and LHA archives.
#include "shell/foreign_lists.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace zab {

namespace {

// Turns the headers of a ZIP, ARJ or LHA archive into one common list of entries with running
// totals. ReadForeignHeaders rewinds the handle and picks the reader for the format. That reader
// steps through the file with Reader, whose calls share the handle's position, fills a
// CachedHeader per entry and passes it to Finish, which normalises it, counts it and appends it.
// When a reader has to stop early, the entries finished before that stay in the list.
constexpr size_t kNameLimit = 80;  // longer names are cut, their rest skipped
constexpr int kForeignZip = 1;
constexpr int kForeignArj = 2;
constexpr int kForeignLha = 3;
constexpr uint8_t kArjHostUnix = 2;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: as an int, a top byte of 0x80 or more would not fit after
// a shift by 24.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class Reader {
 public:
  explicit Reader(int handle) : handle_(handle) {}
  // Bytes read (fewer at the end or on a failure).
  size_t Read(void* buffer, size_t count) {
    platform::FileResult<size_t> got = platform::ReadFile(handle_, buffer, count);
    return got.ok() ? got.value : 0;
  }
  bool ReadAll(void* buffer, size_t count) { return Read(buffer, count) == count; }
  bool Seek(int64_t position) {
    return position >= 0 && platform::SeekFile(handle_, position, platform::SeekOrigin::Start).ok();
  }
  bool Skip(int64_t count) {
    return platform::SeekFile(handle_, count, platform::SeekOrigin::Current).ok();
  }
  int64_t Tell() {
    platform::FileResult<int64_t> at = platform::TellFile(handle_);
    return at.ok() ? at.value : -1;
  }
  // count bytes of which the first kNameLimit are kept.
  bool ReadName(size_t count, std::string& name) {
    size_t keep = count < kNameLimit ? count : kNameLimit;
    name.assign(keep, '\0');
    if (!ReadAll(name.data(), keep)) return false;
    // The rest of a long name is stepped over, so that the position ends right behind the field:
    // of 100 bytes, 80 are read and 20 skipped.
    return Skip(static_cast<int64_t>(count - keep));
  }
  // Up to a NUL byte; the first kNameLimit characters are kept.
  bool ReadZeroEnded(std::string& text) {
    text.clear();
    char c;
    while (true) {
      if (Read(&c, 1) != 1) return false;
      if (c == '\0') return true;
      // Characters past the limit are still consumed, or the next field would begin inside this
      // one.
      if (text.size() < kNameLimit) text += c;
    }
  }

 private:
  int handle_;
};

void Finish(CachedHeader& header, std::vector<CachedHeader>& headers, ArchiveTotals& totals) {
  for (char& c : header.name)
    if (c == '/') c = '\\';
  // A ZIP directory "docs/" has become "docs\" and ends as "docs"; a lone "\" stays, so that the
  // name does not become empty.
  if (header.name.size() > 1 && header.name.back() == '\\') header.name.pop_back();
  header.attributes &= 0x3F;
  header.method = '0';
  if (!(header.attributes & 0x10)) totals.files++;
  totals.size += header.size;
  totals.packed += header.packed;
  if (header.unpVer > totals.highestVersion) totals.highestVersion = header.unpVer;
  if (header.headFlags & 0x04) totals.encrypted = true;
  if (header.headFlags & 0x08) totals.fileComments = true;
  // Here -2 means no entry yet and -1 mixed hosts: hosts 3 and 3 leave 3, a following 0 gives -1,
  // and that stays.
  if (totals.hostOs == -2) {
    totals.hostOs = header.hostOs;
  } else if (totals.hostOs != header.hostOs) {
    totals.hostOs = -1;
  }
  headers.push_back(std::move(header));
}

void ReadZip(Reader& in, std::vector<CachedHeader>& headers, ArchiveTotals& totals,
             bool& commentPresent) {
  uint8_t local[30];
  // Over the local headers to the central directory.
  while (true) {
    int64_t at = in.Tell();
    if (at < 0 || !in.ReadAll(local, sizeof local)) return;
    if (local[0] == 'P' && local[1] == 'K' &&
        ((local[2] == 1 && local[3] == 2) || (local[2] == 5 && local[3] == 6))) {
      // The record just read already belongs to the central directory, so the second loop must
      // start on it again.
      if (!in.Seek(at)) return;
      break;
    }
    // Name, extra field and packed data lie before the next header: lengths 8, 0 and 100 skip 108
    // bytes. The sum is 64-bit, so a packed size near 4 GiB does not wrap.
    if (!in.Skip(int64_t{U16(local + 26)} + U16(local + 28) + U32(local + 18))) return;
  }
  uint8_t entry[46];
  while (true) {
    size_t got = in.Read(entry, sizeof entry);
    // The end record has 22 bytes before its comment, fewer than the 46 asked for, so a short read
    // is accepted here and refused only below.
    if (got >= 22 && std::memcmp(entry, "PK\x05\x06", 4) == 0) {
      if (U16(entry + 20) != 0) commentPresent = true;
      return;
    }
    if (got < sizeof entry || std::memcmp(entry, "PK\x01\x02", 4) != 0) return;
    CachedHeader header;
    const uint16_t commentLength = U16(entry + 32);
    if (!in.ReadName(U16(entry + 28), header.name)) return;
    if (!in.Skip(int64_t{U16(entry + 30)} + commentLength)) return;
    header.unpVer = entry[6];
    header.attributes = U32(entry + 38);
    header.packed = U32(entry + 20);
    header.size = U32(entry + 24);
    header.fileTime = U32(entry + 12);
    header.hostOs = entry[5];
    if (U16(entry + 8) & 1) header.headFlags |= 0x04;
    if (commentLength > 0) header.headFlags |= 0x08;
    Finish(header, headers, totals);
  }
}

void ReadArj(Reader& in, std::vector<CachedHeader>& headers, ArchiveTotals& totals,
             bool& commentPresent) {
  uint8_t main[30];
  if (!in.ReadAll(main, sizeof main)) return;
  // The last two bytes of the basic header: the end of the archive comment
  // and its terminating zero.
  uint8_t tail[2];
  // The basic header starts at offset 4, so with a size of 40 it fills bytes 4 to 43 and its last
  // two are at 42.
  if (!in.Seek(int64_t{U16(main + 2)} + 2) || !in.ReadAll(tail, 2)) return;
  if (tail[0] != 0 || tail[1] != 0) commentPresent = true;
  uint8_t size[2];
  // A four-byte checksum closes the basic header; an extended header, when its size is not zero,
  // has a checksum of its own.
  if (!in.Skip(4) || !in.ReadAll(size, 2)) return;
  if (U16(size) > 0 && !in.Skip(int64_t{U16(size)} + 4)) return;
  uint8_t local[34];
  while (true) {
    if (!in.ReadAll(local, sizeof local) || U16(local + 2) == 0) return;
    // The fixed part is 30 bytes in the oldest layout; later ones are longer
    // (the extended-file position, more time stamps): its size is at offset 4.
    const int extra = local[4] > 30 ? local[4] - 30 : (local[8] & 0x08) ? 4 : 0;
    // A fixed part of 46 bytes leaves 16 to skip, one of 30 with flag 0x08 leaves 4; the name
    // begins only after them.
    if (extra > 0 && !in.Skip(extra)) return;
    CachedHeader header;
    std::string comment;
    if (!in.ReadZeroEnded(header.name) || !in.ReadZeroEnded(comment)) return;
    if (!comment.empty()) header.headFlags |= 0x08;
    if (local[8] & 0x01) header.headFlags |= 0x04;
    if (!in.Skip(4) || !in.ReadAll(size, 2)) return;
    if (U16(size) > 0 && !in.Skip(int64_t{U16(size)} + 4)) return;
    if (!in.Skip(U32(local + 16))) return;
    header.attributes = U16(local + 30);
    header.packed = U32(local + 16);
    header.size = U32(local + 20);
    // arj on Unix hosts stores the time as Unix seconds.
    header.fileTime =
        local[7] == kArjHostUnix ? platform::DosTimeFromUnix(U32(local + 12)) : U32(local + 12);
    header.hostOs = local[7];
    Finish(header, headers, totals);
  }
}

void ReadLha(Reader& in, std::vector<CachedHeader>& headers, ArchiveTotals& totals) {
  uint8_t fixed[22];
  while (true) {
    int64_t at = in.Tell();
    if (at < 0) return;
    size_t got = in.Read(fixed, sizeof fixed);
    if (got < 11 || std::memcmp(fixed + 2, "-lh", 3) != 0 || got < sizeof fixed) return;
    CachedHeader header;
    const uint8_t nameLength = fixed[21];
    if (!in.ReadName(nameLength, header.name)) return;
    const uint8_t headerSize = fixed[0];
    if (headerSize > 22 + nameLength + 2) {
      uint8_t extension[3];
      if (in.Skip(3) && in.ReadAll(extension, 3) && extension[2] == 2) {
        const uint16_t extensionSize = U16(extension);
        // The size also counts the type byte, the next size field and the directory's closing
        // 0xFF: "src" with its 0xFF gives 7, so 3 bytes are read and the separator is put back
        // below.
        if (extensionSize > 4) {
          std::string directory;
          if (in.ReadName(extensionSize - 4u, directory)) {
            for (char& c : directory)
              if (static_cast<uint8_t>(c) == 0xFF) c = '\\';
            header.name = directory + "\\" + header.name;
            if (header.name.size() > kNameLimit) header.name.resize(kNameLimit);
          }
        }
      }
    }
    header.packed = U32(fixed + 7);
    header.size = U32(fixed + 11);
    header.fileTime = U32(fixed + 15);
    header.attributes = fixed[19];
    Finish(header, headers, totals);
    // Counted from the entry's start, so whatever was read of the extensions does not matter. The
    // size byte leaves out the first two header bytes: size 30 and 100 packed bytes lead 132
    // further. The packed size comes from the list because Finish has moved header away.
    if (!in.Seek(at + headerSize + 2 + headers.back().packed)) return;
  }
}

}  // namespace

void ReadForeignHeaders(int handle, int kind, std::vector<CachedHeader>& headers,
                        ArchiveTotals& totals, bool& commentPresent) {
  Reader in(handle);
  if (!in.Seek(0)) return;
  if (kind == kForeignZip) ReadZip(in, headers, totals, commentPresent);
  if (kind == kForeignArj) ReadArj(in, headers, totals, commentPresent);
  if (kind == kForeignLha) ReadLha(in, headers, totals);
  // No entry was read, so the "none yet" mark must not reach the caller as a host.
  if (totals.hostOs == -2) totals.hostOs = 0;
}

}  // namespace zab
