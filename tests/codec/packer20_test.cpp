// Round trips of the 2.0 packer through the project's 2.0 unpacker.
#include "codec/packer20.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/unpack20.h"
#include "pack_roundtrip.h"
#include "pack_test_io.h"
#include "unpack_test_io.h"

namespace zab {
namespace {

using test::PackSettings;

void ExpectRoundTrip(const std::vector<std::vector<uint8_t>>& files, const PackSettings& settings,
                     const std::string& what) {
  const test::PackedFiles packed = test::PackAll(files, settings);
  ASSERT_EQ(packed.packed.size(), files.size()) << what;
  EXPECT_FALSE(packed.paddingDirty) << what;
  const auto out = test::UnpackAll(packed, files, settings.solid, settings.windowSize > 0x10000);
  ASSERT_EQ(out.size(), files.size()) << what;
  for (size_t k = 0; k < files.size(); k++) {
    ASSERT_EQ(out[k].size(), files[k].size()) << what << " file " << k;
    size_t firstDiff = 0;
    while (firstDiff < files[k].size() && out[k][firstDiff] == files[k][firstDiff]) firstDiff++;
    ASSERT_EQ(firstDiff, files[k].size()) << what << " file " << k << " differs";
  }
}

TEST(Packer20, SearchDepthsByLevel) {
  EXPECT_EQ(SearchDepthForLevel(1), 5);
  EXPECT_EQ(SearchDepthForLevel(2), 15);
  EXPECT_EQ(SearchDepthForLevel(3), 35);
  EXPECT_EQ(SearchDepthForLevel(4), 250);
  EXPECT_EQ(SearchDepthForLevel(5), 1500);
  EXPECT_EQ(SearchDepthForLevel(0), 0);
}

TEST(Packer20, SizesAndKindsRoundTripAtEveryLevel) {
  const size_t sizes[] = {0, 1, 2, 3, 6, 7, 8, 300, 65535, 65536, 65537, 200000};
  for (int level = 1; level <= 5; level++) {
    for (size_t size : sizes) {
      const std::pair<const char*, std::vector<uint8_t>> kinds[] = {
          {"text", test::TextData(size, 7)},
          {"random", test::RandomData(size, 3)},
          {"binary", test::BinaryData(size, 5)},
          {"zeros", std::vector<uint8_t>(size, 0)},
      };
      for (const auto& [name, data] : kinds) {
        PackSettings settings;
        settings.level = level;
        ExpectRoundTrip({data}, settings,
                        std::string(name) + " size " + std::to_string(size) + " level " +
                            std::to_string(level));
      }
    }
  }
}

// Every window size at every level, solid and not: random blocks that come back from up
// to a window away (only a large window finds them), text, and a run of one byte much
// longer than 64 KB. Each window must pack the repeated blocks, and no window may take a
// source from farther back than it reaches, which the 64 KB decoder would notice.
TEST(Packer20, LargeWindowsRoundTripAtEveryLevel) {
  // RandomData repeats itself every 64 KB; these blocks must not.
  std::mt19937 rng(21);
  const auto noise = [&rng](size_t size) {
    std::vector<uint8_t> out(size);
    for (auto& byte : out) byte = static_cast<uint8_t>(rng() >> 24);
    return out;
  };
  const std::vector<uint8_t> a = noise(70000);
  const std::vector<uint8_t> b = noise(300000);
  const std::vector<uint8_t> c = noise(350000);
  std::vector<uint8_t> far;  // a again 70000 back, b 300000 back, a 1020000 back
  for (const auto* part : {&a, &a, &b, &b, &c, &a})
    far.insert(far.end(), part->begin(), part->end());
  std::vector<uint8_t> mixed = test::TextData(150000, 4);
  mixed.insert(mixed.end(), 200000, 'z');
  mixed.insert(mixed.end(), b.begin(), b.end());
  // Snippets of 4 to 6 bytes from 260 KB to 900 KB back between random bytes: where the
  // format's length rules change (a new match needs 5 bytes from 256 KB).
  std::vector<uint8_t> snippets = noise(300000);
  for (int k = 0; snippets.size() < 1000000; k++) {
    const std::vector<uint8_t> gap = noise(2 + k % 3);
    snippets.insert(snippets.end(), gap.begin(), gap.end());
    const size_t from = rng() % 290000;
    snippets.insert(snippets.end(), snippets.begin() + static_cast<std::ptrdiff_t>(from),
                    snippets.begin() + static_cast<std::ptrdiff_t>(from + 4 + k % 3));
  }
  const std::vector<std::vector<uint8_t>> files = {far, mixed, a, snippets};
  for (uint32_t window : {0x10000u, 0x20000u, 0x40000u, 0x80000u, 0x100000u}) {
    for (int level = 1; level <= 5; level++) {
      for (bool solid : {false, true}) {
        PackSettings settings;
        settings.level = level;
        settings.solid = solid;
        settings.windowSize = window;
        const std::string what = "window " + std::to_string(window) + " level " +
                                 std::to_string(level) + (solid ? " solid" : "");
        const test::PackedFiles packed = test::PackAll(files, settings);
        ASSERT_EQ(packed.packed.size(), files.size()) << what;
        EXPECT_TRUE(test::UnpackAll(packed, files, solid, window > 0x10000) == files) << what;
        // The repeated blocks within reach are packed, none beyond it. The fastest level
        // keeps two positions per hash, so it finds a source 1 MB back only in part.
        size_t reached = 0;
        if (window >= 0x20000) reached += a.size();
        if (window >= 0x80000) reached += b.size();
        if (window >= 0x100000) reached += a.size();
        const size_t literal = far.size() - reached;
        EXPECT_GT(packed.packed[0].size(), literal) << what;
        EXPECT_LT(packed.packed[0].size(), literal + literal / (level == 1 ? 10 : 50)) << what;
      }
    }
  }
  // A 64 KB window packs for the 64 KB decoder; the window only changes at a non-solid start.
  Packer20 packer;
  packer.SetWindowSize(0x100000);
  EXPECT_EQ(packer.WindowSize(), 0x10000u);
  packer.ResetPackState(false);
  EXPECT_EQ(packer.WindowSize(), 0x100000u);
  packer.SetWindowSize(3000);
  packer.ResetPackState(false);
  EXPECT_EQ(packer.WindowSize(), 0x10000u);
}

// One packer taken through window sizes, non-solid: its tables are new and empty at each
// change (nothing of the file before may be found), so each file packs exactly as it does
// with a packer of its own. The files repeat stretches of 3 to 300 bytes, so the fastest
// level enters the inside of short and long matches alike.
TEST(Packer20, EachWindowChangeStartsWithEmptyTables) {
  std::mt19937 rng(25);
  std::vector<uint8_t> repeats = test::TextData(20000, 9);
  for (int k = 0; repeats.size() < 400000; k++) {
    const size_t length = 3 + (k * 7) % 300;
    const size_t from = rng() % (repeats.size() - length);
    for (int gap = k % 5; gap > 0; gap--) repeats.push_back(static_cast<uint8_t>(rng() >> 24));
    repeats.insert(repeats.end(), repeats.begin() + static_cast<std::ptrdiff_t>(from),
                   repeats.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  const std::vector<uint8_t> text = test::TextData(300000, 3);
  const std::pair<uint32_t, const std::vector<uint8_t>*> steps[] = {
      {0x10000, &repeats}, {0x100000, &text}, {0x10000, &text},
      {0x40000, &repeats}, {0x10000, &repeats}};
  const auto pack = [](Packer20& packer, uint32_t window, const std::vector<uint8_t>& data,
                       int level) {
    test::MemoryPackIo io;
    packer.SetWindowSize(window);
    packer.ResetPackState(false);
    io.NextInput(data);
    if (packer.PackFile(io, false, SearchDepthForLevel(level), 0) != 0 || packer.Flush(io) != 0)
      return std::vector<uint8_t>();
    return io.FileData(0);
  };
  for (int level = 1; level <= 5; level++) {
    Packer20 shared;
    for (const auto& [window, data] : steps) {
      const std::string what = "level " + std::to_string(level) + " window " + std::to_string(window);
      const std::vector<uint8_t> packed = pack(shared, window, *data, level);
      Packer20 own;
      EXPECT_EQ(packed, pack(own, window, *data, level)) << what;
      test::PackedFiles files;
      files.packed.push_back(packed);
      EXPECT_TRUE(test::UnpackAll(files, {*data}, false, window > 0x10000) ==
                  std::vector<std::vector<uint8_t>>{*data})
          << what;
    }
  }
}

// Sources in the overwrite zone. At a, the first four bytes of a string S are planted
// (and entered into the tables under their hash); S itself follows at p, 65536 - delta
// bytes later, and again at a + 65536, which the packer has usually read ahead into the
// window place of a by the time it reaches p. A packer that took the source at a would
// compare against S there and find a long match, while the unpacker's window still
// holds the old bytes at a: only the four first bytes agree.
TEST(Packer20, SourcesWhereTheWindowIsRefilledAreNotTaken) {
  std::vector<uint8_t> data = test::RandomData(190000, 11);
  const size_t deltas[] = {300, 800, 1300, 1800};
  for (size_t k = 0; k < 20; k++) {
    const size_t a = 62000 + k * 3001;
    const size_t p = a + 65536 - deltas[k % 4];
    const std::vector<uint8_t> s = test::RandomData(64, static_cast<uint32_t>(100 + k));
    std::copy(s.begin(), s.begin() + 4, data.begin() + static_cast<std::ptrdiff_t>(a));
    std::copy(s.begin(), s.end(), data.begin() + static_cast<std::ptrdiff_t>(p));
    std::copy(s.begin(), s.end(), data.begin() + static_cast<std::ptrdiff_t>(a + 65536));
  }
  for (int level = 1; level <= 5; level++) {
    PackSettings settings;
    settings.level = level;
    ExpectRoundTrip({data}, settings, "level " + std::to_string(level));
  }
}

TEST(Packer20, SolidChainOfManySmallFiles) {
  std::vector<std::vector<uint8_t>> files;
  for (int i = 0; i < 150; i++) {
    const size_t size = static_cast<size_t>((i * 1237) % 4000);
    if (i % 10 == 3) {
      files.push_back(test::AudioData(size + 3000, 1 + i % 4, i));
    } else if (i % 7 == 0) {
      files.push_back(std::vector<uint8_t>(size, static_cast<uint8_t>(i)));
    } else {
      files.push_back(test::TextData(size, i));
    }
  }
  for (int level = 1; level <= 5; level++) {
    for (int mm : {kMultimediaOff, kMultimediaAuto, kMultimediaForced}) {
      PackSettings settings;
      settings.level = level;
      settings.solid = true;
      settings.multimedia = mm;
      ExpectRoundTrip(files, settings,
                      "solid level " + std::to_string(level) + " mm " + std::to_string(mm));
    }
  }
}

TEST(Packer20, AudioWithOneToFourChannelsUnderForcedMultimedia) {
  for (int channels = 1; channels <= 4; channels++) {
    const std::vector<uint8_t> audio = test::AudioData(300000, channels, channels);
    for (int level : {1, 3, 5}) {
      PackSettings settings;
      settings.level = level;
      settings.multimedia = kMultimediaForced;
      const std::string what =
          std::to_string(channels) + " channels level " + std::to_string(level);
      ExpectRoundTrip({audio}, settings, what);
      const size_t withAudio = test::PackAll({audio}, settings).packed.at(0).size();
      settings.multimedia = kMultimediaOff;
      const size_t lzOnly = test::PackAll({audio}, settings).packed.at(0).size();
      EXPECT_LT(withAudio, lzOnly) << what;
    }
  }
}

TEST(Packer20, TextUnderAutomaticMultimediaIsCodedAsWithout) {
  const std::vector<uint8_t> text = test::TextData(400000, 12);
  PackSettings settings;
  const auto plain = test::PackAll({text}, settings).packed;
  settings.multimedia = kMultimediaAuto;
  const auto detected = test::PackAll({text}, settings).packed;
  EXPECT_EQ(plain, detected);
}

TEST(Packer20, SeveralMegabytesRoundTrip) {
  std::vector<uint8_t> mixed = test::TextData(1500000, 41);
  const std::vector<uint8_t> audio = test::AudioData(700000, 2, 42);
  const std::vector<uint8_t> binary = test::BinaryData(800000, 43);
  mixed.insert(mixed.end(), audio.begin(), audio.end());
  mixed.insert(mixed.end(), binary.begin(), binary.end());
  PackSettings settings;
  settings.multimedia = kMultimediaAuto;
  ExpectRoundTrip({mixed}, settings, "mixed");
}

TEST(Packer20, ShortReadsRoundTrip) {
  const std::vector<uint8_t> data = test::BinaryData(150000, 17);
  for (int maxRead : {1, 5, 2047, 9000}) {
    PackSettings settings;
    settings.maxRead = maxRead;
    settings.multimedia = kMultimediaAuto;
    ExpectRoundTrip({data, test::AudioData(20000, 2)}, settings,
                    "maxRead " + std::to_string(maxRead));
  }
}

TEST(Packer20, SolidFileStartingInsideAnAudioStretch) {
  const std::vector<uint8_t> audio = test::AudioData(200000, 2, 8);
  const std::vector<uint8_t> first(audio.begin(), audio.begin() + 90000);
  const std::vector<uint8_t> second(audio.begin() + 90000, audio.end());
  PackSettings settings;
  settings.solid = true;
  settings.multimedia = kMultimediaAuto;
  ExpectRoundTrip({first, second, test::TextData(5000, 1)}, settings, "audio split");
}

TEST(Packer20, PrimedPackerContinuesAnUnpackedSolidStream) {
  // A solid update: the kept files are unpacked, the packer is primed from the
  // unpacker, and the new file continues the old stream.
  const std::vector<std::vector<uint8_t>> kept = {
      test::TextData(30000, 51), test::AudioData(40000, 2, 52), test::TextData(50000, 53)};
  // The normal level and a deep one (which keeps more chains, rebuilt from the window).
  for (const auto& [mm, depth] : {std::pair{kMultimediaOff, 35}, std::pair{kMultimediaForced, 35},
                                  std::pair{kMultimediaOff, 250}}) {
    PackSettings settings;
    settings.multimedia = mm;
    Unpack20 analysis;
    Packer20 packer;
    const test::PackedFiles old = test::PrimeFromSolidStream(kept, settings, analysis, packer);
    ASSERT_EQ(old.packed.size(), kept.size());
    // The new file repeats a stretch of the old data, so it matches into the window.
    std::vector<uint8_t> added(kept[2].begin() + 100, kept[2].begin() + 20100);
    const std::vector<uint8_t> more = test::AudioData(30000, 2, 54);
    added.insert(added.end(), more.begin(), more.end());
    test::MemoryPackIo io;
    io.NextInput(added);
    ASSERT_EQ(packer.PackFile(io, true, depth, mm), 0);
    ASSERT_EQ(packer.Flush(io), 0);
    // Matching into the primed window makes it smaller than packed on its own (forced
    // multimedia codes the text as audio, which has no matches).
    if (mm == kMultimediaOff) {
      PackSettings alone;
      EXPECT_LT(io.FileData(0).size() + 3000, test::PackAll({added}, alone).packed.at(0).size());
    }

    // A fresh unpacker reads the old files and then the new one.
    Unpack20 reader;
    for (size_t k = 0; k < kept.size(); k++) {
      test::MemoryUnpackIo in;
      in.NextFile(old.packed[k], static_cast<int32_t>(kept[k].size()));
      ASSERT_EQ(reader.Expand20(in, k > 0), UnpackResult::kDone);
    }
    test::MemoryUnpackIo in;
    in.NextFile(io.FileData(0), static_cast<int32_t>(added.size()));
    ASSERT_EQ(reader.Expand20(in, true), UnpackResult::kDone);
    EXPECT_EQ(in.output, added) << "mm " << mm << " depth " << depth;
  }
}

}  // namespace
}  // namespace zab
