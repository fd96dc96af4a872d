// The LZ front end of the 2.0 packer.
#include "codec/lz_pack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/coded_steps.h"

namespace zab {
namespace {

constexpr uint32_t kFarDistance = 0x8000;   // a source this far back costs more bits
constexpr uint32_t kLongDistance = 0x2000;  // from here a match needs 4 bytes
constexpr uint32_t kLongestDistance = 0x40000;  // from here a match needs 5 bytes
constexpr uint32_t kZoneMargin = 272;       // the unread data plus this is off limits
constexpr uint32_t kLazyFarMargin = 2320;   // a lazy candidate this near the end loses
constexpr int kLazyMinDepth = 35;           // lazy evaluation from this search depth on
constexpr int kTailLiterals = 6;      // the last bytes of the input go one by one
constexpr uint8_t kPairStart = 0xC0;  // initial pair-table entry

// The chains link positions whose next four bytes hash alike; a second table keeps
// the latest position of each three-byte hash, the only source of length-3 matches
// (allowed below distance 8192 only, where the nearest one is the cheapest). Keying
// the chains on four bytes keeps them free of candidates that could never give a
// match the rules accept, so the search depth goes to real candidates.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline uint32_t Hash4(uint32_t bytes, int shift) { return (bytes * 0x9E3779B1u) >> shift; }
inline uint32_t Hash3(uint32_t bytes) { return ((bytes & 0xFFFFFF) * 0x9E3779B1u) >> (32 - 14); }
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
// Of the six bytes at p (the low six of an eight-byte load).
inline uint32_t Hash6(const uint8_t* p, int shift) {
  return static_cast<uint32_t>(((Load64(p) << 16) * 0x9E3779B97F4A7C15ull) >> shift);
}

// A chain entry holds the distance back to the previous position of the same hash, cut
// to the window size (`mask` + 1) or to the largest value of the link type, both beyond
// every cutoff (so is an empty head, 0). Distances stay valid as they are when positions
// are rebased, and a walk along them only ever goes back, whatever an entry overwritten
// by newer data holds. The 64 KB window has 16-bit links: half the cache of wider ones.
template <typename Link>
inline Link LinkBack(uint32_t pos, uint32_t previous, uint32_t mask) {
  // 16-bit links go with the 64 KB window, whose size is beyond their largest value.
  const uint32_t largest = sizeof(Link) == 2 ? std::numeric_limits<Link>::max() : mask + 1;
  return static_cast<Link>(std::min(pos - previous, largest));
}

// The pair table's key of the two bytes b0, b1 that start `bytes` (a little-endian load):
// b0 ^ b1 and the low four bits of b1, from the loaded word in a few operations.
inline uint32_t PairKey(uint32_t bytes) {
  const uint32_t pair = bytes & 0xFFFF;
  return (pair ^ (pair >> 8)) & 0xFFF;
}

// Length of the common prefix of a and b, at most limit.
inline int CommonLength(const uint8_t* a, const uint8_t* b, int limit) {
  int k = 0;
  while (k + 8 <= limit) {
    const uint64_t diff = Load64(a + k) ^ Load64(b + k);
    if (diff != 0) return k + (__builtin_ctzll(diff) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) k++;
  return k;
}

// Once the best match has this length, a longer one shares at least six bytes with p:
// the walk goes on along the chain of the six-byte hash, which skips the many positions
// that share only four or five bytes (on text about half of the candidates a search
// looks at from there). The deep levels keep these chains, from this search depth on;
// below it entering every position twice costs more time than the shorter walks save.
constexpr int kSixChainFrom = 5;
constexpr int kSixChainDepth = 36;

// Below this length the chain search goes on (as long as the depth allows); a match
// this long is taken as it is. Deep searches look for the longest match possible.
constexpr int NiceLength(int depth) {
  return depth <= 5 ? 24 : depth <= 15 ? 48 : depth <= 35 ? 128 : 256;
}

// Once a match this long has been found, the rest of the search gets a quarter of the
// steps that are left: a longer one is rarely found and saves little. The deep levels
// search on in full.
constexpr int GoodLength(int depth) { return depth <= 35 ? 32 : 1000; }
constexpr int kGoodShrink = 4;

// Candidates looked at per unit of search depth: one up to depth 35 (levels 1 to 3), where
// reading the candidates' scattered bytes is what a search spends its time on; more at
// the deep levels, which count candidates that fail the quick check as a part of a step.
constexpr int StepsPerDepth(int depth) { return depth <= 35 ? 1 : 2; }

// After this many positions in a row without a match, a level searches only at every
// second, later every fourth and eighth position: packed, random or sampled data have
// little to find, and a search costs far more than a literal. The deeper levels wait
// longer before they skip.
constexpr uint32_t SkipAfter(int depth) { return depth <= 15 ? 64 : depth <= 35 ? 128 : 256; }
constexpr uint32_t SkipMask(uint32_t beyond) { return beyond < 64 ? 1 : beyond < 256 ? 3 : 7; }

// The fastest levels enter only the start and the end of a match longer than this
// into the tables: the positions inside it rarely start a better match than the
// ones around them, and entering them is much of the time a fast level spends.
constexpr int InsertLimit(int depth) { return depth <= 5 ? 8 : depth <= 15 ? 24 : 1000; }
constexpr int kInsertTail = 3;  // positions at the end of a long match that are entered

// Up to this search depth (level 1) the finder is greedy and looks at no more than the
// two latest positions of the four-byte hash, kept side by side in a bucket. It enters
// positions only into the buckets (no chain, no length-3 or pair sources), and every
// position of a match up to kFastInsertLimit bytes. A deeper look finds a little more
// (about 1% on text per extra candidate) but each candidate is a load from a random
// place of the window, which is what the fastest level cannot afford.
constexpr int kFastDepth = 5;
constexpr int kFastInsertLimit = 16;
constexpr int kFastNiceLength = 32;  // a match this long ends the look at once

// Code lengths assumed for symbols the previous block did not use.
constexpr int kUnusedLiteralBits = 12;
constexpr int kUnusedMatchBits = 9;

// Distance slot of d = distance - 1 and its extra bits, as the back end codes them: two
// slots per power of two, and from 256 KB one slot per 64 KB.
inline int DistanceSlot(uint32_t d) {
  if (d < 4) return static_cast<int>(d);
  if (d >= kLongestDistance) return 32 + static_cast<int>(d >> 16);
  const int top = std::bit_width(d) - 1;
  return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
}

// The format's length rules for a new-distance match: 3 bytes only below 8192, 4 only
// below 256 KB.
inline bool LengthAllowed(int length, uint32_t distance) {
  return length >= 5 || (length == 4 && distance < kLongestDistance) ||
         (length == 3 && distance < kLongDistance);
}

// For the ring's next index and the set of ring slots that hold a distance: the least
// age (0 = the latest) among those slots, or -1 for none.
struct RecentAges {
  int8_t age[4][16] = {};
  constexpr RecentAges() {
    for (int index = 0; index < 4; index++) {
      for (int hits = 0; hits < 16; hits++) {
        age[index][hits] = -1;
        for (int a = 3; a >= 0; a--)
          if (hits & (1 << ((index - 1 - a) & 3))) age[index][hits] = static_cast<int8_t>(a);
      }
    }
  }
};
constexpr RecentAges kRecentAges;

// The age of distance in the ring of four recent distances (the latest at index - 1),
// or -1: all four compared at once.
inline int RecentAge(const uint32_t* ring, int index, uint32_t distance) {
#if defined(__SSE2__)
  const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ring)),
                                       _mm_set1_epi32(static_cast<int>(distance)));
  const int hits = _mm_movemask_ps(_mm_castsi128_ps(same));
#else
  int hits = 0;
  for (int k = 0; k < 4; k++) hits |= (ring[k] == distance ? 1 : 0) << k;
#endif
  return kRecentAges.age[index][hits];
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CommonLength assumes little endian");

// `Link` tells the window: uint16_t for the 64 KB one, uint32_t for the larger ones.
template <typename Link, int kSixKept>
struct LzPack::Tables {
  uint8_t* w;
  uint32_t* head;
  uint32_t* head3;
  Link* chain;
  uint32_t* head6;
  Link* chain6;
  uint8_t* pair;
  uint32_t mask;    // window index of a position: position & mask
  int shift;        // of the four-byte hash of the chain heads
  int bucketShift;  // ... of the fastest level's buckets
  int shift6;       // of the six-byte hash
  bool six;         // the six-byte chains are kept (with kSixKept -1)

  bool Six() const { return kSixKept < 0 ? six : kSixKept != 0; }

  // The 64 KB window has a constant mask and hash shifts, which the compiler folds into
  // the loops.
  uint32_t Mask() const { return sizeof(Link) == 2 ? kWindowSize - 1 : mask; }
  int Shift() const { return sizeof(Link) == 2 ? 32 - kChainHeadBits : shift; }
  int BucketShift() const { return sizeof(Link) == 2 ? 32 - kHeadBits : bucketShift; }
  int Shift6() const { return sizeof(Link) == 2 ? 64 - kHeadBits : shift6; }

  // Enters a position that is not searched.
  void Insert(uint32_t at) const {
    const uint8_t* b = w + (at & Mask());
    const uint32_t bytes = Load32(b);
    const uint32_t slot = Hash4(bytes, Shift());
    chain[at & Mask()] = LinkBack<Link>(at, head[slot], Mask());
    head[slot] = at;
    if (Six()) {
      const uint32_t slot6 = Hash6(b, Shift6());
      chain6[at & Mask()] = LinkBack<Link>(at, head6[slot6], Mask());
      head6[slot6] = at;
    }
    head3[Hash3(bytes)] = at;
    pair[PairKey(bytes)] = static_cast<uint8_t>(at);
  }
};

template <typename Link, int kSixKept>
inline LzPack::Tables<Link, kSixKept> LzPack::MakeTables() {
  Link* links;
  if constexpr (sizeof(Link) == 2) {
    links = links16_.data();
  } else {
    links = links32_.data();
  }
  return {window_.data(), head_.data(), head3_.data(), links,       head6_.data(),
          links + windowSize_, pair_.data(), posMask_, chainShift_, hashShift_,
          hashShift6_, sixChain_};
}

struct LzPack::Effort {
  int depth;      // candidates looked at per search
  int lazyDepth;  // ... by the search at the next position
  int nice;       // a match this long ends the search
  int good;       // a match this long cuts the rest of the search to a quarter

  static Effort For(int searchDepth) {
    const int depth = searchDepth * StepsPerDepth(searchDepth);
    return {depth, std::max(depth / 2, 1), NiceLength(searchDepth), GoodLength(searchDepth)};
  }
};

LzPack::LzPack()
    : window_(kWindowSize + kWindowSlack, 0),
      head_(size_t{1} << kChainHeadBits),
      buckets_(size_t{2} << kHeadBits),
      head3_(kHead3Entries),
      head6_(size_t{1} << kHeadBits),
      links16_(2 * kWindowSize),
      pair_(kPairEntries, kPairStart),
      tokens_(kTokenBufferSize + 16, 0),
      coded_(std::make_unique<CodedSteps>(kTokenBufferSize + 16)) {}

LzPack::~LzPack() = default;

void LzPack::SetWindowSize(uint32_t size) {
  uint32_t rounded = kWindowSize;
  while (rounded < size && rounded < kMaxWindowSize) rounded <<= 1;
  nextWindowSize_ = rounded;
}

// Sizes the window and the tables for nextWindowSize_. Larger windows get more chain
// heads (one more hash bit per factor of four), so the chains stay about as long.
void LzPack::ApplyWindowSize() {
  if (nextWindowSize_ == windowSize_) return;
  windowSize_ = nextWindowSize_;
  posMask_ = windowSize_ - 1;
  const int headBits = kHeadBits + (std::countr_zero(windowSize_ / kWindowSize) + 1) / 2;
  hashShift_ = 32 - headBits;
  chainShift_ = hashShift_ - (kChainHeadBits - kHeadBits);
  hashShift6_ = 64 - headBits;
  window_.assign(windowSize_ + kWindowSlack, 0);
  if (windowSize_ == kWindowSize) {
    links16_ = ZeroedTable<uint16_t>(2 * windowSize_);
    links32_ = ZeroedTable<uint32_t>();
  } else {
    links32_ = ZeroedTable<uint32_t>(2 * windowSize_);
    links16_ = ZeroedTable<uint16_t>();
  }
  head6_ = ZeroedTable<uint32_t>(size_t{1} << headBits);
  head_ = ZeroedTable<uint32_t>(size_t{1} << (32 - chainShift_));
  buckets_ = ZeroedTable<uint32_t>(size_t{2} << headBits);
}

void LzPack::ClearDistances() {
  lastDistance_ = 0;
  lastLength_ = 0;
  std::fill(std::begin(oldDistances_), std::end(oldDistances_), 0u);
  oldIndex_ = 0;
}

void LzPack::Reset() {
  const bool resized = nextWindowSize_ != windowSize_;
  ApplyWindowSize();
  // A new stream starts past every position used so far, on a multiple of the window
  // (its ring indices are those of a stream at the start): what the tables hold then
  // lies before the stream and fails every cutoff test, like an empty entry, so the
  // tables need no clearing, which costs more than packing a small file. Near the top
  // of the positions, or with new tables, the stream starts over at the bottom.
  uint32_t start = windowSize_;
  if (!resized && dataEnd_ < rebaseAt_ / 2) {
    start = (dataEnd_ + posMask_) & ~posMask_;
    start += windowSize_;
  } else {
    std::fill(head_.begin(), head_.end(), 0);
    std::fill(head3_.begin(), head3_.end(), 0);
    std::fill(head6_.begin(), head6_.end(), 0);
    std::fill(buckets_.begin(), buckets_.end(), 0);
  }
  std::fill(pair_.begin(), pair_.end(), kPairStart);
  ClearDistances();
  savedPos_ = dataEnd_ = validFrom_ = start;
  dataSeen_ = false;
  audio_.Reset();
  audioMode_ = false;
  DiscardTokens();
  leadingMarks_ = 0;
  pendingInput_ = 0;
  switchHead_ = switchCount_ = 0;
  streamNumber_++;
}

void LzPack::PrimeFromWindow(const uint8_t* window, uint16_t position) {
  nextWindowSize_ = kWindowSize;
  ApplyWindowSize();
  if (window != window_.data()) std::memcpy(window_.data(), window, kWindowSize);
  std::memcpy(window_.data() + kWindowSize, window_.data(), kWindowSlack);
  ClearDistances();
  audioMode_ = false;
  streamNumber_++;
  savedPos_ = dataEnd_ = 2 * kWindowSize + position;
  dataSeen_ = true;
  // The copy is exactly the unpacker's window, zeros included where it has never
  // written, so every position is a valid source for the stream that follows.
  validFrom_ = savedPos_ - kWindowSize;
  std::fill(pair_.begin(), pair_.end(), kPairStart);
  for (uint32_t i = 256; i >= 1; i--) {
    const uint32_t pos = savedPos_ - i;
    pair_[PairKey(Load32(&window_[pos & posMask_]))] = static_cast<uint8_t>(pos);
  }
  std::fill(head_.begin(), head_.end(), 0);
  std::fill(head3_.begin(), head3_.end(), 0);
  std::fill(head6_.begin(), head6_.end(), 0);
  std::fill(buckets_.begin(), buckets_.end(), 0);
  for (uint32_t i = 0; i < kWindowSize - 2; i++) {
    const uint32_t pos = validFrom_ + i;
    const uint32_t bytes = Load32(&window_[pos & posMask_]);
    const uint32_t slot = Hash4(bytes, hashShift_);
    const uint32_t chainSlot = Hash4(bytes, chainShift_);
    links16_[pos & posMask_] = LinkBack<uint16_t>(pos, head_[chainSlot], posMask_);
    head_[chainSlot] = pos;
    head3_[Hash3(bytes)] = pos;
    const uint32_t slot6 = Hash6(&window_[pos & posMask_], hashShift6_);
    links16_[kWindowSize + (pos & posMask_)] = LinkBack<uint16_t>(pos, head6_[slot6], posMask_);
    head6_[slot6] = pos;
    uint32_t* bucket = &buckets_[2 * slot];
    bucket[1] = bucket[0];
    bucket[0] = pos;
  }
}

// Lowers every position by a multiple of the window size once they near the top of their
// range (a solid stream of more than 4 GB); entries that would fall below 0 are older than
// the window and become empty.
void LzPack::Rebase(uint32_t& pos) {
  const uint32_t shift = (pos - 2 * windowSize_) & ~posMask_;
  if (shift < windowSize_) return;
  streamNumber_++;
  const auto lower = [shift](uint32_t& e) { e = e > shift ? e - shift : 0; };
  std::for_each(head_.begin(), head_.end(), lower);
  std::for_each(head3_.begin(), head3_.end(), lower);
  std::for_each(head6_.begin(), head6_.end(), lower);
  std::for_each(buckets_.begin(), buckets_.end(), lower);
  for (int i = switchHead_; i < switchCount_; i++) switchQueue_[i].position -= shift;
  validFrom_ = validFrom_ > shift ? validFrom_ - shift : 1;  // the whole window is valid
  dataEnd_ -= shift;
  savedPos_ -= std::min(savedPos_, shift);
  pos -= shift;
}

// --- Tokens -------------------------------------------------------------------------------

int LzPack::Consume() {
  if (tokenCount_ == 0) return 0;
  const int count = tokenCount_;
  tokenCount_ = 0;
  leadingMarks_ = 0;
  pendingInput_ = 0;
  int result;
  if (fastLevel_ || codedUpTo_ > 0 || coded_->count > 0) {
    // Steps of the tokens that the loops without them wrote.
    if (codedUpTo_ < count) coded_->AddTokens(tokens_.data(), codedUpTo_, count);
    result = consumer_->ConsumeSteps(tokens_.data(), count, *coded_);
  } else {
    result = consumer_->ConsumeTokens(tokens_.data(), count);
  }
  coded_->Clear();
  codedUpTo_ = 0;
  return result;
}

void LzPack::DiscardTokens() {
  tokenCount_ = 0;
  coded_->Clear();
  codedUpTo_ = 0;
}

int LzPack::HandTokens(TokenConsumer& consumer) {
  TokenConsumer* saved = consumer_;
  consumer_ = &consumer;
  const int result = Consume();
  consumer_ = saved;
  return result;
}

inline int LzPack::MaybeConsume() { return tokenCount_ >= kTokenBufferSize ? Consume() : 0; }

void LzPack::AppendMark(uint8_t kind) {
  const bool onlyMarks = leadingMarks_ == tokenCount_;
  tokens_[tokenCount_++] = kind;
  if (onlyMarks) leadingMarks_ = tokenCount_;
}

void LzPack::AppendMark2(uint8_t kind, uint8_t value) {
  const bool onlyMarks = leadingMarks_ == tokenCount_;
  tokens_[tokenCount_++] = kind;
  tokens_[tokenCount_++] = value;
  if (onlyMarks) leadingMarks_ = tokenCount_;
}

void LzPack::PushDistance(uint32_t distance) {
  oldDistances_[oldIndex_] = distance;
  oldIndex_ = (oldIndex_ + 1) & 3;
}

// --- Costs of short matches ------------------------------------------------------------------

// Short matches far back can cost more bits than the literals they replace. The code
// lengths of the previous block tell; without them every allowed match is taken.
void LzPack::SetCostLengths(const uint8_t* lengths) {
  haveCosts_ = lengths != nullptr;
  if (!haveCosts_) return;
  const auto bits = [](int len, int unused) { return len != 0 ? len : unused; };
  for (int c = 0; c < 256; c++) literalBits_[c] = static_cast<uint8_t>(bits(lengths[c], kUnusedLiteralBits));
  for (int c = 0; c < 4; c++)
    matchBits_[c] = static_cast<uint8_t>(bits(lengths[format20::kMatchFirst + c], kUnusedMatchBits));
  for (int slot = 0; slot < format20::kDistSymbols; slot++)
    distanceBits_[slot] = static_cast<uint8_t>(
        bits(lengths[format20::kDistTableOffset + slot], kUnusedMatchBits) + format20::kDistExtra[slot]);
  for (int slot = 0; slot < 8; slot++)
    shortBits_[slot] = static_cast<uint8_t>(bits(lengths[format20::kShortDistFirst + slot], kUnusedMatchBits) +
                                            format20::kShortDistExtra[slot]);
}

inline int LzPack::LiteralBits(const uint8_t* bytes, int count) const {
  int sum = 0;
  for (int i = 0; i < count; i++) sum += literalBits_[bytes[i]];
  return sum;
}

// Only called for lengths 3 to 6 (length codes 0..3).
inline bool LzPack::MatchPays(const uint8_t* cur, int length, uint32_t distance) const {
  if (!haveCosts_ || distance == lastDistance_) return true;
  const int bits = matchBits_[MatchLengthCode(length, distance)] + distanceBits_[DistanceSlot(distance - 1)];
  return bits + 1 <= LiteralBits(cur, length);
}

inline bool LzPack::ShortMatchPays(const uint8_t* cur, uint32_t distance) const {
  if (!haveCosts_ || distance == lastDistance_) return true;
  const uint32_t d = distance - 1;
  const int slot = d < 4 ? 0 : d < 8 ? 1 : d < 16 ? 2 : d < 32 ? 3 : 4 + static_cast<int>(d / 64);
  return shortBits_[slot] + 1 <= LiteralBits(cur, 2);
}

// --- Tables -------------------------------------------------------------------------------

inline void LzPack::Insert(uint32_t pos) {
  if (fastLevel_) {
    FastInsert(pos);
    return;
  }
  const uint8_t* w = &window_[pos & posMask_];
  const uint32_t bytes = Load32(w);
  const uint32_t slot = Hash4(bytes, chainShift_);
  if (windowSize_ == kWindowSize) {
    links16_[pos & posMask_] = LinkBack<uint16_t>(pos, head_[slot], posMask_);
  } else {
    links32_[pos & posMask_] = LinkBack<uint32_t>(pos, head_[slot], posMask_);
  }
  head_[slot] = pos;
  if (sixChain_) [[unlikely]] InsertSix(pos);
  head3_[Hash3(bytes)] = pos;
  pair_[PairKey(bytes)] = static_cast<uint8_t>(pos);
}

void LzPack::InsertSix(uint32_t pos) {
  const uint32_t slot = Hash6(&window_[pos & posMask_], hashShift6_);
  if (windowSize_ == kWindowSize) {
    links16_[windowSize_ + (pos & posMask_)] = LinkBack<uint16_t>(pos, head6_[slot], posMask_);
  } else {
    links32_[windowSize_ + (pos & posMask_)] = LinkBack<uint32_t>(pos, head6_[slot], posMask_);
  }
  head6_[slot] = pos;
}

// The fastest level keeps the two latest positions of each four-byte hash in a bucket of
// its own (both in one cache line, no chain to follow).
inline void LzPack::FastInsert(uint32_t pos) {
  uint32_t* bucket = &buckets_[2 * Hash4(Load32(&window_[pos & posMask_]), hashShift_)];
  bucket[1] = bucket[0];
  bucket[0] = pos;
}

// Sources at or before the returned position are out of reach from p: before the
// stream's start, or where the window is being refilled (the unread part of the window
// and kZoneMargin bytes more; while half the window or more is read ahead, everything
// from half the window back).
struct LzPack::Reach {
  uint32_t beforeStart;  // the position before the stream's first byte
  uint32_t zone;         // the last position of the refill zone (the reads fix it)
  uint32_t half;         // half the window

  uint32_t Cutoff(uint32_t p) const { return std::max(beforeStart, std::min(p - half, zone)); }
};

inline LzPack::Reach LzPack::CurrentReach() const {
  return {validFrom_ - 1, dataEnd_ + kZoneMargin - windowSize_, windowSize_ / 2};
}

// The last position from which a step can run without the checks of Run's top: at least
// kLookAhead bytes read ahead, and the next multimedia switch still out of reach.
inline uint32_t LzPack::StopAt() const {
  uint32_t stop = dataEnd_ - kLookAhead;
  if (switchHead_ < switchCount_)
    stop = std::min(stop, switchQueue_[switchHead_].position - kSwitchAhead);
  return stop;
}

// --- Input --------------------------------------------------------------------------------

int LzPack::ReadBlock() {
  const int want = firstFill_ ? kFirstFill : kReadStep - static_cast<int>(dataEnd_ % kReadStep);
  firstFill_ = false;
  int got = io_->PackRead(&window_[dataEnd_ & posMask_], want);
  if (got < 0) return -1;
  got = std::min(got, want);
  lastReadCount_ = got;
  if (got == 0) return 0;
  dataSeen_ = true;
  const uint32_t start = dataEnd_ & posMask_;
  if (start < static_cast<uint32_t>(kWindowSlack)) {
    const uint32_t mirrored = std::min<uint32_t>(got, kWindowSlack - start);
    std::memcpy(&window_[windowSize_ + start], &window_[start], mirrored);
  }
  if (multimediaSetting_ != kMultimediaOff) {
    // Entries of earlier blocks have all been taken by now; keep any that are not.
    if (switchHead_ > 0) {
      std::copy(switchQueue_ + switchHead_, switchQueue_ + switchCount_, switchQueue_);
      switchCount_ -= switchHead_;
      switchHead_ = 0;
    }
    MultimediaSwitch found[MultimediaDetector::kMaxSwitches];
    const int count = detector_.DetectMultimedia(&window_[start], got, multimediaSetting_, found);
    for (int i = 0; i < count && switchCount_ < kMaxSwitchQueue; i++) {
      switchQueue_[switchCount_].channels = found[i].channels;
      switchQueue_[switchCount_].position = dataEnd_ + found[i].position;
      switchCount_++;
    }
  }
  dataEnd_ += static_cast<uint32_t>(got);
  return got;
}

// --- Multimedia switching ------------------------------------------------------------------

// Takes the switch entries that lie less than kSwitchAhead bytes ahead of pos.
int LzPack::TakeSwitches(uint32_t pos) {
  while (switchHead_ < switchCount_ && switchQueue_[switchHead_].position - pos < kSwitchAhead) {
    const int channels = switchQueue_[switchHead_].channels;
    switchHead_++;
    if (!audioMode_) {
      // A leave entry while coding LZ changes nothing: the unpacker's channel only moves
      // with audio bytes and table transmissions.
      if (channels == 0) continue;
      audio_.SetChannelCount(channels);
      // The old block ends with the tables it has; the mode token starts the next one.
      if (tokenCount_ > leadingMarks_ && Consume() < 0) return -1;
      AppendMark2(lz_token::kEnterAudio, static_cast<uint8_t>(channels));
      audioMode_ = true;
    } else if (channels != 0) {
      if (channels == audio_.channelCount) continue;
      audio_.SetChannelCount(channels);
      if (tokenCount_ > leadingMarks_ && Consume() < 0) return -1;
      AppendMark2(lz_token::kEnterAudio, static_cast<uint8_t>(channels));
    } else {
      if (tokenCount_ > leadingMarks_ && Consume() < 0) return -1;
      AppendMark(lz_token::kLeaveAudio);
      audioMode_ = false;
    }
  }
  return 0;
}

// --- Token emission ------------------------------------------------------------------------

// A literal in LZ mode, a delta of the current channel in multimedia mode; the
// position is entered into the tables either way.
inline int LzPack::EmitLiteralOrDelta(uint32_t pos) {
  const uint8_t byte = window_[pos & posMask_];
  if (audioMode_) {
    const int channel = audio_.currentChannel;
    const int symbol = AudioEncodeByte(audio_, channel, byte);
    tokens_[tokenCount_] = static_cast<uint8_t>(lz_token::kAudioDelta + channel);
    tokens_[tokenCount_ + 1] = static_cast<uint8_t>(symbol);
  } else {
    tokens_[tokenCount_] = lz_token::kLiteral;
    tokens_[tokenCount_ + 1] = byte;
  }
  tokenCount_ += 2;
  pendingInput_++;
  return MaybeConsume();
}

// A run of audio bytes from pos, whose step's checks have been made: each channel's
// predictor stays in locals (one loop per channel count, so the channel of each byte is
// known where it is coded) up to the first byte after which the main loop would have
// anything else to do (a full token buffer, a rebase, a read, a mode switch).
template <int kChannels>
int LzPack::RunAudio(uint32_t& pos) {
  AudioChannelRegs<kChannels> regs[kChannels];
  for (int k = 0; k < kChannels; k++)
    regs[k] = AudioChannelRegs<kChannels>::Load(audio_.channels[k]);
  int shared = audio_.sharedDelta;
  int channel = audio_.currentChannel;  // below the count
  const uint8_t* const window = window_.data();
  const uint32_t mask = posMask_;
  uint8_t* const tokens = tokens_.data();
  int count = tokenCount_;
  uint32_t p = pos;
  const uint32_t switchAt = switchHead_ < switchCount_ ? switchQueue_[switchHead_].position : 0;
  const bool switchQueued = switchHead_ < switchCount_;
  const uint32_t rebaseAt = rebaseAt_;
  const uint32_t lookAheadFrom = dataEnd_ - kLookAhead;  // dataEnd_ - p < kLookAhead past it

  auto step = [&]<int K>() -> bool {
    // The positions stay in the match tables: LZ blocks after the audio find matches in
    // it (speech with pauses packs up to 0.5% smaller).
    Insert(p);
    const int byte = window[p & mask];
    const int symbol = (regs[K].Predict(shared) - byte) & 0xFF;
    shared = regs[K].Update(symbol, byte, shared);
    tokens[count] = static_cast<uint8_t>(lz_token::kAudioDelta + K);
    tokens[count + 1] = static_cast<uint8_t>(symbol);
    count += 2;
    p++;
    if (count >= kTokenBufferSize || p > rebaseAt || p > lookAheadFrom ||
        (switchQueued && switchAt - p < kSwitchAhead)) [[unlikely]] {
      channel = K + 1 < kChannels ? K + 1 : 0;
      return false;
    }
    return true;
  };
  // From the current channel round to the last, then from channel 0 again.
  RunChannelsFrom<kChannels>(channel, step);
  for (int k = 0; k < kChannels; k++) regs[k].Store(audio_.channels[k]);
  audio_.sharedDelta = static_cast<int16_t>(shared);
  audio_.currentChannel = channel;
  tokenCount_ = count;
  pendingInput_ += p - pos;
  pos = p;
  return MaybeConsume();
}

// Hands the full buffer of a loop that keeps the token count, the pending input and the
// step count in locals to the back end, with the steps made so far; the locals then hold
// what is left.
inline int LzPack::SpillTokens(int& count, uint32_t& pending, int& stepCount) {
  coded_->count = stepCount;
  codedUpTo_ = count;
  tokenCount_ = count;
  pendingInput_ = pending;
  const int result = Consume();
  stepCount = coded_->count;
  if (result < 0) return -1;
  count = tokenCount_;
  pending = pendingInput_;
  return 0;
}

inline int LzPack::EmitMatch(uint32_t pos, int length, uint32_t distance) {
  if (length <= insertLimit_) {
    for (int i = 1; i < length; i++) Insert(pos + i);
  } else {
    // Fast levels: the inside of a long match is skipped; its end is where the next
    // match most likely starts from.
    Insert(pos + 1);
    for (int i = length - kInsertTail; i < length; i++) Insert(pos + i);
  }
  return EmitMatchToken(length, distance);
}

// Writes the token of a match at t: a repeat, an old distance, a short match or a new
// match; keeps the last match and the four old distances. Returns the token's size.
// With kStep, also gives the token's coded step.
template <bool kStep>
inline int LzPack::WriteMatchToken(uint8_t* t, int length, uint32_t distance, uint64_t* step) {
  int size;
  if (distance == lastDistance_ && length == lastLength_) {
    t[0] = lz_token::kRepeat;
    if constexpr (kStep) *step = coded_step::Repeat();
    size = 1;
  } else {
    lastDistance_ = distance;
    lastLength_ = length;
    const int age = RecentAge(oldDistances_, oldIndex_, distance);
    if (age >= 0) {
      t[0] = lz_token::kOldDistance;
      t[1] = static_cast<uint8_t>(age);
      t[2] = static_cast<uint8_t>(OldDistanceLengthCode(length, distance));
      if constexpr (kStep) *step = coded_step::OldDistance(age, t[2]);
      size = 3;
    } else if (length == 2) {
      t[0] = lz_token::kShortMatch;
      t[1] = static_cast<uint8_t>(distance - 1);
      if constexpr (kStep) *step = coded_step::ShortMatch(distance - 1);
      size = 2;
    } else if (distance <= 0x10000) {
      t[0] = lz_token::kMatch;
      t[1] = static_cast<uint8_t>(MatchLengthCode(length, distance));
      t[2] = static_cast<uint8_t>((distance - 1) & 0xFF);
      t[3] = static_cast<uint8_t>((distance - 1) >> 8);
      if constexpr (kStep) *step = coded_step::Match(t[1], distance - 1);
      size = 4;
    } else {
      t[0] = lz_token::kFarMatch;
      t[1] = static_cast<uint8_t>(MatchLengthCode(length, distance));
      t[2] = static_cast<uint8_t>((distance - 1) & 0xFF);
      t[3] = static_cast<uint8_t>(((distance - 1) >> 8) & 0xFF);
      t[4] = static_cast<uint8_t>((distance - 1) >> 16);
      if constexpr (kStep) *step = coded_step::Match(t[1], distance - 1);
      size = 5;
    }
  }
  PushDistance(distance);
  return size;
}

inline int LzPack::EmitMatchToken(int length, uint32_t distance) {
  tokenCount_ += WriteMatchToken(&tokens_[tokenCount_], length, distance);
  pendingInput_ += static_cast<uint32_t>(length);
  return MaybeConsume();
}

// --- The file -----------------------------------------------------------------------------

int LzPack::PackFile(PackIo& io, TokenConsumer& consumer, bool solid, int searchDepth,
                     int multimediaMode) {
  io_ = &io;
  consumer_ = &consumer;
  if (!solid) Reset();
  searchDepth_ = std::max(searchDepth, 1);
  insertLimit_ = InsertLimit(searchDepth_);
  fastLevel_ = searchDepth_ <= kFastDepth;
  sixChain_ = searchDepth_ >= kSixChainDepth && parser_ == nullptr;
  multimediaSetting_ = multimediaMode;
  audioMode_ = false;
  detector_.StartFile();
  switchHead_ = switchCount_ = 0;
  firstFill_ = !(solid && dataSeen_);
  maxLength_ = kMaxMatch + 1;

  AppendMark(lz_token::kFileBegins);
  int result = MaybeConsume();
  if (result == 0) {
    dataEnd_ = savedPos_;
    const int got = ReadBlock();
    if (got < 0) {
      result = -1;
    } else if (got > 0) {
      result = Run();
    }
  }
  if (result == 0) {
    tokens_[tokenCount_++] = lz_token::kFileEnds;
    result = audioMode_ ? Consume() : MaybeConsume();
  }
  audioMode_ = false;
  io_ = nullptr;
  return result;
}

// The rule a chain or bucket candidate of `length` bytes at `distance` must pass to
// replace `best`: longer, allowed by the format's length rules, not a far source only
// one byte longer than a near best (the far distance costs more than the byte saves),
// and, when `costed` and nothing of 3 bytes or more is found yet, a short match must
// cost fewer bits than its literals under the previous block's codes.
inline bool LzPack::Accepts(const uint8_t* cur, int length, uint32_t distance, const Match& best,
                            bool costed) const {
  return length > best.length && LengthAllowed(length, distance) &&
         !(distance >= kFarDistance && best.distance <= kFarDistance &&
           length == best.length + 1) &&
         (!costed || length > 6 || best.length > 2 || MatchPays(cur, length, distance));
}

// The fastest level's stand-in for the cost check: a four-byte match only below 8192,
// where its distance's extra bits still leave it cheaper than four literals (on text,
// source and tables this alone packs smaller than the check by the previous codes).
inline bool CheapEnough(int length, uint32_t distance) {
  return length > 4 || distance < kLongDistance;
}

// The fastest level's look at a bucket: its newer and its older position, nearest first
// (the older one only counts when it is longer). CheapEnough stands in for the cost
// check by the previous block's codes, which costs this level more time than it saves.
// Flattened, so that the acceptance rule is inlined here whatever the compiler decides
// for the other callers.
[[gnu::flatten]] inline LzPack::Match LzPack::BucketSearch(const uint8_t* w, uint32_t mask, uint32_t newer,
                                          uint32_t older, uint32_t p, uint32_t cutoff,
                                          int maxLength) const {
  const uint8_t* cur = w + (p & mask);
  const uint32_t bytes = Load32(cur);
  Match best{1, 0};
  if (newer <= cutoff) return best;
  const uint8_t* c = w + (newer & mask);
  if (Load32(c) == bytes) {
    const int k = CommonLength(cur, c, maxLength);
    if (Accepts(cur, k, p - newer, best, false) && CheapEnough(k, p - newer)) best = {k, p - newer};
  }
  if (older > cutoff && best.length < kFastNiceLength) {
    c = w + (older & mask);
    if (Load32(c) == bytes) {
      const int k = CommonLength(cur, c, maxLength);
      if (Accepts(cur, k, p - older, best, false) && CheapEnough(k, p - older))
        best = {k, p - older};
    }
  }
  return best;
}

// The fastest level's loop for the stretch where nothing but matching happens: LZ
// mode, up to stopAt (no mode switch in reach, at least kLookAhead bytes ahead, so the
// longest match is allowed and no read is due). Greedy, the two positions of the
// four-byte hash's bucket. The token buffer and its count are kept in locals and handed
// back at the end or when it is full.
template <typename Link>
int LzPack::RunFast(uint32_t& pos, uint32_t& literalRunRef, uint32_t stopAt) {
  uint8_t* const w = window_.data();
  uint32_t* const buckets = buckets_.data();
  uint8_t* const tokens = tokens_.data();
  // The 64 KB window (16-bit links) has a constant mask and hash shift.
  const uint32_t mask = sizeof(Link) == 2 ? kWindowSize - 1 : posMask_;
  const int shift = sizeof(Link) == 2 ? 32 - kHeadBits : hashShift_;
  const uint32_t skipAfter = SkipAfter(kFastDepth);
  uint32_t literalRun = literalRunRef;
  uint32_t p = pos;
  int count = tokenCount_;
  uint32_t pending = pendingInput_;
  int result = 0;
  const Reach reach = CurrentReach();  // no read happens in this loop
  // Past fixedFrom the refill zone's end is nearer than half the window: the cutoff
  // stays where it is (as it does while no more than half the window is read ahead).
  const uint32_t fixedFrom = reach.zone + reach.half;
  const uint32_t fixedCutoff = std::max(reach.beforeStart, reach.zone);
  // The coded steps and symbol counts are made beside the tokens.
  CodedSteps& coded = *coded_;
  if (codedUpTo_ < count) coded.AddTokens(tokens, codedUpTo_, count);
  uint64_t* const steps = coded.Data();  // room for a step per token byte
  uint32_t* const freq = coded.freq;
  int stepCount = coded.count;
  const auto insert = [&](uint32_t at) {
    uint32_t* bucket = buckets + 2 * Hash4(Load32(w + (at & mask)), shift);
    bucket[1] = bucket[0];
    bucket[0] = at;
  };
  uint32_t* bucket = buckets + 2 * Hash4(Load32(w + (p & mask)), shift);
  uint32_t* nextBucket = buckets + 2 * Hash4(Load32(w + ((p + 1) & mask)), shift);
  while (p <= stopAt) {
    if (count >= kTokenBufferSize && SpillTokens(count, pending, stepCount) < 0) {
      result = -1;
      break;
    }
    const uint8_t* cur = w + (p & mask);
    bool search = true;
    if (literalRun >= skipAfter) {
      const uint32_t beyond = literalRun++ - skipAfter;
      search = (beyond & SkipMask(beyond)) == 0;
    }
    const uint32_t newer = bucket[0];
    const uint32_t older = bucket[1];
    bucket[1] = newer;
    bucket[0] = p;
    // Two positions ahead the bucket is fetched, one ahead the window at its newer
    // position, while this one is searched (the next position is p + 1 unless a match
    // is found).
    uint32_t* const bucketAfterNext = buckets + 2 * Hash4(Load32(cur + 2), shift);
    __builtin_prefetch(bucketAfterNext);
    __builtin_prefetch(w + (nextBucket[0] & mask));
    __builtin_prefetch(w + (nextBucket[1] & mask));
    Match m{1, 0};
    if (search) {
      const uint32_t cutoff = p > fixedFrom ? fixedCutoff : reach.Cutoff(p);
      m = BucketSearch(w, mask, newer, older, p, cutoff, kMaxMatch);
    }
    if (m.length < 4) {
      if (search && literalRun < skipAfter) literalRun++;
      const uint8_t byte = *cur;
      tokens[count] = lz_token::kLiteral;
      tokens[count + 1] = byte;
      count += 2;
      steps[stepCount++] = coded_step::Literal(byte);
      freq[byte]++;
      pending++;
      p++;
      bucket = nextBucket;
      nextBucket = bucketAfterNext;
      continue;
    }
    literalRun = 0;
    // The bucket after the match is fetched while the match's positions are entered.
    const uint32_t after = p + static_cast<uint32_t>(m.length);
    bucket = buckets + 2 * Hash4(Load32(w + (after & mask)), shift);
    nextBucket = buckets + 2 * Hash4(Load32(w + ((after + 1) & mask)), shift);
    __builtin_prefetch(bucket);
    __builtin_prefetch(nextBucket);
    const int inserted = std::min(m.length, kFastInsertLimit);
    for (int i = 1; i < inserted; i++) insert(p + i);
    if (m.length > kFastInsertLimit) insert(p + m.length - 1);
    uint64_t step;
    count += WriteMatchToken<true>(tokens + count, m.length, m.distance, &step);
    steps[stepCount++] = step;
    coded.Count(step);
    pending += static_cast<uint32_t>(m.length);
    p = after;
  }
  tokenCount_ = count;
  coded.count = stepCount;
  codedUpTo_ = count;
  pendingInput_ = pending;
  pos = p;
  literalRunRef = literalRun;
  if (result < 0) return -1;
  return MaybeConsume();
}

// One chain walk: the position searched, its best match so far and where the walk
// stands.
struct LzPack::Walk {
  const uint8_t* cur;   // the bytes at p
  uint32_t p;
  uint32_t bytes;       // the four bytes at p
  uint32_t cand;        // the next candidate
  uint32_t cutoff;
  int maxLength;
  int steps;            // candidates left
  int probe;            // offset of the four bytes a candidate must share to be longer
  uint32_t probeBytes;  // the four bytes at cur + probe
  bool six;             // the walk follows the six-byte chain
  bool good;            // a good length has been found (the steps were cut)
  Match best;

  bool Live() const { return cand > cutoff && steps > 0; }
};

// The start of a search at p: enters p into the tables (kInsert) and takes the best match
// that the format's rules allow from sources after `cutoff` among a near pair and the
// latest position of the three-byte hash below distance 8192; the four-byte chain, nearest
// first, is then walked by WalkChain for at most `depth` candidates. With `search` false p
// is only entered. Only matches longer than `floor` are taken.
template <typename Link, bool kInsert, int kSixKept>
[[gnu::always_inline]] inline LzPack::Walk LzPack::Begin(const Tables<Link, kSixKept>& t, const Effort& e,
                                                         uint32_t p, uint32_t cutoff,
                                                         int maxLength, bool search, int floor,
                                                         int depth) const {
  const uint8_t* const w = t.w;
  const uint32_t mask = t.Mask();
  const uint8_t* cur = w + (p & mask);
  const uint32_t bytes = Load32(cur);
  const uint32_t hash = Hash4(bytes, t.Shift());
  const uint32_t cand = t.head[hash];
  const uint32_t hash6 = t.Six() ? Hash6(cur, t.Shift6()) : 0;
  const uint32_t cand6 = t.Six() ? t.head6[hash6] : 0;
  const uint32_t hash3 = Hash3(bytes);
  const uint32_t cand3 = t.head3[hash3];
  const uint32_t key = PairKey(bytes);
  uint32_t pairPos = (p & ~0xFFu) | t.pair[key];
  // The next position's chain head is fetched while this one is searched: it is searched
  // next (after a literal, or by the lazy step) or entered (inside a match).
  if (kInsert) __builtin_prefetch(t.head + Hash4(Load32(cur + 1), t.Shift()));
  if (kInsert) {
    t.head[hash] = p;
    t.chain[p & mask] = LinkBack<Link>(p, cand, mask);
    if (t.Six()) {
      t.head6[hash6] = p;
      t.chain6[p & mask] = LinkBack<Link>(p, cand6, mask);
    }
    t.head3[hash3] = p;
    t.pair[key] = static_cast<uint8_t>(p);
  }
  Walk walk{cur, p, bytes, cand, cutoff, maxLength, 0, 0, 0, false, false, {floor, 0}};
  if (!search) return walk;
  Match& best = walk.best;

  // The pair table gives the only length-2 matches. Near ones only: a far two-byte
  // match costs more bits than the two literals it replaces.
  if (pairPos >= p) pairPos -= 256;
  if (floor < 2 && pairPos > cutoff) {
    const uint8_t* c = w + (pairPos & mask);
    if (c[0] == cur[0] && c[1] == cur[1] && ShortMatchPays(cur, p - pairPos)) best = {2, p - pairPos};
  }

  // The latest position with the same three bytes, for a match below 8192.
  if (floor < 3 && cand3 > cutoff && p - cand3 < kLongDistance) {
    const uint8_t* c = w + (cand3 & mask);
    if (((Load32(c) ^ bytes) & 0xFFFFFF) == 0) {
      const uint32_t distance = p - cand3;
      const int k = CommonLength(cur, c, maxLength);
      if (k > best.length && (k > 3 || MatchPays(cur, 3, distance))) best = {k, distance};
    }
  }

  if (best.length >= e.nice) return walk;
  walk.steps = depth;
  if (t.Six() && best.length >= kSixChainFrom) {
    walk.cand = cand6;
    walk.six = true;
  }
  walk.probe = best.length < 3 ? 0 : best.length - 3;
  walk.probeBytes = Load32(cur + walk.probe);
  return walk;
}

// The chain walk from walk.cand (along the six-byte chain with kSix) until the depth or
// the chain ends, or until a match long enough to go on along the six-byte chain is found.
// Positions only get older along a chain, so the first one at or before the cutoff ends
// it. A candidate is compared in full only when its four bytes up to the current best
// length agree. The walk's state is held in locals while it runs.
template <typename Link, bool kSix, int kSixKept>
[[gnu::always_inline]] inline void LzPack::WalkChain(const Tables<Link, kSixKept>& t, const Effort& e,
                                                     Walk& walk) const {
  const Link* const links = kSix ? t.chain6 : t.chain;
  const uint8_t* const w = t.w;
  const uint32_t mask = t.Mask();
  const uint8_t* const cur = walk.cur;
  const uint32_t bytes = walk.bytes;
  const uint32_t cutoff = walk.cutoff;
  uint32_t cand = walk.cand;
  int steps = walk.steps;
  int probe = walk.probe;
  uint32_t probeBytes = walk.probeBytes;
  Match best = walk.best;
  for (;;) {
    const uint8_t* c = w + (cand & mask);
    const uint32_t next = cand - links[cand & mask];
    if (Load32(c + probe) == probeBytes && Load32(c) == bytes) {
      const int k = CommonLength(cur, c, walk.maxLength);
      const uint32_t distance = walk.p - cand;
      if (Accepts(cur, k, distance, best, true)) {
        best = {k, distance};
        if (k >= e.nice) {
          steps = 0;
          break;
        }
        if (k >= e.good && !walk.good) {
          walk.good = true;
          steps /= kGoodShrink;
        }
        probe = k - 3;
        probeBytes = Load32(cur + probe);
        // The candidate shares six bytes with p, so it is on p's six-byte chain.
        if (!kSix && t.Six() && k >= kSixChainFrom + 1) {
          walk.six = true;
          steps--;
          cand -= t.chain6[cand & mask];
          break;
        }
      }
    }
    if (--steps <= 0) break;
    cand = next;
    if (cand <= cutoff) break;
  }
  walk.cand = cand;
  walk.steps = steps;
  walk.probe = probe;
  walk.probeBytes = probeBytes;
  walk.best = best;
}

// The whole search at p (Begin and the walk).
template <typename Link, bool kInsert, int kSixKept>
[[gnu::always_inline]] inline LzPack::Match LzPack::Find(const Tables<Link, kSixKept>& t, const Effort& e,
                                                         uint32_t p, uint32_t cutoff,
                                                         int maxLength, bool search, int floor,
                                                         int depth) const {
  Walk walk = Begin<Link, kInsert, kSixKept>(t, e, p, cutoff, maxLength, search, floor, depth);
  if (walk.Live() && !walk.six) WalkChain<Link, false, kSixKept>(t, e, walk);
  if (walk.six && walk.Live()) WalkChain<Link, true, kSixKept>(t, e, walk);
  return walk.best;
}

// Lazy evaluation: the match found at p + 1 is taken instead of the one at p (which
// becomes a literal) when it is longer and either nearer, or two bytes longer, or one
// longer at the last distance; but not, unless nearer, from `farLimit` back (near the
// window's end).
inline bool BetterAtNext(int length, uint32_t distance, int nextLength, uint32_t nextDistance,
                         uint32_t lastDistance, uint32_t farLimit) {
  if (nextLength <= length) return false;
  if (nextDistance < distance) return true;
  if (nextDistance >= farLimit) return false;
  return nextLength >= length + 2 || nextDistance == lastDistance;
}

// The loop of the other levels over the same stretch as RunFast. With lazy evaluation the
// search at p + 1 enters p + 1 and, when its match wins, that match is taken at the next
// step as it is (promoted), not searched for again.
template <typename Link, bool kSixKept>
int LzPack::RunLazy(uint32_t& pos, uint32_t& literalRunRef, uint32_t stopAt) {
  const Tables<Link, kSixKept ? 1 : 0> t = MakeTables<Link, kSixKept ? 1 : 0>();
  const Effort e = Effort::For(searchDepth_);
  const bool lazy = searchDepth_ >= kLazyMinDepth;
  const int insertLimit = insertLimit_;
  const uint32_t skipAfter = SkipAfter(searchDepth_);
  uint8_t* const tokens = tokens_.data();
  uint32_t literalRun = literalRunRef;
  uint32_t p = pos;
  int count = tokenCount_;
  uint32_t pending = pendingInput_;
  int result = 0;
  const Reach reach = CurrentReach();  // no read happens in this loop
  // Past fixedFrom the refill zone's end is nearer than half the window: the cutoff
  // stays where it is.
  const uint32_t fixedFrom = reach.zone + reach.half;
  const uint32_t fixedCutoff = std::max(reach.beforeStart, reach.zone);
  const auto cutoffAt = [&](uint32_t at) { return at > fixedFrom ? fixedCutoff : reach.Cutoff(at); };
  Match promoted{1, 0};
  const uint32_t farLimit = windowSize_ - kLazyFarMargin;
  const auto insert = [&t](uint32_t at) { t.Insert(at); };
  // The coded steps and symbol counts are made beside the tokens.
  CodedSteps& coded = *coded_;
  if (codedUpTo_ < count) coded.AddTokens(tokens, codedUpTo_, count);
  uint64_t* const steps = coded.Data();  // room for a step per token byte
  uint32_t* const freq = coded.freq;
  int stepCount = coded.count;
  const auto literal = [&]() {
    const uint8_t byte = t.w[p & t.Mask()];
    tokens[count] = lz_token::kLiteral;
    tokens[count + 1] = byte;
    count += 2;
    steps[stepCount++] = coded_step::Literal(byte);
    freq[byte]++;
    pending++;
    p++;
  };
  while (p <= stopAt) {
    if (count >= kTokenBufferSize && SpillTokens(count, pending, stepCount) < 0) {
      result = -1;
      break;
    }
    Match m = promoted;
    if (m.length == 1) {
      bool search = true;
      if (literalRun >= skipAfter) {
        const uint32_t beyond = literalRun++ - skipAfter;
        search = (beyond & SkipMask(beyond)) == 0;
      }
      m = Find<Link, true>(t, e, p, cutoffAt(p), kMaxMatch, search, 1, e.depth);
      if (m.length == 1) {
        if (search && literalRun < skipAfter) literalRun++;
        literal();
        continue;
      }
    }
    promoted = {1, 0};
    literalRun = 0;
    uint32_t entered = p + 1;  // positions below this are in the tables
    if (lazy && m.length < e.nice && m.distance != lastDistance_ && p + 1 <= stopAt) {
      const Match next = Find<Link, true>(t, e, p + 1, cutoffAt(p + 1), kMaxMatch, true,
                                          m.length, e.lazyDepth);
      entered = p + 2;
      if (BetterAtNext(m.length, m.distance, next.length, next.distance, lastDistance_, farLimit)) {
        literal();
        promoted = next;
        continue;
      }
    }
    const int length = m.length;
    const uint32_t end = p + static_cast<uint32_t>(length);
    if (length <= insertLimit) {
      for (uint32_t at = entered; at < end; at++) insert(at);
    } else {
      // Fast levels: the inside of a long match is skipped; its end is where the next
      // match most likely starts from.
      for (uint32_t at = entered; at < p + 2; at++) insert(at);
      for (uint32_t at = end - kInsertTail; at < end; at++) insert(at);
    }
    uint64_t step;
    count += WriteMatchToken<true>(tokens + count, length, m.distance, &step);
    steps[stepCount++] = step;
    coded.Count(step);
    pending += static_cast<uint32_t>(length);
    p = end;
  }
  tokenCount_ = count;
  coded.count = stepCount;
  codedUpTo_ = count;
  pendingInput_ = pending;
  pos = p;
  literalRunRef = literalRun;
  if (result < 0) return -1;
  return MaybeConsume();
}

// The stretch up to stopAt with the tokens the parser chooses. The positions are still
// entered into the front end's own tables, which the steps around the stretches use.
int LzPack::RunParsed(uint32_t& pos, uint32_t stopAt) {
  const Reach reach = CurrentReach();  // no read happens in this loop
  uint32_t p = pos;
  while (p <= stopAt) {
    const LzStretch stretch{
        window_.data(),
        posMask_,
        p,
        stopAt,
        std::max(reach.beforeStart, reach.zone),
        streamNumber_,
        {lastDistance_,
         lastLength_,
         {oldDistances_[0], oldDistances_[1], oldDistances_[2], oldDistances_[3]},
         oldIndex_}};
    parser_->Parse(stretch, steps_);
    for (const LzStep& step : steps_) {
      for (uint32_t i = 0; i < step.length; i++) Insert(p + i);
      const int result = step.length == 1
                             ? EmitLiteralOrDelta(p)
                             : EmitMatchToken(static_cast<int>(step.length), step.distance);
      if (result < 0) {
        pos = p;
        return -1;
      }
      p += step.length;
    }
  }
  pos = p;
  return 0;
}

// The main loop over the window, from savedPos_ until the input ends. The stretches
// without reads, switches and audio go to RunFast or RunLazy; this loop takes the steps
// around them one by one.
int LzPack::Run() {
  return windowSize_ == kWindowSize ? RunWith<uint16_t>() : RunWith<uint32_t>();
}

template <typename Link>
int LzPack::RunWith() {
  const Tables<Link> t = MakeTables<Link>();
  const int depth = searchDepth_;
  const Effort e = Effort::For(depth);
  const bool lazy = depth >= kLazyMinDepth;
  const bool fast = depth <= kFastDepth;
  const uint32_t skipAfter = SkipAfter(depth);
  uint32_t literalRun = 0;  // positions in a row where the search found nothing
  uint32_t p = savedPos_;

  for (;;) {
    if (p > rebaseAt_) Rebase(p);
    // Step 8 (done before every step, so also before the first): look-ahead, reading
    // and the end of the input.
    uint32_t ahead = dataEnd_ - p;
    if (ahead < static_cast<uint32_t>(kLookAhead)) {
      for (;;) {
        if (lastReadCount_ > 0) {
          if (ReadBlock() < 0) return -1;
          ahead = dataEnd_ - p;
        }
        if (ahead >= 3) maxLength_ = std::min<int>(kMaxMatch + 1, static_cast<int>(ahead) - 1);
        if (ahead > static_cast<uint32_t>(kTailLiterals)) break;
        // The last bytes are coded one by one, so the last byte is never inside a match.
        while (ahead > 0) {
          Insert(p);
          if (EmitLiteralOrDelta(p) < 0) return -1;
          p++;
          ahead--;
        }
        if (ReadBlock() < 0) return -1;
        ahead = dataEnd_ - p;
        if (ahead == 0) {
          savedPos_ = p;
          return 0;
        }
      }
    }

    if (switchHead_ < switchCount_ && TakeSwitches(p) < 0) return -1;
    if (!audioMode_ && ahead >= static_cast<uint32_t>(kLookAhead) && p <= StopAt()) {
      const uint32_t stopAt = StopAt();
      const int run = parser_ != nullptr ? RunParsed(p, stopAt)
                      : fast             ? RunFast<Link>(p, literalRun, stopAt)
                      : sixChain_        ? RunLazy<Link, true>(p, literalRun, stopAt)
                                         : RunLazy<Link, false>(p, literalRun, stopAt);
      if (run < 0) return -1;
      continue;
    }

    bool skip = false;
    if (literalRun >= skipAfter) {
      const uint32_t beyond = literalRun++ - skipAfter;
      skip = (beyond & SkipMask(beyond)) != 0;
    }
    const int maxLength = std::min(maxLength_, kMaxMatch);
    const uint32_t cutoff = CurrentReach().Cutoff(p);
    if (audioMode_) {
      // Each byte of the run counts as a step for the literal run.
      const uint32_t before = p;
      int result;
      switch (audio_.channelCount) {
        case 1: result = RunAudio<1>(p); break;
        case 2: result = RunAudio<2>(p); break;
        case 3: result = RunAudio<3>(p); break;
        default: result = RunAudio<4>(p); break;
      }
      if (result < 0) return -1;
      if (literalRun > skipAfter) literalRun += p - before - 1;
    } else if (skip) {
      // A long run without matches (packed or random data): search only now and then.
      if (fast) {
        FastInsert(p);
      } else {
        Insert(p);
      }
      if (EmitLiteralOrDelta(p) < 0) return -1;
      p++;
    } else if (fast) {
      // The fastest level: greedy, the two positions of the four-byte hash's bucket.
      uint32_t* bucket = &buckets_[2 * Hash4(Load32(t.w + (p & t.Mask())), t.BucketShift())];
      const uint32_t newer = bucket[0];
      const uint32_t older = bucket[1];
      bucket[1] = newer;
      bucket[0] = p;
      const Match m = BucketSearch(t.w, t.Mask(), newer, older, p, cutoff, maxLength);
      if (m.length < 4) {
        if (literalRun < skipAfter) literalRun++;
        if (EmitLiteralOrDelta(p) < 0) return -1;
        p++;
      } else {
        literalRun = 0;
        const int inserted = std::min(m.length, kFastInsertLimit);
        for (int i = 1; i < inserted; i++) FastInsert(p + i);
        if (m.length > kFastInsertLimit) FastInsert(p + m.length - 1);
        if (EmitMatchToken(m.length, m.distance) < 0) return -1;
        p += static_cast<uint32_t>(m.length);
      }
    } else {
      const Match m = Find<Link, true>(t, e, p, cutoff, maxLength, true, 1, e.depth);
      if (m.length == 1) {
        if (literalRun < skipAfter) literalRun++;
        if (EmitLiteralOrDelta(p) < 0) return -1;
        p++;
      } else {
        literalRun = 0;
        // Lazy evaluation at p + 1, without entering it: when its match wins, p + 1 is
        // searched again at the next step.
        bool deferred = false;
        if (lazy && m.length < e.nice && m.distance != lastDistance_ && ahead > 8) {
          const int maxLength1 = std::min(maxLength, static_cast<int>(ahead) - 2);
          const Match next = Find<Link, false>(t, e, p + 1, CurrentReach().Cutoff(p + 1),
                                               maxLength1, true, m.length, e.lazyDepth);
          deferred = BetterAtNext(m.length, m.distance, next.length, next.distance, lastDistance_,
                                  windowSize_ - kLazyFarMargin);
        }
        if (deferred) {
          if (EmitLiteralOrDelta(p) < 0) return -1;
          p++;
        } else {
          if (EmitMatch(p, m.length, m.distance) < 0) return -1;
          p += static_cast<uint32_t>(m.length);
        }
      }
    }
  }
}

}  // namespace zab
