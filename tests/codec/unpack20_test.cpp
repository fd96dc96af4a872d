#include "codec/unpack20.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "codec/audio.h"
#include "codec/reference20.h"
#include "codec/stream20_builder.h"
#include "codec/unpack_test_io.h"

namespace zab {
namespace {

using test::LzTables;
using test::MemoryUnpackIo;
using test::Stream20Builder;

// The output a stream should give, built with the byte-by-byte copy rule.
struct Expected {
  std::vector<uint8_t> bytes;
  void Literal(uint8_t b) { bytes.push_back(b); }
  void Literals(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) {
      size_t here = bytes.size();
      bytes.push_back(here >= distance ? bytes[here - distance] : 0);
    }
  }
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Where two outputs first differ (for readable failures on long outputs).
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  if (i == got.size() && i == want.size()) return "same";
  return "first difference at " + std::to_string(i) + " of " + std::to_string(got.size()) + " / " +
         std::to_string(want.size());
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, size_t size, bool large = false,
                            UnpackResult* result = nullptr) {
  Unpack20 unpacker;
  MemoryUnpackIo io(stream);
  io.destRemaining = static_cast<int32_t>(size);
  UnpackResult r = large ? unpacker.Expand20Paged(io, false) : unpacker.Expand20(io, false);
  if (result) *result = r;
  return io.output;
}

TEST(Unpack20, LiteralOnlyBlock) {
  Stream20Builder b;
  b.LzTablesOut(LzTables::Flat());
  b.Literals(Bytes("Hello, literal world\r\n"));
  b.Literal(0);
  b.Literal(255);
  UnpackResult result;
  std::vector<uint8_t> out = Decode(b.Bytes(), 24, false, &result);
  EXPECT_EQ(result, UnpackResult::kDone);
  std::vector<uint8_t> want = Bytes("Hello, literal world\r\n");
  want.push_back(0);
  want.push_back(255);
  EXPECT_EQ(out, want);
}

// Every kind of copy with its length adjustments: new distances near each threshold, short
// distances, the repeat code and the four old distances.
TEST(Unpack20, EveryMatchKind) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  std::mt19937 rng(3);
  for (int i = 0; i < 9000; i++) {
    uint8_t byte = static_cast<uint8_t>(rng());
    b.Literal(byte);
    e.Literal(byte);
  }
  struct Step {
    char kind;  // M match, S short, R repeat, O old distance
    uint32_t length, distance;
  };
  const Step steps[] = {
      {'M', 3, 1},        {'M', 10, 5},       {'M', 259, 9000},   {'M', 4, 0x2000},
      {'M', 3, 0x1FFF},   {'M', 258, 300},    {'S', 2, 1},        {'S', 2, 256},
      {'S', 2, 33},       {'R', 2, 33},       {'O', 2, 256},      {'M', 5, 0x101},
      {'O', 3, 0x101},    {'O', 4, 0x101},    {'O', 7, 256},      {'M', 258, 0x1FFF},
      {'O', 258, 0x1FFF}, {'M', 259, 0x2000}, {'O', 259, 0x2000}, {'R', 259, 0x2000},
      {'S', 2, 200},      {'O', 2, 200},      {'O', 3, 200},      {'M', 4, 0x100},
      {'O', 4, 0x100},
  };
  std::vector<uint32_t> recent(4, 0);  // newest last
  for (const Step& s : steps) {
    switch (s.kind) {
      case 'M':
        b.Match(s.length, s.distance);
        break;
      case 'S':
        b.ShortMatch(s.distance);
        break;
      case 'R':
        b.Repeat();
        break;
      case 'O': {
        int age = -1;
        for (int a = 0; a < 4 && age < 0; a++)
          if (recent[recent.size() - 1 - a] == s.distance) age = a;
        ASSERT_GE(age, 0) << "distance " << s.distance << " is not among the recent four";
        b.OldMatch(age, s.length, s.distance);
        break;
      }
    }
    recent.push_back(s.distance);
    e.Copy(s.length, s.distance);
  }
  EXPECT_EQ(FirstDifference(Decode(b.Bytes(), e.bytes.size()), e.bytes), "same");
}

TEST(Unpack20, DistanceShorterThanLengthRepeatsThePattern) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  b.Literals(Bytes("xy"));
  e.Literals("xy");
  b.Match(10, 1);
  e.Copy(10, 1);
  b.Literals(Bytes("abc"));
  e.Literals("abc");
  b.Match(17, 3);
  e.Copy(17, 3);
  b.Match(40, 9);
  e.Copy(40, 9);
  ASSERT_EQ(e.bytes[11], 'y');
  EXPECT_EQ(Decode(b.Bytes(), e.bytes.size()), e.bytes);
}

// Copies that run over the end of the 64 KB window go on at its start; the output is handed
// over in pieces at the flush points.
TEST(Unpack20, CopyAcrossTheWindowEnd) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  std::mt19937 rng(5);
  for (int i = 0; i < 300; i++) {
    uint8_t byte = static_cast<uint8_t>(rng());
    b.Literal(byte);
    e.Literal(byte);
  }
  while (e.bytes.size() < 65536 - 100) {
    uint32_t distance = 1 + rng() % 290;
    b.Match(257, distance);
    e.Copy(257, distance);
  }
  // Literals up to 20 bytes before the end, then copies across it at short and long range.
  while (e.bytes.size() < 65536 - 20) {
    b.Literal('a');
    e.Literal('a');
  }
  b.Match(200, 7);
  e.Copy(200, 7);
  b.Match(100, 65000);
  e.Copy(100, 65000);
  b.Match(250, 65535);
  e.Copy(250, 65535);
  b.Match(60, 30);
  e.Copy(60, 30);
  MemoryUnpackIo io(b.Bytes());
  io.destRemaining = static_cast<int32_t>(e.bytes.size());
  Unpack20 unpacker;
  EXPECT_EQ(unpacker.Expand20(io, false), UnpackResult::kDone);
  EXPECT_EQ(io.output, e.bytes);
  EXPECT_GE(io.writeSizes.size(), 2u);
}

// Copies of every length at distances from 1 to 65536 (0 in 16 bits, which names the byte
// 64 KB back) over several times the window's size, so that copies start and end on
// every side of the points where the output is written out. Between files of a solid stream
// the 64 KB window, as the packer is primed with, is exactly the last 64 KB of output.
TEST(Unpack20, CopiesOfEveryDistanceOverManyWindows) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  std::mt19937 rng(17);
  for (int i = 0; i < 2000; i++) {
    uint8_t byte = static_cast<uint8_t>(rng());
    b.Literal(byte);
    e.Literal(byte);
  }
  const uint32_t distances[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 300, 8191, 8192, 40000,
                                65535, 65536};
  while (e.bytes.size() < 5 * 65536) {
    const uint32_t distance = distances[rng() % std::size(distances)];
    const uint32_t length = 3 + rng() % 255 + (distance >= 8192 ? 1 : 0);
    b.Match(length, distance);
    // 65536 arrives as 0 in 16 bits, and so without the length bonus of far distances.
    e.Copy(distance == 65536 ? length - 1 : length, distance);
    if (rng() % 4 == 0) {
      uint8_t byte = static_cast<uint8_t>(rng());
      b.Literal(byte);
      e.Literal(byte);
    }
  }
  MemoryUnpackIo io(b.Bytes());
  io.destRemaining = static_cast<int32_t>(e.bytes.size());
  Unpack20 unpacker;
  EXPECT_EQ(unpacker.Expand20(io, false), UnpackResult::kDone);
  EXPECT_EQ(FirstDifference(io.output, e.bytes), "same");
  const uint8_t* window = unpacker.Window();
  const uint32_t end = unpacker.WindowPos();
  ASSERT_EQ(end, e.bytes.size() % 65536);
  for (uint32_t back = 1; back <= 65536; back++)
    ASSERT_EQ(window[(end - back) & 0xFFFF], e.bytes[e.bytes.size() - back]) << back;
}

// Copies overlapping their own output at every distance up to 40, each at lengths on both
// sides of the steps a copy may take at a time (8, 16, 32 bytes) and at the longest a 64 KB
// stream can give. Each copy is followed by a literal, which lands where a copy that
// writes ahead of its end has already put bytes.
TEST(Unpack20, OverlappingCopiesOfEveryShortDistanceAndLength) {
  const uint32_t lengths[] = {3,  4,  5,  7,  8,  9,  15, 16,  17,  23,  24,  31,
                              32, 33, 34, 47, 48, 49, 63, 64, 65, 100, 255, 258};
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  std::mt19937 rng(29);
  for (int i = 0; i < 64; i++) {
    uint8_t byte = static_cast<uint8_t>(rng());
    b.Literal(byte);
    e.Literal(byte);
  }
  for (uint32_t distance = 1; distance <= 40; distance++) {
    for (uint32_t length : lengths) {
      b.Match(length, distance);
      e.Copy(length, distance);
      uint8_t byte = static_cast<uint8_t>(rng());
      b.Literal(byte);
      e.Literal(byte);
    }
    if (distance <= 16) {
      b.ShortMatch(distance);  // length 2
      e.Copy(2, distance);
    }
  }
  EXPECT_EQ(FirstDifference(Decode(b.Bytes(), e.bytes.size()), e.bytes), "same");
}

// The longest copies starting just before the points where the output is written out and
// the window slides, at short and long distances: every byte arrives, in order, and what a
// copy writes ahead of its end reaches neither the output nor past the window. A file ends
// with such a copy, and the next file of the solid stream goes on from there.
TEST(Unpack20, LongestCopiesAtTheFlushPoint) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  std::mt19937 rng(31);
  auto copy = [&](uint32_t length, uint32_t distance) {
    b.Match(length, distance);
    e.Copy(length, distance);
  };
  auto literal = [&] {
    uint8_t byte = static_cast<uint8_t>(rng());
    b.Literal(byte);
    e.Literal(byte);
  };
  for (int i = 0; i < 300; i++) literal();
  const uint32_t before[] = {1, 2, 15, 16, 31, 32, 33, 64, 257, 258, 259};
  const uint32_t distances[] = {1, 3, 8, 16, 17, 40, 9000};
  for (uint32_t back : before) {
    for (uint32_t distance : distances) {
      // Up to `back` bytes before the next multiple of 64 KB, then the longest copy.
      const size_t target = (e.bytes.size() / 65536 + 1) * 65536 - back;
      while (e.bytes.size() + 300 < target) copy(257, 1 + rng() % 290);
      while (e.bytes.size() < target) literal();
      copy(distance >= 8192 ? 259 : 258, distance);
      literal();
    }
  }
  copy(3, 20);  // the first file's last copy is short: it writes ahead of its end
  const size_t firstSize = e.bytes.size();
  std::vector<uint8_t> firstData = b.TakeBytes();
  for (uint32_t distance = 1; distance <= 20; distance++) {
    literal();
    copy(3 + distance, distance);
  }
  std::vector<uint8_t> secondData = b.TakeBytes();

  Unpack20 unpacker;
  MemoryUnpackIo io;
  io.NextFile(firstData, static_cast<int32_t>(firstSize));
  ASSERT_EQ(unpacker.Expand20(io, false), UnpackResult::kDone);
  EXPECT_EQ(FirstDifference(io.output, std::vector<uint8_t>(e.bytes.begin(),
                                                             e.bytes.begin() + firstSize)),
            "same");
  EXPECT_GE(io.writeSizes.size(), std::size(before) * std::size(distances) / 2);
  io.output.clear();
  io.NextFile(secondData, static_cast<int32_t>(e.bytes.size() - firstSize));
  ASSERT_EQ(unpacker.Expand20(io, true), UnpackResult::kDone);
  EXPECT_EQ(FirstDifference(io.output, std::vector<uint8_t>(e.bytes.begin() + firstSize,
                                                             e.bytes.end())),
            "same");
}

// Code 256 right after an old-distance match repeats that match's length and distance.
TEST(Unpack20, RepeatAfterOldDistanceMatch) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  b.Literals(Bytes("abcdefghijklmnopqrstuvwxyz"));
  e.Literals("abcdefghijklmnopqrstuvwxyz");
  b.Match(5, 20);
  e.Copy(5, 20);
  b.Match(3, 2);
  e.Copy(3, 2);
  b.OldMatch(1, 9, 20);  // age 1: the distance before the latest
  e.Copy(9, 20);
  b.Repeat();  // 9 at 20 again
  e.Copy(9, 20);
  // Recent distances, newest first: 20, 20, 2, 20. Age 2 is 2.
  b.OldMatch(2, 4, 2);
  e.Copy(4, 2);
  EXPECT_EQ(Decode(b.Bytes(), e.bytes.size()), e.bytes);
}

// A table transmission with the keep bit codes its lengths against the last transmission's;
// without it, against zeros. Both lead to the same decoders when the builder codes them
// against the same previous lengths.
TEST(Unpack20, KeepBitCodesAgainstThePreviousLengths) {
  LzTables first = LzTables::Flat();
  LzTables second = first;
  // Swap the lengths of two literal ranges: 'a'.. get 9 bits, the tail 8.
  for (int i = 0; i < 84; i++) std::swap(second.main[i], second.main[214 + i]);
  for (bool keep : {false, true}) {
    Stream20Builder b;
    b.LzTablesOut(first);
    b.Literals(Bytes("one"));
    b.TableSwitch();
    b.LzTablesOut(second, keep);
    b.Literals(Bytes("two"));
    EXPECT_EQ(Decode(b.Bytes(), 6), Bytes("onetwo")) << "keep " << keep;
  }
  // The same second transmission sent with the keep bit but read against zeros would give
  // other tables: check that the keep bit is what makes it decode.
  Stream20Builder b;
  b.LzTablesOut(first);
  b.Literals(Bytes("one"));
  b.TableSwitch();
  size_t switchEnd = b.Bits().BitCount();
  b.LzTablesOut(second, true);
  b.Literals(Bytes("two"));
  std::vector<uint8_t> stream = b.Bytes();
  // Clear the keep bit (the second bit of the transmission).
  size_t keepBit = switchEnd + 1;
  stream[keepBit / 8] &= static_cast<uint8_t>(~(0x80 >> (keepBit % 8)));
  EXPECT_NE(Decode(stream, 6), Bytes("onetwo"));
}

// An audio block of 3 channels, then an LZ block, then audio with 2 channels: the current
// channel carries over and restarts at 0 only when it is not below the new count.
TEST(Unpack20, AudioBlockThenLzBlockCarriesTheChannel) {
  // Three different tables, so a wrong channel gives other bytes.
  std::vector<std::vector<uint8_t>> tables3(3, Stream20Builder::FlatAudioLengths());
  std::rotate(tables3[1].begin(), tables3[1].begin() + 7, tables3[1].end());
  std::rotate(tables3[2].begin(), tables3[2].begin() + 100, tables3[2].end());
  for (auto& t : tables3) t[256] = t[256] ? t[256] : 9;

  Stream20Builder b;
  AudioState encoder;
  std::vector<uint8_t> want;
  b.AudioTablesOut(tables3);
  encoder.SetChannelCount(3);
  const uint8_t samples[] = {10, 200, 30, 12, 190, 33, 15};
  for (uint8_t s : samples) {
    int channel = encoder.currentChannel;
    b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, s));
    want.push_back(s);
  }
  ASSERT_EQ(encoder.currentChannel, 1);
  b.AudioTableSwitch(1);
  b.LzTablesOut(LzTables::Flat());
  b.Literals(Bytes("LZ"));
  want.push_back('L');
  want.push_back('Z');
  b.TableSwitch();
  std::vector<std::vector<uint8_t>> tables2(tables3.begin(), tables3.begin() + 2);
  b.AudioTablesOut(tables2);
  encoder.SetChannelCount(2);
  ASSERT_EQ(encoder.currentChannel, 1);
  for (uint8_t s : {uint8_t{180}, uint8_t{20}, uint8_t{170}}) {
    int channel = encoder.currentChannel;
    b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, s));
    want.push_back(s);
  }
  b.AudioTableSwitch(encoder.currentChannel);
  // 4 channels: current channel 0 stays (it is below 4).
  std::vector<std::vector<uint8_t>> tables4(tables3);
  tables4.push_back(tables3[0]);
  b.AudioTablesOut(tables4);
  encoder.SetChannelCount(4);
  for (uint8_t s : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}}) {
    int channel = encoder.currentChannel;
    b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, s));
    want.push_back(s);
  }
  EXPECT_EQ(Decode(b.Bytes(), want.size()), want);
}

// A solid archive: the second file's stream starts with a match into the first file.
TEST(Unpack20, SolidFileStartsWithMatchIntoThePrevious) {
  Stream20Builder b;
  b.LzTablesOut(LzTables::Flat());
  b.Literals(Bytes("first file data;"));
  std::vector<uint8_t> firstData = b.TakeBytes();
  b.Match(10, 16);
  b.Literal('!');
  b.Repeat();  // 10 at 16 again: from "data;" on
  std::vector<uint8_t> secondData = b.TakeBytes();
  Unpack20 unpacker;
  MemoryUnpackIo io;
  io.NextFile(firstData, 16);
  ASSERT_EQ(unpacker.Expand20(io, false), UnpackResult::kDone);
  io.output.clear();
  io.NextFile(secondData, 21);
  ASSERT_EQ(unpacker.Expand20(io, true), UnpackResult::kDone);
  EXPECT_EQ(io.output, Bytes("first file!data;first"));
}

// A table transmission standing at the very end of a file's data (just below 8192 bytes, so
// the refill before its last literal gets nothing) is still read, and the next solid file
// decodes with those tables.
TEST(Unpack20, TablesAtTheEndOfAFileReachTheNextSolidFile) {
  LzTables small;  // 'A' 1 bit, 'B' and 269 2 bits; nothing else
  small.main['A'] = 1;
  small.main['B'] = 2;
  small.main[format20::kTableSwitch] = 2;
  Stream20Builder probe;
  probe.LzTablesOut(LzTables::Flat());
  const size_t headBits = probe.Bits().BitCount();
  probe.TableSwitch();
  probe.LzTablesOut(small);
  const size_t tailBits = probe.Bits().BitCount() - headBits;
  int tested = 0;
  for (size_t endByte = 8165; endByte <= 8191; endByte += 2) {
    // Literal 'a' takes 8 bits: as many as put the trailing transmission's end in endByte.
    size_t literals = (endByte * 8 - tailBits - headBits) / 8;
    Stream20Builder b;
    b.LzTablesOut(LzTables::Flat());
    for (size_t i = 0; i < literals; i++) b.Literal('a');
    const size_t lastLiteralByte = (b.Bits().BitCount() - 8) / 8;
    b.TableSwitch();
    b.LzTablesOut(small);
    std::vector<uint8_t> firstData = b.TakeBytes();
    if (lastLiteralByte <= 8162 || firstData.size() >= 8192) continue;
    b.Literals(Bytes("BAB"));
    std::vector<uint8_t> secondData = b.TakeBytes();

    Unpack20 unpacker;
    MemoryUnpackIo io;
    io.NextFile(firstData, static_cast<int32_t>(literals));
    ASSERT_EQ(unpacker.Expand20(io, false), UnpackResult::kDone);
    ASSERT_TRUE(io.output == std::vector<uint8_t>(literals, 'a'));
    io.output.clear();
    io.NextFile(secondData, 3);
    ASSERT_EQ(unpacker.Expand20(io, true), UnpackResult::kDone);
    EXPECT_EQ(io.output, Bytes("BAB")) << "first file of " << firstData.size() << " bytes";
    tested++;
  }
  EXPECT_GT(tested, 2);
}

// The large-dictionary decoder reaches 1 MB back (sixteen 64 KB pages).
TEST(Unpack20, LargeDictionarySourceOneMegabyteBack) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  std::mt19937 rng(9);
  for (int i = 0; i < 64; i++) {
    uint8_t byte = static_cast<uint8_t>(rng());
    b.Literal(byte);
    e.Literal(byte);
  }
  while (e.bytes.size() < 0x100000 + 10) {
    uint32_t distance = 1 + rng() % 40;
    b.Match(257, distance);
    e.Copy(257, distance);
  }
  b.Match(64, 0x100000);  // reaches 1 MB back, into the first literals
  e.Copy(64, 0x100000);
  b.Match(200, 1048000);
  e.Copy(200, 1048000);
  b.OldMatch(1, 30, 0x100000);
  e.Copy(30, 0x100000);
  UnpackResult result;
  std::vector<uint8_t> out = Decode(b.Bytes(), e.bytes.size(), true, &result);
  EXPECT_EQ(result, UnpackResult::kDone);
  EXPECT_EQ(FirstDifference(out, e.bytes), "same");
}

// A run at distance 1 that starts on a 64 KB boundary, with the source reaching before the
// window start: the byte-by-byte rule repeats the last byte.
TEST(Unpack20, LargeDecoderOverlappingCopyOnAWindowBoundary) {
  Stream20Builder b;
  Expected e;
  b.LzTablesOut(LzTables::Flat());
  for (int i = 0; i < 1000; i++) {
    b.Literal(static_cast<uint8_t>(i * 7));
    e.Literal(static_cast<uint8_t>(i * 7));
  }
  while (e.bytes.size() < 0x20000 - 300) {
    b.Match(257, 999);
    e.Copy(257, 999);
  }
  while (e.bytes.size() < 0x20000) {
    b.Literal('q');
    e.Literal('q');
  }
  b.Match(250, 1);
  e.Copy(250, 1);
  b.Match(250, 3);
  e.Copy(250, 3);
  EXPECT_TRUE(Decode(b.Bytes(), e.bytes.size(), true) == e.bytes);
}

// Suspension: the unpacker returns after each flush while io.suspend is set and resumes
// where it stopped; the output is the same as in one run.
TEST(Unpack20, SuspendAndResumeGiveTheSameOutput) {
  std::vector<uint8_t> data;
  std::mt19937 rng(11);
  for (int i = 0; i < 300000; i++) data.push_back(static_cast<uint8_t>("abcdefgh"[rng() % 8]));
  std::vector<uint8_t> stream = test::GreedyPack20(data);
  Unpack20 unpacker;
  MemoryUnpackIo io(stream);
  io.destRemaining = static_cast<int32_t>(data.size());
  io.suspendOnWrite = true;
  int calls = 0;
  UnpackResult r;
  do {
    r = unpacker.Expand20(io, false);
    calls++;
    EXPECT_EQ(unpacker.Suspended(), r == UnpackResult::kSuspended);
  } while (r == UnpackResult::kSuspended && calls < 1000);
  EXPECT_EQ(r, UnpackResult::kDone);
  EXPECT_GT(calls, 4);
  EXPECT_TRUE(io.output == data);
}

TEST(Unpack20, StopMarkEndsTheFile) {
  std::vector<uint8_t> data(200000, 'z');
  for (size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> stream = test::GreedyPack20(data);
  for (bool large : {false, true}) {
    Unpack20 unpacker;
    MemoryUnpackIo io(stream);
    io.destRemaining = static_cast<int32_t>(data.size());
    io.stopAfterBytes = 1;
    UnpackResult r = large ? unpacker.Expand20Paged(io, false) : unpacker.Expand20(io, false);
    EXPECT_EQ(r, UnpackResult::kStopped);
    EXPECT_LT(io.output.size(), data.size());
    EXPECT_TRUE(std::equal(io.output.begin(), io.output.end(), data.begin()));
  }
}

// Round trips through the test packer: sizes around the window, text, runs, noise, and a
// solid chain of files; both decoders.
TEST(Unpack20, RoundTripsOfPackedData) {
  std::mt19937 rng(1);
  auto text = [&](size_t n) {
    const char* words[] = {"archive ", "volume ", "header ", "the ", "of ", "solid ", "\r\n"};
    std::vector<uint8_t> v;
    while (v.size() < n) {
      const char* w = words[rng() % 7];
      v.insert(v.end(), w, w + strlen(w));
    }
    v.resize(n);
    return v;
  };
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n : {0, 1, 2, 3, 6, 7, 65535, 65536, 65537}) inputs.push_back(text(n));
  std::vector<uint8_t> noise(100000);
  for (uint8_t& x : noise) x = static_cast<uint8_t>(rng());
  inputs.push_back(noise);
  inputs.push_back(std::vector<uint8_t>(300000, 0x55));
  inputs.push_back(text(3 << 20));
  for (const auto& data : inputs) {
    std::vector<uint8_t> stream = test::GreedyPack20(data);
    EXPECT_TRUE(Decode(stream, data.size()) == data) << data.size();
    EXPECT_TRUE(Decode(stream, data.size(), true) == data) << data.size();
  }
  // Far matches only the large decoder can follow.
  std::vector<uint8_t> far = text(1500000);
  std::vector<uint8_t> farStream = test::GreedyPack20(far, 0x100000);
  EXPECT_TRUE(Decode(farStream, far.size(), true) == far);
}

// A solid chain: each file's data start with a fresh byte and go on with the state of the
// previous file (tables, distances, window); matches reach into earlier files, a file may
// switch tables or enter an audio block. Midway the chain moves to the large decoder.
TEST(Unpack20, SolidChainOfFiles) {
  std::mt19937 rng(21);
  Stream20Builder b;
  Expected e;
  Unpack20 unpacker;
  MemoryUnpackIo io;
  std::vector<std::vector<uint8_t>> audioTables(2, Stream20Builder::FlatAudioLengths());
  AudioState encoder;
  for (int f = 0; f < 12; f++) {
    size_t before = e.bytes.size();
    if (f == 0) b.LzTablesOut(LzTables::Flat());
    if (f == 4) {
      b.TableSwitch();
      b.AudioTablesOut(audioTables);
      encoder.SetChannelCount(2);
      for (int i = 0; i < 101; i++) {
        uint8_t s = static_cast<uint8_t>(i * 5);
        int channel = encoder.currentChannel;
        b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, s));
        e.Literal(s);
      }
      b.AudioTableSwitch(encoder.currentChannel);
      b.LzTablesOut(LzTables::Flat());
    }
    if (f == 7) {
      b.TableSwitch();
      LzTables t = LzTables::Flat();
      std::swap(t.main['x'], t.main[250]);
      b.LzTablesOut(t, true);
    }
    for (int i = 0; i < 50; i++) {
      uint8_t byte = static_cast<uint8_t>('a' + rng() % 26);
      b.Literal(byte);
      e.Literal(byte);
    }
    if (before > 0) {
      uint32_t distance = static_cast<uint32_t>(1 + rng() % before) + 50;
      b.Match(100, distance);
      e.Copy(100, distance);
      b.Repeat();
      e.Copy(100, distance);
    }
    io.output.clear();
    io.NextFile(b.TakeBytes(), static_cast<int32_t>(e.bytes.size() - before));
    bool large = f >= 9;
    UnpackResult r = large ? unpacker.Expand20Paged(io, f > 0) : unpacker.Expand20(io, f > 0);
    ASSERT_EQ(r, UnpackResult::kDone) << "file " << f;
    ASSERT_TRUE(
        std::equal(io.output.begin(), io.output.end(), e.bytes.begin() + before, e.bytes.end()))
        << "file " << f;
  }
}

// Damaged and random data: never a crash, and exactly the literal reading of the rules
// (the reference decoder), also when the input runs out.
TEST(Unpack20, DamagedStreamsDecodeLikeTheReference) {
  std::mt19937 rng(77);
  std::vector<uint8_t> data;
  for (int i = 0; i < 120000; i++)
    data.push_back(static_cast<uint8_t>(i % 3000 < 1500 ? "abcabd"[rng() % 6] : rng()));
  std::vector<uint8_t> good = test::GreedyPack20(data);
  for (int round = 0; round < 40; round++) {
    std::vector<uint8_t> stream = good;
    if (round % 4 == 0) {
      stream.resize(rng() % stream.size());
    } else if (round % 4 == 1) {
      stream.resize(1 + rng() % 20000);
      for (uint8_t& x : stream) x = static_cast<uint8_t>(rng());
    } else {
      for (int k = 0; k < 1 + round % 5; k++) stream[rng() % stream.size()] ^= 1 << (rng() % 8);
    }
    bool large = round % 2 == 1;
    size_t size = round % 3 == 0 ? data.size() : 1 + rng() % 300000;
    MemoryUnpackIo realIo(stream), refIo(stream);
    realIo.destRemaining = refIo.destRemaining = static_cast<int32_t>(size);
    Unpack20 unpacker;
    UnpackResult r =
        large ? unpacker.Expand20Paged(realIo, false) : unpacker.Expand20(realIo, false);
    test::Reference20 reference(large);
    bool ended = reference.Expand(refIo, false);
    EXPECT_EQ(r == UnpackResult::kDone, ended) << "round " << round;
    ASSERT_EQ(realIo.output.size(), refIo.output.size()) << "round " << round;
    EXPECT_TRUE(realIo.output == refIo.output) << "round " << round;
    EXPECT_LE(realIo.output.size(), size);
  }
}

// Audio streams, whole and damaged, against the reference: the predictor, the channel
// rotation and the audio tables.
TEST(Unpack20, AudioStreamsDecodeLikeTheReference) {
  std::mt19937 rng(31);
  for (int round = 0; round < 24; round++) {
    const int channels = 1 + round % 4;
    Stream20Builder b;
    std::vector<std::vector<uint8_t>> tables(channels);
    for (auto& t : tables) {
      std::vector<uint32_t> counts(format20::kAudioSymbols, 1);
      for (int k = 0; k < 40; k++) counts[(rng() % 9 + 252) % 256] += rng() % 500;
      counts[format20::kAudioTableSwitch] = 1;
      t = test::CodeLengthsFor(counts);
    }
    b.AudioTablesOut(tables);
    AudioState encoder;
    encoder.SetChannelCount(channels);
    for (int i = 0; i < 30000; i++) {
      int channel = encoder.currentChannel;
      uint8_t sample = static_cast<uint8_t>(128 + 90 * std::sin(i * 0.01 * (channel + 1)) +
                                            static_cast<int>(rng() % 5));
      b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, sample));
      if (i == 20000) {
        b.AudioTableSwitch(encoder.currentChannel);
        b.LzTablesOut(LzTables::Flat());
        b.Literals(Bytes("mid"));
        b.TableSwitch();
        b.AudioTablesOut(tables, true);
      }
    }
    std::vector<uint8_t> stream = b.Bytes();
    if (round % 3 == 1) {
      for (int k = 0; k < 3; k++) stream[rng() % stream.size()] ^= 1 << (rng() % 8);
    } else if (round % 3 == 2) {
      stream.resize(rng() % stream.size());
    }
    const bool large = round % 2 == 1;
    MemoryUnpackIo realIo(stream), refIo(stream);
    realIo.destRemaining = refIo.destRemaining = 30003;
    Unpack20 unpacker;
    UnpackResult r =
        large ? unpacker.Expand20Paged(realIo, false) : unpacker.Expand20(realIo, false);
    test::Reference20 reference(large);
    bool ended = reference.Expand(refIo, false);
    EXPECT_EQ(r == UnpackResult::kDone, ended) << "round " << round;
    EXPECT_EQ(FirstDifference(realIo.output, refIo.output), "same") << "round " << round;
    if (round % 3 == 0) {
      EXPECT_EQ(realIo.output.size(), 30003u);
    }
  }
}

// An audio block running through the files of a solid stream: each file ends after exactly
// its own bytes, whatever point of the channel round and of the decoder's runs it ends at,
// and the next one goes on with the predictor state and the channel where it stopped.
TEST(Unpack20, AudioBlockThroughSolidFiles) {
  const uint32_t sizes[] = {1, 2, 3, 5, 7, 8, 13, 100, 257, 1000, 4099, 9000, 1, 70000, 3};
  for (int channels = 1; channels <= 4; channels++) {
    std::mt19937 rng(41 + channels);
    Stream20Builder b;
    b.AudioTablesOut(std::vector<std::vector<uint8_t>>(channels, Stream20Builder::FlatAudioLengths()));
    AudioState encoder;
    encoder.SetChannelCount(channels);
    Unpack20 unpacker;
    MemoryUnpackIo io;
    int i = 0;
    for (size_t f = 0; f < std::size(sizes); f++) {
      std::vector<uint8_t> want;
      for (uint32_t n = 0; n < sizes[f]; n++, i++) {
        const int channel = encoder.currentChannel;
        const auto sample = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.003 * (channel + 1)) +
                                                 static_cast<int>(rng() % 7));
        b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, sample));
        want.push_back(sample);
      }
      io.output.clear();
      io.NextFile(b.TakeBytes(), static_cast<int32_t>(sizes[f]));
      ASSERT_EQ(unpacker.Expand20(io, f > 0), UnpackResult::kDone)
          << channels << " channels, file " << f;
      ASSERT_EQ(FirstDifference(io.output, want), "same") << channels << " channels, file " << f;
    }
  }
}

// One unpacker for a run of non-solid files, as a test or an extraction of an archive uses it:
// each file decodes as it would alone, whatever the files before it left in the history, the
// audio decoders and the symbol lists (only the input buffer's bytes past a file's data stay
// from the file before, as in the reference and the extractor module). Long files slide the 64 KB window and
// enter audio blocks; damaged and random ones copy from before their start and decode with
// audio and LZ tables built from what they hold.
TEST(Unpack20, NonSolidFilesForgetTheFilesBefore) {
  std::mt19937 rng(5);
  std::vector<uint8_t> text;
  for (int i = 0; i < 200000; i++)
    text.push_back(static_cast<uint8_t>(i % 5000 < 3000 ? "xyzzy "[rng() % 6] : rng()));
  const std::vector<uint8_t> lz = test::GreedyPack20(text);
  Stream20Builder b;
  std::vector<std::vector<uint8_t>> tables(4);
  for (auto& t : tables) {
    std::vector<uint32_t> counts(format20::kAudioSymbols, 1);
    for (int k = 0; k < 30; k++) counts[rng() % 256] += rng() % 400;
    t = test::CodeLengthsFor(counts);
  }
  b.AudioTablesOut(tables);
  AudioState encoder;
  encoder.SetChannelCount(4);
  for (int i = 0; i < 90000; i++) {
    const int channel = encoder.currentChannel;
    b.AudioSymbol(channel, AudioEncodeByte(encoder, channel, static_cast<uint8_t>(rng() % 7 + i)));
  }
  const std::vector<uint8_t> audio = b.Bytes();
  // Copies from before the start, which read zeros.
  Stream20Builder e;
  e.LzTablesOut(LzTables::Flat());
  e.Literals(Bytes("ab"));
  e.Match(200, 30000);
  e.Literals(Bytes("cd"));
  e.Match(100, 65000);
  const std::vector<uint8_t> early = e.Bytes();

  for (const bool large : {false, true}) {
  Unpack20 unpacker;
  test::Reference20 reference(large);  // a reference that forgets the same way
  for (int file = 0; file < 16; file++) {
    std::vector<uint8_t> stream = file % 4 == 0 ? lz : file % 4 == 1 ? audio : early;
    size_t size = file % 4 == 0 ? text.size() : file % 4 == 1 ? 90000 : 304;
    if (file % 8 >= 4 && file % 4 < 2) {
      for (int k = 0; k < 4; k++) stream[rng() % stream.size()] ^= 1 << (rng() % 8);
    } else if (file % 4 == 2) {
      stream.resize(1 + rng() % 3000);
      for (uint8_t& x : stream) x = static_cast<uint8_t>(rng());
      size = 1 + rng() % 100000;
    }
    MemoryUnpackIo realIo(stream), refIo(stream);
    realIo.destRemaining = refIo.destRemaining = static_cast<int32_t>(size);
    UnpackResult r =
        large ? unpacker.Expand20Paged(realIo, false) : unpacker.Expand20(realIo, false);
    bool ended = reference.Expand(refIo, false);
    EXPECT_EQ(r == UnpackResult::kDone, ended) << "file " << file << " large " << large;
    EXPECT_EQ(FirstDifference(realIo.output, refIo.output), "same")
        << "file " << file << " large " << large;
  }
  }
}

// A stream that asks for table after table without output: zero bits decode as the table
// switch (269 has the one shortest code, so it also heads the sorted symbols that an all-zero
// transmission leaves in place), and a transmission read from zeros sends no codes at all.
// Once the data are used up, the stale buffer would go on like that for ever: the file must
// end, and exactly as the reference reads the rules.
TEST(Unpack20, TableAfterTableEndsWhenTheDataRunOut) {
  LzTables small;
  small.main[format20::kTableSwitch] = 1;
  small.main['A'] = 2;
  small.main['B'] = 2;
  Stream20Builder b;
  b.LzTablesOut(small);
  b.Literals(Bytes("AB"));
  std::vector<uint8_t> stream = b.Bytes();
  stream.resize(stream.size() + 20000, 0);
  for (bool large : {false, true}) {
    MemoryUnpackIo io(stream), refIo(stream);
    io.destRemaining = refIo.destRemaining = 2000000000;
    Unpack20 unpacker;
    UnpackResult result = large ? unpacker.Expand20Paged(io, false) : unpacker.Expand20(io, false);
    EXPECT_EQ(result, UnpackResult::kInputExhausted);
    EXPECT_EQ(io.output, Bytes("AB"));
    test::Reference20 reference(large);
    EXPECT_FALSE(reference.Expand(refIo, false));
    EXPECT_EQ(refIo.output, Bytes("AB"));
  }
}

}  // namespace
}  // namespace zab
