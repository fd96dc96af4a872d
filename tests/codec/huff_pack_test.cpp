// The Huffman back end: code lengths, tables, the bit stream's cut points and writes.
#include "codec/huff_pack.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "codec/canonical.h"
#include "codec/coded_steps.h"
#include "codec/lz_pack.h"
#include "codec/packer20.h"
#include "codec/unpack20.h"
#include "pack_roundtrip.h"
#include "pack_test_io.h"
#include "unpack_test_io.h"

namespace zab {
namespace {

using namespace format20;

// Kraft sum of the lengths, scaled by 2^15 (0x8000 for a complete code).
uint32_t KraftSum(const std::vector<uint8_t>& lengths) {
  uint32_t sum = 0;
  for (uint8_t len : lengths)
    if (len != 0) sum += 1u << (15 - len);
  return sum;
}

TEST(BuildLimitedLengths, Cases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> freq;
    std::vector<uint8_t> expected;  // empty: only check completeness and the limit
  };
  std::vector<uint32_t> fibonacci(40);
  fibonacci[0] = fibonacci[1] = 1;
  for (size_t i = 2; i < fibonacci.size(); i++) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  // A whole main alphabet of scattered counts (every seventh symbol unused), made by a
  // fixed rule.
  std::vector<uint32_t> scattered(kMainSymbols);
  uint32_t x = 12345;
  for (int i = 0; i < kMainSymbols; i++) {
    x = x * 1103515245u + 12345u;
    scattered[i] = i % 7 == 3 ? 0 : (x >> 16) % (i < 256 ? 400 : 60);
  }
  std::vector<uint32_t> giant(48, 1);
  giant[0] = 1u << 30;
  const Case cases[] = {
      {"two symbols", {0, 5, 0, 9}, {0, 1, 0, 1}},
      {"one symbol gets nothing", {0, 7, 0}, {0, 0, 0}},
      {"no symbols", {0, 0}, {0, 0}},
      {"three equal: the last one sifted up comes out last", {1, 1, 1}, {2, 1, 2}},
      {"skewed", {8, 4, 2, 1, 1}, {1, 2, 3, 4, 4}},
      {"256 equal", std::vector<uint32_t>(256, 3), std::vector<uint8_t>(256, 8)},
      // Equal weights: which of them get the longer codes follows the heap's order.
      {"ties of three weights", {3, 1, 3, 1, 2, 2, 1, 3, 1, 2}, {3, 4, 3, 4, 3, 3, 4, 3, 4, 3}},
      {"eleven equal", std::vector<uint32_t>(11, 5), {4, 4, 3, 4, 3, 3, 3, 4, 3, 4, 4}},
      {"alternating", {1, 2, 1, 2, 1, 2, 1, 2, 1}, {4, 3, 3, 3, 3, 3, 3, 3, 4}},
      {"fibonacci needs the limit", fibonacci, {}},
      // Counts above 2^30 and sums near 2^32 are compared in full.
      {"large counts", {0x7FFFFFFFu, 1, 1, 0x40000000u, 0x40000000u}, {1, 4, 4, 3, 2}},
      // A built node weighs as much as unbuilt leaves: the heap's order decides.
      {"built nodes tie with leaves", {2, 1, 1, 2, 4, 4, 0, 8}, {3, 4, 4, 3, 3, 2, 0, 2}},
      {"unused symbols between", {0, 0, 5, 0, 0, 0, 5, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2},
       {0, 0, 2, 0, 0, 0, 1, 0, 4, 0, 0, 4, 0, 0, 0, 0, 3}},
      {"equal counts under a giant", giant,
       {1, 7, 6, 7, 7, 6, 6, 7, 7, 7, 7, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6,
        6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"a whole main alphabet", scattered,
       {8, 7, 9, 0, 9, 10, 9, 9, 12, 8, 0, 11, 8, 7, 7, 7, 8, 0, 10, 10, 8, 7, 7, 9, 0, 8, 7, 8,
        11, 9, 10, 0, 7, 10, 8, 10, 8, 7, 0, 7, 7, 8, 9, 7, 7, 0, 7, 7, 9, 11, 8, 9, 0, 9, 8, 7,
        7, 9, 9, 0, 7, 7, 10, 8, 7, 11, 0, 9, 10, 9, 7, 11, 8, 0, 8, 9, 7, 7, 7, 8, 0, 7, 10, 7,
        9, 9, 9, 0, 11, 8, 8, 9, 7, 9, 0, 8, 7, 8, 7, 9, 7, 0, 9, 13, 8, 7, 7, 7, 0, 8, 15, 9,
        7, 11, 10, 0, 7, 7, 7, 8, 7, 7, 0, 8, 10, 7, 7, 10, 8, 0, 7, 7, 7, 10, 9, 7, 0, 7, 7, 7,
        9, 11, 8, 0, 8, 7, 8, 8, 13, 7, 0, 8, 8, 8, 7, 7, 9, 0, 7, 7, 8, 10, 8, 7, 0, 7, 8, 8,
        9, 7, 9, 0, 7, 8, 7, 7, 11, 9, 0, 8, 13, 8, 8, 8, 8, 0, 9, 8, 7, 13, 10, 10, 0, 8, 7,
        10, 8, 8, 8, 0, 8, 8, 8, 11, 7, 9, 0, 8, 7, 8, 7, 7, 8, 0, 8, 7, 7, 7, 7, 8, 0, 8, 10,
        11, 8, 8, 9, 0, 9, 7, 7, 7, 8, 8, 0, 12, 7, 8, 8, 8, 7, 0, 9, 7, 7, 8, 10, 10, 0, 11, 7,
        7, 7, 8, 7, 0, 11, 12, 10, 10, 11, 15, 0, 10, 10, 10, 12, 10, 11, 0, 12, 10, 10, 13, 12,
        10, 0, 11, 12, 11, 11, 12, 10, 0, 11, 12, 14, 10, 0, 11, 0, 10, 10, 11, 12, 12, 10, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.freq.size(), 99);
    BuildLimitedLengths(c.freq.data(), static_cast<int>(c.freq.size()), lengths.data());
    if (!c.expected.empty()) {
      EXPECT_EQ(lengths, c.expected) << c.name;
    } else {
      EXPECT_EQ(KraftSum(lengths), 0x8000u) << c.name;
      EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 15) << c.name;
      // Less frequent symbols never get shorter codes.
      for (size_t i = 1; i < lengths.size(); i++) EXPECT_GE(lengths[i - 1], lengths[i]) << c.name;
    }
  }
}

TEST(CodedSteps, DistanceSlotByLookupIsTheSlotOfEveryDistance) {
  for (uint32_t d = 0; d < kMaxDistance; d++) {
    if (coded_step::DistSlot(d) != slots::DistSlot(d)) {
      ADD_FAILURE() << "d " << d << ": " << coded_step::DistSlot(d) << " instead of " << slots::DistSlot(d);
      break;
    }
  }
}

// Runs one HuffPass over hand-made tokens and returns what it wrote.
struct PassResult {
  test::MemoryPackIo io;
  HuffPack huff;
};

TEST(HuffPack, OnlyLiteralBesides269GivesBothLengthOne) {
  PassResult r;
  const uint8_t tokens[] = {lz_token::kFileBegins, lz_token::kLiteral, 'x', lz_token::kFileEnds};
  ASSERT_EQ(r.huff.HuffPass(r.io, tokens, sizeof(tokens), true), 0);
  const uint8_t* t = r.huff.PrevTableOut();
  for (int s = 0; s < kMainSymbols; s++)
    EXPECT_EQ(t[s], (s == 'x' || s == kTableSwitch) ? 1 : 0) << "symbol " << s;
  // No matches: the distance and length tables are all zeros.
  for (int s = kDistTableOffset; s < kLzTableSize; s++) EXPECT_EQ(t[s], 0);
  // And the unpacker reads it back.
  test::MemoryUnpackIo in;
  in.NextFile(r.io.FileData(0), 1);
  Unpack20 unpacker;
  ASSERT_EQ(unpacker.Expand20(in, false), UnpackResult::kDone);
  EXPECT_EQ(in.output, std::vector<uint8_t>{'x'});
}

TEST(HuffPack, FileDataHookEventsComeInOrder) {
  PassResult r;
  // Two files in one pass, then a second pass inside a third file.
  const uint8_t first[] = {lz_token::kFileBegins, lz_token::kLiteral, 'a', lz_token::kFileEnds,
                           lz_token::kFileBegins, lz_token::kLiteral, 'b', lz_token::kFileEnds,
                           lz_token::kFileBegins, lz_token::kLiteral, 'c'};
  const uint8_t second[] = {lz_token::kLiteral, 'd', lz_token::kFileEnds};
  ASSERT_EQ(r.huff.HuffPass(r.io, first, sizeof(first), true), 0);
  ASSERT_EQ(r.huff.HuffPass(r.io, second, sizeof(second), false), 0);
  ASSERT_EQ(r.huff.FlushBits(r.io), 0);
  const std::vector<int> expected = {kPassBegins,   kFileDataBegins, kFileDataEnds, kFileDataBegins,
                                     kFileDataEnds, kFileDataBegins, kPassEnds,     kPassBegins,
                                     kFileDataEnds, kPassEnds};
  EXPECT_EQ(r.io.events, expected);
  // Every file starts on a byte boundary of its own and the three decode in a row.
  Unpack20 unpacker;
  const char want[] = {'a', 'b', 'c'};
  for (size_t k = 0; k < 3; k++) {
    test::MemoryUnpackIo in;
    in.NextFile(r.io.FileData(k), k == 2 ? 2 : 1);
    ASSERT_EQ(unpacker.Expand20(in, k > 0), UnpackResult::kDone) << k;
    EXPECT_EQ(in.output[0], want[k]) << k;
    if (k == 2) {
      EXPECT_EQ(in.output[1], 'd');
    }
  }
}

TEST(HuffPack, WritesAreFullBuffersOf8176AndZeroPadded) {
  const std::vector<uint8_t> data = test::RandomData(100000, 3);
  Packer20 packer;
  test::MemoryPackIo io;
  io.NextInput(data);
  packer.ResetPackState(false);
  ASSERT_EQ(packer.PackFile(io, false, 35, 0), 0);
  ASSERT_EQ(packer.Flush(io), 0);
  ASSERT_GT(io.writeSizes.size(), 5u);
  for (size_t i = 0; i + 1 < io.writeSizes.size(); i++) EXPECT_EQ(io.writeSizes[i], 8176) << i;
  EXPECT_LE(io.writeSizes.back(), 8176);
  EXPECT_FALSE(io.paddingDirty);
}

TEST(HuffPack, WriteFailureIsReported) {
  const std::vector<uint8_t> data = test::TextData(300000, 3);
  Packer20 packer;
  test::MemoryPackIo io;
  io.failWrite = true;
  io.NextInput(data);
  packer.ResetPackState(false);
  const int packed = packer.PackFile(io, false, 35, 0);
  const int flushed = packer.Flush(io);
  EXPECT_TRUE(packed == -1 || flushed == -1);
}

// The first symbol in canonical order: what a run of zero bits decodes to.
int ZeroCodeSymbol(const uint8_t* lengths, int n) {
  int best = -1;
  for (int s = 0; s < n; s++)
    if (lengths[s] != 0 && (best < 0 || lengths[s] < lengths[best])) best = s;
  return best;
}

TEST(HuffPack, TableSwitchNeverGetsTheAllZeroCode) {
  // Without care, a block of one match and one literal gives 269 the code 0.
  PassResult r;
  const uint8_t lead[] = {lz_token::kFileBegins, lz_token::kLiteral, 'a', lz_token::kLiteral, 'b',
                          lz_token::kFileEnds};
  ASSERT_EQ(r.huff.HuffPass(r.io, lead, sizeof(lead), true), 0);
  const uint8_t tokens[] = {
      lz_token::kFileBegins, lz_token::kMatch, 20, 1, 0, lz_token::kLiteral, 'c',
      lz_token::kFileEnds};
  ASSERT_EQ(r.huff.HuffPass(r.io, tokens, sizeof(tokens), false), 0);
  EXPECT_NE(ZeroCodeSymbol(r.huff.PrevTableOut(), kMainSymbols), kTableSwitch);
  // Only matches: still a code below 269 takes the zeros.
  const uint8_t matches[] = {lz_token::kFileBegins, lz_token::kMatch, 20, 1, 0,
                             lz_token::kFileEnds};
  ASSERT_EQ(r.huff.HuffPass(r.io, matches, sizeof(matches), false), 0);
  EXPECT_NE(ZeroCodeSymbol(r.huff.PrevTableOut(), kMainSymbols), kTableSwitch);
}

TEST(HuffPack, ZeroPaddingAfterASolidFileDoesNotBreakTheNextOne) {
  // A cipher pads each file's data with zeros to 16 bytes. The unpacker looks for a
  // table switch in the bytes after a file's last symbol; the padding must not read
  // as one, or the next file of the solid stream decodes with garbage tables.
  const std::vector<uint8_t> first = test::TextData(5000, 4);
  const std::vector<uint8_t> second(first.begin() + 1000, first.begin() + 1100);
  const std::vector<uint8_t> third = test::TextData(3000, 5);
  const std::vector<std::vector<uint8_t>> files = {first, second, third};
  Packer20 packer;
  test::MemoryPackIo io;
  packer.ResetPackState(false);
  for (size_t k = 0; k < files.size(); k++) {
    io.NextInput(files[k]);
    ASSERT_EQ(packer.PackFile(io, k > 0, 35, 0), 0);
    ASSERT_EQ(packer.Flush(io), 0);  // each file in a block of its own
  }
  Unpack20 unpacker;
  for (size_t k = 0; k < files.size(); k++) {
    std::vector<uint8_t> data = io.FileData(k);
    data.resize((data.size() + 15) / 16 * 16 + 16, 0);  // padding, as much as a cipher adds
    test::MemoryUnpackIo in;
    in.NextFile(data, static_cast<int32_t>(files[k].size()));
    ASSERT_EQ(unpacker.Expand20(in, k > 0), UnpackResult::kDone) << k;
    EXPECT_EQ(in.output, files[k]) << "file " << k;
  }
}

// What a buffer of literal and match tokens decodes to, appended to out.
void ApplyTokens(const std::vector<uint8_t>& tokens, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i] == lz_token::kLiteral) {
      out.push_back(tokens[i + 1]);
      i += 2;
    } else if (tokens[i] == lz_token::kMatch) {
      const uint32_t distance = (tokens[i + 2] | (tokens[i + 3] << 8)) + 1u;
      const int length = tokens[i + 1] + 3 + (distance >= 0x2000 ? 1 : 0);
      for (int k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
      i += 4;
    } else {
      i += 1;  // file marks
    }
  }
}

TEST(HuffPack, LongStepRightAfterTheTablesKeepsTheBitsBeforeIt) {
  // The tables leave up to 31 bits waiting in the 64-bit writer. A block whose first
  // token is a long match far back under rare codes (up to 49 bits) must not push them
  // out. More literal kinds in the block change the tables and so the waiting bits; the
  // block either goes on with a file or starts the next one of a solid stream.
  const std::vector<uint8_t> history = test::RandomData(70000, 9);
  for (const bool nextFile : {false, true}) {
    for (int kinds = 0; kinds < 40; kinds++) {
      std::vector<uint8_t> first = {lz_token::kFileBegins};
      for (uint8_t b : history) first.insert(first.end(), {lz_token::kLiteral, b});
      std::vector<uint8_t> second;
      if (nextFile) second = {lz_token::kFileEnds, lz_token::kFileBegins};
      second.insert(second.end(), {lz_token::kMatch, 255, 0xFE, 0xFF});  // 259 bytes, 65535 back
      // Skewed literals and near distances, so the far match's codes are long.
      for (int s = 0; s < 14; s++) {
        for (int n = 0; n < 1 << s; n++) {
          second.insert(second.end(), {lz_token::kLiteral, static_cast<uint8_t>('a' + s)});
          second.insert(second.end(), {lz_token::kMatch, 0, static_cast<uint8_t>(kDistBase[s]), 0});
        }
      }
      for (int k = 0; k < kinds; k++) second.insert(second.end(), {lz_token::kLiteral, static_cast<uint8_t>(128 + k)});
      second.push_back(lz_token::kFileEnds);

      std::vector<uint8_t> expected;
      ApplyTokens(first, expected);
      const size_t firstSize = expected.size();
      ApplyTokens(second, expected);
      PassResult r;
      ASSERT_EQ(r.huff.HuffPass(r.io, first.data(), static_cast<int>(first.size()), true), 0);
      ASSERT_EQ(r.huff.HuffPass(r.io, second.data(), static_cast<int>(second.size()), false), 0);
      ASSERT_EQ(r.huff.FlushBits(r.io), 0);
      Unpack20 unpacker;
      test::MemoryUnpackIo in;
      std::vector<uint8_t> output;
      if (nextFile) {
        in.NextFile(r.io.FileData(0), static_cast<int32_t>(firstSize));
        ASSERT_EQ(unpacker.Expand20(in, false), UnpackResult::kDone);
        test::MemoryUnpackIo next;
        next.NextFile(r.io.FileData(1), static_cast<int32_t>(expected.size() - firstSize));
        ASSERT_EQ(unpacker.Expand20(next, true), UnpackResult::kDone) << kinds;
        output = in.output;
        output.insert(output.end(), next.output.begin(), next.output.end());
      } else {
        in.NextFile(r.io.FileData(0), static_cast<int32_t>(expected.size()));
        ASSERT_EQ(unpacker.Expand20(in, false), UnpackResult::kDone) << kinds;
        output = in.output;
      }
      EXPECT_TRUE(output == expected) << (nextFile ? "next file, " : "same file, ") << kinds
                                      << " more literal kinds";
    }
  }
}

}  // namespace
}  // namespace zab
