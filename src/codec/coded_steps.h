// Coded steps: a block's tokens as the back end writes them, with the symbol counts.
//
// A step packs up to two Huffman symbols, each followed by its extra bits, into 64
// bits: a literal is its byte alone; a match is its length slot and length bits, then
// its distance slot and distance bits; an old distance is its main symbol, then the
// length slot and bits. Symbols index the back end's table area (main, distance and
// length tables; or the audio tables); kNoSymbol has a code of no bits. How many extra
// bits follow a symbol is the symbol's own (LzExtraBits). File marks are steps of their
// own; mode marks make none.
//
// The match loops of the LZ levels (greedy and lazy) make the steps and count the
// symbols while they emit their tokens, so the back end neither decodes the token buffer
// nor counts it again. Tokens written by any other loop are turned into steps with
// AddTokens.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/format20.h"
#include "codec/lz_pack.h"
#include "codec/slots.h"

namespace zab {

namespace coded_step {

constexpr uint64_t kSymbolMask = 0x7FF;
constexpr int kSecondShift = 11;
constexpr int kExtra1Shift = 22;  // 7 bits: at most 6 extra bits after the first symbol
constexpr int kExtra2Shift = 32;  // 16 bits
constexpr uint64_t kMark = uint64_t{1} << 63;
constexpr uint64_t kFileEnd = uint64_t{1} << 62;     // with kMark; else a file's data begins
constexpr uint64_t kFirstToken = uint64_t{1} << 61;  // the mark is the block's first token
constexpr uint32_t kNoSymbol = format20::kTableArea;
constexpr int kFreqSize = format20::kTableArea + 1;  // the last count is kNoSymbol's

static_assert(format20::kTableArea < kSymbolMask, "a symbol index fits its field");

constexpr uint64_t Step(uint32_t first, uint32_t extra1, uint32_t second = kNoSymbol,
                        uint32_t extra2 = 0) {
  return first | (uint64_t{second} << kSecondShift) | (uint64_t{extra1} << kExtra1Shift) |
         (uint64_t{extra2} << kExtra2Shift);
}

// The extra bits after each symbol of an LZ block's table area.
struct LzExtraBits {
  uint8_t bits[format20::kLzTableSize] = {};
  constexpr LzExtraBits() {
    using namespace format20;
    for (int s = 0; s < kShortDistCount; s++) bits[kShortDistFirst + s] = kShortDistExtra[s];
    for (int s = 0; s < kLengthSymbols; s++) bits[kMatchFirst + s] = kLengthExtra[s];
    for (int s = 0; s < kDistSymbols; s++) bits[kDistTableOffset + s] = kDistExtra[s];
    for (int s = 0; s < kLengthSymbols; s++) bits[kLengthTableOffset + s] = kLengthExtra[s];
  }
};
inline constexpr LzExtraBits kLzExtraBits;

// The parts of steps that follow from one token byte: a match's length code, an old
// distance's length code, a short match's distance, and a distance slot (whose extra
// bits are d << kExtra2Shift plus the slot's part, which takes the base off).
struct Tables {
  uint64_t matchLength[256] = {};
  uint64_t oldLength[256] = {};
  uint64_t shortMatch[256] = {};
  uint64_t distance[format20::kDistSymbols] = {};
  constexpr Tables() {
    using namespace format20;
    for (int c = 0; c < 256; c++) {
      const int slot = slots::kLengthSlots.slot[c];
      const uint32_t extra = static_cast<uint32_t>(c - kLengthBase[slot]);
      matchLength[c] = Step(kMatchFirst + slot, extra, 0);
      oldLength[c] = Step(0, 0, kLengthTableOffset + slot, extra);
      int s = 0;
      while (s + 1 < kShortDistCount && kShortDistBase[s + 1] <= c) s++;
      shortMatch[c] = Step(kShortDistFirst + s, c - kShortDistBase[s]);
    }
    for (int slot = 0; slot < kDistSymbols; slot++)
      distance[slot] = Step(0, 0, kDistTableOffset + slot) - (uint64_t{kDistBase[slot]} << kExtra2Shift);
  }
};
inline constexpr Tables kTables;

// Distance slots of d below 64 KB by one lookup: d itself below 512, else d >> 7 (the
// slot depends on the top two bits only).
struct NearSlots {
  uint8_t slot[1024] = {};
  static constexpr int Of(uint32_t d) {
    if (d < 4) return static_cast<int>(d);
    int top = 0;
    while ((d >> (top + 1)) != 0) top++;
    return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
  }
  constexpr NearSlots() {
    for (uint32_t i = 0; i < 512; i++) {
      slot[i] = static_cast<uint8_t>(Of(i));
      slot[512 + i] = static_cast<uint8_t>(Of(i << 7));
    }
  }
};
inline constexpr NearSlots kNearSlots;

inline int DistSlot(uint32_t d) {
  if (d >= 0x10000) [[unlikely]] return slots::DistSlot(d);
  return kNearSlots.slot[d < 512 ? d : 512 + (d >> 7)];
}

inline uint64_t Literal(uint8_t byte) { return Step(byte, 0); }
inline uint64_t Repeat() { return Step(format20::kRepeatLast, 0); }
// lengthCode and age as in the tokens; d = distance - 1.
inline uint64_t Match(int lengthCode, uint32_t d) {
  return kTables.matchLength[lengthCode] + kTables.distance[DistSlot(d)] +
         (uint64_t{d} << kExtra2Shift);
}
inline uint64_t ShortMatch(uint32_t d) { return kTables.shortMatch[d]; }
inline uint64_t OldDistance(int age, int lengthCode) {
  return kTables.oldLength[lengthCode] + static_cast<uint32_t>(format20::kOldDistFirst + age);
}

}  // namespace coded_step

class CodedSteps {
 public:
  // Room for `count` steps: tokens of `count` bytes never make more. The room is not
  // cleared (its pages are only touched when used).
  explicit CodedSteps(int count = 0) : steps_(new uint64_t[static_cast<size_t>(count)]), size_(count) {
    Clear();
  }

  void Clear() {
    count = 0;
    lastChannel = -1;
    std::memset(freq, 0, sizeof(freq));
  }

  // Appends the steps of tokens[from, to) of a block buffer and counts their symbols.
  void AddTokens(const uint8_t* tokens, int from, int to) {
    const int need = count + (to - from);
    if (size_ < need) {
      std::unique_ptr<uint64_t[]> more(new uint64_t[static_cast<size_t>(need)]);
      std::copy(steps_.get(), steps_.get() + count, more.get());
      steps_ = std::move(more);
      size_ = need;
    }
    uint64_t* const out = steps_.get();
    int n = count;
    for (int i = from; i < to;) {
      const uint8_t kind = tokens[i];
      uint64_t step;
      switch (kind) {
        case lz_token::kLiteral:
          step = coded_step::Literal(tokens[i + 1]);
          i += 2;
          break;
        case lz_token::kMatch:
        case lz_token::kFarMatch: {
          const int code = tokens[i + 1];
          uint32_t d = tokens[i + 2] | (static_cast<uint32_t>(tokens[i + 3]) << 8);
          i += 4;
          if (kind == lz_token::kFarMatch) d |= static_cast<uint32_t>(tokens[i++]) << 16;
          step = coded_step::Match(code, d);
          break;
        }
        case lz_token::kShortMatch:
          step = coded_step::ShortMatch(tokens[i + 1]);
          i += 2;
          break;
        case lz_token::kRepeat:
          step = coded_step::Repeat();
          i += 1;
          break;
        case lz_token::kOldDistance:
          step = coded_step::OldDistance(tokens[i + 1], tokens[i + 2]);
          i += 3;
          break;
        case lz_token::kFileBegins:
        case lz_token::kFileEnds:
          out[n++] = coded_step::kMark | (kind == lz_token::kFileEnds ? coded_step::kFileEnd : 0) |
                     (i == 0 ? coded_step::kFirstToken : 0);
          i += 1;
          continue;
        case lz_token::kLeaveAudio:
          i += 1;
          continue;
        case lz_token::kEnterAudio:
          i += 2;
          continue;
        default:  // audio delta of channel kind - 9
          lastChannel = kind - lz_token::kAudioDelta;
          step = coded_step::Step(
              static_cast<uint32_t>(lastChannel * format20::kAudioSymbols + tokens[i + 1]), 0);
          i += 2;
          break;
      }
      Count(step);
      out[n++] = step;
    }
    count = n;
  }

  void Count(uint64_t step) {
    freq[step & coded_step::kSymbolMask]++;
    freq[(step >> coded_step::kSecondShift) & coded_step::kSymbolMask]++;
  }

  uint64_t* Data() { return steps_.get(); }
  const uint64_t* Data() const { return steps_.get(); }

  int count = 0;
  int lastChannel = -1;  // channel of the last audio step, or -1
  // Counts by symbol; the last one (kNoSymbol's) is not kept up to date.
  uint32_t freq[coded_step::kFreqSize];

 private:
  std::unique_ptr<uint64_t[]> steps_;
  int size_ = 0;
};

}  // namespace zab
