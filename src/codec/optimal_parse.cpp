// The near-optimal parse of the best packing level.
#include "codec/optimal_parse.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/huff_pack.h"
#include "codec/slots.h"

namespace zab {
namespace {

using namespace format20;
using namespace slots;

// Positions parsed in one go. A longer chunk gives the later passes more tokens to count
// and cuts fewer long matches at its end; the match lists of a chunk are kept in memory.
constexpr int kChunk = 8192;

// A match this long is taken as it is: the tree walk stops at it, the positions inside it
// are entered into the tree but not searched, and no shorter length of it is priced.
// Against 200, tables with long repeated rows lose 0.25% at 128, 0.6% at 100 and 2% at 64
// (the tree then orders too few bytes to find the best long match) and take 15% less
// time at 128, 25% at 100; text and source lose 0.05%.
constexpr uint32_t kNiceLength = 100;

// Nodes the tree walk looks at per position: deeper finds the nearest of long matches
// more often, at the cost of time on data with many similar strings (most walks end
// before 16 nodes; 32 instead of 48 costs 0.01%).
constexpr int kTreeDepth = 32;

// Passes over a chunk: the first prices with the lengths of the block before, each
// further one with the lengths of what the pass before chose. A second pass gains less
// than 0.1% on text and tables and costs a third more time.
constexpr int kPasses = 1;

// Lengths of a match up to this are all priced (a shorter cut of a match can let the
// next one start where it pays); of longer ones only the longest.
constexpr uint32_t kAllLengths = 257;

// Passes over a chunk when the back end has coded no block yet: the first prices with
// estimates. Further passes gain 0.1% on the first block of a table and nothing elsewhere.
constexpr int kPassesWithoutLengths = 1;

// After this many positions in a row without a match of 4 bytes or more, only every
// second, later every fourth and eighth position is searched and entered into the tree:
// packed or random data have nothing to find, and a tree walk costs far more than the
// literal. A position left out means that later data cannot match from there, which
// costs data with rare matches (pictures, samples) more than it saves at 512 already.
constexpr uint32_t kSkipAfter = 8192;
constexpr uint32_t SkipMask(uint32_t beyond) { return beyond < 256 ? 1 : beyond < 1024 ? 3 : 7; }

// Bits assumed for a symbol the block's code does not have.
constexpr uint32_t kUnusedLiteralBits = 12;
constexpr uint32_t kUnusedSymbolBits = 10;

constexpr uint32_t kLongFrom = kLongerFrom;  // 8192: a new match needs 4 bytes from here
constexpr uint32_t kLongestFrom = format20::kLongestFrom;  // 256 KB: one byte more (large windows)
constexpr uint32_t kOldLongerFrom = format20::kOldDistLongerFrom;  // 257: an old distance needs 3
constexpr uint32_t kMaxShortDistance = 256;


// Shortest length an old-distance token can code at distance d.
inline uint32_t OldMinLength(uint32_t d) {
  return 2 + (d >= kOldLongerFrom ? 1 : 0) + (d >= kLongFrom ? 1 : 0) + (d >= kLongestFrom ? 1 : 0);
}

// Shortest length a new-distance token can code at distance d (length 2 is the short
// match below 257, priced apart), and the length code of length l there.
inline uint32_t NewMinLength(uint32_t d) {
  return 3 + (d >= kLongFrom ? 1 : 0) + (d >= kLongestFrom ? 1 : 0);
}
inline uint32_t NewLengthCode(uint32_t l, uint32_t d) { return l - NewMinLength(d); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t k = 0;
  while (k + 8 <= limit) {
    const uint64_t diff = Load64(a + k) ^ Load64(b + k);
    if (diff != 0) return k + (static_cast<uint32_t>(std::countr_zero(diff)) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) k++;
  return k;
}

// A step of the parse in one word: its length (1..257) in the low 9 bits, its distance
// (below 1 MB) above them.
constexpr int kStepLengthBits = 9;
inline uint32_t MakeStep(uint32_t length, uint32_t distance) {
  return distance << kStepLengthBits | length;
}
inline uint32_t StepLength(uint32_t step) { return step & ((1u << kStepLengthBits) - 1); }
inline uint32_t StepDistance(uint32_t step) { return step >> kStepLengthBits; }

// Offers count steps of successive lengths at one distance, the k-th costing base + bits[k],
// to the positions from costs and steps on; firstStep is the step of the first. Without
// branches, so that it goes as fast whichever offers win.
inline void OfferLengths(uint32_t* __restrict costs, uint32_t* __restrict steps, uint32_t count,
                         uint32_t base, const uint32_t* __restrict bits, uint32_t firstStep) {
  for (uint32_t k = 0; k < count; k++) {
    const uint32_t cost = base + bits[k];
    const bool better = cost < costs[k];
    costs[k] = better ? cost : costs[k];
    steps[k] = better ? firstStep + k : steps[k];
  }
}

inline uint32_t Bits(uint8_t length, uint32_t unused) { return length != 0 ? length : unused; }

}  // namespace

OptimalParser::Effort OptimalParser::DefaultEffort() {
  return {kTreeDepth, kPasses, kNiceLength, kAllLengths};
}

OptimalParser::OptimalParser(uint32_t windowSize)
    : finder_(windowSize, kTreeDepth, static_cast<int>(kNiceLength)),
      windowMask_(finder_.WindowSize() - 1),
      effort_(DefaultEffort()),
      matchStart_(kChunk + 1),
      kind_(kChunk),
      costs_(kChunk + BtFinder::kMaxLength + 1),
      steps_(kChunk + BtFinder::kMaxLength + 1),
      states_(kChunk + BtFinder::kMaxLength + 1) {
  matches_.reserve(kChunk * 4);
  path_.reserve(kChunk);
}

void OptimalParser::SetEffort(const Effort& effort) {
  effort_ = effort;
  effort_.passes = std::max(effort.passes, 1);
  // A match taken as it is must be allowed at every distance.
  effort_.niceLength = std::clamp<uint32_t>(effort.niceLength, 4, BtFinder::kMaxLength);
  finder_.SetDepth(effort.treeDepth);
  finder_.SetNiceLength(static_cast<int>(effort_.niceLength));
}

void OptimalParser::SetCostLengths(const uint8_t* lengths) {
  haveBlockLengths_ = lengths != nullptr;
  if (haveBlockLengths_) std::memcpy(blockLengths_, lengths, sizeof(blockLengths_));
  blockCounts_ = {};
}

// --- The tree follows the front end's stream -----------------------------------------------

void OptimalParser::FollowStream(const LzStretch& s) {
  // A new stream, or one that went back (never expected): the tree starts over, since
  // entering a position twice would break its order.
  if (!started_ || s.stream != stream_ || s.begin < nextInsert_) {
    finder_.Restart();
    started_ = true;
    stream_ = s.stream;
    nextInsert_ = 0;
    misses_ = 0;
  }
  // Positions the front end coded itself. Only the last window of them can be sources.
  uint32_t from = std::max(nextInsert_, s.cutoff + 1);
  if (s.begin > windowMask_) from = std::max(from, s.begin - windowMask_);
  for (uint32_t q = from; q < s.begin; q++) finder_.Insert(s.window, q, s.cutoff);
  nextInsert_ = s.begin;
}

// Searches and enters every position of the chunk; returns the chunk's length.
int OptimalParser::FindMatches(const LzStretch& s) {
  const int n = static_cast<int>(std::min<uint32_t>(s.stopAt - s.begin + 1, kChunk));
  matches_.clear();
  BtMatch found[BtFinder::kMaxMatches];
  int i = 0;
  while (i < n) {
    const uint32_t p = s.begin + static_cast<uint32_t>(i);
    matchStart_[i] = static_cast<uint32_t>(matches_.size());
    if (misses_ >= kSkipAfter) {
      const uint32_t beyond = misses_ - kSkipAfter;
      if ((beyond & SkipMask(beyond)) != 0) {
        misses_++;
        kind_[i++] = Kind::kSearched;
        continue;
      }
    }
    const int count = finder_.FindAndInsert(s.window, p, s.cutoff, found);
    matches_.insert(matches_.end(), found, found + count);
    misses_ = count > 0 && found[count - 1].length >= 4 ? 0 : misses_ + 1;
    if (count > 0 && found[count - 1].length >= effort_.niceLength) {
      kind_[i] = Kind::kLong;
      const int end = std::min(n, i + static_cast<int>(found[count - 1].length));
      for (int k = i + 1; k < end; k++) {
        matchStart_[k] = static_cast<uint32_t>(matches_.size());
        kind_[k] = Kind::kInside;
        finder_.Insert(s.window, s.begin + static_cast<uint32_t>(k), s.cutoff);
      }
      i = end;
    } else {
      kind_[i] = Kind::kSearched;
      i++;
    }
  }
  matchStart_[n] = static_cast<uint32_t>(matches_.size());
  nextInsert_ = s.begin + static_cast<uint32_t>(n);
  return n;
}

// --- Cost models -----------------------------------------------------------------------------

void OptimalParser::ModelFromLengths(const uint8_t* lengths, CostModel& m) const {
  const uint8_t* main = lengths + kMainTableOffset;
  const uint8_t* dist = lengths + kDistTableOffset;
  const uint8_t* len = lengths + kLengthTableOffset;
  for (int c = 0; c < 256; c++) m.literal[c] = Bits(main[c], kUnusedLiteralBits);
  m.repeat = Bits(main[kRepeatLast], kUnusedSymbolBits);
  for (int a = 0; a < 4; a++) m.old[a] = Bits(main[kOldDistFirst + a], kUnusedSymbolBits);
  for (int c = 0; c < 256; c++) {
    const int slot = kLengthSlots.slot[c];
    m.oldLength[c] = Bits(len[slot], kUnusedSymbolBits) + kLengthExtra[slot];
    m.matchLength[c] = Bits(main[kMatchFirst + slot], kUnusedSymbolBits) + kLengthExtra[slot];
  }
  for (int slot = 0; slot < kShortDistCount; slot++)
    m.shortMatch[slot] =
        Bits(main[kShortDistFirst + slot], kUnusedSymbolBits) + kShortDistExtra[slot];
  for (int slot = 0; slot < kDistSymbols; slot++)
    m.distance[slot] = Bits(dist[slot], kUnusedSymbolBits) + kDistExtra[slot];
}

// Estimates for a chunk with no block coded before it: the literals as a code of the
// chunk's bytes would price them (one bit more, for the room the matches take), the
// other symbols at typical lengths.
void OptimalParser::ModelFromChunk(const LzStretch& s, int n, CostModel& m) const {
  uint32_t freq[256] = {};
  for (int i = 0; i < n; i++) freq[s.window[(s.begin + static_cast<uint32_t>(i)) & windowMask_]]++;
  uint8_t lengths[256];
  BuildLimitedLengths(freq, 256, lengths);
  for (int c = 0; c < 256; c++)
    m.literal[c] = lengths[c] != 0 ? lengths[c] + 1u : kUnusedLiteralBits;
  m.repeat = 6;
  for (int a = 0; a < 4; a++) m.old[a] = 6 + static_cast<uint32_t>(a);
  for (int c = 0; c < 256; c++) {
    const int slot = kLengthSlots.slot[c];
    m.oldLength[c] = 3 + static_cast<uint32_t>(slot) / 4 + kLengthExtra[slot];
    m.matchLength[c] = 6 + static_cast<uint32_t>(slot) / 4 + kLengthExtra[slot];
  }
  for (int slot = 0; slot < kShortDistCount; slot++) m.shortMatch[slot] = 7 + kShortDistExtra[slot];
  for (int slot = 0; slot < kDistSymbols; slot++) m.distance[slot] = 5 + kDistExtra[slot];
}

void OptimalParser::ModelFromCounts(const Counts& counts, CostModel& m) const {
  uint32_t main[kMainSymbols];
  std::memcpy(main, counts.main, sizeof(main));
  main[kTableSwitch] = 1;
  uint8_t lengths[kLzTableSize];
  BuildLimitedLengths(main, kMainSymbols, lengths + kMainTableOffset);
  BuildLimitedLengths(counts.distance, kDistSymbols, lengths + kDistTableOffset);
  BuildLimitedLengths(counts.length, kLengthSymbols, lengths + kLengthTableOffset);
  ModelFromLengths(lengths, m);
}

// --- The parse ---------------------------------------------------------------------------------

void OptimalParser::RunPass(const LzStretch& s, int n, const CostModel& m) {
  const uint8_t* const w = s.window;
  const uint32_t mask = windowMask_;
  uint32_t* const costs = costs_.data();
  uint32_t* const steps = steps_.data();
  State* const states = states_.data();
  const int last = n + BtFinder::kMaxLength;
  std::fill(costs + 1, costs + last + 1, kInfinite);
  costs[0] = 0;
  steps[0] = 0;
  State& first = states[0];
  first.lastDistance = s.distances.lastDistance;
  first.lastLength = static_cast<uint32_t>(s.distances.lastLength);
  for (int a = 0; a < 4; a++)
    first.reps[a] = s.distances.oldDistances[(s.distances.oldIndex - 1 - a) & 3];

  const auto offer = [costs, steps](int to, uint32_t cost, uint32_t length, uint32_t distance) {
    if (cost >= costs[to]) return;
    costs[to] = cost;
    steps[to] = MakeStep(length, distance);
  };
  const uint32_t nice = effort_.niceLength;
  for (int i = 0; i < n; i++) {
    State& from = states[i];
    // The distance state at the end of the cheapest path to i, from the node its last
    // step starts at (final by now, as every step goes forward).
    if (i > 0) {
      const uint32_t length = StepLength(steps[i]);
      const State& before = states[i - static_cast<int>(length)];
      if (length == 1) {
        from = before;
      } else {
        const uint32_t distance = StepDistance(steps[i]);
        from.lastDistance = distance;
        from.lastLength = length;
        from.reps[0] = distance;
        from.reps[1] = before.reps[0];
        from.reps[2] = before.reps[1];
        from.reps[3] = before.reps[2];
      }
    }
    const uint32_t base = costs[i];
    const uint32_t p = s.begin + static_cast<uint32_t>(i);
    const uint8_t* cur = w + (p & mask);
    offer(i + 1, base + m.literal[*cur], 1, 0);
    if (kind_[i] == Kind::kInside) continue;

    // The price of a match as the token the front end will write for it here.
    const auto price = [&](uint32_t length, uint32_t distance) -> uint32_t {
      if (distance == from.lastDistance && length == from.lastLength) return m.repeat;
      for (int a = 0; a < 4; a++) {
        if (from.reps[a] == distance)
          return m.old[a] + m.oldLength[length - OldMinLength(distance)];
      }
      return m.matchLength[NewLengthCode(length, distance)] + m.distance[DistSlot(distance - 1)];
    };

    const BtMatch* list = matches_.data() + matchStart_[i];
    const int count = static_cast<int>(matchStart_[i + 1] - matchStart_[i]);
    if (kind_[i] == Kind::kLong) {
      const BtMatch& longest = list[count - 1];
      offer(i + static_cast<int>(longest.length), base + price(longest.length, longest.distance),
            longest.length, longest.distance);
      continue;
    }

    // The old distances of this path, checked against the window.
    const uint32_t reach = std::min(p - s.cutoff - 1, mask);  // farthest source in reach
    for (int a = 0; a < 4; a++) {
      const uint32_t d = from.reps[a];
      if (d - 1 >= reach) continue;  // none yet (0) or out of reach
      const uint8_t* source = w + ((p - d) & mask);
      if (source[0] != cur[0] || source[1] != cur[1]) continue;
      // The front end codes the youngest age that holds the distance.
      bool seen = false;
      for (int b = 0; b < a; b++) seen |= from.reps[b] == d;
      if (seen) continue;
      const uint32_t length = CommonLength(cur, source, BtFinder::kMaxLength);
      const uint32_t minLength = OldMinLength(d);
      if (length < minLength) continue;
      // Every length up to the nice one (and up to the effort's limit), then the whole.
      const uint32_t top = std::min({length, nice - 1, effort_.allLengths});
      const uint32_t symbol = base + m.old[a];
      if (top >= minLength)
        OfferLengths(costs + i + minLength, steps + i + minLength, top - minLength + 1, symbol,
                     m.oldLength, MakeStep(minLength, d));
      if (length > top)
        offer(i + static_cast<int>(length), symbol + m.oldLength[length - minLength], length, d);
      // The last match again, at its length, is written as a repeat. Offered beside the
      // old-distance price, the lower one counts: the repeat is nearly always the cheaper,
      // and leaving the other out where it is not came out 0.01% larger.
      if (d == from.lastDistance && from.lastLength >= minLength && from.lastLength <= length)
        offer(i + static_cast<int>(from.lastLength), base + m.repeat, from.lastLength, d);
    }

    // The finder's matches: every length, each at the nearest distance found for it.
    uint32_t shorter = 1;
    for (int k = 0; k < count; k++) {
      const uint32_t d = list[k].distance;
      const uint32_t length = list[k].length;
      bool old = d == from.lastDistance;
      for (int a = 0; a < 4; a++) old |= from.reps[a] == d;
      if (old) {
        shorter = length;
        continue;  // priced above, as the old-distance token it becomes
      }
      uint32_t l = shorter + 1;
      if (l == 2) {
        if (d <= kMaxShortDistance) offer(i + 2, base + m.shortMatch[ShortSlot(d - 1)], 2, d);
        l = 3;
      }
      const uint32_t newMin = NewMinLength(d);
      l = std::max(l, newMin);
      const uint32_t matchBase = base + m.distance[DistSlot(d - 1)];
      const uint32_t top = std::min(length, effort_.allLengths);
      if (l <= top) {
        OfferLengths(costs + i + l, steps + i + l, top - l + 1, matchBase,
                     m.matchLength + (l - newMin), MakeStep(l, d));
        l = top + 1;
      }
      if (l <= length)
        offer(i + static_cast<int>(length), matchBase + m.matchLength[length - newMin], length, d);
      shorter = length;
    }
  }
}

// Picks where the chunk's path ends (position n, or past it when a match runs over the
// chunk's end: the one that costs least against the bits the chunk spends per byte) and
// writes the path's steps to path_ in order. Returns the path's length in bytes.
int OptimalParser::TracePath(int n) {
  const uint32_t* costs = costs_.data();
  const uint32_t* steps = steps_.data();
  const int64_t perByte = n > 0 ? costs[n] / n : 0;
  int end = n;
  int64_t best = costs[n];
  for (int j = n + 1; j <= n + BtFinder::kMaxLength; j++) {
    if (costs[j] == kInfinite) continue;
    const int64_t value = static_cast<int64_t>(costs[j]) - perByte * (j - n);
    if (value < best) {
      best = value;
      end = j;
    }
  }
  path_.clear();
  for (int j = end; j > 0; j -= static_cast<int>(StepLength(steps[j])))
    path_.push_back({StepLength(steps[j]), StepDistance(steps[j])});
  std::reverse(path_.begin(), path_.end());
  return end;
}

// Counts the symbols path_ gives, classified as the front end writes them.
void OptimalParser::CountPath(const LzStretch& s, Counts& c) const {
  uint32_t lastDistance = s.distances.lastDistance;
  uint32_t lastLength = static_cast<uint32_t>(s.distances.lastLength);
  uint32_t reps[4];
  for (int a = 0; a < 4; a++)
    reps[a] = s.distances.oldDistances[(s.distances.oldIndex - 1 - a) & 3];
  uint32_t p = s.begin;
  for (const LzStep& step : path_) {
    if (step.length == 1) {
      c.main[s.window[p & windowMask_]]++;
    } else {
      const uint32_t l = step.length;
      const uint32_t d = step.distance;
      int age = -1;
      for (int a = 3; a >= 0; a--)
        if (reps[a] == d) age = a;
      if (d == lastDistance && l == lastLength) {
        c.main[kRepeatLast]++;
      } else if (age >= 0) {
        c.main[kOldDistFirst + age]++;
        c.length[kLengthSlots.slot[l - OldMinLength(d)]]++;
      } else if (l == 2) {
        c.main[kShortDistFirst + ShortSlot(d - 1)]++;
      } else {
        c.main[kMatchFirst + kLengthSlots.slot[NewLengthCode(l, d)]]++;
        c.distance[DistSlot(d - 1)]++;
      }
      lastDistance = d;
      lastLength = l;
      reps[3] = reps[2];
      reps[2] = reps[1];
      reps[1] = reps[0];
      reps[0] = d;
    }
    p += step.length;
  }
}

void OptimalParser::Parse(const LzStretch& s, std::vector<LzStep>& steps) {
  FollowStream(s);
  const int n = FindMatches(s);

  // A chunk wholly inside a long stretch without matches (packed or random data) is
  // coded as literals: what a parse could find there (a few 2- and 3-byte matches) is
  // not worth pricing every position.
  if (misses_ >= kSkipAfter + static_cast<uint32_t>(n)) {
    steps.assign(static_cast<size_t>(n), LzStep{1, 0});
    path_.assign(steps.begin(), steps.end());
    CountPath(s, blockCounts_);
    return;
  }

  CostModel model;
  int passes = effort_.passes;
  if (haveBlockLengths_) {
    ModelFromLengths(blockLengths_, model);
  } else {
    ModelFromChunk(s, n, model);
    passes = std::max(passes, kPassesWithoutLengths);
  }
  for (int pass = 0;; pass++) {
    RunPass(s, n, model);
    TracePath(n);
    if (pass + 1 >= passes) break;
    Counts counts = blockCounts_;
    CountPath(s, counts);
    ModelFromCounts(counts, model);
  }
  CountPath(s, blockCounts_);
  steps.assign(path_.begin(), path_.end());
}

}  // namespace zab
