// The binary-tree match finder.
#include "codec/bt_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zab {
namespace {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Length of the common prefix of a and b from `start` on, at most limit.
inline int CommonFrom(const uint8_t* a, const uint8_t* b, int start, int limit) {
  int k = start;
  while (k + 8 <= limit) {
    const uint64_t diff = Load64(a + k) ^ Load64(b + k);
    if (diff != 0) return k + (std::countr_zero(diff) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) k++;
  return k;
}

inline uint32_t Hash3(const uint8_t* p, int bits) {
  return ((Load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - bits);
}

inline uint32_t Pair(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "CommonFrom assumes little endian");

BtFinder::BtFinder(uint32_t windowSize, int depth)
    : windowMask_(std::bit_ceil(std::clamp<uint32_t>(windowSize, 0x10000, 0x100000)) - 1),
      hashBits_(windowMask_ >= 0x3FFFF ? 18 : 16),
      depth_(std::max(depth, 1)),
      heads_(size_t{1} << hashBits_, 0),
      left_(windowMask_ + 1, 0),
      right_(windowMask_ + 1, 0),
      pairs_(0x10000, 0) {}

void BtFinder::Restart() {
  std::fill(heads_.begin(), heads_.end(), 0);
  std::fill(pairs_.begin(), pairs_.end(), 0);
}

int BtFinder::FindAndInsert(const uint8_t* window, uint32_t pos, uint32_t cutoff, BtMatch* out) {
  return Walk<true>(window, pos, cutoff, out);
}

void BtFinder::Insert(const uint8_t* window, uint32_t pos, uint32_t cutoff) {
  Walk<false>(window, pos, cutoff, nullptr);
}

// The walk: `smaller` and `larger` are the links still to be filled in, the places
// where the next node met that sorts below (above) pos will hang; smallerLength and
// largerLength are the prefixes pos shares with every node below them. A node that
// equals pos over kMaxLength bytes takes pos's place: its subtrees become pos's and the
// walk ends, so a long run of one pattern keeps the tree shallow.
template <bool kReport>
int BtFinder::Walk(const uint8_t* window, uint32_t pos, uint32_t cutoff, BtMatch* out) {
  constexpr int maxLength = kMaxLength;
  const uint32_t mask = windowMask_;
  const uint8_t* cur = window + (pos & mask);
  // Nothing a full window back or more: that slot is pos's own.
  const uint32_t farthest = pos > mask ? pos - mask - 1 : 0;
  cutoff = std::max(cutoff, farthest);

  int count = 0;
  int bestLength = 1;
  if (kReport) {
    uint32_t& pairSlot = pairs_[Pair(cur)];
    const uint32_t pairPos = pairSlot;
    pairSlot = pos;
    if (pairPos > cutoff && pairPos < pos) {
      out[count++] = {2, pos - pairPos};
      bestLength = 2;
    }
  } else {
    pairs_[Pair(cur)] = pos;
  }

  uint32_t& head = heads_[Hash3(cur, hashBits_)];
  uint32_t node = head;
  head = pos;
  uint32_t* smaller = &left_[pos & mask];
  uint32_t* larger = &right_[pos & mask];
  int smallerLength = 0;
  int largerLength = 0;
  for (int steps = depth_; node > cutoff && steps > 0; steps--) {
    const uint32_t slot = node & mask;
    const uint8_t* cand = window + slot;
    const int known = std::min(smallerLength, largerLength);
    const int length = CommonFrom(cur, cand, known, maxLength);
    if (kReport && length > bestLength) {
      bestLength = length;
      out[count++] = {static_cast<uint32_t>(length), pos - node};
    }
    if (length >= maxLength) {
      *smaller = left_[slot];
      *larger = right_[slot];
      smaller = larger = nullptr;
      break;
    }
    if (cand[length] < cur[length]) {
      *smaller = node;
      smaller = &right_[slot];
      smallerLength = length;
      node = *smaller;
    } else {
      *larger = node;
      larger = &left_[slot];
      largerLength = length;
      node = *larger;
    }
  }
  if (smaller != nullptr) {
    *smaller = 0;
    *larger = 0;
  }
  if (!kReport) return 0;

  // A later (longer) match may lie nearer than an earlier one: each length takes the
  // nearest distance of any match at least that long, and lengths that end up with the
  // same distance as the next longer one are dropped.
  for (int i = count - 2; i >= 0; i--)
    out[i].distance = std::min(out[i].distance, out[i + 1].distance);
  int kept = 0;
  for (int i = 0; i < count; i++) {
    if (i + 1 < count && out[i].distance == out[i + 1].distance) continue;
    out[kept++] = out[i];
  }
  return kept;
}

}  // namespace zab
