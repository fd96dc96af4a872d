// The 1.5 stream builder: the decoder's state model run forwards.
#include "codec/stream15_builder.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

namespace zab::test {

using namespace format15;

// Decodes one code from the top 12 bits of v. Each limit at or below v makes the code a bit
// longer, and the value counts on from the last limit passed. With start 2 and limits 0x8000 and
// 0xC000, v = 0xA000 has length 3 and value positions[3] + 1.
LimitDecode DecodeLimits(const LimitTable& table, uint32_t v) {
  v &= 0xFFF0;
  int passed = 0;
  while (passed < table.limitCount && table.limits[passed] <= v) passed++;
  int length = table.start + passed;
  uint32_t base = passed > 0 ? table.limits[passed - 1] : 0;
  return {((v - base) >> (16 - length)) + table.positions[length], length};
}

namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::logic_error(what);
}

// The shortest code (the first 12-bit prefix) of each value 0..256 of a limits table.
const std::vector<std::pair<uint32_t, int>>& CodesOf(const LimitTable& table) {
  // Keyed by address, so a table must stay in place and unchanged; map nodes do not move, which
  // keeps returned references valid.
  static std::map<const LimitTable*, std::vector<std::pair<uint32_t, int>>> cache;
  auto found = cache.find(&table);
  if (found != cache.end()) return found->second;
  std::vector<std::pair<uint32_t, int>> codes(257, {0, 0});
  for (uint32_t prefix = 0; prefix < 4096; prefix++) {
    uint32_t v = prefix << 4;
    LimitDecode d = DecodeLimits(table, v);
    if (d.value < codes.size() && codes[d.value].second == 0)
      codes[d.value] = {v >> (16 - d.length), d.length};
  }
  return cache.emplace(&table, std::move(codes)).first->second;
}

// Resets the counts in the low bytes to groups of 32: places 0 to 31 get 7, places 224 to 255 get
// 0. next[c] is the first place of group c, such as 32 for 6.
void Renumber(uint16_t* ranks, uint8_t* next) {
  for (int i = 0; i < 256; i++) ranks[i] = static_cast<uint16_t>((ranks[i] & 0xFF00) | (7 - i / 32));
  std::memset(next, 0, 256);
  for (int c = 0; c <= 6; c++) next[c] = static_cast<uint8_t>((7 - c) * 32);
}

// The rank update of the format; the value is the entry's high byte before the update.
uint8_t UseRank(uint16_t* ranks, uint8_t* next, uint32_t place, bool literal, int* renumbers) {
  for (;;) {
    uint16_t e = ranks[place];
    uint16_t stepped = static_cast<uint16_t>(e + 1);
    // The count must not carry into the value in the high byte. Renumber leaves the entry at its
    // place with a count of at most 7, so the second pass succeeds.
    if (literal ? (stepped & 0xFF) > 0xA1 : (stepped & 0xFF) == 0) {
      Renumber(ranks, next);
      if (renumbers) ++*renumbers;
      continue;
    }
    // The entry swaps with the first of its group and joins the next higher one. Right after
    // Renumber, place 40 has count 6 and moves to place 32 with count 7.
    uint8_t q = next[e & 0xFF]++;
    ranks[place] = ranks[q];
    ranks[q] = stepped;
    return static_cast<uint8_t>(e >> 8);
  }
}

int FindRank(const uint16_t* ranks, uint32_t value) {
  for (int p = 0; p < 256; p++)
    if ((ranks[p] >> 8) == value) return p;
  throw std::logic_error("value not in the rank table");
}

}  // namespace

Stream15Builder::Stream15Builder() : window_(kWindowSize, 0) {
  for (int i = 0; i < 256; i++) {
    literalRanks_[i] = longDistRanks_[i] = static_cast<uint16_t>(i << 8);
    shortDistRanks_[i] = static_cast<uint8_t>(i);
    flagRanks_[i] = static_cast<uint16_t>(((256 - i) & 0xFF) << 8);
  }
  Renumber(longDistRanks_, longDistNext_);
  NextFile();
}

// Clears what belongs to one file; window, rank tables, averages, weights and recent distances
// carry on, as in a solid stream.
void Stream15Builder::NextFile() {
  pieces_.clear();
  output_.clear();
  anyOp_ = false;
  literalMode_ = false;
  repeatCount_ = 0;
  // TakeFlag counts down first, so the first flag lands in bit 7.
  flagsLeft_ = 8;
  slotPiece_ = 0;
  slotValue_ = 0;
  pieces_.push_back({});
}

void Stream15Builder::Put(uint32_t bits, int count) {
  if (count > 0) pieces_.push_back({bits & ((1u << count) - 1), count});
}

void Stream15Builder::PutPlace(const LimitTable& table, uint32_t value) {
  Require(value <= 256, "place out of range");
  auto code = CodesOf(table)[value];
  Require(code.second > 0, "no code for this place");
  Put(code.first, code.second);
}

// The decoder picks its table before it knows the place, so callers must use this before
// OutputLiteral moves the average.
const LimitTable& Stream15Builder::LiteralTable() const {
  uint32_t high = avgLiteralPlace_ >> 8;
  if (high < 14) return kPlaceTable0;
  if (high < 54) return kPlaceTable1;
  if (high < 94) return kPlaceTable2;
  if (high < 118) return kPlaceTable3;
  return kPlaceTable4;
}

// Puts the finished flag byte into the piece reserved for it. The decoder reads that byte before
// the operations it steers, but its value is known only after them. No operation in between reads
// flagRanks_, so the late update is harmless.
void Stream15Builder::CloseFlagSlot() {
  int place = FindRank(flagRanks_, slotValue_);
  auto code = CodesOf(kPlaceTable2)[static_cast<size_t>(place)];
  pieces_[static_cast<size_t>(slotPiece_)] = {code.first, code.second};
  UseRank(flagRanks_, flagNext_, static_cast<uint32_t>(place), false, nullptr);
}

void Stream15Builder::TakeFlag(bool flag) {
  // The ninth flag finds the byte full; the next one is reserved here, where the decoder will read
  // it.
  if (--flagsLeft_ < 0) {
    CloseFlagSlot();
    slotPiece_ = static_cast<int>(pieces_.size());
    pieces_.push_back({});
    slotValue_ = 0;
    flagsLeft_ = 7;
  }
  if (flag) slotValue_ = static_cast<uint8_t>(slotValue_ | (1u << flagsLeft_));
}

void Stream15Builder::OutputLiteral(uint32_t place) {
  avgLiteralPlace_ = static_cast<uint16_t>(avgLiteralPlace_ + place);
  // The average settles near 256 times the usual place, so its high byte compares with a place:
  // 0x2000 and place 50 give 8242 - 32 = 8210.
  avgLiteralPlace_ = static_cast<uint16_t>(avgLiteralPlace_ - (avgLiteralPlace_ >> 8));
  literalWeight_ += 16;
  if (literalWeight_ > 255) {
    literalWeight_ = 0x90;
    matchWeight_ >>= 1;
  }
  uint8_t value = UseRank(literalRanks_, literalNext_, place, true, &literalRenumbers_);
  window_[pos_] = value;
  pos_ = (pos_ + 1) & kWindowMask;
  output_.push_back(value);
}

void Stream15Builder::Literal(uint8_t byte) {
  anyOp_ = true;
  if (literalMode_) {
    int place = FindRank(literalRanks_, byte);
    // Code 0 is the escape in literal mode, so places are coded one higher, and place 255 has to
    // leave the mode first.
    if (place + 1 <= 255) {
      PutPlace(LiteralTable(), static_cast<uint32_t>(place) + 1);
      OutputLiteral(static_cast<uint32_t>(place));
      return;
    }
    LiteralModeEnd();
  }
  // The operation with the greater weight gets the one-flag form; LongMatch makes the opposite
  // choice from the same weights.
  if (matchWeight_ > literalWeight_) {
    TakeFlag(false);
    TakeFlag(true);
  } else {
    TakeFlag(true);
  }
  int place = FindRank(literalRanks_, byte);
  PutPlace(LiteralTable(), static_cast<uint32_t>(place));
  // The mode can start only where a flag byte is used up, and the run counts the literals before
  // this one.
  if (literalRun_ >= 16 && flagsLeft_ == 0) literalMode_ = true;
  literalRun_++;
  OutputLiteral(static_cast<uint32_t>(place));
}

void Stream15Builder::Literals(const std::string& text) {
  for (char c : text) Literal(static_cast<uint8_t>(c));
}

void Stream15Builder::Copy(uint32_t distance, uint32_t length, bool isMatch) {
  // A copy inside literal mode leaves the mode, the run and the last match alone.
  if (isMatch) {
    literalRun_ = 0;
    literalMode_ = false;
    lastLength_ = length;
    lastDistance_ = distance;
  }
  for (uint32_t i = 0; i < length; i++) {
    uint8_t b = window_[(pos_ - distance) & kWindowMask];
    window_[pos_] = b;
    pos_ = (pos_ + 1) & kWindowMask;
    output_.push_back(b);
  }
}

void Stream15Builder::Push(uint32_t distance) {
  recent_[recentIndex_] = static_cast<uint16_t>(distance);
  recentIndex_ = (recentIndex_ + 1) & 3;
}

// The flags of a short match, then the repeat bit when one is read (0: no repeat).
void Stream15Builder::MatchFlags() {
  anyOp_ = true;
  // Literal mode uses no flags, so it must end before one is sent.
  if (literalMode_) LiteralModeEnd();
  TakeFlag(false);
  TakeFlag(false);
}

void Stream15Builder::ShortCode(int k) {
  // Callers reset repeatCount_ only after this call, or the bit the decoder expects would be
  // missing.
  if (repeatCount_ == 2) Put(0, 1);
  const uint8_t* lengths = avgShortLen_ < 37 ? kShortLen1 : kShortLen2;
  const uint8_t* codes = avgShortLen_ < 37 ? kShortCode1 : kShortCode2;
  // This one code is a bit longer while shortTableSwitch_ is set.
  int switched = avgShortLen_ < 37 ? 1 : 3;
  auto lengthOf = [&](int j) { return lengths[j] + (j == switched ? shortTableSwitch_ : 0); };
  int length = lengthOf(k);
  uint32_t byte = codes[k];
  // The decoder takes the first code that matches: no earlier one may.
  for (int j = 0; j < k; j++) {
    int lj = lengthOf(j);
    if ((byte >> (8 - lj)) == static_cast<uint32_t>(codes[j] >> (8 - lj)))
      throw std::logic_error("short code shadowed by an earlier one");
  }
  Put(byte >> (8 - length), length);
}

void Stream15Builder::ShortMatch(uint32_t length, uint32_t distance) {
  Require(length >= 2 && length <= 10 && distance >= 1 && distance <= 256, "short match range");
  MatchFlags();
  int k = static_cast<int>(length) - 2;
  ShortCode(k);
  repeatCount_ = 0;
  avgShortLen_ = static_cast<uint16_t>(avgShortLen_ + k);
  avgShortLen_ = static_cast<uint16_t>(avgShortLen_ - (avgShortLen_ >> 4));
  int place = -1;
  for (int p = 0; p < 256; p++)
    if (shortDistRanks_[p] == distance - 1) place = p;
  PutPlace(kPlaceTable2, static_cast<uint32_t>(place));
  // A used distance moves up one place, not to the front.
  if (place > 0) std::swap(shortDistRanks_[place], shortDistRanks_[place - 1]);
  Push(distance);
  Copy(distance, length, true);
}

void Stream15Builder::Repeat() {
  MatchFlags();
  ShortCode(kRepeatCode);
  // At a count of 2 RepeatBit may take over; it leaves the count alone, so it can be called again.
  repeatCount_++;
  Copy(lastDistance_, lastLength_, true);
}

void Stream15Builder::RepeatBit() {
  Require(repeatCount_ == 2, "the repeat bit is read only at repeatCount 2");
  MatchFlags();
  Put(1, 1);
  Copy(lastDistance_, lastLength_, true);
}

void Stream15Builder::OldDistance(int back, uint32_t length) {
  Require(back >= 1 && back <= 4, "old distance 1..4");
  MatchFlags();
  int k = 9 + back;
  ShortCode(k);
  repeatCount_ = 0;
  uint32_t distance = recent_[(recentIndex_ - back) & 3];
  // The decoder adds these parts back: distance 300 and length 5, below the threshold, are coded
  // as 2.
  int64_t coded = static_cast<int64_t>(length) - 2 - (distance > 256 ? 1 : 0) -
                  (distance >= farThreshold_ ? 1 : 0);
  Require(coded >= 0 && coded <= 255, "old-distance length range");
  Require(!(k == 10 && coded + 2 == 0x101), "that length is the table switch");
  PutPlace(kLenTable1, static_cast<uint32_t>(coded));
  Push(distance);
  Copy(distance, length, true);
}

void Stream15Builder::FarMatch(uint32_t length, uint32_t distance) {
  Require(distance >= 0x8000 && distance <= 0xFFFF && length >= 5, "far match range");
  MatchFlags();
  ShortCode(kFarCode);
  repeatCount_ = 0;
  PutPlace(kLenTable2, length - 5);
  Put(distance & 0x7FFF, 15);
  Copy(distance, length, true);
}

void Stream15Builder::TableSwitch() {
  MatchFlags();
  ShortCode(kOldDistFirst);
  repeatCount_ = 0;
  // The same code and length as a copy of coded length 255 from the newest distance, which
  // OldDistance therefore refuses.
  PutPlace(kLenTable1, 0x101 - 2);
  shortTableSwitch_ ^= 1;
}

void Stream15Builder::LongMatch(uint32_t length, uint32_t distance) {
  Require(distance < 0x8000, "long match distance below 32768");
  anyOp_ = true;
  if (literalMode_) LiteralModeEnd();
  if (matchWeight_ > literalWeight_) {
    TakeFlag(true);
  } else {
    TakeFlag(false);
    TakeFlag(true);
  }
  matchWeight_ += 16;
  if (matchWeight_ > 255) {
    matchWeight_ = 0x90;
    literalWeight_ >>= 1;
  }
  // Both the length code and the new threshold go by the average from before this match.
  uint16_t oldLen = avgLongLen_;
  // With distance 100 and a threshold of 0x2001, length 12 is coded as 1, and lengths below 11 are
  // refused.
  int64_t coded = static_cast<int64_t>(length) - 3 - (distance >= farThreshold_ ? 1 : 0) -
                  (distance <= 256 ? 8 : 0);
  Require(coded >= 0 && coded <= 255, "long match length range");
  uint32_t l = static_cast<uint32_t>(coded);
  if (oldLen >= 122) {
    PutPlace(kLenTable2, l);
  } else if (oldLen >= 64) {
    PutPlace(kLenTable1, l);
  } else if (l <= 7) {
    Put(1, static_cast<int>(l) + 1);  // l zero bits, then a one
  } else {
    // As l is at most 255, this begins with eight zero bits; the form above has at most seven.
    Put(l, 16);
  }
  avgLongLen_ = static_cast<uint16_t>(avgLongLen_ + l);
  avgLongLen_ = static_cast<uint16_t>(avgLongLen_ - (avgLongLen_ >> 5));

  // The distance splits into a ranked high part and 7 plain bits: 1000 is sent as 7 and 104.
  int place = FindRank(longDistRanks_, distance >> 7);
  uint32_t high = avgLongDistPlace_ >> 8;
  PutPlace(high > 0x28 ? kPlaceTable2 : high > 6 ? kPlaceTable1 : kPlaceTable0,
           static_cast<uint32_t>(place));
  avgLongDistPlace_ = static_cast<uint16_t>(avgLongDistPlace_ + place);
  avgLongDistPlace_ = static_cast<uint16_t>(avgLongDistPlace_ - (avgLongDistPlace_ >> 8));
  UseRank(longDistRanks_, longDistNext_, static_cast<uint32_t>(place), false, nullptr);
  Put(distance & 0x7F, 7);

  uint16_t oldZero = avgLongZero_;
  if (l != 1 && l != 4) {
    if (l == 0 && distance <= farThreshold_) {
      avgLongZero_++;
      avgLongZero_ = static_cast<uint16_t>(avgLongZero_ - (avgLongZero_ >> 8));
    } else if (avgLongZero_ > 0) {
      avgLongZero_--;
    }
  }
  // Set after the coded length and the test above have used the old threshold; it counts from the
  // next operation.
  farThreshold_ = (oldZero > 0xB0 || ((avgLiteralPlace_ >> 8) >= 0x2A && oldLen < 0x40))
                      ? 0x7F00
                      : 0x2001;
  Push(distance);
  Copy(distance, length, true);
}

void Stream15Builder::LiteralModeEnd() {
  Require(literalMode_, "not in literal mode");
  anyOp_ = true;
  // After the escape code 0, a bit of 1 leaves the mode and 0 starts a copy.
  PutPlace(LiteralTable(), 0);
  Put(1, 1);
  literalRun_ = 0;
  literalMode_ = false;
}

void Stream15Builder::LiteralModeCopy(uint32_t length, uint32_t distance) {
  Require(literalMode_, "not in literal mode");
  Require((length == 3 || length == 4) && (distance >> 5) <= 256, "literal-mode copy range");
  anyOp_ = true;
  PutPlace(LiteralTable(), 0);
  Put(0, 1);
  Put(length == 4 ? 1 : 0, 1);
  PutPlace(kPlaceTable2, distance >> 5);
  Put(distance & 31, 5);
  Copy(distance, length, false);
}

std::vector<uint8_t> Stream15Builder::Finish() {
  std::vector<uint8_t> bytes;
  if (!anyOp_) return bytes;
  // The last flag byte may be partly filled; its unused flags stay 0.
  CloseFlagSlot();
  uint32_t acc = 0;
  int used = 0;
  for (const Piece& piece : pieces_) {
    for (int i = piece.count - 1; i >= 0; i--) {
      acc = (acc << 1) | ((piece.bits >> i) & 1);
      if (++used == 8) {
        bytes.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        used = 0;
      }
    }
  }
  // The remaining bits move to the top of their byte: 101 becomes 0xA0.
  if (used > 0) bytes.push_back(static_cast<uint8_t>(acc << (8 - used)));
  // The reserved flag piece goes too, so NextFile must run before the next operation.
  pieces_.clear();
  anyOp_ = false;
  return bytes;
}

}  // namespace zab::test
