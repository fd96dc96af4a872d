// An UnpackIo over byte vectors for the unpacker tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/codec_io.h"

namespace zab::test {

// Serves packed bytes from one vector and gathers the unpacked ones in another, where output,
// write sizes and read count keep adding up across NextFile calls.
class MemoryUnpackIo : public UnpackIo {
 public:
  explicit MemoryUnpackIo(std::vector<uint8_t> input = {}) : input_(std::move(input)) {}

  // Starts the next file: its packed data and unpacked size.
  void NextFile(std::vector<uint8_t> input, int32_t size) {
    input_ = std::move(input);
    readPos_ = 0;
    destRemaining = size;
  }

  int UnpackRead(uint8_t* buffer, int count) override {
    reads++;
    // A request past the end is cut short: with 10 bytes left, asking for 32 returns 10, then 0.
    size_t n = std::min<size_t>(static_cast<size_t>(count), input_.size() - readPos_);
    std::copy(input_.begin() + readPos_, input_.begin() + readPos_ + n, buffer);
    readPos_ += n;
    return static_cast<int>(n);
  }

  int UnpackWrite(const uint8_t* buffer, int count) override {
    output.insert(output.end(), buffer, buffer + count);
    writeSizes.push_back(count);
    if (suspendOnWrite) suspend = true;
    // Checked after the whole piece is stored, so output can overshoot: a limit of 100 with
    // 64-byte pieces sets the mark at 128.
    if (stopAfterBytes > 0 && output.size() >= stopAfterBytes) destRemaining = kStopMark;
    return count;
  }

  std::vector<uint8_t> output;
  std::vector<int> writeSizes;
  int reads = 0;
  bool suspendOnWrite = false;
  size_t stopAfterBytes = 0;

 private:
  std::vector<uint8_t> input_;
  size_t readPos_ = 0;
};

}  // namespace zab::test
