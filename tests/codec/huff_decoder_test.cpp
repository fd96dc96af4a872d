#include "codec/huff_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/canonical.h"
#include "codec/format20.h"
#include "codec/unpack_test_io.h"

namespace zab {
namespace {

// Decodes one symbol from a stream that starts with the 16 bits of v, followed by 0x5AA5;
// *next receives the 16 bits after the symbol.
int DecodeFrom(const HuffDecoder& decoder, uint32_t v, uint32_t* next) {
  test::MemoryUnpackIo io({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0x5A, 0xA5});
  BitInput in;
  in.Start(io);
  in.Load();
  int symbol = decoder.Decode(in);
  *next = in.Read(16);
  return symbol;
}

TEST(HuffDecoder, CanonicalCodesOfEveryLengthDecode) {
  // Lengths 1, 2, ..., 14, 15, 15: a complete code with one code of each length.
  std::vector<uint8_t> lengths(format20::kMainSymbols, 0);
  for (int s = 0; s < 15; s++) lengths[s * 19 + 3] = static_cast<uint8_t>(s + 1);
  lengths[290] = 15;
  std::vector<uint16_t> codes(lengths.size());
  BuildCanonicalCodes(lengths.data(), static_cast<int>(lengths.size()), codes.data());
  for (int tableBits : {1, 7, 11, 14}) {
    HuffDecoder decoder(format20::kMainSymbols, tableBits);
    decoder.Build(lengths.data());
    for (int s = 0; s < format20::kMainSymbols; s++) {
      if (!lengths[s]) continue;
      uint32_t v = (static_cast<uint32_t>(codes[s]) << (16 - lengths[s])) |
                   (0x3FFF >> lengths[s]);  // trailing bits must not matter
      int length = 0;
      EXPECT_EQ(decoder.DecodeByComparison(v, &length), s);
      EXPECT_EQ(length, lengths[s]);
      uint32_t next = 0;
      EXPECT_EQ(DecodeFrom(decoder, v, &next), s) << "table bits " << tableBits;
      uint32_t stream = (v << 16) | 0x5AA5;
      EXPECT_EQ(next, (stream >> (16 - lengths[s])) & 0xFFFF);
    }
  }
}

// The lookup table gives the comparison rule's symbol and length for every input, also for
// over-full, incomplete and random length sets (damaged tables), and after an earlier build
// left entries in the sorted symbol list.
TEST(HuffDecoder, TableAgreesWithComparisonRuleOnAnyLengths) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 30; round++) {
    int count = round % 3 == 0 ? 19 : round % 3 == 1 ? 48 : 298;
    std::vector<uint8_t> lengths(count), earlier(count);
    int maxLen = 1 + static_cast<int>(rng() % 15);
    int density = 1 + static_cast<int>(rng() % 4);
    for (uint8_t& l : lengths) l = (rng() % density == 0) ? 0 : 1 + rng() % maxLen;
    for (uint8_t& l : earlier) l = rng() % 16;
    for (int tableBits : {4, 11}) {
      HuffDecoder decoder(count, tableBits);
      decoder.Build(earlier.data());
      decoder.Build(lengths.data());
      for (uint32_t v = 0; v < 0x10000; v += 1 + (rng() % 5)) {
        int length = 0;
        int want = decoder.DecodeByComparison(v, &length);
        uint32_t next = 0;
        int got = DecodeFrom(decoder, v, &next);
        uint32_t stream = (v << 16) | 0x5AA5;
        ASSERT_EQ(got, want) << "round " << round << " v " << v;
        ASSERT_EQ(next, (stream >> (16 - length)) & 0xFFFF) << "round " << round << " v " << v;
      }
    }
  }
}

TEST(HuffDecoder, OutOfRangeIndexGivesTheFirstSortedSymbol) {
  // Only symbol 5 has a code ("0"). Peeking all ones matches no limit: length 15, and the
  // index runs past the count, so the first entry of the sorted list answers: symbol 5.
  std::vector<uint8_t> lengths(19, 0);
  lengths[5] = 1;
  HuffDecoder decoder(19, 7);
  decoder.Build(lengths.data());
  int length = 0;
  EXPECT_EQ(decoder.DecodeByComparison(0x0000, &length), 5);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(decoder.DecodeByComparison(0xFFFF, &length), 5);
  EXPECT_EQ(length, 15);
  uint32_t next = 0;
  EXPECT_EQ(DecodeFrom(decoder, 0xFFFF, &next), 5);
}

}  // namespace
}  // namespace zab
