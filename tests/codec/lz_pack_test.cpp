// The LZ front end on its own: its tokens, expanded back to bytes by a checker that
// enforces the format's rules for every token.
#include "codec/lz_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/coded_steps.h"
#include "codec/packer20.h"
#include "pack_roundtrip.h"
#include "pack_test_io.h"

namespace zab {
namespace {

// Collects every token buffer handed over.
class TokenRecorder : public TokenConsumer {
 public:
  int ConsumeTokens(const uint8_t* tokens, int count) override {
    blocks.emplace_back(tokens, tokens + count);
    all.insert(all.end(), tokens, tokens + count);
    return failConsume ? -1 : 0;
  }
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t> all;
  bool failConsume = false;
};

// One decoded token, for the tests to look at.
struct Token {
  int kind;
  int length = 0;         // bytes it stands for (1 for a literal or delta)
  uint32_t distance = 0;  // for copies
  size_t at = 0;          // output offset of its first byte
};

// Expands tokens like the unpacker would and checks the format's rules on the way.
// Files are separated by the file marks; the output is all files in a row.
class TokenExpander {
 public:
  // Returns false (with a message) at the first broken rule.
  bool Expand(const std::vector<uint8_t>& t, std::string* error) {
    for (size_t i = 0; i < t.size();) {
      const int kind = t[i];
      Token token{kind};
      token.at = out.size();
      switch (kind) {
        case lz_token::kLiteral:
          out.push_back(t[i + 1]);
          token.length = 1;
          i += 2;
          break;
        case lz_token::kMatch: {
          const uint32_t d = (t[i + 2] | (t[i + 3] << 8)) + 1u;
          const int length = t[i + 1] + 3 + (d >= 0x2000 ? 1 : 0);
          if (length == 3 && d >= 0x2000) return Fail(error, "length 3 at distance >= 8192");
          if (!Copy(length, d, error)) return false;
          token.length = length;
          token.distance = d;
          i += 4;
          break;
        }
        case lz_token::kShortMatch: {
          const uint32_t d = t[i + 1] + 1u;
          if (!Copy(2, d, error)) return false;
          token.length = 2;
          token.distance = d;
          i += 2;
          break;
        }
        case lz_token::kRepeat:
          if (lastLength_ == 0) return Fail(error, "repeat before any match");
          token.length = lastLength_;
          token.distance = lastDistance_;
          if (!Copy(lastLength_, lastDistance_, error)) return false;
          i += 1;
          break;
        case lz_token::kOldDistance: {
          const int age = t[i + 1];
          if (age > 3) return Fail(error, "age above 3");
          const uint32_t d = recent_[(recentIndex_ - 1 - age) & 3];
          if (d == 0) return Fail(error, "old distance never used");
          const int length = t[i + 2] + 2 + (d >= 0x101 ? 1 : 0) + (d >= 0x2000 ? 1 : 0);
          if (!Copy(length, d, error)) return false;
          token.length = length;
          token.distance = d;
          i += 3;
          break;
        }
        case lz_token::kFileBegins:
        case lz_token::kFileEnds:
        case lz_token::kLeaveAudio:
          fileEnds += kind == lz_token::kFileEnds ? 1 : 0;
          i += 1;
          break;
        case lz_token::kEnterAudio:
          channelCounts.push_back(t[i + 1]);
          i += 2;
          break;
        default:
          if (kind < lz_token::kAudioDelta || kind > lz_token::kAudioDelta + 3)
            return Fail(error, "unknown token kind");
          out.push_back(0);  // deltas are checked by the round trips
          token.length = 1;
          i += 2;
          break;
      }
      tokens.push_back(token);
    }
    return true;
  }

  std::vector<uint8_t> out;
  std::vector<Token> tokens;
  std::vector<int> channelCounts;
  int fileEnds = 0;

 private:
  bool Fail(std::string* error, const char* what) {
    *error = std::string(what) + " at output " + std::to_string(out.size());
    return false;
  }
  bool Copy(int length, uint32_t distance, std::string* error) {
    if (length < 2 || length > 257) return Fail(error, "length out of range");
    if (distance == 0 || distance > 65536) return Fail(error, "distance out of range");
    if (distance > out.size()) return Fail(error, "copy from before the data");
    for (int k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
    recent_[recentIndex_ & 3] = distance;
    recentIndex_++;
    lastLength_ = length;
    lastDistance_ = distance;
    return true;
  }
  uint32_t recent_[4] = {};
  uint32_t recentIndex_ = 0;
  int lastLength_ = 0;
  uint32_t lastDistance_ = 0;
};

struct FrontEndRun {
  TokenExpander expanded;
  std::string error;
  bool ok = false;
};

// Packs the files with the front end alone (solid after the first when asked).
FrontEndRun RunFrontEnd(const std::vector<std::vector<uint8_t>>& files, int depth,
                        bool solid = false, int multimedia = 0) {
  LzPack lz;
  TokenRecorder recorder;
  test::MemoryPackIo io;
  FrontEndRun run;
  for (size_t k = 0; k < files.size(); k++) {
    io.NextInput(files[k]);
    if (lz.PackFile(io, recorder, solid && k > 0, depth, multimedia) != 0) return run;
  }
  lz.HandTokens(recorder);
  run.ok = run.expanded.Expand(recorder.all, &run.error);
  return run;
}

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& files) {
  std::vector<uint8_t> all;
  for (const auto& f : files) all.insert(all.end(), f.begin(), f.end());
  return all;
}

TEST(LzPack, TokensObeyTheRulesAndGiveTheInputBack) {
  const std::vector<uint8_t> inputs[] = {
      test::TextData(150000, 3),
      test::BinaryData(140000, 4),
      test::RandomData(70000, 5),
      std::vector<uint8_t>(100000, 'z'),
  };
  for (int level = 1; level <= 5; level++) {
    for (const auto& input : inputs) {
      const FrontEndRun run = RunFrontEnd({input}, SearchDepthForLevel(level));
      ASSERT_TRUE(run.ok) << run.error << " level " << level;
      EXPECT_EQ(run.expanded.out, input) << "level " << level;
    }
  }
}

TEST(LzPack, RunOfOneByteIsLiteralThenDistanceOneThenRepeats) {
  const std::vector<uint8_t> run(5000, 0xAB);
  const FrontEndRun result = RunFrontEnd({run}, SearchDepthForLevel(3));
  ASSERT_TRUE(result.ok) << result.error;
  const std::vector<Token>& t = result.expanded.tokens;
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[0].kind, lz_token::kFileBegins);
  EXPECT_EQ(t[1].kind, lz_token::kLiteral);
  EXPECT_EQ(t[2].kind, lz_token::kMatch);
  EXPECT_EQ(t[2].distance, 1u);
  EXPECT_EQ(t[2].length, 257);
  EXPECT_EQ(t[3].kind, lz_token::kRepeat);
  EXPECT_EQ(t[3].length, 257);
  EXPECT_EQ(result.expanded.out, run);
}

TEST(LzPack, ThreeByteRepetitionFarBackIsNotTaken) {
  // "QZX" appears twice, 10000 bytes apart, in random bytes with nothing else in common.
  std::vector<uint8_t> data = test::RandomData(10020, 11);
  const size_t first = 5;
  const size_t second = first + 10000;
  for (size_t i = 0; i < 3; i++) data[first + i] = data[second + i] = "QZX"[i];
  data[first + 3] = '1';
  data[second + 3] = '2';
  data[first - 1] = '3';
  data[second - 1] = '4';
  for (int level = 1; level <= 5; level++) {
    const FrontEndRun run = RunFrontEnd({data}, SearchDepthForLevel(level));
    ASSERT_TRUE(run.ok) << run.error;
    for (const Token& t : run.expanded.tokens) {
      if (t.at + t.length > second && t.at < second + 3) {
        EXPECT_EQ(t.kind, lz_token::kLiteral) << "level " << level << " at " << t.at;
      }
    }
  }
  // The same three bytes 100 bytes back are taken (length 3 is allowed below 8192). (Near
  // the start: after a long stretch without matches the search skips positions.)
  std::vector<uint8_t> nearData(data.begin(), data.begin() + 1020);
  for (size_t i = 0; i < 3; i++) nearData[first + 100 + i] = "QZX"[i];
  const FrontEndRun run = RunFrontEnd({nearData}, SearchDepthForLevel(3));
  ASSERT_TRUE(run.ok) << run.error;
  bool taken = false;
  for (const Token& t : run.expanded.tokens)
    taken |= t.at == first + 100 && t.length == 3 && t.distance == 100;
  EXPECT_TRUE(taken);
}

// A two-byte repeat near back is a short match from the latest earlier position of the
// pair, whatever the bytes around it: the pair was seen at a searched position or inside
// an earlier match (whose positions are entered without a search).
TEST(LzPack, TwoByteRepeatComesFromTheLatestPositionOfThePair) {
  struct Case {
    const char* name;
    size_t copyFrom;  // a copy of the first 20 bytes goes here (0: none)
    size_t repeat;    // where the pair comes again
    uint32_t distance;
  };
  const Case cases[] = {
      {"seen at a searched position", 0, 60, 50},
      {"seen inside a match", 20, 70, 40},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = test::RandomData(2000, 21);
    data[9] = 'a';
    data[10] = 'Q';
    data[11] = 'Z';
    data[12] = 'b';
    if (c.copyFrom != 0) std::copy(data.begin(), data.begin() + 20, data.begin() + c.copyFrom);
    data[c.repeat - 1] = 'c';
    data[c.repeat] = 'Q';
    data[c.repeat + 1] = 'Z';
    data[c.repeat + 2] = 'd';
    for (int level = 2; level <= 4; level++) {
      const FrontEndRun run = RunFrontEnd({data}, SearchDepthForLevel(level));
      ASSERT_TRUE(run.ok) << run.error;
      EXPECT_EQ(run.expanded.out, data);
      bool taken = false;
      for (const Token& t : run.expanded.tokens)
        taken |= t.at == c.repeat && t.length == 2 && t.distance == c.distance;
      EXPECT_TRUE(taken) << c.name << ", level " << level;
    }
  }
}

// A long match far back behind more candidates than the search depth covers that share
// five bytes with it, but not six: once a nearer match of seven bytes is found, the
// deep search goes on past them and still finds the long one.
TEST(LzPack, DeepSearchFindsALongMatchBehindManyFiveByteCandidates) {
  const std::vector<uint8_t> target = test::RandomData(64, 41);
  std::vector<uint8_t> data = test::RandomData(1000, 42);
  const size_t far = data.size();
  data.insert(data.end(), target.begin(), target.end());
  const std::vector<uint8_t> filler = test::RandomData(800 * 21, 43);
  for (size_t i = 0; i < 800; i++) {
    data.insert(data.end(), target.begin(), target.begin() + 5);
    data.push_back(static_cast<uint8_t>(target[5] ^ 0x55));
    data.insert(data.end(), filler.begin() + static_cast<std::ptrdiff_t>(i * 21),
                filler.begin() + static_cast<std::ptrdiff_t>(i * 21 + 20));
  }
  data.insert(data.end(), target.begin(), target.begin() + 7);
  data.push_back(static_cast<uint8_t>(target[7] ^ 0x55));
  data.push_back('#');
  const size_t at = data.size();
  data.insert(data.end(), target.begin(), target.end());
  const std::vector<uint8_t> tail = test::RandomData(400, 44);
  data.insert(data.end(), tail.begin(), tail.end());

  const FrontEndRun run = RunFrontEnd({data}, SearchDepthForLevel(4));
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.expanded.out, data);
  bool found = false;
  for (const Token& t : run.expanded.tokens)
    found |= t.at == at && t.length >= 64 && t.distance == at - far;
  EXPECT_TRUE(found);
}

TEST(LzPack, LastBytesAreLiteralsOneByOne) {
  // However the input ends, the last byte is a literal of its own.
  for (size_t size : {7u, 8u, 100u, 299u, 4096u, 61440u, 61441u}) {
    const std::vector<uint8_t> data(size, 'q');
    const FrontEndRun run = RunFrontEnd({data}, SearchDepthForLevel(3));
    ASSERT_TRUE(run.ok) << run.error;
    const std::vector<Token>& t = run.expanded.tokens;
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.back().kind, lz_token::kFileEnds);
    const Token& last = t[t.size() - 2];
    EXPECT_EQ(last.kind, lz_token::kLiteral) << "size " << size;
    EXPECT_EQ(last.at, size - 1);
  }
}

TEST(LzPack, EveryTokenKindOccursAndDecodes) {
  // A text with repeated phrases at repeated distances and short near pairs.
  std::vector<uint8_t> data;
  const std::string phrase = "the packer keeps four old distances; ";
  for (int i = 0; i < 400; i++) {
    data.insert(data.end(), phrase.begin(), phrase.end());
    const std::string noise = std::to_string(i * 7919 % 1000) + "x" + std::to_string(i) + "ab";
    data.insert(data.end(), noise.begin(), noise.end());
    if (i % 3 == 0) data.insert(data.end(), phrase.begin(), phrase.begin() + 9);
  }
  // Copies of the same length from the same distance, one fresh byte apart: repeats.
  const std::vector<uint8_t> fresh = test::RandomData(1100, 77);
  data.insert(data.end(), fresh.begin(), fresh.begin() + 1000);
  for (int i = 0; i < 50; i++) {
    data.push_back(fresh[1000 + i]);
    const size_t from = data.size() - 500;
    for (size_t k = 0; k < 10; k++) data.push_back(data[from + k]);
  }
  const FrontEndRun run = RunFrontEnd({data}, SearchDepthForLevel(5));
  ASSERT_TRUE(run.ok) << run.error;
  bool seen[5] = {};
  for (const Token& t : run.expanded.tokens)
    if (t.kind < 5) seen[t.kind] = true;
  for (int kind = 0; kind < 5; kind++) EXPECT_TRUE(seen[kind]) << "kind " << kind;
  EXPECT_EQ(run.expanded.out, data);
}

TEST(LzPack, SolidFileStartsWithAMatchIntoThePreviousFile) {
  const std::vector<uint8_t> first = test::RandomData(20000, 21);
  const std::vector<uint8_t> second(first.begin() + 5000, first.begin() + 9000);
  const FrontEndRun run = RunFrontEnd({first, second}, SearchDepthForLevel(3), true);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.expanded.out, Concat({first, second}));
  // The first token after the second file-begin mark is a copy from the first file.
  const std::vector<Token>& t = run.expanded.tokens;
  size_t marks = 0;
  size_t i = 0;
  for (; i < t.size(); i++)
    if (t[i].kind == lz_token::kFileBegins && ++marks == 2) break;
  ASSERT_LT(i + 1, t.size());
  EXPECT_GT(t[i + 1].length, 100);
  EXPECT_EQ(t[i + 1].at, first.size());
}

TEST(LzPack, NonSolidFileNeverReachesIntoTheFileBefore) {
  const std::vector<uint8_t> first = test::TextData(30000, 31);
  // Decode each file on its own: the checker fails on a copy from before the data.
  LzPack lz;
  TokenRecorder recorder;
  test::MemoryPackIo io;
  io.NextInput(first);
  ASSERT_EQ(lz.PackFile(io, recorder, false, 250, 0), 0);
  lz.HandTokens(recorder);
  recorder.all.clear();
  io.NextInput(first);
  ASSERT_EQ(lz.PackFile(io, recorder, false, 250, 0), 0);
  lz.HandTokens(recorder);
  TokenExpander expander;
  std::string error;
  ASSERT_TRUE(expander.Expand(recorder.all, &error)) << error;
  EXPECT_EQ(expander.out, first);
}

TEST(LzPack, ManySmallSolidFilesThroughTheWindowEnd) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 120; i++) files.push_back(test::TextData(100 + (i * 977) % 3000, i));
  for (int depth : {5, 35, 250, 1500}) {
    const FrontEndRun run = RunFrontEnd(files, depth, true);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.expanded.out, Concat(files));
    EXPECT_EQ(run.expanded.fileEnds, 120);
  }
}

// A solid stream whose files come at different levels: the tables a level does not keep
// (the fastest level's buckets, the deep levels' six-byte chains) are out of date when the
// next file's level reads them, which may cost matches but never gives a wrong one.
TEST(LzPack, SolidFilesAtChangingLevelsGiveTheInputBack) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 16; i++) {
    files.push_back(i % 4 == 3 ? test::BinaryData(30000, i) : test::TextData(40000, i % 3));
  }
  const int depths[] = {35, 250, 5, 250, 15, 1500, 250, 35};
  LzPack lz;
  TokenRecorder recorder;
  test::MemoryPackIo io;
  for (size_t k = 0; k < files.size(); k++) {
    io.NextInput(files[k]);
    ASSERT_EQ(lz.PackFile(io, recorder, k > 0, depths[k % 8], 0), 0);
  }
  lz.HandTokens(recorder);
  TokenExpander expander;
  std::string error;
  ASSERT_TRUE(expander.Expand(recorder.all, &error)) << error;
  EXPECT_EQ(expander.out, Concat(files));
  EXPECT_EQ(expander.fileEnds, 16);
}

// Positions are lowered by a multiple of the window size once they pass the rebase
// point. A low point runs through several rebases in a solid chain, and the tokens must
// be exactly those of a run without: the same sources, none lost, none from stale entries.
TEST(LzPack, RebasedPositionsChangeNoToken) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 12; i++) {
    files.push_back(i % 3 == 2 ? test::BinaryData(70000, i) : test::TextData(90000, i % 4));
  }
  // Strings planted 65536 - delta bytes apart in random data, the second copy also where
  // the packer has read it ahead into the window place of the first: a table entry that
  // escaped the rebase would take the source there.
  std::vector<uint8_t> zone = test::RandomData(190000, 11);
  for (size_t k = 0; k < 20; k++) {
    const size_t a = 62000 + k * 3001;
    const size_t p = a + 65536 - 300 - 500 * (k % 4);
    const std::vector<uint8_t> planted = test::RandomData(64, static_cast<uint32_t>(100 + k));
    std::copy(planted.begin(), planted.begin() + 4, zone.begin() + static_cast<std::ptrdiff_t>(a));
    std::copy(planted.begin(), planted.end(), zone.begin() + static_cast<std::ptrdiff_t>(p));
    std::copy(planted.begin(), planted.end(),
              zone.begin() + static_cast<std::ptrdiff_t>(a + 65536));
  }
  files.insert(files.begin() + 4, zone);
  files.push_back(zone);
  for (int depth : {5, 15, 35, 250, 1500}) {
    std::vector<uint8_t> streams[2];
    for (int rebased = 0; rebased < 2; rebased++) {
      LzPack lz;
      if (rebased) lz.SetRebasePoint(3 * LzPack::kWindowSize + 1000);
      TokenRecorder recorder;
      test::MemoryPackIo io;
      for (size_t k = 0; k < files.size(); k++) {
        io.NextInput(files[k], k % 2 == 0 ? 0 : 3000);
        ASSERT_EQ(lz.PackFile(io, recorder, k > 0, depth, 0), 0);
      }
      lz.HandTokens(recorder);
      streams[rebased] = recorder.all;
    }
    EXPECT_TRUE(streams[0] == streams[1]) << "depth " << depth;
    TokenExpander expander;
    std::string error;
    ASSERT_TRUE(expander.Expand(streams[1], &error)) << error << " depth " << depth;
    EXPECT_EQ(expander.out, Concat(files)) << "depth " << depth;
  }
}

TEST(LzPack, ShortReadsGiveTheSameData) {
  const std::vector<uint8_t> data = test::BinaryData(100000, 8);
  for (int maxRead : {1, 7, 1000, 3000}) {
    LzPack lz;
    TokenRecorder recorder;
    test::MemoryPackIo io;
    io.NextInput(data, maxRead);
    ASSERT_EQ(lz.PackFile(io, recorder, false, 35, 0), 0);
    lz.HandTokens(recorder);
    TokenExpander expander;
    std::string error;
    ASSERT_TRUE(expander.Expand(recorder.all, &error)) << error << " maxRead " << maxRead;
    EXPECT_EQ(expander.out, data) << "maxRead " << maxRead;
  }
}

TEST(LzPack, ReadOrConsumerFailureAbandonsTheFile) {
  const std::vector<uint8_t> data = test::TextData(200000, 9);
  {
    LzPack lz;
    TokenRecorder recorder;
    test::MemoryPackIo io;
    io.NextInput(data);
    io.failRead = true;
    EXPECT_EQ(lz.PackFile(io, recorder, false, 35, 0), -1);
  }
  {
    LzPack lz;
    TokenRecorder recorder;
    recorder.failConsume = true;
    test::MemoryPackIo io;
    io.NextInput(data);
    EXPECT_EQ(lz.PackFile(io, recorder, false, 35, 0), -1);
  }
}

TEST(LzPack, TextUnderAutomaticMultimediaStaysLz) {
  const FrontEndRun run =
      RunFrontEnd({test::TextData(300000, 2)}, SearchDepthForLevel(3), false, kMultimediaAuto);
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_TRUE(run.expanded.channelCounts.empty());
}

TEST(LzPack, ForcedMultimediaFindsTheChannelCount) {
  for (int channels = 1; channels <= 4; channels++) {
    const FrontEndRun run = RunFrontEnd({test::AudioData(200000, channels, channels)},
                                        SearchDepthForLevel(3), false, kMultimediaForced);
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_FALSE(run.expanded.channelCounts.empty()) << channels;
    EXPECT_EQ(run.expanded.channelCounts.front(), channels);
  }
}

// Compares the coded steps handed with each block to those made afresh from its tokens.
class StepChecker : public TokenConsumer {
 public:
  int ConsumeTokens(const uint8_t* tokens, int count) override {
    all.insert(all.end(), tokens, tokens + count);
    return 0;
  }
  int ConsumeSteps(const uint8_t* tokens, int count, const CodedSteps& steps) override {
    CodedSteps fresh;
    fresh.AddTokens(tokens, 0, count);
    const bool same = steps.count == fresh.count && steps.lastChannel == fresh.lastChannel &&
                      std::equal(fresh.Data(), fresh.Data() + fresh.count, steps.Data()) &&
                      std::equal(fresh.freq, fresh.freq + format20::kTableArea, steps.freq);
    if (!same) badBlocks++;
    stepBlocks++;
    return ConsumeTokens(tokens, count);
  }
  std::vector<uint8_t> all;
  int stepBlocks = 0;
  int badBlocks = 0;
};

TEST(LzPack, StepsMadeWhileEmittingAreThoseOfTheTokens) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> files;
    std::vector<int> levels;  // of each file, solid after the first
    int multimedia;
    int maxRead;
  };
  std::vector<std::vector<uint8_t>> small;
  for (int i = 0; i < 30; i++) small.push_back(test::TextData(500 + (i * 1777) % 9000, i));
  std::vector<int> mixed;
  for (int i = 0; i < 30; i++) mixed.push_back(i % 3 == 1 ? 3 : 1);
  // The lazy loop at every depth it runs with, files of each in one block.
  std::vector<int> lazyMixed;
  for (int i = 0; i < 30; i++) lazyMixed.push_back(2 + i % 4);
  const Case cases[] = {
      {"text over many blocks", {test::TextData(400000, 3)}, {1}, 0, 0},
      {"binary, then random", {test::BinaryData(200000, 4), test::RandomData(90000, 5)}, {1, 1}, 0, 0},
      {"audio stretches", {test::AudioData(200000, 2, 6)}, {1}, kMultimediaForced, 0},
      {"levels 1 and 3 in one block", small, mixed, 0, 0},
      {"short reads", {test::BinaryData(150000, 7)}, {1}, 0, 7},
      {"lazy: text over many blocks", {test::TextData(400000, 8)}, {3}, 0, 0},
      {"lazy: binary, then random", {test::BinaryData(200000, 9), test::RandomData(90000, 10)},
       {2, 4}, 0, 0},
      {"lazy: text, audio, text",
       {Concat({test::TextData(150000, 11), test::AudioData(200000, 2, 13), test::TextData(150000, 14)})},
       {3}, kMultimediaAuto, 0},
      {"levels 2 to 5 in one block", small, lazyMixed, 0, 0},
      {"lazy: short reads", {test::TextData(150000, 12)}, {4}, 0, 7},
  };
  for (const Case& c : cases) {
    LzPack lz;
    StepChecker checker;
    test::MemoryPackIo io;
    for (size_t k = 0; k < c.files.size(); k++) {
      io.NextInput(c.files[k], c.maxRead);
      ASSERT_EQ(lz.PackFile(io, checker, k > 0, SearchDepthForLevel(c.levels[k]), c.multimedia), 0)
          << c.name;
    }
    lz.HandTokens(checker);
    EXPECT_GT(checker.stepBlocks, 0) << c.name;
    EXPECT_EQ(checker.badBlocks, 0) << c.name;
    TokenExpander expander;
    std::string error;
    ASSERT_TRUE(expander.Expand(checker.all, &error)) << error << " " << c.name;
    if (c.multimedia == 0) {
      EXPECT_EQ(expander.out, Concat(c.files)) << c.name;
    } else {
      EXPECT_FALSE(expander.channelCounts.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zab
