// The best level's parse: round trips through the 2.0 unpacker, tokens that keep the
// format's length rules in every distance state, and sizes against the level below.
#include "codec/optimal_parse.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "codec/lz_pack.h"
#include "codec/packer20.h"
#include "codec/unpack20.h"
#include "pack_roundtrip.h"
#include "pack_test_io.h"
#include "unpack_test_io.h"

namespace zab {
namespace {

using Bytes = std::vector<uint8_t>;
using test::PackSettings;

constexpr int kBest = 5;

void ExpectRoundTrip(const std::vector<Bytes>& files, const PackSettings& settings,
                     const std::string& what) {
  const test::PackedFiles packed = test::PackAll(files, settings);
  ASSERT_EQ(packed.packed.size(), files.size()) << what;
  const auto out = test::UnpackAll(packed, files, settings.solid);
  ASSERT_EQ(out.size(), files.size()) << what;
  for (size_t k = 0; k < files.size(); k++)
    EXPECT_TRUE(out[k] == files[k]) << what << ", file " << k;
}

size_t PackedSize(const std::vector<Bytes>& files, const PackSettings& settings) {
  size_t total = 0;
  for (const Bytes& p : test::PackAll(files, settings).packed) total += p.size();
  return total;
}

// A block of 257 random bytes again and again: matches of the longest length, at one
// distance, so repeats and old-distance tokens of full length.
Bytes LongestMatches(size_t size) {
  const Bytes block = test::RandomData(257, 31);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), block.begin(), block.end());
  out.resize(size);
  return out;
}

// Runs of one byte with lengths that do not divide by the longest match, and single
// different bytes between: distance 1 and cut runs.
Bytes Runs(size_t size) {
  Bytes out;
  for (int k = 0; out.size() < size; k++) {
    out.insert(out.end(), static_cast<size_t>(3 + (k * 389) % 1500),
               static_cast<uint8_t>('a' + k % 3));
    out.push_back(static_cast<uint8_t>(k));
  }
  out.resize(size);
  return out;
}

// Random data in which short strings come back at a few fixed distances, among them
// distances of 257 and more and of 8192 and more, so that matches of 2 and 3 bytes at
// old distances (which the format cannot always code) are cheap candidates.
Bytes OldDistanceTraps(size_t size) {
  Bytes out = test::RandomData(size, 77);
  const size_t distances[] = {300, 9000, 20000, 40, 8192, 8191, 257, 256};
  uint32_t state = 5;
  for (size_t p = 41000; p + 8 < size; p += 7 + (state >> 28)) {
    state = state * 1664525u + 1013904223u;
    const size_t d = distances[(state >> 8) % 8];
    const size_t length = 2 + (state >> 16) % 3;
    for (size_t k = 0; k < length; k++) out[p + k] = out[p + k - d];
  }
  return out;
}

TEST(OptimalParse, RoundTripsOfEveryKind) {
  const std::pair<const char*, Bytes> kinds[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"two", {'x', 'x'}},
      {"three", {'a', 'a', 'a'}},
      {"six", {'a', 'b', 'a', 'b', 'a', 'b'}},
      {"seven", test::TextData(7, 2)},
      {"296", test::TextData(296, 3)},
      {"297", test::TextData(297, 3)},
      {"298", test::TextData(298, 3)},
      {"text", test::TextData(300000, 4)},
      {"binary", test::BinaryData(250000, 5)},
      {"random", test::RandomData(150000, 6)},
      {"zeros", Bytes(200000, 0)},
      {"longest matches", LongestMatches(100000)},
      {"runs", Runs(150000)},
      {"old-distance traps", OldDistanceTraps(200000)},
  };
  for (const auto& [name, data] : kinds) {
    for (int maxRead : {0, 3000}) {
      PackSettings settings;
      settings.level = kBest;
      settings.maxRead = maxRead;
      ExpectRoundTrip({data}, settings,
                      std::string(name) + ", reads of " + std::to_string(maxRead));
    }
  }
}

// The front end with the parser, its tokens expanded by the rules of the format: every
// length code must give the length the parser meant, in the distance state at that token
// (a length the format cannot code at its distance comes out as a wrapped code: a
// length beyond 257 or other data).
class TokenCheck : public TokenConsumer {
 public:
  int ConsumeTokens(const uint8_t* t, int count) override {
    for (int i = 0; i < count && error.empty();) {
      const int kind = t[i];
      if (kind == lz_token::kLiteral) {
        out.push_back(t[i + 1]);
        i += 2;
      } else if (kind == lz_token::kMatch) {
        const uint32_t d = (t[i + 2] | (t[i + 3] << 8)) + 1u;
        Copy(t[i + 1] + 3 + (d >= 0x2000 ? 1 : 0), d);
        i += 4;
      } else if (kind == lz_token::kShortMatch) {
        Copy(2, t[i + 1] + 1u);
        i += 2;
      } else if (kind == lz_token::kRepeat) {
        if (lastLength_ == 0) error = "repeat before any match";
        Copy(lastLength_, lastDistance_);
        i += 1;
      } else if (kind == lz_token::kOldDistance) {
        const uint32_t d = recent_[(recentIndex_ - 1 - t[i + 1]) & 3];
        if (t[i + 1] > 3 || d == 0) error = "bad age";
        Copy(t[i + 2] + 2 + (d >= 0x101 ? 1 : 0) + (d >= 0x2000 ? 1 : 0), d);
        i += 3;
      } else if (kind == lz_token::kEnterAudio) {
        i += 2;
      } else if (kind >= lz_token::kAudioDelta) {
        error = "audio delta where none was asked for";
      } else {
        i += 1;
      }
    }
    return 0;
  }
  Bytes out;
  std::string error;

 private:
  void Copy(int length, uint32_t distance) {
    if (length < 2 || length > 257) error = "length " + std::to_string(length);
    if (distance == 0 || distance > out.size()) error = "distance " + std::to_string(distance);
    if (!error.empty()) return;
    for (int k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
    recent_[recentIndex_++ & 3] = distance;
    lastLength_ = length;
    lastDistance_ = distance;
  }
  uint32_t recent_[4] = {};
  int recentIndex_ = 0;
  int lastLength_ = 0;
  uint32_t lastDistance_ = 0;
};

TEST(OptimalParse, TokensKeepTheLengthRulesAcrossFilesAndRebases) {
  std::vector<Bytes> files = {OldDistanceTraps(150000),
                              test::TextData(90000, 1),
                              LongestMatches(30000),
                              Bytes(),
                              Runs(70000),
                              test::BinaryData(80000, 2),
                              OldDistanceTraps(90000)};
  for (bool rebased : {false, true}) {
    LzPack lz;
    OptimalParser parser;
    lz.SetParser(&parser);
    if (rebased) lz.SetRebasePoint(3 * LzPack::kWindowSize + 1000);
    TokenCheck check;
    test::MemoryPackIo io;
    Bytes all;
    for (size_t k = 0; k < files.size(); k++) {
      io.NextInput(files[k], k % 2 == 0 ? 0 : 2500);
      ASSERT_EQ(lz.PackFile(io, check, k > 0, SearchDepthForLevel(kBest), 0), 0);
      all.insert(all.end(), files[k].begin(), files[k].end());
    }
    lz.HandTokens(check);
    EXPECT_EQ(check.error, "") << "rebased " << rebased;
    EXPECT_TRUE(check.out == all) << "rebased " << rebased;
  }
}

// The parser on its own over a ring window of 64 KB and of 1 MB, driven the way the front
// end drives it (reads of 64 KB ahead, the refill zone cut off): every step it chooses is
// a true copy within reach, and one the format can code in the distance state at that
// point (the front end writes the tokens by the same rules).
TEST(OptimalParse, StepsAreCodableCopiesAtEveryWindowSize) {
  for (uint32_t windowSize : {0x10000u, 0x100000u}) {
    SCOPED_TRACE("window " + std::to_string(windowSize));
    const uint32_t mask = windowSize - 1;
    const uint32_t slack = 512;
    // Text and random stretches with short strings at a few repeating distances, and
    // stretches copied from 300 KB to 900 KB back.
    Bytes data = test::TextData(2400000, 61);
    const Bytes noise = OldDistanceTraps(data.size());
    for (size_t at = 0; at + 20000 < data.size(); at += 40000)
      std::copy(noise.begin() + at, noise.begin() + at + 20000, data.begin() + at);
    for (size_t at = 950000; at + 3000 < data.size(); at += 170000) {
      const size_t back = 300000 + (at % 7) * 90000;
      std::copy(data.begin() + (at - back), data.begin() + (at - back) + 3000, data.begin() + at);
    }
    const uint32_t base = windowSize;  // stream position of data[0]
    Bytes ring(windowSize + slack, 0);
    uint32_t dataEnd = base;
    const auto readTo = [&](uint32_t end) {
      for (; dataEnd < end && dataEnd - base < data.size(); dataEnd++) {
        const uint32_t at = dataEnd & mask;
        ring[at] = data[dataEnd - base];
        if (at < slack) ring[windowSize + at] = ring[at];
      }
    };
    OptimalParser parser(windowSize);
    LzDistanceState state;
    std::vector<LzStep> steps;
    uint32_t p = base;
    uint32_t farthest = 0;
    int matches = 0;
    readTo(base + 0x10000 - 4096);
    while (dataEnd - p > 297) {
      const uint32_t stopAt = dataEnd - 297;
      const uint32_t cutoff = std::max(base - 1, dataEnd + 272 - windowSize);
      while (p <= stopAt) {
        parser.Parse({ring.data(), mask, p, stopAt, cutoff, 1, state}, steps);
        ASSERT_FALSE(steps.empty());
        for (const LzStep& step : steps) {
          ASSERT_LE(p, stopAt);
          if (step.length > 1) {
            const uint32_t d = step.distance;
            const uint32_t l = step.length;
            ASSERT_LE(l, 257u);
            ASSERT_GT(p - d, cutoff) << "at " << p;
            ASSERT_LT(d, windowSize);
            for (uint32_t k = 0; k < l; k++)
              ASSERT_EQ(data[p - base + k], data[p - d - base + k]) << "at " << p;
            int age = -1;
            for (int a = 3; a >= 0; a--)
              if (state.oldDistances[(state.oldIndex - 1 - a) & 3] == d) age = a;
            const uint32_t farther = (d >= 0x2000 ? 1 : 0) + (d >= 0x40000 ? 1 : 0);
            if (!(d == state.lastDistance && static_cast<int>(l) == state.lastLength)) {
              if (age >= 0) {
                ASSERT_GE(l, 2 + (d >= 0x101 ? 1 : 0) + farther) << "old distance at " << p;
              } else if (l == 2) {
                ASSERT_LE(d, 256u) << "short match at " << p;
              } else {
                ASSERT_GE(l, 3 + farther) << "match at " << p;
              }
            }
            state.lastDistance = d;
            state.lastLength = static_cast<int>(l);
            state.oldDistances[state.oldIndex] = d;
            state.oldIndex = (state.oldIndex + 1) & 3;
            farthest = std::max(farthest, d);
            matches++;
          }
          p += step.length;
        }
      }
      readTo(dataEnd + 0x10000 - 4096);
    }
    EXPECT_GT(matches, 10000);
    if (windowSize > 0x10000) {
      EXPECT_GT(farthest, 0x40000u);
    }
  }
}

TEST(OptimalParse, SolidSequencesRoundTrip) {
  const Bytes text = test::TextData(120000, 9);
  const std::vector<Bytes> files = {text,
                                    Bytes(),
                                    Bytes(text.begin() + 5000, text.begin() + 45000),
                                    {'a'},
                                    test::BinaryData(70000, 10),
                                    Bytes(300, 'q'),
                                    test::TextData(4000, 11),
                                    LongestMatches(5000),
                                    text};
  for (int mm : {kMultimediaOff, kMultimediaAuto}) {
    PackSettings settings;
    settings.level = kBest;
    settings.solid = true;
    settings.multimedia = mm;
    ExpectRoundTrip(files, settings, "solid, multimedia " + std::to_string(mm));
  }
  // A later file that repeats an earlier one costs little: it matches into the window.
  PackSettings settings;
  settings.level = kBest;
  settings.solid = true;
  const Bytes part(text.begin(), text.begin() + 30000);
  EXPECT_LT(PackedSize({part, part}, settings), PackedSize({part}, settings) + 300);
}

TEST(OptimalParse, AudioBlocksUnderMultimedia) {
  Bytes mixed = test::TextData(100000, 12);
  for (int channels = 1; channels <= 4; channels++) {
    const Bytes audio = test::AudioData(60000, channels, 13 + channels);
    mixed.insert(mixed.end(), audio.begin(), audio.end());
    const Bytes text = test::TextData(20000, 20 + channels);
    mixed.insert(mixed.end(), text.begin(), text.end());
  }
  for (int mm : {kMultimediaOff, kMultimediaAuto, kMultimediaForced}) {
    PackSettings settings;
    settings.level = kBest;
    settings.multimedia = mm;
    ExpectRoundTrip({mixed}, settings, "multimedia " + std::to_string(mm));
  }
  const Bytes audio = test::AudioData(300000, 2, 40);
  PackSettings settings;
  settings.level = kBest;
  settings.multimedia = kMultimediaAuto;
  const size_t detected = PackedSize({audio}, settings);
  settings.multimedia = kMultimediaOff;
  EXPECT_LT(detected, PackedSize({audio}, settings));
}

// A solid update at the best level: the kept files are unpacked, the packer is primed
// from the unpacker's window, and the new file continues the stream.
TEST(OptimalParse, PrimedPackerContinuesAnUnpackedSolidStream) {
  const std::vector<Bytes> kept = {test::TextData(30000, 51), test::AudioData(40000, 2, 52),
                                   test::TextData(50000, 53)};
  PackSettings settings;
  settings.level = kBest;
  settings.multimedia = kMultimediaAuto;
  Unpack20 analysis;
  Packer20 packer;
  const test::PackedFiles old = test::PrimeFromSolidStream(kept, settings, analysis, packer);
  ASSERT_EQ(old.packed.size(), kept.size());
  const Bytes added(kept[2].begin() + 100, kept[2].begin() + 20100);
  test::MemoryPackIo io;
  io.NextInput(added);
  ASSERT_EQ(packer.PackFile(io, true, SearchDepthForLevel(kBest), kMultimediaAuto), 0);
  ASSERT_EQ(packer.Flush(io), 0);
  // The new file is a copy of data in the window: a few bytes of tokens.
  EXPECT_LT(io.FileData(0).size(), 200u);
  test::MemoryUnpackIo in;
  in.NextFile(io.FileData(0), static_cast<int32_t>(added.size()));
  ASSERT_EQ(analysis.Expand20(in, true), UnpackResult::kDone);
  EXPECT_TRUE(in.output == added);
}

// The best level packs the corpus files (their first half megabyte, so that the test
// stays quick; still eight windows) no larger than the level below, give or take 0.1%.
TEST(OptimalParse, NeverLargerThanTheLevelBelowOnTheCorpus) {
  const char* names[] = {
      "text.txt",           "source.txt",          "records.csv",          "binary.exe",
      "speech_u8_mono.wav", "music_u8_stereo.wav", "music_s16_stereo.wav", "picture_24bit.bmp"};
  int found = 0;
  for (const char* name : names) {
    std::ifstream in(std::string(ZAB_CORPUS_DIR) + "/single/" + name, std::ios::binary);
    if (!in) continue;
    found++;
    Bytes data(1 << 19);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    for (int mm : {kMultimediaOff, kMultimediaAuto}) {
      PackSettings settings;
      settings.multimedia = mm;
      settings.level = kBest - 1;
      const size_t good = PackedSize({data}, settings);
      settings.level = kBest;
      const size_t best = PackedSize({data}, settings);
      EXPECT_LE(best, good + good / 1000) << name << ", multimedia " << mm;
    }
  }
  if (found == 0) GTEST_SKIP() << "no corpus at " << ZAB_CORPUS_DIR;
}

}  // namespace
}  // namespace zab
