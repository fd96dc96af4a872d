// The packer's callbacks over byte vectors, for the benchmark programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/codec_io.h"

namespace zab::bench {

// Reads from a vector, appends what is packed to `output`.
class VectorPackIo : public PackIo {
 public:
  explicit VectorPackIo(const std::vector<uint8_t>& input) : input_(input) {}
  int PackRead(uint8_t* buffer, int count) override {
    const size_t n = std::min<size_t>(static_cast<size_t>(count), input_.size() - pos_);
    std::memcpy(buffer, input_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int PackWrite(uint8_t* buffer, int count) override {
    output.insert(output.end(), buffer, buffer + count);
    return count;
  }
  std::vector<uint8_t> output;

 private:
  const std::vector<uint8_t>& input_;
  size_t pos_ = 0;
};

}  // namespace zab::bench
