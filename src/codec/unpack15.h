// The 1.5 unpacker: LZ77 with fixed codes over adaptive rank tables, 64 KB window.
//
// The 1.5 stream carries no code tables. Flag bits, themselves sent a byte at a time
// through a rank table, choose between literals, short matches and long matches; literal
// bytes and distances are sent as places in rank tables that move a symbol forward each
// time it is used, and running averages choose which fixed code reads the next place or
// length. One Unpack15 object is the whole decoder state (window, input buffer, rank
// tables, averages, recent distances); keep one object for an archive, since a file of a
// solid archive continues from the state the previous file left.
//
// Expand15 reads through io.UnpackRead (4096 bytes at the start of a file, then as much as
// refills the 4096-byte buffer), writes through io.UnpackWrite whenever at most 272 bytes of
// the window are free and at the end of the file, and counts io.destRemaining down. It can be
// suspended after a flush (io.suspend) and resumed, and stops at io.destRemaining ==
// kStopMark.
//
// Damaged data decode deterministically and never read or write out of bounds; the caller's
// CRC check then fails. Where the stream leaves room, this decoder:
//  - takes a place of 256 (the fixed codes can send it; only damaged data do) for a flags byte
//    or a long-match distance as place 0 of the rank table, the way literal and short-distance
//    places are cut to 8 bits;
//  - keeps reading until the buffer is full or a read gives nothing, so a short read in the
//    middle of the data does not decode stale bytes;
//  - decodes stale buffer bytes once the packed data are used up, but ends the file early
//    (kInputExhausted) when a further buffer of them gives fewer than 4084 bytes of output, so
//    that no input keeps it running without producing the file;
//  - writes the last copy of a file only up to the file's size.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/codec_io.h"
#include "codec/format15.h"
#include "codec/unpack20.h"  // UnpackResult

namespace zab {

class Unpack15 {
 public:
  Unpack15();
  ~Unpack15();
  Unpack15(const Unpack15&) = delete;
  Unpack15& operator=(const Unpack15&) = delete;

  // Decodes one file. solid: go on from the previous file's state (window, rank tables,
  // averages, distances); otherwise everything is reset first. When the previous call returned
  // kSuspended and io.suspend is still set, the call resumes that file instead.
  UnpackResult Expand15(UnpackIo& io, bool solid);

  // True between a kSuspended return and the call that resumes it.
  bool Suspended() const { return suspended_; }

  // The window and the position of the next byte in it (valid after a file).
  const uint8_t* Window() const { return window_.get(); }
  uint32_t WindowPos() const { return unpackPos_ & format15::kWindowMask; }

 private:
  void ResetState();
  int ReadInput(UnpackIo& io, uint8_t* buffer, int count);
  void RefillInput(UnpackIo& io);
  int Flush(UnpackIo& io, uint32_t maxBytes);

  // Bit reader over in_: the next 16 bits, skipping, reading up to 16 bits.
  uint32_t Peek16() const;
  void Skip(int count);
  uint32_t ReadBits(int count);
  uint32_t DecodeByLimits(const format15::LimitTable& table);

  bool TakeFlag();
  void ReadFlagsByte();
  void Literal();
  void LiteralInLiteralMode();
  void OutputLiteral(uint32_t place);
  void ShortMatch();
  void LongMatch();
  void PushDistance(uint32_t distance);
  void MatchCopy(uint32_t distance, uint32_t length);
  void CopyBytes(uint32_t distance, uint32_t length);

  std::unique_ptr<uint8_t[]> window_;
  uint32_t unpackPos_ = 0;  // next byte of the window (16-bit, kept masked)
  uint32_t flushPos_ = 0;   // first byte not yet written
  int64_t destRemaining_ = 0;  // io.destRemaining while a file is decoded

  // Input: the buffer, then zero padding that the fixed refill point never lets a read reach.
  uint8_t in_[format15::kInBufferSize + 8] = {};
  uint32_t inPos_ = 0;
  int inBit_ = 0;

  // Rank tables: high byte the value, low byte a use counter (shortDistRanks_: values only).
  uint16_t literalRanks_[format15::kRankSize];
  uint16_t longDistRanks_[format15::kRankSize];
  uint16_t flagRanks_[format15::kRankSize];
  uint8_t shortDistRanks_[format15::kRankSize];
  uint8_t literalNext_[format15::kRankSize];
  uint8_t longDistNext_[format15::kRankSize];
  uint8_t flagNext_[format15::kRankSize];

  uint16_t avgLiteralPlace_ = 0;
  uint16_t avgLongDistPlace_ = 0;
  uint16_t avgShortLen_ = 0;
  uint16_t avgLongLen_ = 0;
  uint16_t avgLongZero_ = 0;
  uint8_t literalWeight_ = 0;
  uint8_t matchWeight_ = 0;
  uint8_t literalRun_ = 0;
  bool literalMode_ = false;
  int shortTableSwitch_ = 0;
  uint8_t repeatCount_ = 0;
  uint16_t farThreshold_ = 0;
  uint8_t flagBits_ = 0;
  int flagsLeft_ = 0;

  uint16_t recentDistances_[format15::kRecentDistances] = {};
  int recentIndex_ = 0;
  uint32_t lastMatchLength_ = 0;
  uint32_t lastMatchDistance_ = 0;

  bool suspended_ = false;
  // Bounding decoding past the end of the packed data.
  bool exhausted_ = false;
  bool inputEnded_ = false;  // the file's packed data have all been read
  int inEnd_ = 0;            // valid bytes in the input buffer
  bool readFailed_ = false;
};

}  // namespace zab
