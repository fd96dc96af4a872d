// The Huffman back end of the 2.0 packer: codes token buffers as blocks.
//
// Each pass codes one buffer of the LZ front end as one block: it turns the tokens into
// coded steps and counts the symbols (unless the front end handed both over), builds
// length-limited Huffman codes (at most 15 bits) with a heap, transmits the code
// lengths as deltas against the lengths it sent last (with run codes for zeros and
// repeats), and then writes every step. An LZ block has three tables (main, distance,
// length), an audio block one table per channel. Blocks after the first are announced
// by the table-switch symbol of the tables before them.
//
// At file marks the bits are flushed to a byte boundary and the file-data hook is
// told where a file's packed data begins and ends, so every file's data starts on a
// fresh byte. Output goes to PackWrite in pieces of up to 8176 bytes, the buffer
// zero-filled up to the next multiple of 16 first (for a cipher working in place).
#pragma once

#include <cstdint>

#include "codec/codec_io.h"
#include "codec/coded_steps.h"
#include "codec/format20.h"

namespace zab {

// Builds code lengths (at most 15) for freq[0..n-1] with the heap method of the 2.0
// packer: Huffman's construction, depths over 15 folded back by moving leaves down,
// lengths handed out in the order the leaves left the heap (least frequent first).
// Symbols with frequency 0 get length 0; with fewer than two used symbols all are 0.
void BuildLimitedLengths(const uint32_t* freq, int n, uint8_t* lengths);

class HuffPack {
 public:
  static constexpr int kOutFlush = format20::kPackOutFlush;  // 8176: buffer handed over here
  static constexpr int kKeepMinPass = 1000;  // a pass this big may be kept as the reference

  HuffPack();

  // Always forgets the block kind; with solid false also empties the bit writer and
  // clears the previous lengths, so the next block starts a stream of its own.
  void Reset(bool solid);

  // Codes count bytes of tokens as one block, writing through io. `startsNonSolidFile`:
  // the buffer starts with the file-begin mark of a file that does not continue a solid
  // stream, whose data therefore starts directly with its tables. `steps`, when given,
  // are the tokens' coded steps and counts (else the pass makes them). Returns 0, or -1
  // when PackWrite failed.
  int HuffPass(PackIo& io, const uint8_t* tokens, int count, bool startsNonSolidFile,
               const CodedSteps* steps = nullptr);

  // Writes the partly filled last byte and the buffer out. Returns 0 or -1.
  int FlushBits(PackIo& io);

  // Takes the tables an unpacker ended with (solid update): its 1028 previous lengths,
  // whether its last block was audio, the channel count and the channel of its next byte.
  void PrimeTables(const uint8_t* prevLengths, bool audioBlock, int channelCount,
                   int currentChannel);

  const uint8_t* PrevTableOut() const { return prevTableOut_; }
  // The code lengths of the last LZ block (374: main, distance, length), or nullptr.
  const uint8_t* LastLzLengths() const { return haveLzLengths_ ? lastLzLengths_ : nullptr; }
  // Bytes buffered and not yet handed to PackWrite (bits of a partial byte excluded).
  int BufferedBytes() const { return outCount_ + bitCount_ / 8; }

 private:
  void PutBits(int n, uint32_t value);
  void PutCode(const uint8_t* lengths, const uint16_t* codes, int symbol) {
    PutBits(lengths[symbol], codes[symbol]);
  }
  void WriteOut(int count);
  void WriteTables(bool audio, int channels, bool fresh);
  void EmitByte(uint8_t byte);

  PackIo* io_ = nullptr;
  bool failed_ = false;

  // Bit writer: most significant bit first; bytes go to out_.
  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
  uint8_t out_[kOutFlush + 32];
  int outCount_ = 0;

  // Kept between passes.
  uint8_t prevTableOut_[format20::kTableArea];
  bool haveTables_ = false;   // a table has been sent since the reset
  uint8_t switchLength_ = 0;  // the table-switch code under the last tables
  uint16_t switchCode_ = 0;
  int lastPassSize_ = 0;
  bool blockIsAudio_ = false;
  int audioChannels_ = 1;
  int nextChannel_ = 0;  // channel of the next audio byte, as the unpacker counts

  uint8_t lastLzLengths_[format20::kLzTableSize] = {};
  bool haveLzLengths_ = false;

  // Tables of the current pass; the entry past the area stays 0 (a symbol of no bits).
  uint8_t lengths_[format20::kTableArea + 1] = {};  // LZ: main, distance, length; audio: 4 x 257
  uint16_t codes_[format20::kTableArea + 1] = {};
  // The codes as the steps are written: length plus extra bits, code shifted over them.
  uint8_t stepLength_[format20::kTableArea + 1] = {};
  uint32_t stepCode_[format20::kTableArea + 1] = {};
  CodedSteps own_;  // the steps of a pass whose tokens came without them
};

}  // namespace zab
