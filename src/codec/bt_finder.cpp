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

// Adds a match longer than every one in out[0, count). A later (longer) match may lie
// nearer than earlier ones: each length takes the nearest distance of any match at least
// that long, so the earlier ones it is no farther than are dropped, and the list stays in
// order of both length and distance.
inline int Report(BtMatch* out, int count, int length, uint32_t distance) {
  while (count > 0 && out[count - 1].distance >= distance) count--;
  out[count] = {static_cast<uint32_t>(length), distance};
  return count + 1;
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "CommonFrom assumes little endian");

BtFinder::BtFinder(uint32_t windowSize, int depth, int niceLength)
    : windowMask_(std::bit_ceil(std::clamp<uint32_t>(windowSize, 0x10000, 0x100000)) - 1),
      hashBits_(windowMask_ >= 0x3FFFF ? 18 : 16),
      depth_(std::max(depth, 1)),
      niceLength_(std::clamp(niceLength, 3, kMaxLength)),
      nextNiceLength_(niceLength_),
      heads_(size_t{1} << hashBits_, 0),
      children_(2 * (size_t{windowMask_} + 1), 0),
      pairs_(0x10000, 0) {}

void BtFinder::SetNiceLength(int niceLength) {
  nextNiceLength_ = std::clamp(niceLength, 3, kMaxLength);
}

void BtFinder::Restart() {
  niceLength_ = nextNiceLength_;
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
// largerLength are the prefixes pos shares with every node below them. Strings are
// compared over niceLength bytes; a node that equals pos over all of them takes pos's
// place: its subtrees become pos's and the walk ends, so a long run of one pattern keeps
// the tree shallow, and a long match costs one compare beyond the nice length.
template <bool kReport>
int BtFinder::Walk(const uint8_t* window, uint32_t pos, uint32_t cutoff, BtMatch* out) {
  const int niceLength = niceLength_;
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
  uint32_t* smaller = &children_[2 * (pos & mask)];
  uint32_t* larger = smaller + 1;
  int smallerLength = 0;
  int largerLength = 0;
  for (int steps = depth_; node > cutoff && steps > 0; steps--) {
    const uint32_t slot = node & mask;
    const uint8_t* cand = window + slot;
    uint32_t* const below = &children_[2 * slot];  // its smaller and larger subtrees
    const int known = std::min(smallerLength, largerLength);
    const int length = CommonFrom(cur, cand, known, niceLength);
    if (length >= niceLength) {
      if (kReport) {
        const int full = CommonFrom(cur, cand, niceLength, kMaxLength);
        if (full > bestLength) count = Report(out, count, full, pos - node);
      }
      *smaller = below[0];
      *larger = below[1];
      smaller = larger = nullptr;
      break;
    }
    if (kReport && length > bestLength) {
      bestLength = length;
      count = Report(out, count, length, pos - node);
    }
    if (cand[length] < cur[length]) {
      *smaller = node;
      smaller = below + 1;
      smallerLength = length;
      node = *smaller;
    } else {
      *larger = node;
      larger = below;
      largerLength = length;
      node = *larger;
    }
  }
  if (smaller != nullptr) {
    *smaller = 0;
    *larger = 0;
  }
  return count;
}

}  // namespace zab
