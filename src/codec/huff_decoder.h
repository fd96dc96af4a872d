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
// both ways give the same symbol and length for every input.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/bit_input.h"
#include "codec/format20.h"

namespace zab {

class HuffDecoder {
 public:
  // symbolCount: alphabet size; tableBits: 1..14, bits resolved by the lookup table.
  HuffDecoder(int symbolCount, int tableBits);

  // Builds the decoder from lengths[0..symbolCount-1] (values taken mod 16, 0 = unused).
  // Entries of symbols[] past the used symbols keep what an earlier build left there.
  void Build(const uint8_t* lengths);

  // Clears everything, including what earlier builds left (start of a non-solid file).
  void Clear();

  // Decodes one symbol. Needs 16 bits loaded in `in`.
  int Decode(BitInput& in) const {
    uint32_t v = in.Peek16();
    uint32_t entry = table_[v >> tableShift_];
    if (entry & kLengthMask) {
      in.Skip(static_cast<int>(entry & kLengthMask));
      return static_cast<int>(entry >> kSymbolShift);
    }
    return DecodeLong(in, v & 0xFFFE);
  }

  // The comparison rule alone (used by the table build and by tests).
  // Returns the symbol; *length receives the code length.
  int DecodeByComparison(uint32_t peek16, int* length) const;

 private:
  static constexpr uint32_t kLengthMask = 0x1F;  // table entry: code length (0 = longer code)
  static constexpr int kSymbolShift = 5;         // table entry: symbol above the length

  int DecodeLong(BitInput& in, uint32_t v) const;
  void FillTable();

  int symbolCount_;
  int tableBits_;
  int tableShift_;                                // 16 - tableBits
  uint32_t limit_[format20::kMaxCodeLength + 1];  // limit_[0] = 0; capped values read 0x10000
  uint32_t firstIndex_[format20::kMaxCodeLength + 1];
  std::vector<uint16_t> symbols_;
  std::vector<uint32_t> table_;
};

}  // namespace zab
