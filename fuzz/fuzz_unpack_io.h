// What the unpacker fuzz targets share: the layout of their inputs and the UnpackIo that
// feeds a decoder from the fuzzer's buffer.
//
// An input is a short header and then the packed data of one to four files of a solid
// stream, one after the other (the first file starts from the reset state, the others go
// on from it):
//   byte 0      options: bit 0 the large-window decoder for every file (2.0 only), bit 1
//               suspend after every write (64 KB decoders only), bit 2 cut reads, bit 3 set
//               the stop mark at a write, bits 4-5 the number of files less one, bit 6 the
//               large-window decoder from the second file on (2.0 only)
//   byte 1      the read size when reads are cut (1 + value % 64); the write that sets the
//               stop mark (1 + value % 8)
//   per file    2 bytes unpacked size, 2 bytes packed size (both little-endian; the last
//               file's packed size is whatever is left)
// The unpacked sizes are kept small, for speed: a value below 0x8000 gives 0..16383 bytes, a
// value with bit 15 set 61440..69631, around the end of the 64 KB window, so that window
// wrap-round is within reach. All files together produce at most kMaxTotalOutput bytes.
// scripts/gen_fuzz_seeds.py writes real streams in this layout.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/codec_io.h"

namespace zab::fuzz {

constexpr int kMaxFiles = 4;
constexpr int32_t kSmallSizeMask = 0x3FFF;
constexpr int32_t kWindowEndBase = 0x10000 - 0x1000;
constexpr int32_t kWindowEndMask = 0x1FFF;
constexpr int32_t kMaxTotalOutput = 0x10000 + 0x2000;

struct FuzzFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int32_t unpacked = 0;
};

struct FuzzPlan {
  bool large = false;
  bool largeAfterFirst = false;
  bool suspend = false;
  size_t maxRead = 0;   // 0: reads are not cut
  int stopAtWrite = 0;  // 0: no stop mark
  int fileCount = 0;
  FuzzFile files[kMaxFiles];
};

inline int32_t UnpackedSize(uint32_t value) {
  return (value & 0x8000) ? kWindowEndBase + static_cast<int32_t>(value & kWindowEndMask)
                          : static_cast<int32_t>(value & kSmallSizeMask);
}

// Splits an input into its files; false when it is too short for its own header.
inline bool ParsePlan(const uint8_t* data, size_t size, FuzzPlan& plan) {
  if (size < 2) return false;
  const uint8_t options = data[0];
  plan.large = options & 1;
  plan.largeAfterFirst = options & 0x40;
  plan.suspend = options & 2;
  plan.maxRead = (options & 4) ? 1 + data[1] % 64 : 0;
  plan.stopAtWrite = (options & 8) ? 1 + data[1] % 8 : 0;
  plan.fileCount = 1 + ((options >> 4) & 3);
  size_t header = 2 + 4 * static_cast<size_t>(plan.fileCount);
  if (size < header) return false;
  const uint8_t* field = data + 2;
  const uint8_t* packed = data + header;
  size_t left = size - header;
  int32_t outputLeft = kMaxTotalOutput;
  for (int i = 0; i < plan.fileCount; i++, field += 4) {
    FuzzFile& file = plan.files[i];
    int32_t unpacked = UnpackedSize(field[0] | field[1] << 8);
    file.unpacked = unpacked < outputLeft ? unpacked : outputLeft;
    outputLeft -= file.unpacked;
    size_t packedSize =
        i + 1 < plan.fileCount ? static_cast<size_t>(field[2] | field[3] << 8) : left;
    if (packedSize > left) packedSize = left;
    file.data = packed;
    file.size = packedSize;
    packed += packedSize;
    left -= packedSize;
  }
  return true;
}

// The packed data of one file, cut into reads of at most maxRead bytes (a cut read is the
// end of the data for the unpackers, so this cuts files short); an output that has
// the sanitizer check each piece it is handed and counts what it got.
class FuzzUnpackIo : public UnpackIo {
 public:
  FuzzUnpackIo(const FuzzFile& file, const FuzzPlan& plan, bool suspendEvery)
      : data_(file.data),
        size_(file.size),
        maxRead_(plan.maxRead),
        stopAtWrite_(plan.stopAtWrite),
        suspendEvery_(suspendEvery) {
    destRemaining = file.unpacked;
  }

  int UnpackRead(uint8_t* buffer, int count) override {
    if (count < 0) __builtin_trap();
    size_t n = static_cast<size_t>(count);
    if (n > size_ - pos_) n = size_ - pos_;
    if (maxRead_ && n > maxRead_) n = maxRead_;
    if (n > 0) std::memcpy(buffer, data_ + pos_, n);  // checked by the sanitizer
    pos_ += n;
    return static_cast<int>(n);
  }

  int UnpackWrite(const uint8_t* buffer, int count) override {
    if (count < 0) __builtin_trap();
    if (count > 0) CheckReadable(buffer, static_cast<size_t>(count));
    written += static_cast<size_t>(count);
    writes++;
    if (suspendEvery_) suspend = true;
    if (writes == stopAtWrite_) {
      destRemaining = kStopMark;
      stopped = true;
    }
    return count;
  }

  size_t written = 0;
  int writes = 0;
  bool stopped = false;

 private:
  // One test over the whole piece instead of a read of every byte; a piece that is not all
  // valid memory gets the sanitizer's report through a read of its first bad byte.
  static void CheckReadable(const uint8_t* buffer, size_t count) {
    void* bad = __asan_region_is_poisoned(const_cast<uint8_t*>(buffer), count);
    if (bad) {
      volatile uint8_t byte = *static_cast<volatile uint8_t*>(bad);
      (void)byte;
      __builtin_trap();
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t maxRead_;
  size_t pos_ = 0;
  int stopAtWrite_;
  bool suspendEvery_;
};

}  // namespace zab::fuzz
