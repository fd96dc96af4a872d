// The LZ front end of the 2.0 packer.
#include "codec/lz_pack.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zab {
namespace {

constexpr uint32_t kPosMask = 0xFFFF;
constexpr uint32_t kFarDistance = 0x8000;   // from here, sources near the overwrite zone
constexpr uint32_t kLongDistance = 0x2000;  // from here a match needs 4 bytes
constexpr uint32_t kZoneMargin = 272;       // the unread data plus this is off limits
constexpr uint32_t kLazyFarLimit = 63216;   // a lazy candidate this far back ends the look
constexpr int kLazyMinDepth = 35;           // lazy evaluation from this search depth on
constexpr int kMaxLazyDepth = 200;
constexpr int kGoodLength = 32;       // a match this long gets a quarter of the lazy search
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
inline uint32_t Hash4(uint32_t bytes) { return (bytes * 0x9E3779B1u) >> (32 - 15); }
inline uint32_t Hash3(uint32_t bytes) { return ((bytes & 0xFFFFFF) * 0x9E3779B1u) >> (32 - 14); }

inline int PairKey(const uint8_t* w) { return ((w[0] & 0x0F) << 8) | (w[0] ^ w[1]); }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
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

// At the deep levels a candidate that fails the quick check counts as a third of a
// step; up to depth 35 (levels 1 to 3) every candidate counts in full: the candidates'
// bytes are scattered over the window, and reading them is what a search spends its
// time on.
constexpr int MissesPerStep(int depth) { return depth <= 35 ? 1 : 3; }

// After this many positions in a row without a match, the fast levels search only at
// every second, later every fourth and eighth position: packed or random data has
// nothing to find, and a search costs far more than a literal. The deeper levels
// always search (on audio coded as LZ between audio blocks that finds more).
constexpr uint32_t SkipAfter(int depth) { return depth <= 15 ? 64 : 0xFFFFFFFF; }
constexpr uint32_t SkipMask(uint32_t beyond) { return beyond < 64 ? 1 : beyond < 256 ? 3 : 7; }

// The fastest levels enter only the start and the end of a match longer than this
// into the tables: the positions inside it rarely start a better match than the
// ones around them, and entering them is much of the time a fast level spends.
constexpr int InsertLimit(int depth) { return depth <= 5 ? 8 : depth <= 15 ? 24 : 1000; }
constexpr int kInsertTail = 3;  // positions at the end of a long match that are entered

// Up to this search depth (level 1) the finder is greedy and looks at no more than
// kFastCandidates positions of the four-byte hash: the head and one link. It enters
// positions only into the head and chain tables (no length-3 or pair sources), and
// every position of a match up to kFastInsertLimit bytes. A deeper look finds a
// little more (about 1% on text per extra candidate) but each candidate is a load from
// a random place of the window, which is what the fastest level cannot afford.
constexpr int kFastDepth = 5;
constexpr int kFastCandidates = 2;
constexpr int kFastInsertLimit = 16;
constexpr int kFastNiceLength = 32;  // a match this long ends the look at once

// Code lengths assumed for symbols the previous block did not use.
constexpr int kUnusedLiteralBits = 12;
constexpr int kUnusedMatchBits = 9;

// Distance slot of d = distance - 1 and its extra bits, as the back end codes them.
inline int DistanceSlot(uint32_t d) {
  if (d < 4) return static_cast<int>(d);
  const int top = std::bit_width(d) - 1;
  return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
}

// The format's length rules for a new-distance match: 3 bytes only below 8192.
inline bool LengthAllowed(int length, uint32_t distance) {
  return length >= 4 || (length == 3 && distance < kLongDistance);
}

}  // namespace

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CommonLength assumes little endian");

LzPack::LzPack()
    : window_(kWindowSize + kWindowSlack, 0),
      head_(kHeadEntries, 0),
      head3_(kHead3Entries, 0),
      chain_(kWindowSize, 0),
      pair_(kPairEntries, kPairStart),
      tokens_(kTokenBufferSize + 16, 0) {}

void LzPack::ClearDistances() {
  lastDistance_ = 0;
  lastLength_ = 0;
  std::fill(std::begin(oldDistances_), std::end(oldDistances_), 0u);
  oldIndex_ = 0;
}

void LzPack::Reset() {
  std::fill(head_.begin(), head_.end(), 0);
  std::fill(head3_.begin(), head3_.end(), 0);
  std::fill(pair_.begin(), pair_.end(), kPairStart);
  ClearDistances();
  savedPos_ = 0;
  dataEnd_ = 0;
  dataSeen_ = false;
  windowWrapped_ = false;
  audio_.Reset();
  audioMode_ = false;
  tokenCount_ = 0;
  leadingMarks_ = 0;
  pendingInput_ = 0;
  switchHead_ = switchCount_ = 0;
}

void LzPack::PrimeFromWindow(const uint8_t* window, uint16_t position) {
  if (window != window_.data()) std::memcpy(window_.data(), window, kWindowSize);
  std::memcpy(window_.data() + kWindowSize, window_.data(), kWindowSlack);
  ClearDistances();
  audioMode_ = false;
  savedPos_ = dataEnd_ = position;
  dataSeen_ = true;
  // The copy is exactly the unpacker's window, zeros included where it has never
  // written, so every position is a valid source for the stream that follows.
  windowWrapped_ = true;
  std::fill(pair_.begin(), pair_.end(), kPairStart);
  for (uint32_t i = 256; i >= 1; i--) {
    const uint32_t pos = (position - i) & kPosMask;
    pair_[PairKey(&window_[pos])] = static_cast<uint8_t>(pos);
  }
  std::fill(head_.begin(), head_.end(), 0);
  std::fill(head3_.begin(), head3_.end(), 0);
  for (uint32_t i = 0; i < kWindowSize - 2; i++) {
    const uint32_t pos = (position + i) & kPosMask;
    const uint32_t bytes = Load32(&window_[pos]);
    const uint32_t slot = Hash4(bytes);
    chain_[pos] = head_[slot];
    head_[slot] = static_cast<uint16_t>(pos);
    head3_[Hash3(bytes)] = static_cast<uint16_t>(pos);
  }
}

// --- Tokens -------------------------------------------------------------------------------

int LzPack::Consume() {
  if (tokenCount_ == 0) return 0;
  const int count = tokenCount_;
  tokenCount_ = 0;
  leadingMarks_ = 0;
  pendingInput_ = 0;
  return consumer_->ConsumeTokens(tokens_.data(), count);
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
  for (int slot = 0; slot < 32; slot++)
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
  const uint8_t* w = &window_[pos];
  const uint32_t bytes = Load32(w);
  const uint32_t slot = Hash4(bytes);
  chain_[pos] = head_[slot];
  head_[slot] = static_cast<uint16_t>(pos);
  head3_[Hash3(bytes)] = static_cast<uint16_t>(pos);
  pair_[PairKey(w)] = static_cast<uint8_t>(pos);
}

// The fastest level enters a position into the head and chain tables only.
inline void LzPack::FastInsert(uint32_t pos) {
  const uint32_t slot = Hash4(Load32(&window_[pos]));
  chain_[pos] = head_[slot];
  head_[slot] = static_cast<uint16_t>(pos);
}

// --- Input --------------------------------------------------------------------------------

int LzPack::ReadBlock() {
  const int want = firstFill_ ? kFirstFill : kReadStep - static_cast<int>(dataEnd_ % kReadStep);
  firstFill_ = false;
  int got = io_->PackRead(&window_[dataEnd_], want);
  if (got < 0) return -1;
  got = std::min(got, want);
  lastReadCount_ = got;
  if (got == 0) return 0;
  dataSeen_ = true;
  const uint32_t start = dataEnd_;
  if (start < static_cast<uint32_t>(kWindowSlack)) {
    const uint32_t mirrored = std::min<uint32_t>(got, kWindowSlack - start);
    std::memcpy(&window_[kWindowSize + start], &window_[start], mirrored);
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
      switchQueue_[switchCount_].position = static_cast<uint16_t>(start + found[i].position);
      switchCount_++;
    }
  }
  dataEnd_ = (dataEnd_ + static_cast<uint32_t>(got)) & kPosMask;
  if (dataEnd_ == 0) windowWrapped_ = true;
  return got;
}

// --- Multimedia switching ------------------------------------------------------------------

// Takes the switch entries that lie less than kSwitchAhead bytes ahead of pos.
int LzPack::TakeSwitches(uint32_t pos) {
  while (switchHead_ < switchCount_ &&
         ((switchQueue_[switchHead_].position - pos) & kPosMask) < kSwitchAhead) {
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
  const uint8_t byte = window_[pos];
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

inline int LzPack::EmitMatch(uint32_t pos, int length, uint32_t distance) {
  if (length <= insertLimit_) {
    for (int i = 1; i < length; i++) Insert((pos + i) & kPosMask);
  } else {
    // Fast levels: the inside of a long match is skipped; its end is where the next
    // match most likely starts from.
    Insert((pos + 1) & kPosMask);
    for (int i = length - kInsertTail; i < length; i++) Insert((pos + i) & kPosMask);
  }
  return EmitMatchToken(length, distance);
}

inline int LzPack::EmitMatchToken(int length, uint32_t distance) {
  uint8_t* t = &tokens_[tokenCount_];
  if (distance == lastDistance_ && length == lastLength_) {
    t[0] = lz_token::kRepeat;
    tokenCount_ += 1;
    PushDistance(distance);
  } else {
    lastDistance_ = distance;
    lastLength_ = length;
    int age = -1;
    for (int a = 0; a < 4; a++) {
      if (oldDistances_[(oldIndex_ - 1 - a) & 3] == distance) {
        age = a;
        break;
      }
    }
    if (age >= 0) {
      t[0] = lz_token::kOldDistance;
      t[1] = static_cast<uint8_t>(age);
      t[2] = static_cast<uint8_t>(OldDistanceLengthCode(length, distance));
      tokenCount_ += 3;
    } else if (length == 2) {
      t[0] = lz_token::kShortMatch;
      t[1] = static_cast<uint8_t>(distance - 1);
      tokenCount_ += 2;
    } else {
      t[0] = lz_token::kMatch;
      t[1] = static_cast<uint8_t>(MatchLengthCode(length, distance));
      t[2] = static_cast<uint8_t>((distance - 1) & 0xFF);
      t[3] = static_cast<uint8_t>((distance - 1) >> 8);
      tokenCount_ += 4;
    }
    PushDistance(distance);
  }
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
  lazyDepth_ = std::min(searchDepth_ / 2, kMaxLazyDepth);
  insertLimit_ = InsertLimit(searchDepth_);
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

// The fastest level's loop for the stretch where nothing but matching happens: LZ
// mode, no mode switch waiting, at least kLookAhead bytes ahead (so the longest match
// is allowed and no read is due). Greedy, the head and one link of the four-byte hash;
// the rules for distances and lengths are the same as in Run. The token buffer and
// its count are kept in locals and handed back at the end or when it is full.
int LzPack::RunFast(uint32_t& pos, uint32_t& literalRunRef) {
  uint8_t* const w = window_.data();
  uint16_t* const head = head_.data();
  uint16_t* const chain = chain_.data();
  uint8_t* const tokens = tokens_.data();
  const uint32_t dataEnd = dataEnd_;
  const bool wrapped = windowWrapped_;
  const uint32_t skipAfter = SkipAfter(kFastDepth);
  uint32_t literalRun = literalRunRef;
  uint32_t p = pos;
  int count = tokenCount_;
  uint32_t pending = pendingInput_;
  int result = 0;
  const auto insert = [&](uint32_t at) {
    const uint32_t slot = Hash4(Load32(w + at));
    chain[at] = head[slot];
    head[slot] = static_cast<uint16_t>(at);
  };
  for (;;) {
    const uint32_t ahead = (dataEnd - p) & kPosMask;
    if (ahead < static_cast<uint32_t>(kLookAhead)) break;
    if (count >= kTokenBufferSize) {
      tokenCount_ = count;
      pendingInput_ = pending;
      if (Consume() < 0) {
        result = -1;
        break;
      }
      count = tokenCount_;
      pending = pendingInput_;
    }
    const uint8_t* cur = w + p;
    bool search = true;
    if (literalRun >= skipAfter) {
      const uint32_t beyond = literalRun++ - skipAfter;
      search = (beyond & SkipMask(beyond)) == 0;
    }
    const uint32_t bytes = Load32(cur);
    const uint32_t hash = Hash4(bytes);
    uint32_t q = head[hash];
    head[hash] = static_cast<uint16_t>(p);
    chain[p] = static_cast<uint16_t>(q);
    int best = 1;
    uint32_t bestDistance = 0;
    if (search) {
      const uint32_t farLimit = ahead + kZoneMargin;
      const uint32_t reach = wrapped ? kWindowSize : p;
      const uint32_t distLimit = std::min(
          reach, farLimit >= kFarDistance ? kFarDistance - 1 : kWindowSize - 1 - farLimit);
      uint32_t previous = 0;
      for (int n = 0; n < kFastCandidates; n++) {
        const uint32_t distance = ((p - q - 1) & kPosMask) + 1;
        if (distance <= previous || distance > distLimit) break;
        previous = distance;
        const uint8_t* c = w + q;
        if (Load32(c) == bytes) {
          const int k = CommonLength(cur, c, kMaxMatch);
          // k >= 4 here, so every length is allowed; the D >= 32768 rule only matters
          // against a best already found.
          if (k > best &&
              !(distance >= kFarDistance && bestDistance <= kFarDistance && k == best + 1) &&
              (k > 6 || MatchPays(cur, k, distance))) {
            best = k;
            bestDistance = distance;
            if (best >= kFastNiceLength) break;
          }
        }
        if (q == 0) break;
        q = chain[q];
      }
    }
    if (best < 4) {
      if (search && literalRun < skipAfter) literalRun++;
      tokens[count] = lz_token::kLiteral;
      tokens[count + 1] = *cur;
      count += 2;
      pending++;
      p = (p + 1) & kPosMask;
      continue;
    }
    literalRun = 0;
    const int inserted = std::min(best, kFastInsertLimit);
    for (int i = 1; i < inserted; i++) insert((p + i) & kPosMask);
    if (best > kFastInsertLimit) insert((p + best - 1) & kPosMask);
    uint8_t* t = tokens + count;
    if (bestDistance == lastDistance_ && best == lastLength_) {
      t[0] = lz_token::kRepeat;
      count += 1;
    } else {
      lastDistance_ = bestDistance;
      lastLength_ = best;
      int age = -1;
      for (int a = 0; a < 4; a++) {
        if (oldDistances_[(oldIndex_ - 1 - a) & 3] == bestDistance) {
          age = a;
          break;
        }
      }
      if (age >= 0) {
        t[0] = lz_token::kOldDistance;
        t[1] = static_cast<uint8_t>(age);
        t[2] = static_cast<uint8_t>(OldDistanceLengthCode(best, bestDistance));
        count += 3;
      } else {
        t[0] = lz_token::kMatch;
        t[1] = static_cast<uint8_t>(MatchLengthCode(best, bestDistance));
        t[2] = static_cast<uint8_t>((bestDistance - 1) & 0xFF);
        t[3] = static_cast<uint8_t>((bestDistance - 1) >> 8);
        count += 4;
      }
    }
    PushDistance(bestDistance);
    pending += static_cast<uint32_t>(best);
    p = (p + static_cast<uint32_t>(best)) & kPosMask;
  }
  tokenCount_ = count;
  pendingInput_ = pending;
  pos = p;
  literalRunRef = literalRun;
  if (result < 0) return -1;
  return MaybeConsume();
}

// The main loop over the window, from savedPos_ until the input ends.
int LzPack::Run() {
  uint8_t* const w = window_.data();
  uint16_t* const head = head_.data();
  uint16_t* const head3 = head3_.data();
  uint16_t* const chain = chain_.data();
  uint8_t* const pair = pair_.data();
  const int depth = searchDepth_;
  const bool lazy = depth >= kLazyMinDepth;
  const bool fast = depth <= kFastDepth;
  const int niceLength = NiceLength(depth);
  const int goodLength = GoodLength(depth);
  const int missCost = 3 / MissesPerStep(depth);
  const uint32_t skipAfter = SkipAfter(depth);
  uint32_t literalRun = 0;  // positions in a row where the search found nothing
  uint32_t p = savedPos_;

  for (;;) {
    // Step 8 (done before every step, so also before the first): look-ahead, reading
    // and the end of the input.
    uint32_t ahead = (dataEnd_ - p) & kPosMask;
    if (ahead < static_cast<uint32_t>(kLookAhead)) {
      for (;;) {
        if (lastReadCount_ > 0) {
          if (ReadBlock() < 0) return -1;
          ahead = (dataEnd_ - p) & kPosMask;
        }
        if (ahead >= 3) maxLength_ = std::min<int>(kMaxMatch + 1, static_cast<int>(ahead) - 1);
        if (ahead > static_cast<uint32_t>(kTailLiterals)) break;
        // The last bytes are coded one by one, so the last byte is never inside a match.
        while (ahead > 0) {
          Insert(p);
          if (EmitLiteralOrDelta(p) < 0) return -1;
          p = (p + 1) & kPosMask;
          ahead--;
        }
        if (ReadBlock() < 0) return -1;
        ahead = (dataEnd_ - p) & kPosMask;
        if (ahead == 0) {
          savedPos_ = p;
          return 0;
        }
      }
    }

    if (switchHead_ < switchCount_ && TakeSwitches(p) < 0) return -1;
    if (fast && !audioMode_ && switchHead_ >= switchCount_ && ahead >= kLookAhead) {
      if (RunFast(p, literalRun) < 0) return -1;
      continue;
    }

    bool skip = false;
    if (literalRun >= skipAfter) {
      const uint32_t beyond = literalRun++ - skipAfter;
      skip = (beyond & SkipMask(beyond)) != 0;
    }
    if (audioMode_) {
      Insert(p);
      if (EmitLiteralOrDelta(p) < 0) return -1;
      p = (p + 1) & kPosMask;
    } else if (skip) {
      // A long run without matches (packed or random data): search only now and then.
      if (fast) {
        FastInsert(p);
      } else {
        Insert(p);
      }
      if (EmitLiteralOrDelta(p) < 0) return -1;
      p = (p + 1) & kPosMask;
    } else if (fast) {
      // The fastest level: greedy, the head and one link of the four-byte hash.
      const uint8_t* cur = w + p;
      const int maxLength = std::min(maxLength_, kMaxMatch);
      const uint32_t farLimit = ahead + kZoneMargin;
      const uint32_t reach = windowWrapped_ ? kWindowSize : p;
      const uint32_t distLimit =
          std::min(reach, farLimit >= kFarDistance ? kFarDistance - 1 : kWindowSize - 1 - farLimit);
      const uint32_t bytes = Load32(cur);
      const uint32_t hash = Hash4(bytes);
      uint32_t q = head[hash];
      head[hash] = static_cast<uint16_t>(p);
      chain[p] = static_cast<uint16_t>(q);
      int best = 1;
      uint32_t bestDistance = 0;
      uint32_t previous = 0;
      for (int n = 0; n < kFastCandidates; n++) {
        const uint32_t distance = ((p - q - 1) & kPosMask) + 1;
        if (distance <= previous || distance > distLimit) break;
        previous = distance;
        const uint8_t* c = w + q;
        if (Load32(c) == bytes) {
          const int k = CommonLength(cur, c, maxLength);
          // k >= 4 here, so every length is allowed; the D >= 32768 rule only matters
          // against a best already found.
          if (k > best &&
              !(distance >= kFarDistance && bestDistance <= kFarDistance && k == best + 1) &&
              (k > 6 || MatchPays(cur, k, distance))) {
            best = k;
            bestDistance = distance;
            if (best >= kFastNiceLength) break;
          }
        }
        if (q == 0) break;
        q = chain[q];
      }
      if (best < 4) {
        if (literalRun < skipAfter) literalRun++;
        if (EmitLiteralOrDelta(p) < 0) return -1;
        p = (p + 1) & kPosMask;
      } else {
        literalRun = 0;
        const int inserted = std::min(best, kFastInsertLimit);
        for (int i = 1; i < inserted; i++) FastInsert((p + i) & kPosMask);
        if (best > kFastInsertLimit) FastInsert((p + best - 1) & kPosMask);
        if (EmitMatchToken(best, bestDistance) < 0) return -1;
        p = (p + static_cast<uint32_t>(best)) & kPosMask;
      }
    } else {
      const uint8_t* cur = w + p;
      const int maxLength = std::min(maxLength_, kMaxMatch);
      // Sources from (p + ahead + margin) on lie where the window is being refilled.
      const uint32_t farLimit = ahead + kZoneMargin;
      const uint32_t reach = windowWrapped_ ? kWindowSize : p;  // farthest valid distance

      // Step 2: enter p into the tables.
      const uint32_t bytes = Load32(cur);
      const uint32_t hash = Hash4(bytes);
      const uint32_t candidate = head[hash];
      head[hash] = static_cast<uint16_t>(p);
      chain[p] = static_cast<uint16_t>(candidate);
      const uint32_t slot3 = Hash3(bytes);
      const uint32_t candidate3 = head3[slot3];
      head3[slot3] = static_cast<uint16_t>(p);

      // Step 3: the pair table gives the only length-2 matches. Near ones only: a far
      // two-byte match costs more bits than the two literals it replaces.
      int best = 1;
      uint32_t bestDistance = 0;
      {
        const int key = PairKey(cur);
        uint32_t r = (p & 0xFF00) | pair[key];
        pair[key] = static_cast<uint8_t>(p);
        if (r >= p) r = (r - 256) & kPosMask;
        const uint32_t distance = (p - r) & kPosMask;
        if (distance <= reach && w[r] == cur[0] && w[r + 1] == cur[1] &&
            ShortMatchPays(cur, distance)) {
          best = 2;
          bestDistance = distance;
        }
      }

      // The latest position with the same three bytes, for a match below 8192.
      {
        const uint32_t distance = ((p - candidate3 - 1) & kPosMask) + 1;
        if (distance < kLongDistance && distance <= reach &&
            ((Load32(w + candidate3) ^ bytes) & 0xFFFFFF) == 0) {
          const int k = CommonLength(cur, w + candidate3, maxLength);
          if (k > best && (k > 3 || MatchPays(cur, 3, distance))) {
            best = k;
            bestDistance = distance;
          }
        }
      }

      // Step 4: the chain search. Distances grow along a chain; one that does not has
      // come round to stale links. Beyond distLimit a source lies before position 0 or
      // where the window is being refilled.
      const uint32_t distLimit =
          std::min(reach, farLimit >= kFarDistance ? kFarDistance - 1 : kWindowSize - 1 - farLimit);
      if (best < niceLength) {
        uint32_t q = candidate;
        uint32_t previous = 0;
        int budget = depth * 3;  // a hit costs 3, a miss missCost
        bool good = false;
        int probe = best < 3 ? 0 : best - 3;
        uint32_t probeBytes = Load32(cur + probe);
        for (;;) {
          const uint32_t distance = ((p - q - 1) & kPosMask) + 1;  // 1..65536
          if (distance <= previous || distance > distLimit) break;
          previous = distance;
          const uint8_t* c = w + q;
          // The next link is loaded now and its bytes fetched while this one is checked.
          const uint32_t next = chain[q];
          __builtin_prefetch(w + next);
          // Quick check: the four bytes up to offset best (the first four while best < 3).
          if (Load32(c + probe) == probeBytes) {
            budget -= 3;
            if (Load32(c) == bytes) {
              const int k = CommonLength(cur, c, maxLength);
              if (k > best && LengthAllowed(k, distance) &&
                  !(distance >= kFarDistance && bestDistance <= kFarDistance && k == best + 1) &&
                  (k > 6 || best > 2 || MatchPays(cur, k, distance))) {
                best = k;
                bestDistance = distance;
                if (best >= niceLength) break;
                if (best >= goodLength && !good) {
                  good = true;
                  budget /= kGoodShrink;
                }
                probe = best - 3;
                probeBytes = Load32(cur + probe);
              }
            }
          } else {
            budget -= missCost;
            // A miss on a chain of another hash: the chain is stale.
            if (Hash4(Load32(c)) != hash) break;
          }
          if (budget <= 0 || q == 0) break;
          q = next;
        }
      }

      if (best == 1) {
        if (literalRun < skipAfter) literalRun++;
        if (EmitLiteralOrDelta(p) < 0) return -1;
        p = (p + 1) & kPosMask;
      } else {
        literalRun = 0;
        // Step 6: lazy evaluation at p + 1.
        bool deferred = false;
        if (lazy && best != kMaxMatch && bestDistance != lastDistance_) {
          const uint32_t p1 = (p + 1) & kPosMask;
          const uint8_t* cur1 = w + p1;
          const uint32_t reach1 = windowWrapped_ ? kWindowSize : p1;
          const int limit1 = std::min(maxLength, kMaxMatch - 1);
          const uint32_t bytes1 = Load32(cur1);
          uint32_t q = head[Hash4(bytes1)];
          uint32_t previous = 0;
          int steps = best >= kGoodLength ? lazyDepth_ / 4 : lazyDepth_;
          const int probe = best < 3 ? 0 : best - 3;  // the four bytes up to offset best
          const uint32_t probeBytes = Load32(cur1 + probe);
          while (steps-- > 0 && limit1 > best) {
            const uint32_t distance = ((p1 - q - 1) & kPosMask) + 1;
            if (distance <= previous || distance > distLimit + 1 || distance > reach1) break;
            previous = distance;
            const uint8_t* c = w + q;
            if (Load32(c + probe) == probeBytes && Load32(c) == bytes1) {
              const int k = CommonLength(cur1, c, limit1);
              if (k > best && LengthAllowed(k, distance)) {
                if (distance < bestDistance) {
                  deferred = true;
                  break;
                }
                if (distance >= kLazyFarLimit) break;
                if (k >= best + 2 || distance == lastDistance_) {
                  deferred = true;
                  break;
                }
              }
            }
            if (q == 0) break;
            q = chain[q];
          }
        }
        if (deferred) {
          if (EmitLiteralOrDelta(p) < 0) return -1;
          p = (p + 1) & kPosMask;
        } else {
          if (EmitMatch(p, best, bestDistance) < 0) return -1;
          p = (p + static_cast<uint32_t>(best)) & kPosMask;
        }
      }
    }
  }
}

}  // namespace zab
