// A slow, literal 2.0 decoder for differential tests: byte-wise bit reading, comparison
// decoding and byte-by-byte copies, with the same choices as the real decoder where the
// stream leaves room (see codec/unpack20.h).
#pragma once

#include <cstdint>
#include <vector>

#include "codec/codec_io.h"

namespace zab::test {

class Reference20 {
 public:
  explicit Reference20(bool large);
  // Decodes one file; returns false when it ended early (input exhausted).
  bool Expand(UnpackIo& io, bool solid);

 private:
  struct Decoder {
    int count = 0;
    uint32_t limit[16] = {};
    uint32_t first[16] = {};
    std::vector<uint16_t> symbols;
  };
  uint32_t Peek() const;
  void Skip(int n);
  uint32_t Bits(int n);
  int DecodeSymbol(const Decoder& d);
  void Build(Decoder& d, const uint8_t* lengths);
  void Refill(UnpackIo& io);
  void ReadTables(UnpackIo& io);
  void Put(uint8_t b);
  uint8_t At(uint64_t absolute) const;
  void Flush(UnpackIo& io, uint64_t maxBytes);

  bool large_;
  uint8_t buf_[8192 + 64] = {};
  uint32_t inPos_ = 0, inBit_ = 0;
  int inEnd_ = 0;
  Decoder main_, dist_, len_, bl_, audio_[4];
  uint8_t prev_[1028] = {};
  uint32_t recent_[4] = {};
  uint16_t recentIndex_ = 0;
  uint32_t lastLength_ = 0, lastDistance_ = 0;
  bool audioBlock_ = false;
  int channels_ = 1, current_ = 0;
  struct Channel {
    int w[5] = {}, pd[4] = {}, lastDelta = 0, byteCount = 0, lastByte = 0;
    unsigned err[11] = {};
  } ch_[4];
  int sharedDelta_ = 0;
  std::vector<uint8_t> history_;  // every byte since the reset (the large decoder's view)
  std::vector<uint8_t> window_;   // 64 KB ring (the small decoder's view)
  uint64_t pos_ = 0, flushed_ = 0;
  bool ended_ = false, exhausted_ = false;
};

}  // namespace zab::test
