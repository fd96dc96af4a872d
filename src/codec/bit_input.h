// The 2.0 unpackers' input: an 8 KB packed-data buffer and a most-significant-bit-first reader.
//
// The stream position is (inPos, inBit): byte inPos of the buffer, bit inBit (0 = the byte's
// top bit). The buffer is refilled at fixed positions of inPos: its last 32 bytes move to the
// front, inPos drops by 8160 and 8160 new bytes are read behind them. Damaged or short data
// decode from whatever the buffer holds, so the refill points and the buffer contents are
// part of the decoder's exact behaviour and are kept as they are.
//
// For speed the reader keeps up to 63 bits of the buffer, from the current position on, in a
// 64-bit word (`bits_`, left-aligned), and loads 8 bytes at a time. The word is only a copy of
// buffer bytes; a refill changes the buffer, so the word is reloaded from the new position.
// The buffer is followed by zero padding, which is what reads past its end see.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/codec_io.h"
#include "codec/format20.h"

namespace zab {

class BitInput {
 public:
  static constexpr int kPadding = 64;  // zero bytes after the buffer, for the 8-byte loads

  // The reading position. Decoding loops copy it into a local and hand it back before any
  // call that reads through the BitInput itself (refills, table transmissions).
  struct Cursor {
    // All three are full words, so that a loop's copy keeps each in a register of its own.
    uint64_t bits = 0;     // loaded bits, the next one at bit 63; unused low bits are zero
    uint64_t count = 0;    // loaded bits in `bits`
    uint64_t fillPos = 0;  // next buffer byte to load

    // Byte index of the next unread bit.
    uint32_t InPos() const { return static_cast<uint32_t>((fillPos * 8 - count) >> 3); }
    // Bits one step of a decoding loop may need: a code (16 bits looked at, at most 15
    // taken), 5 extra bits, a second code and 16 extra bits.
    static constexpr uint64_t kStepBits = 15 + 5 + 16 + 16;
    // Makes at least kStepBits bits available (56 or more when it loads).
    void Load(const uint8_t* buffer) {
      if (count < kStepBits) LoadAlways(buffer);
    }
    // The same without the test: tops the word up to 56..63 bits whatever it holds.
    void LoadAlways(const uint8_t* buffer) {
      uint64_t word;
      std::memcpy(&word, buffer + fillPos, 8);
      bits |= __builtin_bswap64(word) >> count;
      fillPos += (63 - count) >> 3;
      count |= 56;
    }
    // The next 16 bits, left in place. Needs 16 loaded bits.
    uint32_t Peek16() const { return static_cast<uint32_t>(bits >> 48); }
    void Skip(int n) {
      bits <<= n;
      count -= static_cast<uint64_t>(n);
    }
    // Reads n bits, 0..16 (0 reads nothing). Needs n loaded bits.
    uint32_t Read(int n) {
      uint32_t value = static_cast<uint32_t>((bits >> 32) >> (32 - n));
      Skip(n);
      return value;
    }
  };

  BitInput() { std::memset(buffer_, 0, sizeof buffer_); }

  // Start of a file's data: inPos = inBit = 0, asks for the whole buffer. Returns the count
  // got, or -1 when the read failed (the buffer then counts as empty).
  int Start(UnpackIo& io) {
    int got = io.UnpackRead(buffer_, format20::kInBufferSize);
    inEnd_ = got > 0 ? got : 0;
    Reposition(0);
    return got;
  }

  // Moves the last 32 bytes to the front and reads 8160 behind them. inEnd becomes the number
  // of valid bytes: the read count plus 32, or, when nothing came, what was still valid among
  // the 32 moved bytes. Returns the count got, or -1.
  int Refill(UnpackIo& io) {
    uint32_t pos = Position();
    std::memmove(buffer_, buffer_ + format20::kRefillSize, format20::kRefillKeep);
    uint32_t inPos = (pos >> 3) & (format20::kRefillKeep - 1);
    int got = io.UnpackRead(buffer_ + format20::kRefillKeep, format20::kRefillSize);
    if (got > 0) {
      inEnd_ = got + format20::kRefillKeep;
    } else {
      inEnd_ = inEnd_ > format20::kRefillSize ? inEnd_ - format20::kRefillSize : 0;
    }
    Reposition(inPos * 8 + (pos & 7));
    return got;
  }

  // Current byte index and number of valid bytes in the buffer.
  uint32_t InPos() const { return cursor_.InPos(); }
  int InEnd() const { return inEnd_; }
  const uint8_t* Buffer() const { return buffer_; }

  void Load() { cursor_.Load(buffer_); }
  uint32_t Peek16() const { return cursor_.Peek16(); }
  void Skip(int count) { cursor_.Skip(count); }
  uint32_t Read(int count) { return cursor_.Read(count); }

  Cursor cursor_;

 private:
  // Bit position in the buffer of the next unread bit.
  uint32_t Position() const { return static_cast<uint32_t>(cursor_.fillPos * 8 - cursor_.count); }
  // Restarts the word at a bit position of the buffer.
  void Reposition(uint32_t bitPos) {
    cursor_ = Cursor();
    cursor_.fillPos = bitPos >> 3;
    Load();
    Skip(static_cast<int>(bitPos & 7));
  }

  uint8_t buffer_[format20::kInBufferSize + kPadding];
  int inEnd_ = 0;
};

}  // namespace zab
