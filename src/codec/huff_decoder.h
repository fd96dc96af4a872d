// Canonical Huffman decoder of the 2.0 stream.
//
// The decoder is defined by comparisons: `limit[L]` is the left-justified 16-bit upper
// bound of the codes of length L, and a code's index among the symbols sorted by length
// follows from its distance to `limit[L-1]`. Code lengths come from the stream and are not
// checked: an over-full or incomplete set still decodes, deterministically, by the same
// comparisons (an index past the symbol count gives symbols[0]), so damaged data decode the
// same way every time and then fail their CRC.
//
// For speed a lookup table resolves every code of up to `tableBits` bits with one access;
// longer codes fall back to the comparisons. The table is filled from the same limits, so
// both ways give the same symbol and length for every input. The main decoder's entries can
// also carry the literal that follows a literal when both codes fit in the table's bits.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bit_input.h"
#include "codec/format20.h"

namespace zab {

class HuffDecoder {
 public:
  // symbolCount: alphabet size; tableBits: 1..14, bits resolved by the lookup table;
  // pairLiterals: entries also give a second literal (symbols below 256) where one fits.
  // payload (symbolCount values, or nullptr): bits OR'ed into each symbol's entries, so that
  // an entry can carry what the symbol stands for (a base and its extra-bit count); with
  // payloadOnly the entry holds the code length and the payload, not the symbol.
  HuffDecoder(int symbolCount, int tableBits, bool pairLiterals = false,
              const uint32_t* payload = nullptr, bool payloadOnly = false);

  // Table entry fields. The low six bits are the bits the entry stands for (bit 5 is always
  // 0), so a decoding loop can shift its bit word by the entry itself.
  static constexpr uint32_t kLengthMask = 0x1F;  // code length, for a pair both codes' together
                                                 // (0 = longer than the table)
  static constexpr int kSymbolShift = 6;         // the symbol (for a pair the first literal), 9 bits
  static constexpr uint32_t kSymbolMask = 0x1FF;
  static constexpr uint32_t kPairFlag = 0x8000;  // the entry holds two literals
  static constexpr int kPairLengthShift = 16;    // a pair's first code length
  static constexpr int kPairSymbolShift = 24;    // a pair's second literal
  // The entry of a slot whose code is longer than the table: length 0 and a symbol field of
  // all ones, so that one bit test tells a table-resolved literal from everything else.
  static constexpr uint32_t kLongEntry = kSymbolMask << kSymbolShift;
  static constexpr uint32_t kNotLiteralBit = 0x100u << kSymbolShift;
  static bool IsLiteral(uint32_t entry) { return (entry & kNotLiteralBit) == 0; }

  // Builds the decoder from lengths[0..symbolCount-1] (values taken mod 16, 0 = unused).
  // Entries of symbols[] past the used symbols keep what an earlier build left there.
  void Build(const uint8_t* lengths);

  // Clears everything, including what earlier builds left (start of a non-solid file).
  // A few plain fills: cheap enough to run for every file.
  void Clear();
  // The same for a decoder that is built before it decodes again: only the symbol list
  // (whose entries past the used symbols a build keeps) is cleared.
  void Forget();

  // Length of the first code of an entry (of a pair's first literal).
  static uint32_t FirstLength(uint32_t entry) {
    return (entry & kPairFlag) != 0 ? (entry >> kPairLengthShift) & kLengthMask
                                    : entry & kLengthMask;
  }

  // Decodes one symbol (of a pair the first). Needs 16 bits loaded.
  int Decode(BitInput::Cursor& in) const {
    uint32_t entry = table_[in.bits >> tableShift64_];
    if (entry & kLengthMask) {
      in.Skip(static_cast<int>(FirstLength(entry)));
      return static_cast<int>((entry >> kSymbolShift) & kSymbolMask);
    }
    return TakeLong(in);
  }
  int Decode(BitInput& in) const { return Decode(in.cursor_); }

  // The same for a decoder without pairs, with the table and its shift held by the caller
  // (a decoding loop keeps them in registers): table = Table(), shift = 64 - tableBits.
  template <int kShift>
  int DecodeWith(const uint32_t* table, BitInput::Cursor& in) const {
    uint32_t entry = table[in.bits >> kShift];
    if (entry & kLengthMask) [[likely]] {
      in.Skip(static_cast<int>(entry & kLengthMask));
      return static_cast<int>((entry >> kSymbolShift) & kSymbolMask);
    }
    return TakeLong(in);
  }
  const uint32_t* Table() const { return table_.data(); }

  // The whole entry of the next code (payload included, pair fields never) and the code's
  // bits skipped: for decoders built with a payload. Needs 16 bits loaded.
  template <int kShift>
  uint32_t DecodeEntryWith(const uint32_t* table, BitInput::Cursor& in) const {
    uint32_t entry = table[in.bits >> kShift];
    if ((entry & kLengthMask) == 0) [[unlikely]]
      entry = DecodeLong(in.Peek16());
    in.Skip(static_cast<int>(entry & kLengthMask));
    return entry;
  }

  // The comparison rule for a code longer than the table (its entry's length is 0), given
  // the next 16 bits: a table entry (symbol or payload, and length; no pair fields). Takes
  // the bits by value so that a decoding loop's cursor can stay in registers.
  uint32_t DecodeLong(uint32_t peek16) const;
  int TakeLong(BitInput::Cursor& in) const {
    uint32_t entry = DecodeLong(in.Peek16());
    in.Skip(static_cast<int>(entry & kLengthMask));
    return static_cast<int>((entry >> kSymbolShift) & kSymbolMask);
  }

  // The comparison rule alone (used by the table build and by tests).
  // Returns the symbol; *length receives the code length.
  int DecodeByComparison(uint32_t peek16, int* length) const;

 private:
  void FillTable();
  uint32_t EntryOf(int symbol, int length) const {
    const uint32_t extra = payload_ != nullptr ? payload_[symbol] : 0;
    if (payloadOnly_) return extra | static_cast<uint32_t>(length);
    return (static_cast<uint32_t>(symbol) << kSymbolShift) | extra | static_cast<uint32_t>(length);
  }

  int symbolCount_;
  int tableBits_;
  int tableShift_;    // 16 - tableBits
  int tableShift64_;  // 64 - tableBits
  bool pairLiterals_;
  const uint32_t* payload_;
  bool payloadOnly_;
  uint32_t limit_[format20::kMaxCodeLength + 1];  // limit_[0] = 0; capped values read 0x10000
  uint32_t firstIndex_[format20::kMaxCodeLength + 1];
  std::vector<uint16_t> symbols_;
  std::vector<uint32_t> table_;
};

}  // namespace zab
