// The 1.5 unpacker: exact streams written by hand and by the stream builder, the adaptive
// tables, solid files, the window end, suspension, and damaged input.
#include "codec/unpack15.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/crc.h"
#include "codec/data_paths.h"
#include "codec/stream15_builder.h"
#include "codec/unpack_test_io.h"

namespace zab {
namespace {

using test::MemoryUnpackIo;
using test::Stream15Builder;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An UnpackIo that also records the count each read asks for.
class RecordingIo : public MemoryUnpackIo {
 public:
  using MemoryUnpackIo::MemoryUnpackIo;
  int UnpackRead(uint8_t* buffer, int count) override {
    asked.push_back(count);
    got.push_back(MemoryUnpackIo::UnpackRead(buffer, count));
    return got.back();
  }
  std::vector<int> asked;
  std::vector<int> got;
};

// Decodes one file from a fresh decoder.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, int32_t size,
                            UnpackResult* result = nullptr) {
  Unpack15 unpacker;
  MemoryUnpackIo io;
  io.NextFile(packed, size);
  UnpackResult r = unpacker.Expand15(io, false);
  if (result != nullptr) *result = r;
  return io.output;
}

// Runs `ops` on a builder and checks that the decoder gives the builder's output.
void ExpectRoundTrip(const std::function<void(Stream15Builder&)>& ops) {
  Stream15Builder b;
  ops(b);
  std::vector<uint8_t> expected = b.Output();
  std::vector<uint8_t> packed = b.Finish();
  UnpackResult result;
  std::vector<uint8_t> got = Decode(packed, static_cast<int32_t>(expected.size()), &result);
  EXPECT_EQ(result, UnpackResult::kDone);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// ---- Streams written out by hand ------------------------------------------------------

struct HandStream {
  const char* name;
  std::vector<uint8_t> packed;
  std::string output;
};

// Bits of each stream, decoder state at the start of a non-solid file:
//  flags byte: placeTable2; the flag ranks hold value (256 - i) & 0xFF at place i.
//  literal:    placeTable1 (avgLiteralPlace 0x3500); the literal ranks hold i at place i.
const HandStream kHandStreams[] = {
    // 10001011: flags place 64 (i = 3, 8 bits, 53 + 0x0B) = value 0xC0: literal, literal
    // 11100101: literal place 65 (i = 3, 8 bits, 60 + 5) = 'A'
    // 11100110: literal place 66 = 'B' (ranks moved: 'A' went to place 0, 0 to place 65)
    {"TwoLiterals", {0x8B, 0xE5, 0xE6}, "AB"},
    // as above, the flags 11000000 also give flags 3 and 4 = 0 0: a short match
    // 1101:   short code 2 (table 1, avgShortLen 0): length 4
    // 00001:  placeTable2 place 1: short distance rank 1 = 1, distance 2
    {"ShortMatch", {0x8B, 0xE5, 0xE6, 0xD0, 0x80}, "ABABAB"},
    // 0111011: flags place 48 (i = 2, 7 bits, 7 + 41) = value 0xD0: literal, literal, then
    //          0 1 = long match (matchWeight 0x80 is not above literalWeight 0xA0)
    // literals 'A', 'B' as above
    // 01:      long length 1 (avgLongLen 0: one zero bit, then the ending one)
    // 0000:    placeTable0 place 0: long distance rank value 0
    // 0000010: distance (0 << 7) | 2; length 1 + 3 + 8 (distance <= 256) = 12
    {"LongMatch", {0x77, 0xCB, 0xCC, 0x80, 0x20}, "ABABABABABABAB"},
};

class HandStreamTest : public ::testing::TestWithParam<HandStream> {};

TEST_P(HandStreamTest, DecodesToItsBytesAndTheBuilderWritesTheSameBits) {
  const HandStream& s = GetParam();
  UnpackResult result;
  std::vector<uint8_t> got =
      Decode(s.packed, static_cast<int32_t>(s.output.size()), &result);
  EXPECT_EQ(result, UnpackResult::kDone);
  EXPECT_EQ(std::string(got.begin(), got.end()), s.output);
}

INSTANTIATE_TEST_SUITE_P(Unpack15, HandStreamTest, ::testing::ValuesIn(kHandStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unpack15Test, BuilderWritesTheHandStreams) {
  Stream15Builder a;
  a.Literals("AB");
  EXPECT_EQ(a.Finish(), kHandStreams[0].packed);
  Stream15Builder b;
  b.Literals("AB");
  b.ShortMatch(4, 2);
  EXPECT_EQ(b.Finish(), kHandStreams[1].packed);
  Stream15Builder c;
  c.Literals("AB");
  c.LongMatch(12, 2);
  EXPECT_EQ(c.Finish(), kHandStreams[2].packed);
}

// ---- The fixed codes ------------------------------------------------------------------

// Every limits table is a complete prefix code: a value depends only on the bits it consumes
// (so a stream can continue with anything), and the codes fill the whole code space.
TEST(Unpack15Test, LimitTablesArePrefixCodes) {
  const format15::LimitTable* tables[] = {&format15::kLenTable1,   &format15::kLenTable2,
                                          &format15::kPlaceTable0, &format15::kPlaceTable1,
                                          &format15::kPlaceTable2, &format15::kPlaceTable3,
                                          &format15::kPlaceTable4};
  for (const format15::LimitTable* table : tables) {
    double kraft = 0;
    std::vector<int> seen(257, 0);
    for (uint32_t prefix = 0; prefix < 4096; prefix++) {
      test::LimitDecode d = test::DecodeLimits(*table, prefix << 4);
      ASSERT_LE(d.length, 12);
      ASSERT_LE(d.value, 256u);
      uint32_t mask = 0xFFFFu << (16 - d.length) & 0xFFFF;
      // Any other 16 bits with the same first d.length bits decode alike.
      uint32_t other = ((prefix << 4) & mask) | (~mask & 0xFFFF);
      test::LimitDecode e = test::DecodeLimits(*table, other);
      ASSERT_EQ(e.value, d.value);
      ASSERT_EQ(e.length, d.length);
      if ((prefix << 4 & ~mask & 0xFFFF) == 0) kraft += 1.0 / (1u << d.length);
      seen[d.value]++;
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

// ---- Every kind of symbol -------------------------------------------------------------

struct OpCase {
  const char* name;
  std::function<void(Stream15Builder&)> ops;
};

const OpCase kOpCases[] = {
    {"Literals", [](Stream15Builder& b) { b.Literals("Hello, world"); }},
    {"ShortMatchesEveryLength",
     [](Stream15Builder& b) {
       b.Literals("abcdefghijklmnop");
       for (uint32_t length = 2; length <= 10; length++) b.ShortMatch(length, length + 3);
     }},
    {"ShortDistancesMoveForward",
     [](Stream15Builder& b) {
       b.Literals("0123456789");
       for (uint32_t d : {7u, 7u, 7u, 3u, 9u, 7u, 3u}) b.ShortMatch(3, d);
     }},
    {"OverlappingCopyRepeatsTheLastByte",
     [](Stream15Builder& b) {
       b.Literal('z');
       b.ShortMatch(10, 1);
     }},
    {"LongMatchesNearAndFar",
     [](Stream15Builder& b) {
       b.Literals("the long match test ");
       for (int i = 0; i < 300; i++) b.Literal(static_cast<uint8_t>(i * 7));
       b.LongMatch(20, 310);
       b.LongMatch(11, 4);
       b.LongMatch(255, 300);
       b.LongMatch(3 + 200 + 8, 100);
     }},
    {"OldDistances",
     [](Stream15Builder& b) {
       b.Literals("abcdefghijklmnopqrstuvwxyz");
       b.ShortMatch(3, 5);
       b.ShortMatch(4, 9);
       b.ShortMatch(2, 13);
       b.ShortMatch(5, 20);
       b.OldDistance(1, 6);
       b.OldDistance(2, 2);
       b.OldDistance(3, 8);
       b.OldDistance(4, 100);
     }},
    {"RepeatsAndTheRepeatBit",
     [](Stream15Builder& b) {
       b.Literals("xyz");
       b.ShortMatch(3, 3);
       b.Repeat();
       b.Repeat();
       // Third repeat in a row: repeatCount is 2, so it is the single bit.
       b.RepeatBit();
       b.RepeatBit();
       b.Literal('!');
       b.ShortMatch(2, 1);  // repeatCount 2 still: a 0 bit, then the code
       b.Repeat();
     }},
    {"TableSwitchMakesTheFarCodeReachable",
     [](Stream15Builder& b) {
       for (int i = 0; i < 40000; i++) b.Literal(static_cast<uint8_t>(i * 31 + (i >> 8)));
       b.TableSwitch();
       b.FarMatch(40, 0x9000);
       b.ShortMatch(3, 2);  // short code 1 is 4 bits long now
       b.TableSwitch();
       b.ShortMatch(3, 2);
     }},
    {"LiteralModeLiteralsCopiesAndEnd",
     [](Stream15Builder& b) {
       // Literal mode starts at a literal with literalRun >= 16 taking a flag byte's last flag.
       int i = 0;
       while (!b.LiteralMode()) b.Literal(static_cast<uint8_t>('a' + i++ % 26));
       b.Literals("literal mode!");
       b.LiteralModeCopy(4, 3);
       b.LiteralModeCopy(3, 200);
       b.Literal('#');
       b.LiteralModeEnd();
       b.Literals("and out");
       b.ShortMatch(2, 4);
     }},
    // Boundaries of the adaptive state, each placed so that a decoder one step off decodes
    // other bytes.
    {"LiteralModeStartsAtARunOf16",
     [](Stream15Builder& b) {
       // 5 literals and a short match take 7 flags; the 17th literal after the match takes
       // the last flag of the third flags byte with literalRun 16.
       b.Literals("abcde");
       b.ShortMatch(2, 3);
       b.Literals("fghijklmnopqrstuv");
       if (!b.LiteralMode()) throw std::logic_error("literal mode expected");
       b.Literals("xyz");
     }},
    {"LiteralCounterRenumbersPast0xA1",
     [](Stream15Builder& b) {
       // The 162nd use of one rank steps its counter to 0xA2: renumbered first. Byte 5 then
       // moves by the next places of counters 7 and 8, which the renumbering set.
       for (int i = 0; i < 162; i++) b.Literal('e');
       b.Literals("\x05\x05e\x05e");
       uint32_t seed = 1;
       for (int i = 0; i < 400; i++) {
         seed = seed * 1103515245u + 12345u;
         b.Literal(static_cast<uint8_t>(1 + (seed >> 16) % 20));
       }
     }},
    {"OldDistanceOf256IsNotLonger",
     [](Stream15Builder& b) {
       for (int i = 0; i < 300; i++) b.Literal(static_cast<uint8_t>(i * 7));
       b.ShortMatch(3, 256);
       b.OldDistance(1, 5);  // 256 is not above 256: no length added
       b.Literal('!');
     }},
    {"FarThresholdFollowsZeroLengthLongMatches",
     [](Stream15Builder& b) {
       // Low literal places bring avgLiteralPlace below 0x2A00; then each long match of coded
       // length 0 raises avgLongZero by one. The threshold goes far only once it was above
       // 0xB0 before a match: a probe at distance 0x3000 is one longer while it is near.
       // 13000 bytes of four literals (so the probe copies real bytes; low places).
       for (int i = 0; i < 13000; i++) b.Literal(static_cast<uint8_t>("abcd"[i % 4] + i / 3000));
       if ((b.AvgLiteralPlace() >> 8) >= 0x2A) throw std::logic_error("avgLiteralPlace too high");
       for (int i = 0; i < 0xB1; i++) b.LongMatch(3, 300);
       if (b.FarThreshold() != 0x2001) throw std::logic_error("threshold should be near");
       b.LongMatch(40, 0x3000);  // near: one longer; avgLongZero drops to 0xB0
       b.Literal('!');
       b.LongMatch(3, 300);      // was 0xB0: still near
       b.LongMatch(3, 300);      // was 0xB1: far
       if (b.FarThreshold() != 0x7F00) throw std::logic_error("threshold should be far");
       b.LongMatch(40, 0x3000);  // far: not longer; avgLongZero back to 0xB1
       b.Literal('?');
       b.LongMatch(7, 300);      // coded lengths 1 and 4 leave avgLongZero alone
       b.LongMatch(4, 300);
       b.LongMatch(40, 0x3000);  // far, set by the match before: not longer
       b.LongMatch(40, 0x3000);  // still far (avgLongZero was 0xB1): not longer
       b.Literal('.');
     }},
};

class OpCaseTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpCaseTest, DecodesToTheBuildersOutput) { ExpectRoundTrip(GetParam().ops); }

INSTANTIATE_TEST_SUITE_P(Unpack15, OpCaseTest, ::testing::ValuesIn(kOpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unpack15Test, TableSwitchCopiesNothing) {
  Stream15Builder b;
  b.Literals("ab");
  b.TableSwitch();
  EXPECT_EQ(b.ShortTableSwitch(), 1);
  b.Literal('c');
  std::vector<uint8_t> expected = b.Output();
  EXPECT_EQ(expected, Bytes("abc"));
  EXPECT_EQ(Decode(b.Finish(), 3), expected);
}

// ---- The adaptive tables --------------------------------------------------------------

TEST(Unpack15Test, AdaptiveStateMovesThroughEveryTable) {
  Stream15Builder b;
  std::mt19937 rng(15);
  // Skewed literals move avgLiteralPlace through the literal place tables, and 200 uses of
  // one byte run its counter past 0xA1.
  for (int i = 0; i < 200; i++) b.Literal('e');
  EXPECT_GE(b.LiteralRenumbers(), 1);
  for (int i = 0; i < 3000; i++) b.Literal(static_cast<uint8_t>(rng() & 0xFF));
  EXPECT_GE(b.AvgLiteralPlace() >> 8, 94);  // random bytes sit far back: table 3 or 4
  // Many long matches: the match weight overtakes the literal weight (the flags change
  // meaning), avgLongLen passes 64 and 122, and the far threshold moves.
  bool weightFlipped = false, threshold = false;
  uint16_t longestAvg = 0;
  for (int i = 0; i < 400; i++) {
    b.LongMatch(3 + 150 + (i % 7), 260 + (i * 37) % 2000);
    weightFlipped |= b.MatchWeightAbove();
    threshold |= b.FarThreshold() == 0x7F00;
    longestAvg = std::max(longestAvg, b.AvgLongLen());
  }
  EXPECT_TRUE(weightFlipped);
  EXPECT_TRUE(threshold);
  EXPECT_GE(longestAvg, 122);
  for (int i = 0; i < 40; i++) b.Literal(static_cast<uint8_t>(i));
  // Long short matches push avgShortLen past 37: the second short code table.
  for (int i = 0; i < 60; i++) b.ShortMatch(10, 1 + i % 40);
  EXPECT_GE(b.AvgShortLen(), 37);
  b.ShortMatch(3, 2);
  b.OldDistance(1, 7);
  b.Repeat();
  for (int i = 0; i < 300; i++) b.LongMatch(12 + i % 30, 1 + (i * 101) % 30000);

  std::vector<uint8_t> expected = b.Output();
  std::vector<uint8_t> packed = b.Finish();
  UnpackResult result;
  std::vector<uint8_t> got = Decode(packed, static_cast<int32_t>(expected.size()), &result);
  EXPECT_EQ(result, UnpackResult::kDone);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// ---- Files, solid chains, input and output --------------------------------------------

TEST(Unpack15Test, SolidFileContinuesFromThePreviousState) {
  Stream15Builder b;
  b.Literals("first file of a solid archive; ");
  b.ShortMatch(5, 7);
  std::vector<uint8_t> out1 = b.Output();
  std::vector<uint8_t> packed1 = b.Finish();
  b.NextFile();
  b.LongMatch(20, 37);  // back into the first file
  b.Literals("first");  // literal ranks as the first file left them
  b.OldDistance(2, 5);  // recent distances carry over
  std::vector<uint8_t> out2 = b.Output();
  std::vector<uint8_t> packed2 = b.Finish();

  Unpack15 unpacker;
  MemoryUnpackIo io;
  io.NextFile(packed1, static_cast<int32_t>(out1.size()));
  EXPECT_EQ(unpacker.Expand15(io, false), UnpackResult::kDone);
  EXPECT_EQ(io.output, out1);
  io.output.clear();
  io.NextFile(packed2, static_cast<int32_t>(out2.size()));
  EXPECT_EQ(unpacker.Expand15(io, true), UnpackResult::kDone);
  EXPECT_EQ(io.output, out2);

  // Without the solid flag the same stream starts from the reset state and decodes otherwise.
  io.output.clear();
  io.NextFile(packed2, static_cast<int32_t>(out2.size()));
  unpacker.Expand15(io, false);
  EXPECT_NE(io.output, out2);
}

TEST(Unpack15Test, EmptyFileReadsNothingAndLeavesTheSolidStateAlone) {
  Stream15Builder b;
  b.Literals("before the empty file");
  std::vector<uint8_t> packed1 = b.Finish();
  b.NextFile();
  EXPECT_TRUE(b.Finish().empty());
  b.NextFile();
  b.LongMatch(12, 21);
  b.Literals("after");
  std::vector<uint8_t> out3 = b.Output();
  std::vector<uint8_t> packed3 = b.Finish();

  Unpack15 unpacker;
  RecordingIo io;
  io.NextFile(packed1, 21);
  unpacker.Expand15(io, false);
  io.asked.clear();
  io.output.clear();
  io.NextFile(Bytes("never read"), 0);
  EXPECT_EQ(unpacker.Expand15(io, true), UnpackResult::kDone);
  EXPECT_TRUE(io.asked.empty());
  EXPECT_TRUE(io.output.empty());
  io.NextFile(packed3, static_cast<int32_t>(out3.size()));
  EXPECT_EQ(unpacker.Expand15(io, true), UnpackResult::kDone);
  EXPECT_EQ(io.output, out3);
}

// A stream longer than the window: matches across its end, reads that refill the 4096-byte
// buffer, and flushes whenever at most 272 bytes are free (two pieces where they wrap).
TEST(Unpack15Test, StreamCrossingTheWindowEnd) {
  Stream15Builder b;
  std::mt19937 rng(2026);
  for (int i = 0; i < 3000; i++) b.Literal(static_cast<uint8_t>(rng() % 61 + 32));
  while (b.Output().size() < 300000) {
    // (Arguments drawn one by one: their order of evaluation is not fixed.)
    uint32_t r = rng() % 10;
    uint32_t length = rng();
    uint32_t distance = rng();
    if (r < 4) {
      b.Literal(static_cast<uint8_t>(length % 61 + 32));
    } else if (r < 7) {
      b.LongMatch(11 + length % 200, 1 + distance % 3000);
    } else if (r < 9) {
      b.ShortMatch(2 + length % 9, 1 + distance % 200);
    } else {
      b.OldDistance(1 + static_cast<int>(length % 4), 40);
    }
  }
  std::vector<uint8_t> expected = b.Output();
  std::vector<uint8_t> packed = b.Finish();
  ASSERT_GT(packed.size(), 3u * 4096);

  Unpack15 unpacker;
  RecordingIo io;
  io.NextFile(packed, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(unpacker.Expand15(io, false), UnpackResult::kDone);
  ASSERT_EQ(io.output.size(), expected.size());
  EXPECT_TRUE(io.output == expected);

  // 4096 bytes first, then each refill asks for the bytes consumed (at least 4084).
  ASSERT_GE(io.asked.size(), 3u);
  EXPECT_EQ(io.asked[0], 4096);
  size_t fullReads = 0;
  for (size_t i = 1; i < io.asked.size() && io.got[i] == io.asked[i]; i++, fullReads++) {
    EXPECT_GE(io.asked[i], format15::kRefillAt);
    EXPECT_LE(io.asked[i], format15::kRefillAt + 8);
  }
  EXPECT_GE(fullReads, 2u);
  // The window is written out when at most 272 bytes are free; a flush that wraps comes as
  // two writes, the first ending at the window's end.
  std::vector<uint32_t> flushes;
  uint64_t written = 0;
  bool continues = false;
  size_t wraps = 0;
  for (int size : io.writeSizes) {
    if (continues) {
      flushes.back() += static_cast<uint32_t>(size);
    } else {
      flushes.push_back(static_cast<uint32_t>(size));
    }
    written += static_cast<uint64_t>(size);
    continues = written % 65536 == 0 && !continues;
    wraps += continues ? 1 : 0;
  }
  EXPECT_EQ(written, expected.size());
  EXPECT_GE(wraps, 1u);
  ASSERT_GE(flushes.size(), 3u);
  for (size_t i = 0; i + 1 < flushes.size(); i++) {
    EXPECT_GE(flushes[i], 65536u - 272) << i;
    EXPECT_LT(flushes[i], 65536u) << i;
  }
}

TEST(Unpack15Test, SuspendedAfterEachFlushResumesToTheSameBytes) {
  Stream15Builder b;
  for (int i = 0; i < 500; i++) b.Literal(static_cast<uint8_t>(i));
  while (b.Output().size() < 150000) b.LongMatch(200, 499);
  std::vector<uint8_t> expected = b.Output();
  std::vector<uint8_t> packed = b.Finish();

  Unpack15 unpacker;
  MemoryUnpackIo io;
  io.NextFile(packed, static_cast<int32_t>(expected.size()));
  io.suspendOnWrite = true;
  int calls = 0;
  UnpackResult r;
  while ((r = unpacker.Expand15(io, false)) == UnpackResult::kSuspended) {
    EXPECT_TRUE(unpacker.Suspended());
    calls++;
    ASSERT_LT(calls, 100);
  }
  EXPECT_EQ(r, UnpackResult::kDone);
  EXPECT_GE(calls, 2);
  EXPECT_TRUE(io.output == expected);
}

TEST(Unpack15Test, StopMarkEndsTheFileAtAFlush) {
  Stream15Builder b;
  for (int i = 0; i < 300; i++) b.Literal(static_cast<uint8_t>(i * 3));
  while (b.Output().size() < 200000) b.LongMatch(250, 300);
  std::vector<uint8_t> expected = b.Output();
  Unpack15 unpacker;
  MemoryUnpackIo io;
  io.NextFile(b.Finish(), static_cast<int32_t>(expected.size()));
  io.stopAfterBytes = 1;
  EXPECT_EQ(unpacker.Expand15(io, false), UnpackResult::kStopped);
  EXPECT_EQ(io.destRemaining, kStopMark);
  ASSERT_EQ(io.writeSizes.size(), 1u);
  EXPECT_TRUE(std::equal(io.output.begin(), io.output.end(), expected.begin()));
  // The stop mark before the start reads nothing.
  io.NextFile(Bytes("xyz"), kStopMark);
  EXPECT_EQ(unpacker.Expand15(io, false), UnpackResult::kStopped);
}

class FailingIo : public MemoryUnpackIo {
 public:
  using MemoryUnpackIo::MemoryUnpackIo;
  bool failRead = false;
  bool failWrite = false;
  int UnpackRead(uint8_t* buffer, int count) override {
    return failRead ? -1 : MemoryUnpackIo::UnpackRead(buffer, count);
  }
  int UnpackWrite(const uint8_t* buffer, int count) override {
    return failWrite ? -1 : MemoryUnpackIo::UnpackWrite(buffer, count);
  }
};

TEST(Unpack15Test, FailedCallbacksEndTheFile) {
  Unpack15 unpacker;
  FailingIo io;
  io.NextFile(kHandStreams[0].packed, 2);
  io.failRead = true;
  EXPECT_EQ(unpacker.Expand15(io, false), UnpackResult::kReadFailed);
  io.NextFile(kHandStreams[0].packed, 2);
  io.failRead = false;
  io.failWrite = true;
  EXPECT_EQ(unpacker.Expand15(io, false), UnpackResult::kWriteFailed);
}

TEST(Unpack15Test, DataPathsRunTheDecoderForOldVersions) {
  const HandStream& s = kHandStreams[2];
  CodecIo io;
  io.unpackFromMemory = true;
  io.unpackMemoryBlock = s.packed.data();
  io.unpackMemoryLength = static_cast<uint32_t>(s.packed.size());
  io.unpackRemaining = io.unpackMemoryLength;
  io.outputMode = kOutputSilent;
  io.destRemaining = static_cast<int32_t>(s.output.size());
  io.unpackCrc = 0xFFFFFFFF;
  EXPECT_EQ(UnpackFile(io, false, false), CodecResult::kDone);
  EXPECT_EQ(io.unpackTotalWritten, s.output.size());
  EXPECT_EQ(~io.unpackCrc, ~Crc32(0xFFFFFFFF, s.output.data(), s.output.size(), kCrc32));
}

// ---- Damaged data ---------------------------------------------------------------------

// Bits written as '0' and '1' (other characters are skipped), zero-padded to a byte.
std::vector<uint8_t> FromBits(const std::string& text) {
  std::vector<uint8_t> out;
  size_t n = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    n++;
  }
  return out;
}

// A place of 256 (the fixed codes can send it, only damaged data do) is taken as place 0, for
// a flags byte and for a long-match distance.
TEST(Unpack15Test, PlaceOf256IsPlaceZero) {
  // A solid second file whose flags byte is sent as place 256, 0 or 255 (placeTable2 codes
  // 1111111111, 00000, 1111111110), followed by the same bits.
  Stream15Builder first;
  first.Literals("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  std::vector<uint8_t> packed1 = first.Finish();
  const std::string rest = "1011 0010 1110 0001 0101 1100 0110 1001 1000 1111 0100 1011 0011";
  auto secondFile = [&](const std::string& flagsCode) {
    Unpack15 unpacker;
    MemoryUnpackIo io;
    io.NextFile(packed1, 36);
    unpacker.Expand15(io, false);
    io.output.clear();
    std::string bits = flagsCode;
    for (int i = 0; i < 12; i++) bits += rest;
    io.NextFile(FromBits(bits), 24);
    unpacker.Expand15(io, true);
    return io.output;
  };
  std::vector<uint8_t> via256 = secondFile("1111111111");
  EXPECT_EQ(via256, secondFile("00000"));
  EXPECT_NE(via256, secondFile("1111111110"));

  // The LongMatch hand stream with the distance place 0 (placeTable0 0000) sent as 256
  // (twelve 1 bits) copies from the same place.
  const std::string head = "0111011 11100101 11100110 01";
  EXPECT_EQ(FromBits(head + "0000" + "0000010"), kHandStreams[2].packed);
  std::vector<uint8_t> viaDistance256 = Decode(FromBits(head + "111111111111" + "0000010"), 14);
  EXPECT_EQ(std::string(viaDistance256.begin(), viaDistance256.end()), "ABABABABABABAB");
}

TEST(Unpack15Test, DamagedStreamDecodesDeterministicallyToOtherBytes) {
  Stream15Builder b;
  std::mt19937 rng(77);
  for (int i = 0; i < 2000; i++) b.Literal(static_cast<uint8_t>(rng() % 40 + 60));
  for (int i = 0; i < 2000; i++) {
    uint32_t length = 12 + rng() % 50;
    uint32_t distance = 1 + rng() % 1900;
    if (rng() % 2) {
      b.LongMatch(length, distance);
    } else {
      b.Literal(static_cast<uint8_t>(rng() % 40 + 60));
    }
  }
  std::vector<uint8_t> expected = b.Output();
  std::vector<uint8_t> packed = b.Finish();
  const uint32_t expectedCrc = Crc32(0xFFFFFFFF, expected.data(), expected.size(), kCrc32);
  const int32_t size = static_cast<int32_t>(expected.size());
  for (size_t at : {size_t{0}, packed.size() / 3, packed.size() - 2}) {
    std::vector<uint8_t> damaged = packed;
    damaged[at] ^= 0x24;
    std::vector<uint8_t> first = Decode(damaged, size);
    std::vector<uint8_t> second = Decode(damaged, size);
    EXPECT_EQ(first, second) << at;
    EXPECT_LE(first.size(), expected.size()) << at;
    EXPECT_NE(Crc32(0xFFFFFFFF, first.data(), first.size(), kCrc32), expectedCrc) << at;
  }
  // Cut short: the decoder runs on what the buffer holds, never past the file's size.
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<uint8_t> got = Decode(cut, size);
  EXPECT_LE(got.size(), expected.size());
  EXPECT_NE(got, expected);
}

TEST(Unpack15Test, LastCopyIsWrittenOnlyUpToTheFileSize) {
  Stream15Builder b;
  b.Literal('a');
  b.ShortMatch(10, 1);
  UnpackResult result;
  std::vector<uint8_t> got = Decode(b.Finish(), 5, &result);
  EXPECT_EQ(result, UnpackResult::kDone);
  EXPECT_EQ(got, Bytes("aaaaa"));
}

// Packed data that decode to no output (table switches only) and then run out: the decoder
// ends instead of decoding stale buffer bytes without end.
TEST(Unpack15Test, InputThatProducesNothingEnds) {
  Stream15Builder b;
  for (int i = 0; i < 6000; i++) b.TableSwitch();
  std::vector<uint8_t> packed = b.Finish();
  UnpackResult result;
  std::vector<uint8_t> got = Decode(packed, 50000000, &result);
  EXPECT_EQ(result, UnpackResult::kInputExhausted);
  EXPECT_LT(got.size(), 50000000u);
  // No input at all: whatever the size, nothing is made up beyond one symbol.
  got = Decode({}, 2000000, &result);
  EXPECT_EQ(result, UnpackResult::kInputExhausted);
  EXPECT_LE(got.size(), static_cast<size_t>(format15::kMaxCopyLength));
}

TEST(Unpack15Test, RandomInputNeverOvershootsTheSize) {
  std::mt19937 rng(1515);
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> junk(rng() % 9000);
    for (uint8_t& c : junk) c = static_cast<uint8_t>(rng() >> (round % 3 == 0 ? 28 : 24));
    int32_t size = static_cast<int32_t>(rng() % 100000);
    Unpack15 unpacker;
    MemoryUnpackIo io;
    io.NextFile(junk, size);
    UnpackResult r = unpacker.Expand15(io, false);
    EXPECT_TRUE(r == UnpackResult::kDone || r == UnpackResult::kInputExhausted);
    ASSERT_LE(io.output.size(), static_cast<size_t>(size));
    if (r == UnpackResult::kDone) {
      EXPECT_EQ(io.output.size(), static_cast<size_t>(size));
    }
    io.output.clear();
    io.NextFile(junk, size / 2);
    unpacker.Expand15(io, true);
    ASSERT_LE(io.output.size(), static_cast<size_t>(size / 2));
  }
}

}  // namespace
}  // namespace zab
