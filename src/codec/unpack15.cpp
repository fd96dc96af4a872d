// The 1.5 decoding loop: flags, literals, short and long matches over adaptive rank tables.
//
// Each step of the loop checks the input refill point and the flush point, then takes one
// or two flag bits and decodes one literal or one copy (or, in literal mode, a literal, a
// short copy or the end of literal mode). The rank tables move a symbol towards the front
// each time it is used: an entry's low byte counts its uses, and the next-place table says,
// for each count, where an entry that reaches the next count moves to. When a counter runs
// full the table is renumbered, which keeps the order but gives the counters eight bands.
#include "codec/unpack15.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zab {

using namespace format15;

namespace {

// The bytes a step can read: a refill happens before inPos passes kRefillAt, a step consumes
// at most kMaxStepBits, and a peek looks at the byte it stands in and the two after it.
static_assert(kRefillAt + (kMaxStepBits + 7) / 8 + 3 <= kInBufferSize,
              "a step never reads past the input buffer");
static_assert(kMaxCopyLength < kFlushRoom, "a copy never reaches bytes not yet written out");

// Renumbering: the counters of ranks 0..31 become 7, 32..63 become 6, ..., 224..255 become 0;
// the next place of count c is the first rank of the band below it.
void Renumber(uint16_t* ranks, uint8_t* next) {
  for (int i = 0; i < kRankSize; i++) {
    int band = 7 - i / kRenumberGroup;
    ranks[i] = static_cast<uint16_t>((ranks[i] & 0xFF00) | band);
  }
  std::memset(next, 0, kRankSize);
  for (int count = 6; count >= 0; count--)
    next[count] = static_cast<uint8_t>((7 - count) * kRenumberGroup);
}

// Uses the entry at `place`: its counter steps and it moves to the next place of its old
// count. Returns the entry as it was (its high byte is the value). Literal counters run full
// above kLiteralCounterLimit, the others when they wrap to 0; the table is then renumbered and
// the update starts over.
template <bool kLiteral>
uint16_t UpdateRank(uint16_t* ranks, uint8_t* next, uint32_t place) {
  for (;;) {
    uint16_t entry = ranks[place];
    uint16_t stepped = static_cast<uint16_t>(entry + 1);
    bool full = kLiteral ? (stepped & 0xFF) > kLiteralCounterLimit : (stepped & 0xFF) == 0;
    if (full) {
      Renumber(ranks, next);
      continue;
    }
    uint8_t target = next[entry & 0xFF]++;
    ranks[place] = ranks[target];
    ranks[target] = stepped;
    return entry;
  }
}

}  // namespace

Unpack15::Unpack15() : window_(new uint8_t[kWindowSize]()) { ResetState(); }

Unpack15::~Unpack15() = default;

void Unpack15::ResetState() {
  avgLiteralPlace_ = kStartLiteralPlace;
  farThreshold_ = kNearFarThreshold;
  literalWeight_ = kStartWeight;
  matchWeight_ = kStartWeight;
  avgLongDistPlace_ = 0;
  avgShortLen_ = 0;
  avgLongLen_ = 0;
  avgLongZero_ = 0;
  literalRun_ = 0;
  repeatCount_ = 0;
  std::fill(std::begin(recentDistances_), std::end(recentDistances_), 0);
  recentIndex_ = 0;
  lastMatchLength_ = 0;
  lastMatchDistance_ = 0;
  flushPos_ = 0;
  unpackPos_ = 0;
  shortTableSwitch_ = 0;
  for (int i = 0; i < kRankSize; i++) {
    literalRanks_[i] = static_cast<uint16_t>(i << 8);
    longDistRanks_[i] = static_cast<uint16_t>(i << 8);
    shortDistRanks_[i] = static_cast<uint8_t>(i);
    flagRanks_[i] = static_cast<uint16_t>(((256 - i) & 0xFF) << 8);
  }
  std::memset(literalNext_, 0, sizeof literalNext_);
  std::memset(longDistNext_, 0, sizeof longDistNext_);
  std::memset(flagNext_, 0, sizeof flagNext_);
  Renumber(longDistRanks_, longDistNext_);
  std::memset(window_.get(), 0, kWindowSize);
}

// --- Input -------------------------------------------------------------------------------

// Reads until `count` bytes came or a read gives nothing: the count got, or -1.
int Unpack15::ReadInput(UnpackIo& io, uint8_t* buffer, int count) {
  int total = 0;
  while (total < count) {
    int got = io.UnpackRead(buffer + total, count - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

// Moves the unread bytes to the front and fills the buffer up behind them. Bytes that do not
// come keep what the buffer held there.
void Unpack15::RefillInput(UnpackIo& io) {
  int keep = kInBufferSize - static_cast<int>(inPos_);
  std::memmove(in_, in_ + inPos_, static_cast<size_t>(keep));
  int wanted = static_cast<int>(inPos_);
  int validKept = std::max(0, inEnd_ - static_cast<int>(inPos_));
  inPos_ = 0;
  io.destRemaining = destRemaining_;
  int got = ReadInput(io, in_ + keep, wanted);
  destRemaining_ = io.destRemaining;
  if (got < 0) {
    readFailed_ = true;
    exhausted_ = true;
    return;
  }
  inEnd_ = validKept + got;
  if (got < wanted) inputEnded_ = true;
}

inline uint32_t Unpack15::Peek16() const {
  uint32_t bytes = static_cast<uint32_t>(in_[inPos_]) << 16 |
                   static_cast<uint32_t>(in_[inPos_ + 1]) << 8 | in_[inPos_ + 2];
  return (bytes >> (8 - inBit_)) & 0xFFFF;
}

inline void Unpack15::Skip(int count) {
  inBit_ += count;
  inPos_ += static_cast<uint32_t>(inBit_ >> 3);
  inBit_ &= 7;
}

inline uint32_t Unpack15::ReadBits(int count) {
  uint32_t value = Peek16() >> (16 - count);
  Skip(count);
  return value;
}

uint32_t Unpack15::DecodeByLimits(const LimitTable& table) {
  uint32_t v = Peek16() & 0xFFF0;
  int passed = 0;
  while (passed < table.limitCount && table.limits[passed] <= v) passed++;
  int length = table.start + passed;
  Skip(length);
  uint32_t base = passed > 0 ? table.limits[passed - 1] : 0;
  return ((v - base) >> (16 - length)) + table.positions[length];
}

// --- Output ------------------------------------------------------------------------------

// Writes the window from flushPos_ up to unpackPos_, in two pieces when that wraps, but no
// more than maxBytes. Returns -1 when UnpackWrite failed.
int Unpack15::Flush(UnpackIo& io, uint32_t maxBytes) {
  uint32_t pending = std::min((unpackPos_ - flushPos_) & kWindowMask, maxBytes);
  uint32_t start = flushPos_;
  flushPos_ = unpackPos_;
  io.destRemaining = destRemaining_;
  while (pending > 0) {
    uint32_t piece = std::min(pending, kWindowSize - start);
    if (io.UnpackWrite(window_.get() + start, static_cast<int>(piece)) < 0) return -1;
    pending -= piece;
    start = (start + piece) & kWindowMask;
  }
  destRemaining_ = io.destRemaining;
  return 0;
}

// Byte by byte from `distance` back, so that an overlapping source repeats its pattern; a
// distance of 0 copies each byte onto itself.
void Unpack15::CopyBytes(uint32_t distance, uint32_t length) {
  destRemaining_ -= length;
  uint8_t* window = window_.get();
  uint32_t dest = unpackPos_;
  uint32_t src = (unpackPos_ - distance) & kWindowMask;
  if (dest + length <= kWindowSize && src + length <= kWindowSize) {
    for (uint32_t i = 0; i < length; i++) window[dest + i] = window[src + i];
  } else {
    for (uint32_t i = 0; i < length; i++)
      window[(dest + i) & kWindowMask] = window[(src + i) & kWindowMask];
  }
  unpackPos_ = (unpackPos_ + length) & kWindowMask;
}

// A copy from a short or long match: it ends a literal run and becomes the last match.
void Unpack15::MatchCopy(uint32_t distance, uint32_t length) {
  literalRun_ = 0;
  literalMode_ = false;
  lastMatchLength_ = length;
  lastMatchDistance_ = distance;
  CopyBytes(distance, length);
}

void Unpack15::PushDistance(uint32_t distance) {
  recentDistances_[recentIndex_] = static_cast<uint16_t>(distance);
  recentIndex_ = (recentIndex_ + 1) & (kRecentDistances - 1);
}

// --- Symbols -----------------------------------------------------------------------------

void Unpack15::ReadFlagsByte() {
  uint32_t place = DecodeByLimits(kPlaceTable2) & 0xFF;
  flagBits_ = static_cast<uint8_t>(UpdateRank<false>(flagRanks_, flagNext_, place) >> 8);
}

bool Unpack15::TakeFlag() {
  if (--flagsLeft_ < 0) {
    ReadFlagsByte();
    flagsLeft_ = 7;
  }
  bool flag = (flagBits_ & 0x80) != 0;
  flagBits_ = static_cast<uint8_t>(flagBits_ << 1);
  return flag;
}

namespace {

const LimitTable& LiteralPlaceTable(uint16_t avgLiteralPlace) {
  uint32_t high = avgLiteralPlace >> 8;
  if (high < kLiteralTableBounds[0]) return kPlaceTable0;
  if (high < kLiteralTableBounds[1]) return kPlaceTable1;
  if (high < kLiteralTableBounds[2]) return kPlaceTable2;
  if (high < kLiteralTableBounds[3]) return kPlaceTable3;
  return kPlaceTable4;
}

}  // namespace

// Steps 3 to 5 of a literal: the averages and weights, then the byte at `place`.
void Unpack15::OutputLiteral(uint32_t place) {
  avgLiteralPlace_ = static_cast<uint16_t>(avgLiteralPlace_ + place);
  avgLiteralPlace_ = static_cast<uint16_t>(avgLiteralPlace_ - (avgLiteralPlace_ >> 8));
  int weight = literalWeight_ + kWeightStep;
  if (weight > 0xFF) {
    literalWeight_ = kWeightRestart;
    matchWeight_ = static_cast<uint8_t>(matchWeight_ >> 1);
  } else {
    literalWeight_ = static_cast<uint8_t>(weight);
  }
  uint16_t entry = UpdateRank<true>(literalRanks_, literalNext_, place);
  window_[unpackPos_] = static_cast<uint8_t>(entry >> 8);
  unpackPos_ = (unpackPos_ + 1) & kWindowMask;
  destRemaining_--;
}

void Unpack15::Literal() {
  uint32_t place = DecodeByLimits(LiteralPlaceTable(avgLiteralPlace_)) & 0xFF;
  if (literalRun_ >= kLiteralModeRun && flagsLeft_ == 0) literalMode_ = true;
  literalRun_++;
  OutputLiteral(place);
}

// In literal mode place 0 escapes: a 1 bit ends literal mode, a 0 bit a short copy of 3 or 4
// bytes. Other places are literals one place further down.
void Unpack15::LiteralInLiteralMode() {
  uint32_t place = DecodeByLimits(LiteralPlaceTable(avgLiteralPlace_)) & 0xFF;
  if (place > 0) {
    OutputLiteral(place - 1);
    return;
  }
  if (ReadBits(1) != 0) {
    literalRun_ = 0;
    literalMode_ = false;
    return;
  }
  uint32_t length = ReadBits(1) != 0 ? 4 : 3;
  uint32_t distance = DecodeByLimits(kPlaceTable2) << 5;
  distance |= ReadBits(5);
  CopyBytes(distance, length);
}

namespace {

// The short-match code of the next 8 bits, for each table and switch state: index and length.
struct ShortCode {
  uint8_t index;
  uint8_t length;
};
struct ShortCodeTable {
  ShortCode codes[256];
};

constexpr ShortCodeTable BuildShortCodes(const uint8_t* lengths, const uint8_t* codes,
                                         int switchedIndex, int tableSwitch) {
  ShortCodeTable table{};
  for (int bits = 0; bits < 256; bits++) {
    // Past the 15 codes stands a sentinel of length 0, which the fixed codes never reach.
    table.codes[bits] = {kShortCodes, 0};
    for (int k = 0; k < kShortCodes; k++) {
      int length = lengths[k] + (k == switchedIndex ? tableSwitch : 0);
      int mask = (0xFF << (8 - length)) & 0xFF;
      if ((bits & mask) == (codes[k] & mask)) {
        table.codes[bits] = {static_cast<uint8_t>(k), static_cast<uint8_t>(length)};
        break;
      }
    }
  }
  return table;
}

constexpr ShortCodeTable kShortCodeTables[2][2] = {
    {BuildShortCodes(kShortLen1, kShortCode1, kSwitchedIndex1, 0),
     BuildShortCodes(kShortLen1, kShortCode1, kSwitchedIndex1, 1)},
    {BuildShortCodes(kShortLen2, kShortCode2, kSwitchedIndex2, 0),
     BuildShortCodes(kShortLen2, kShortCode2, kSwitchedIndex2, 1)},
};

constexpr bool ShortCodesComplete() {
  for (const auto& tables : kShortCodeTables)
    for (const ShortCodeTable& table : tables)
      for (const ShortCode& code : table.codes)
        if (code.index >= kShortCodes) return false;
  return true;
}
static_assert(ShortCodesComplete(), "every 8-bit prefix starts a short-match code");

}  // namespace

void Unpack15::ShortMatch() {
  if (repeatCount_ == kRepeatBitAt && ReadBits(1) != 0) {
    MatchCopy(lastMatchDistance_, lastMatchLength_);
    return;
  }
  const ShortCodeTable& table =
      kShortCodeTables[avgShortLen_ < kShortTable2From ? 0 : 1][shortTableSwitch_];
  ShortCode code = table.codes[Peek16() >> 8];
  Skip(code.length);
  int k = code.index;

  if (k == kRepeatCode) {
    repeatCount_++;
    MatchCopy(lastMatchDistance_, lastMatchLength_);
    return;
  }
  repeatCount_ = 0;
  if (k == kFarCode) {
    uint32_t length = DecodeByLimits(kLenTable2) + kFarCodeMinLength;
    uint32_t distance = ReadBits(15) | 0x8000;
    MatchCopy(distance, length);
    return;
  }
  if (k >= kOldDistFirst) {
    uint32_t distance = recentDistances_[(recentIndex_ - (k - kRepeatCode)) & (kRecentDistances - 1)];
    uint32_t length = DecodeByLimits(kLenTable1) + kOldDistMinLength;
    if (k == kOldDistFirst && length == kTableSwitchLength) {
      shortTableSwitch_ ^= 1;
      return;
    }
    if (distance > kNearDistance) length++;
    if (distance >= farThreshold_) length++;
    PushDistance(distance);
    MatchCopy(distance, length);
    return;
  }
  avgShortLen_ = static_cast<uint16_t>(avgShortLen_ + k);
  avgShortLen_ = static_cast<uint16_t>(avgShortLen_ - (avgShortLen_ >> 4));
  uint32_t place = DecodeByLimits(kPlaceTable2) & 0xFF;
  uint32_t distance = shortDistRanks_[place];
  if (place > 0) std::swap(shortDistRanks_[place], shortDistRanks_[place - 1]);
  distance += 1;
  PushDistance(distance);
  MatchCopy(distance, static_cast<uint32_t>(k) + kShortMinLength);
}

void Unpack15::LongMatch() {
  int weight = matchWeight_ + kWeightStep;
  if (weight > 0xFF) {
    matchWeight_ = kWeightRestart;
    literalWeight_ = static_cast<uint8_t>(literalWeight_ >> 1);
  } else {
    matchWeight_ = static_cast<uint8_t>(weight);
  }
  const uint16_t oldAvgLongLen = avgLongLen_;

  uint32_t length;
  if (avgLongLen_ >= kLongLenTable2From) {
    length = DecodeByLimits(kLenTable2);
  } else if (avgLongLen_ >= kLongLenTable1From) {
    length = DecodeByLimits(kLenTable1);
  } else {
    uint32_t bits = Peek16();
    if (bits < 0x100) {
      length = bits;
      Skip(16);
    } else {
      length = static_cast<uint32_t>(std::countl_zero(static_cast<uint16_t>(bits)));
      Skip(static_cast<int>(length) + 1);
    }
  }
  avgLongLen_ = static_cast<uint16_t>(avgLongLen_ + length);
  avgLongLen_ = static_cast<uint16_t>(avgLongLen_ - (avgLongLen_ >> 5));

  uint32_t placeHigh = avgLongDistPlace_ >> 8;
  const LimitTable& placeTable = placeHigh > kLongDistTable2Above   ? kPlaceTable2
                                 : placeHigh > kLongDistTable1Above ? kPlaceTable1
                                                                    : kPlaceTable0;
  uint32_t place = DecodeByLimits(placeTable);
  avgLongDistPlace_ = static_cast<uint16_t>(avgLongDistPlace_ + place);
  avgLongDistPlace_ = static_cast<uint16_t>(avgLongDistPlace_ - (avgLongDistPlace_ >> 8));
  uint16_t entry = UpdateRank<false>(longDistRanks_, longDistNext_, place & 0xFF);
  uint32_t distance = ((entry & 0xFF00u) | (Peek16() >> 8)) >> 1;
  Skip(7);

  const uint16_t oldAvgLongZero = avgLongZero_;
  if (length != 1 && length != 4) {
    if (length == 0 && distance <= farThreshold_) {
      avgLongZero_++;
      avgLongZero_ = static_cast<uint16_t>(avgLongZero_ - (avgLongZero_ >> 8));
    } else if (avgLongZero_ > 0) {
      avgLongZero_--;
    }
  }
  length += kLongMinLength;
  if (distance >= farThreshold_) length++;
  if (distance <= kNearDistance) length += kNearBonus;
  bool far = oldAvgLongZero > kLongZeroFar ||
             ((avgLiteralPlace_ >> 8) >= kLiteralPlaceFar && oldAvgLongLen < kLongLenShort);
  farThreshold_ = far ? kFarFarThreshold : kNearFarThreshold;

  PushDistance(distance);
  MatchCopy(distance, length);
}

// --- The loop ----------------------------------------------------------------------------

UnpackResult Unpack15::Expand15(UnpackIo& io, bool solid) {
  const bool resume = suspended_ && io.suspend;
  suspended_ = false;
  if (!resume) {
    if (!solid) ResetState();
    flagBits_ = 0;
    flagsLeft_ = 8;
    inPos_ = 0;
    inBit_ = 0;
    literalMode_ = false;
    repeatCount_ = 0;
    exhausted_ = false;
    readFailed_ = false;
    if (io.destRemaining == kStopMark) return UnpackResult::kStopped;
    io.destRemaining -= 1;  // the loop runs while the count is at least 0
    if (io.destRemaining < 0) return UnpackResult::kDone;  // an empty file reads nothing
    int got = ReadInput(io, in_, kInBufferSize);
    if (got < 0) return UnpackResult::kReadFailed;
    inEnd_ = got;
    inputEnded_ = got < kInBufferSize;
    unpackPos_ = flushPos_;
    ReadFlagsByte();
    flagsLeft_ = 8;
  }
  destRemaining_ = io.destRemaining;

  while (destRemaining_ >= 0) {
    if (inPos_ >= static_cast<uint32_t>(kRefillAt)) {
      RefillInput(io);
      if (exhausted_) break;
    }
    // The file's packed data are used up: whatever size the header claims, the
    // output is what they encode.
    if (inputEnded_ && inPos_ >= static_cast<uint32_t>(inEnd_)) {
      exhausted_ = true;
      break;
    }

    uint32_t freeBytes = (flushPos_ - unpackPos_) & kWindowMask;
    if (freeBytes != 0 && freeBytes <= kFlushRoom) {
      if (Flush(io, kWindowSize) < 0) return UnpackResult::kWriteFailed;
      if (destRemaining_ == kStopMark) return UnpackResult::kStopped;
      if (io.suspend) {
        suspended_ = true;
        return UnpackResult::kSuspended;
      }
    }

    if (literalMode_) {
      LiteralInLiteralMode();
      continue;
    }
    if (TakeFlag()) {
      if (matchWeight_ > literalWeight_) {
        LongMatch();
      } else {
        Literal();
      }
    } else if (TakeFlag()) {
      if (matchWeight_ > literalWeight_) {
        Literal();
      } else {
        LongMatch();
      }
    } else {
      ShortMatch();
    }
  }
  io.destRemaining = destRemaining_;

  if (readFailed_) return UnpackResult::kReadFailed;
  UnpackResult result = exhausted_ ? UnpackResult::kInputExhausted : UnpackResult::kDone;
  // The last copy may reach past the file's size (damaged data only): write what is owed.
  uint32_t pending = (unpackPos_ - flushPos_) & kWindowMask;
  int64_t overshoot = destRemaining_ < -1 ? -1 - destRemaining_ : 0;
  uint32_t owed = pending > overshoot ? pending - static_cast<uint32_t>(overshoot) : 0;
  if (Flush(io, owed) < 0) return UnpackResult::kWriteFailed;
  return result;
}

}  // namespace zab
