// The UnpackIo of the unpacker fuzz targets: the packed data from the fuzzer's
// buffer, cut into reads of at most maxRead bytes, and an output that touches
// every byte (so the sanitizer checks each piece) and counts what it got.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec_io.h"

namespace zab::fuzz {

class FuzzUnpackIo : public UnpackIo {
 public:
  FuzzUnpackIo(const uint8_t* data, size_t size, size_t maxRead)
      : data_(data), size_(size), maxRead_(maxRead) {}

  int UnpackRead(uint8_t* buffer, int count) override {
    size_t n = static_cast<size_t>(count);
    if (n > size_ - pos_) n = size_ - pos_;
    if (maxRead_ && n > maxRead_) n = maxRead_;
    for (size_t i = 0; i < n; i++) buffer[i] = data_[pos_ + i];
    pos_ += n;
    return static_cast<int>(n);
  }

  int UnpackWrite(const uint8_t* buffer, int count) override {
    for (int i = 0; i < count; i++) sum_ += buffer[i];
    written += static_cast<size_t>(count);
    if (suspendEvery) suspend = true;
    return count;
  }

  size_t written = 0;
  bool suspendEvery = false;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t maxRead_;
  size_t pos_ = 0;
  unsigned sum_ = 0;
};

}  // namespace zab::fuzz
