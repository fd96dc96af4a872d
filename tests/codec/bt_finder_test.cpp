// The binary-tree match finder against a brute-force search, at the smallest and the
// largest window.
#include "codec/bt_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pack_roundtrip.h"

namespace zab {
namespace {

constexpr uint32_t kSlack = BtFinder::kMaxLength + 8;

// A stream fed through a ring window the way the packer's front end keeps it: the ring
// plus a mirror of its start, and the whole stream beside it for the brute force.
class Ring {
 public:
  Ring(uint32_t windowSize, std::vector<uint8_t> stream)
      : size_(windowSize), ring_(windowSize + kSlack, 0), stream_(std::move(stream)) {}

  // Makes the data of stream positions [0, end) that are less than a window back available.
  void FillTo(uint32_t end) {
    for (; filled_ < end && filled_ < stream_.size(); filled_++) {
      const uint32_t at = filled_ & (size_ - 1);
      ring_[at] = stream_[filled_];
      if (at < kSlack) ring_[size_ + at] = stream_[filled_];
    }
  }
  const uint8_t* Window() const { return ring_.data(); }
  const std::vector<uint8_t>& Stream() const { return stream_; }

 private:
  uint32_t size_;
  std::vector<uint8_t> ring_;
  std::vector<uint8_t> stream_;
  uint32_t filled_ = 0;
};

uint32_t Common(const std::vector<uint8_t>& s, size_t a, size_t b, uint32_t limit) {
  uint32_t k = 0;
  while (k < limit && b + k < s.size() && s[a + k] == s[b + k]) k++;
  return k;
}

// The longest match at p with sources in (cutoff, p), at most a window back.
uint32_t BruteLongest(const std::vector<uint8_t>& s, uint32_t p, uint32_t cutoff,
                      uint32_t windowSize) {
  uint32_t best = 0;
  const uint32_t from = std::max(cutoff + 1, p > windowSize - 1 ? p - (windowSize - 1) : 0);
  for (uint32_t q = from; q < p; q++) {
    if (s[q] != s[p]) continue;
    best = std::max(best, Common(s, p, q, BtFinder::kMaxLength));
  }
  return best;
}

// Text with copies of earlier stretches at distances far beyond 64 KB, and runs.
std::vector<uint8_t> FarCopies(size_t size) {
  std::vector<uint8_t> s = test::RandomData(size, 21);
  const std::vector<uint8_t> text = test::TextData(size, 22);
  for (size_t at = 0; at + 4096 < size; at += 50000)
    std::copy(text.begin() + at, text.begin() + at + 4096, s.begin() + at);
  for (size_t at = 300000; at + 2000 < size; at += 310000) {
    const size_t from = at - std::min<size_t>(at, 200000 + (at % 7) * 90000);
    std::copy(s.begin() + from, s.begin() + from + 2000, s.begin() + at);
  }
  std::fill(s.begin() + 100000, s.begin() + 101000, 'z');
  return s;
}

// The matches found at p: longer and farther one after the other, inside the window and
// after the cutoff, and true for all their length.
void ExpectTrueMatches(const std::vector<uint8_t>& stream, uint32_t p, uint32_t cutoff,
                       uint32_t windowSize, const BtMatch* found, int count) {
  uint32_t previousLength = 1;
  uint32_t previousDistance = 0;
  for (int k = 0; k < count; k++) {
    const BtMatch m = found[k];
    ASSERT_GT(m.length, previousLength) << "at " << p;
    ASSERT_GT(m.distance, previousDistance) << "at " << p;
    ASSERT_LT(m.distance, windowSize) << "at " << p;
    ASSERT_GT(p - m.distance, cutoff) << "at " << p;
    ASSERT_LE(m.length, static_cast<uint32_t>(BtFinder::kMaxLength));
    ASSERT_GE(Common(stream, p, p - m.distance, m.length), m.length) << "at " << p;
    previousLength = m.length;
    previousDistance = m.distance;
  }
}

TEST(BtFinder, MatchesAreRealNearestFirstAndTheLongestIsFound) {
  struct Case {
    uint32_t windowSize;
    size_t streamSize;
  } cases[] = {{0x10000, 300000}, {0x100000, 2600000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.windowSize));
    // Stream positions start a window in, as the packer's do, so that no distance
    // computation ever sees position 0.
    std::vector<uint8_t> stream(c.windowSize, 0);
    const std::vector<uint8_t> data = FarCopies(c.streamSize);
    stream.insert(stream.end(), data.begin(), data.end());
    Ring ring(c.windowSize, stream);
    BtFinder finder(c.windowSize, 1 << 20);  // no depth limit: the longest must be found
    const uint32_t first = c.windowSize;
    BtMatch found[BtFinder::kMaxMatches];
    uint32_t farthest = 0;
    uint32_t checked = 0;
    const uint32_t sampleStep = static_cast<uint32_t>(c.streamSize / 150) | 1;
    for (uint32_t p = first; p + BtFinder::kMaxLength < stream.size(); p++) {
      ring.FillTo(p + BtFinder::kMaxLength);
      // Sources must lie where the ring still holds them with all their bytes.
      const uint32_t cutoff = std::max(first - 1, p + BtFinder::kMaxLength - c.windowSize);
      const int count = finder.FindAndInsert(ring.Window(), p, cutoff, found);
      ASSERT_NO_FATAL_FAILURE(ExpectTrueMatches(stream, p, cutoff, c.windowSize, found, count));
      if (count > 0) farthest = std::max(farthest, found[count - 1].distance);
      if (p % sampleStep == 0) {
        const uint32_t longest = BruteLongest(stream, p, cutoff, c.windowSize);
        if (longest >= 3) {
          ASSERT_GT(count, 0) << "at " << p;
          EXPECT_EQ(found[count - 1].length, longest) << "at " << p;
        }
        checked++;
      }
    }
    EXPECT_GT(checked, 100u);
    // The far copies are found beyond 64 KB in the large window.
    if (c.windowSize > 0x10000) {
      EXPECT_GT(farthest, 0x10000u);
    }
  }
}

// With a nice length the tree is ordered by that many bytes and a walk stops at a node
// that shares them all: the longest match is still found up to the nice length, one that
// reaches it is reported as far as it goes at its distance, and a bounded depth gives
// fewer matches but only true ones, in order. A tree kept in a wrong order would report
// matches longer than the data shares (the walk skips the bytes it believes known).
TEST(BtFinder, NiceLengthAndDepthKeepMatchesTrue) {
  struct Case {
    int niceLength;
    int depth;      // 0: no limit, the longest up to the nice length must be found
    int niceLater;  // set halfway (0: none); the tree keeps its order until a restart
  } cases[] = {{3, 0, 0},  {4, 0, 0},  {16, 0, 0},  {64, 0, 0},  {200, 0, 0}, {256, 0, 0},
               {16, 1, 0}, {64, 2, 0}, {200, 8, 0}, {8, 0, 257}, {200, 0, 5}};
  const uint32_t windowSize = 0x10000;
  std::vector<uint8_t> stream(windowSize, 0);
  // Text with long copies and runs, so that every nice length is reached often.
  const std::vector<uint8_t> data = FarCopies(200000);
  stream.insert(stream.end(), data.begin(), data.end());
  for (size_t at = windowSize + 20000; at + 700 < stream.size(); at += 23000)
    std::copy(stream.begin() + static_cast<long>(at - 9000),
              stream.begin() + static_cast<long>(at - 9000 + 700),
              stream.begin() + static_cast<long>(at));
  for (const Case& c : cases) {
    SCOPED_TRACE("nice " + std::to_string(c.niceLength) + ", depth " + std::to_string(c.depth) +
                 ", later " + std::to_string(c.niceLater));
    Ring ring(windowSize, stream);
    BtFinder finder(windowSize, c.depth > 0 ? c.depth : 1 << 20, c.niceLength);
    const uint32_t first = windowSize;
    BtMatch found[BtFinder::kMaxMatches];
    uint32_t reachedNice = 0;
    const uint32_t half = first + static_cast<uint32_t>(data.size() / 2);
    for (uint32_t p = first; p + BtFinder::kMaxLength < stream.size(); p++) {
      if (c.niceLater != 0 && p == half) finder.SetNiceLength(c.niceLater);
      ring.FillTo(p + BtFinder::kMaxLength);
      const uint32_t cutoff = std::max(first - 1, p + BtFinder::kMaxLength - windowSize);
      const int count = finder.FindAndInsert(ring.Window(), p, cutoff, found);
      ASSERT_NO_FATAL_FAILURE(ExpectTrueMatches(stream, p, cutoff, windowSize, found, count));
      if (count > 0 && found[count - 1].length >= static_cast<uint32_t>(c.niceLength)) {
        const BtMatch m = found[count - 1];
        ASSERT_EQ(Common(stream, p, p - m.distance, BtFinder::kMaxLength), m.length)
            << "not extended at " << p;
        reachedNice++;
      }
      if (c.depth == 0 && p % 97 == 0) {
        const uint32_t longest = std::min<uint32_t>(BruteLongest(stream, p, cutoff, windowSize),
                                                    static_cast<uint32_t>(c.niceLength));
        if (longest >= 3) {
          ASSERT_GT(count, 0) << "at " << p;
          ASSERT_GE(found[count - 1].length, longest) << "at " << p;
        }
      }
    }
    EXPECT_GT(reachedNice, 1000u);
  }
}

// Nothing at or before the cutoff is reported, even where it would match best; after
// Restart nothing from before is.
TEST(BtFinder, CutoffAndRestartHideOlderPositions) {
  const uint32_t windowSize = 0x10000;
  std::vector<uint8_t> stream(windowSize, 0);
  const std::vector<uint8_t> text = test::TextData(20000, 5);
  stream.insert(stream.end(), text.begin(), text.end());
  stream.insert(stream.end(), text.begin(), text.end());  // a copy 20000 back
  Ring ring(windowSize, stream);
  ring.FillTo(static_cast<uint32_t>(stream.size()));
  BtFinder finder(windowSize);
  BtMatch found[BtFinder::kMaxMatches];
  const uint32_t copy = windowSize + 20000;
  for (uint32_t p = windowSize; p < copy; p++)
    finder.FindAndInsert(ring.Window(), p, windowSize - 1, found);
  // The cutoff hides the first copy: no match reaches it.
  const uint32_t cutoff = windowSize + 10000;
  for (uint32_t p = copy; p < copy + 500; p++) {
    const int count = finder.FindAndInsert(ring.Window(), p, cutoff, found);
    for (int k = 0; k < count; k++) ASSERT_GT(p - found[k].distance, cutoff) << "at " << p;
  }
  finder.Restart();
  for (uint32_t p = copy + 500; p < copy + 600; p++) {
    const int count = finder.FindAndInsert(ring.Window(), p, windowSize - 1, found);
    for (int k = 0; k < count; k++) ASSERT_GE(p - found[k].distance, copy + 500) << "at " << p;
  }
}

// A run of one byte: every position matches the one before at full length, and the tree
// stays a chain of one node (the run replaces its own older node).
TEST(BtFinder, RunOfOneByteMatchesAtDistanceOne) {
  const uint32_t windowSize = 0x10000;
  std::vector<uint8_t> stream(windowSize, 1);
  stream.insert(stream.end(), 5000, 'a');
  Ring ring(windowSize, stream);
  ring.FillTo(static_cast<uint32_t>(stream.size()));
  BtFinder finder(windowSize, 4);
  BtMatch found[BtFinder::kMaxMatches];
  for (uint32_t p = windowSize; p + BtFinder::kMaxLength < stream.size(); p++) {
    const int count = finder.FindAndInsert(ring.Window(), p, windowSize - 1, found);
    if (p == windowSize) continue;
    ASSERT_GT(count, 0);
    EXPECT_EQ(found[count - 1].length, static_cast<uint32_t>(BtFinder::kMaxLength)) << "at " << p;
    EXPECT_EQ(found[count - 1].distance, 1u) << "at " << p;
  }
}

}  // namespace
}  // namespace zab
