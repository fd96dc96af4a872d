// The 2.0 decoding loop, its table transmissions, window copies and flushes.
//
// Both decoders run the same loop (a template over the window kind). Per symbol it checks
// the input refill point and the flush point, then decodes one literal, one copy, one audio
// byte or one table transmission. The output is defined by the byte-by-byte copy rule
// window[pos + i] = window[pos - distance + i]; the copies below take larger steps only
// where that gives the same bytes.
#include "codec/unpack20.h"

#include <algorithm>
#include <cstring>

namespace zab {

using namespace format20;

namespace {

// Lookup-table widths of the decoders: most codes of each alphabet are this short.
constexpr int kMainTableBits = 11;
constexpr int kDistanceTableBits = 10;
constexpr int kLengthTableBits = 9;
constexpr int kBitLengthTableBits = 7;
constexpr int kAudioTableBits = 11;

// The large decoder writes its output in pieces of this size, one 64 KB window at a time.
constexpr uint32_t kRingFlushSize = 0x10000;

// The longest copy: length slot 27 with all extra bits and both distance adjustments.
constexpr uint32_t kMaxCopyLength = 260;

// The 64 KB decoder writes into a flat buffer: 64 KB of history, then room for 64 KB of
// output (and the longest copy); when the output reaches kLinearFlushAt it is written out,
// as the ring would be about to be full, and the last 64 KB move to the front (one byte
// moved per byte of output, far less than the ring's wrap tests cost). So no copy ever
// wraps, and copies may write up to kOverCopy bytes past their end: bytes that later
// output overwrites before they are written out.
constexpr uint32_t kLinearHistory = kWindow64K;
constexpr uint32_t kLinearSpan = kWindow64K;
constexpr uint32_t kLinearFlushAt = kLinearHistory + kLinearSpan;
constexpr uint32_t kOverCopy = 32;
constexpr uint32_t kLinearSize = kLinearFlushAt + kMaxCopyLength + 2 * kOverCopy;

static_assert(Unpack20::kRingSize >= kMaxDistance + kWindow64K + 2 * kRingFlushSize,
              "the ring holds the farthest source plus the bytes not yet written out");

// What the decoders' table entries carry besides the code length. Main table: for a match
// symbol the length's base (lengthBase + 3) and its extra-bit count. Distance and length
// tables (entries without the symbol): the base (+ 1 for distances, + 2 for old-distance
// lengths) and the extra-bit count.
constexpr int kMainExtraShift = 16;
constexpr int kMainBaseShift = 24;
constexpr int kValueExtraShift = 6;
constexpr int kValueBaseShift = 11;

struct Payloads {
  uint32_t main[kMainSymbols] = {};
  uint32_t distance[kDistSymbols] = {};
  uint32_t length[kLengthSymbols] = {};
  constexpr Payloads() {
    for (int slot = 0; slot < kLengthSymbols; slot++) {
      main[kMatchFirst + slot] = (static_cast<uint32_t>(kLengthExtra[slot]) << kMainExtraShift) |
                                 (static_cast<uint32_t>(kLengthBase[slot] + kMatchMinLength)
                                  << kMainBaseShift);
      length[slot] = (static_cast<uint32_t>(kLengthExtra[slot]) << kValueExtraShift) |
                     (static_cast<uint32_t>(kLengthBase[slot] + kOldDistMinLength) << kValueBaseShift);
    }
    for (int slot = 0; slot < kDistSymbols; slot++)
      distance[slot] = (static_cast<uint32_t>(kDistExtra[slot]) << kValueExtraShift) |
                       ((kDistBase[slot] + 1) << kValueBaseShift);
  }
};
constexpr Payloads kPayloads;
static_assert(kDistBase[kDistSymbols - 1] + 1 < (1u << (32 - kValueBaseShift)));

inline uint32_t ValueExtra(uint32_t entry) { return (entry >> kValueExtraShift) & 0x1F; }
inline uint32_t ValueBase(uint32_t entry) { return entry >> kValueBaseShift; }

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
using Bytes16 = uint8_t __attribute__((vector_size(16)));  // one 16-byte register
inline Bytes16 Load16(const uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void Store16(uint8_t* p, Bytes16 v) { std::memcpy(p, &v, 16); }

}  // namespace

// The 64 KB window: 16-bit distances, kept in the flat buffer; the loop's positions are
// buffer indexes.
struct Unpack20::Window64KTraits {
  static constexpr uint32_t kSize = kLinearSize;
  static constexpr uint32_t kMask = 0xFFFFFFFF;
  static constexpr bool kShortDistances = true;
  static constexpr bool kZeroBeforeStart = false;  // the history is zeroed at a reset
  static constexpr bool kLinear = true;
  static constexpr Mode kMode = Mode::kWindow64K;
};

// The flat ring of the large decoder: 32-bit distances, output in 64 KB pieces.
struct Unpack20::RingTraits {
  static constexpr uint32_t kSize = kRingSize;
  static constexpr uint32_t kMask = kRingSize - 1;
  static constexpr bool kShortDistances = false;
  static constexpr bool kZeroBeforeStart = true;  // history before the reset reads as zeros
  static constexpr bool kLinear = false;
  static constexpr Mode kMode = Mode::kRing;
};

Unpack20::Unpack20()
    : main_(kMainSymbols, kMainTableBits, true, kPayloads.main),
      distance_(kDistSymbols, kDistanceTableBits, false, kPayloads.distance, true),
      length_(kLengthSymbols, kLengthTableBits, false, kPayloads.length, true),
      bitLength_(kBitLengthSymbols, kBitLengthTableBits),
      audioDecoders_{{kAudioSymbols, kAudioTableBits},
                     {kAudioSymbols, kAudioTableBits},
                     {kAudioSymbols, kAudioTableBits},
                     {kAudioSymbols, kAudioTableBits}},
      window64_(new uint8_t[kLinearSize]()) {}

Unpack20::~Unpack20() = default;

UnpackResult Unpack20::Expand20(UnpackIo& io, bool solid) {
  return Run<Window64KTraits>(io, solid);
}

UnpackResult Unpack20::Expand20Paged(UnpackIo& io, bool solid) {
  suspended_ = false;  // the large decoder has no suspension
  return Run<RingTraits>(io, solid);
}

void Unpack20::ResetState(Mode mode, bool tablesFollow) {
  audio_.Reset();
  std::fill(std::begin(recentDistances_), std::end(recentDistances_), 0);
  recentIndex_ = 0;
  lastMatchLength_ = 0;
  audioBlock_ = false;
  std::memset(prevLengths_, 0, sizeof prevLengths_);
  // With a table transmission to follow, every decoder is built before it decodes: the
  // bit-length and LZ decoders by it or by the next LZ transmission, the audio decoders by
  // the first audio transmission. Forgetting their symbol lists is then the whole reset;
  // most files have no audio block, so the audio decoders' is left until their first build.
  for (HuffDecoder* decoder : {&main_, &distance_, &length_, &bitLength_}) {
    if (tablesFollow) {
      decoder->Forget();
    } else {
      decoder->Clear();
    }
  }
  audioStale_ = (1u << kMaxAudioChannels) - 1;
  // Output starts behind the history, which only slides and mode switches fill: a file
  // that left it untouched leaves it zero.
  if (mode == Mode::kWindow64K && historyDirty_) {
    std::memset(window64_.get(), 0, kLinearHistory);
    historyDirty_ = false;
  }
  if (mode == Mode::kRing && !ring_)
    ring_.reset(new uint8_t[kRingSize]);  // only written bytes are read
  unpackPos_ = 0;
  flushPos_ = 0;
  linearBase_ = 0u - kLinearHistory;
  ringFilled_ = 0;
  mode_ = mode;
}

// The 64 KB window as a 64 KB ring: byte p (counted from the reset) at index p mod 65536.
const uint8_t* Unpack20::Window() const {
  if (!windowView_) windowView_.reset(new uint8_t[kWindow64K]());
  if (mode_ == Mode::kWindow64K) {
    const uint32_t end = unpackPos_ - linearBase_;
    for (uint32_t back = 1; back <= kWindow64K; back++)
      windowView_[(unpackPos_ - back) & kWindowMask64K] = window64_[end - back];
  }
  return windowView_.get();
}

// Carries the history of a solid stream from one window kind to the other.
void Unpack20::SwitchMode(Mode mode) {
  if (mode == Mode::kRing) {
    if (!ring_) ring_.reset(new uint8_t[kRingSize]);  // only written bytes are read
    if (mode_ == Mode::kWindow64K) {
      const uint32_t end = unpackPos_ - linearBase_;
      for (uint32_t back = 1; back <= kWindow64K; back++)
        ring_[(unpackPos_ - back) & (kRingSize - 1)] = window64_[end - back];
      ringFilled_ = kWindow64K;
    }
  } else if (mode_ == Mode::kRing) {
    for (uint32_t back = 1; back <= kWindow64K; back++)
      window64_[kLinearHistory - back] =
          back <= ringFilled_ ? ring_[(unpackPos_ - back) & (kRingSize - 1)] : 0;
    linearBase_ = unpackPos_ - kLinearHistory;
    flushPos_ = unpackPos_;
    historyDirty_ = true;
  }
  mode_ = mode;
}

void Unpack20::RefillInput(UnpackIo& io) {
  int got = in_.Refill(io);
  if (got < 0) {
    readFailed_ = true;
    exhausted_ = true;
    return;
  }
  NoteInput(got < kRefillSize);
}

// A read that brought less than asked for was the last of the file's packed data. From then
// on the decoder stops at the first symbol that would begin past the valid bytes: whatever
// size the header claims, the output is what the packed data encode.
void Unpack20::NoteInput(bool ended) {
  if (ended) inputEnded_ = true;
  if (!inputEnded_) {
    refillAt_ = static_cast<uint32_t>(kRefillBeforeSymbol);
    return;
  }
  uint32_t lastValid = in_.InEnd() > 0 ? static_cast<uint32_t>(in_.InEnd() - 1) : 0;
  refillAt_ = std::min(lastValid, static_cast<uint32_t>(kRefillBeforeSymbol));
}

bool Unpack20::InputUsedUp(uint32_t inPos) const {
  return inputEnded_ && inPos >= static_cast<uint32_t>(in_.InEnd());
}

void Unpack20::ReadCodeTables(UnpackIo& io) {
  if (in_.InPos() > static_cast<uint32_t>(kRefillBeforeTables)) RefillInput(io);
  in_.Load();
  bool audio = in_.Read(1) != 0;
  bool keep = in_.Read(1) != 0;
  if (!keep) std::memset(prevLengths_, 0, sizeof prevLengths_);
  int size = kLzTableSize;
  if (audio) {
    audio_.SetChannelCount(static_cast<int>(in_.Read(kChannelFieldBits)) + 1);
    size = kAudioSymbols * audio_.channelCount;
  }

  uint8_t bitLengths[kBitLengthSymbols];
  for (uint8_t& len : bitLengths) {
    in_.Load();
    len = static_cast<uint8_t>(in_.Read(kBitLengthFieldBits));
  }
  bitLength_.Build(bitLengths);

  // The new lengths replace prevLengths_ in place: a delta applies to the old entry, and a
  // repeat copies the entry just written. Runs stop at the table size.
  int i = 0;
  while (i < size) {
    if (in_.InPos() > static_cast<uint32_t>(kRefillInTables)) RefillInput(io);
    in_.Load();
    int symbol = bitLength_.Decode(in_);
    if (symbol < kBlDeltaCount) {
      prevLengths_[i] = static_cast<uint8_t>((symbol + prevLengths_[i]) & 15);
      i++;
      continue;
    }
    int run;
    uint8_t value = 0;
    if (symbol == kBlRepeatPrev) {
      run = static_cast<int>(in_.Read(kBlRepeatBits)) + kBlRepeatMin;
      value = i > 0 ? prevLengths_[i - 1] : 0;
    } else if (symbol == kBlZerosShort) {
      run = static_cast<int>(in_.Read(kBlZerosShortBits)) + kBlZerosShortMin;
    } else {
      run = static_cast<int>(in_.Read(kBlZerosLongBits)) + kBlZerosLongMin;
    }
    int end = std::min(size, i + run);
    for (; i < end; i++) prevLengths_[i] = value;
  }

  audioBlock_ = audio;
  if (audio) {
    for (int k = 0; k < audio_.channelCount; k++) {
      if (audioStale_ & (1u << k)) audioDecoders_[k].Forget();
      audioStale_ &= ~(1u << k);
      audioDecoders_[k].Build(prevLengths_ + kAudioSymbols * k);
    }
  } else {
    main_.Build(prevLengths_ + kMainTableOffset);
    distance_.Build(prevLengths_ + kDistTableOffset);
    length_.Build(prevLengths_ + kLengthTableOffset);
  }
}

// Writes the window from flushPos_ up to `end`, in two pieces when that wraps, but no more
// than maxBytes (the bytes still owed to the file). Returns -1 when UnpackWrite failed.
template <class Traits>
int Unpack20::Flush(UnpackIo& io, uint8_t* window, uint32_t end, uint32_t maxBytes) {
  if (Traits::kLinear) {
    // One piece: `end` and the start are buffer indexes.
    const uint32_t start = flushPos_ - linearBase_;
    const uint32_t pending = std::min(end - start, maxBytes);
    flushPos_ = end + linearBase_;
    if (pending > 0 && io.UnpackWrite(window + start, static_cast<int>(pending)) < 0) return -1;
    return 0;
  }
  uint32_t pending = std::min((end - flushPos_) & Traits::kMask, maxBytes);
  uint32_t start = flushPos_ & Traits::kMask;
  flushPos_ = end;
  while (pending > 0) {
    uint32_t piece = std::min(pending, Traits::kSize - start);
    if (io.UnpackWrite(window + start, static_cast<int>(piece)) < 0) return -1;
    pending -= piece;
    start = (start + piece) & Traits::kMask;
  }
  return 0;
}

// After a flush at kLinearFlushAt: the last 64 KB move to the front of the flat buffer. The
// bytes just handed to UnpackWrite stay where they are until decoding goes on.
void Unpack20::SlideLinear() {
  const uint32_t pos = unpackPos_ - linearBase_;
  std::memmove(window64_.get(), window64_.get() + pos - kLinearHistory, kLinearHistory);
  linearBase_ = unpackPos_ - kLinearHistory;
  historyDirty_ = true;
}

template <class Traits>
inline void Unpack20::CopyMatch(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length) {
  constexpr uint32_t kMask = Traits::kMask;
  if (Traits::kLinear) {
    // Distance 0 (65536 cut to 16 bits) names the byte 64 KB back, which the ring would
    // still hold at the position being written. The history holds 64 KB, zeros before the
    // stream's start.
    const uint32_t back = distance == 0 ? kWindow64K : distance;
    uint8_t* d = window + pos;
    const uint8_t* s = d - back;
    uint8_t* const end = d + length;
    if (back >= 16) [[likely]] {
      // 16 bytes at a time, each read before the write that follows it: an overlapping
      // source repeats its pattern as the byte rule does. The first 32 bytes go without a
      // test (most copies are that short); the last step may run up to kOverCopy bytes
      // past the end.
      Store16(d, Load16(s));
      Store16(d + 16, Load16(s + 16));
      if (length > 32) [[unlikely]] {
        do {
          d += 32;
          s += 32;
          Store16(d, Load16(s));
          Store16(d + 16, Load16(s + 16));
        } while (d + 32 < end);
      }
    } else if (back >= 8) {
      // The same with 8-byte steps, which read only bytes already written.
      Store8(d, Load8(s));
      Store8(d + 8, Load8(s + 8));
      Store8(d + 16, Load8(s + 16));
      Store8(d + 24, Load8(s + 24));
      while (d + 32 < end) {
        d += 32;
        s += 32;
        Store8(d, Load8(s));
        Store8(d + 8, Load8(s + 8));
        Store8(d + 16, Load8(s + 16));
        Store8(d + 24, Load8(s + 24));
      }
    } else if (back == 1) {
      const uint64_t run = 0x0101010101010101ull * d[-1];
      Store8(d, run);
      Store8(d + 8, run);
      while (d + 16 < end) {
        d += 16;
        Store8(d, run);
        Store8(d + 8, run);
      }
    } else {
      // 2..7 back: each 8-byte step starts where the previous one began plus the distance,
      // so its first `back` bytes are right; it takes `back` bytes a step.
      do {
        Store8(d, Load8(s));
        d += back;
        s += back;
      } while (d < end);
    }
    return;
  }
  if (Traits::kZeroBeforeStart) {
    // In the ring a distance of 0 names the byte one 64 KB window back: in Expand20's
    // 64 KB window that is the position about to be overwritten, and both give the same.
    if (distance == 0) distance = kWindow64K;
    if (distance > ringFilled_) {
      for (uint32_t i = 0; i < length; i++) {
        uint32_t done = ringFilled_ + i;
        window[(pos + i) & kMask] = done >= distance ? window[(pos + i - distance) & kMask] : 0;
      }
      return;
    }
  }
  uint32_t dest = pos & kMask;
  if (distance >= 8 && dest >= distance && dest <= Traits::kSize - kMaxCopyLength) [[likely]] {
    // The common case: neither range wraps and the source lies at least 8 bytes back, so
    // every 8-byte read lies before the bytes being written (an overlapping source repeats
    // its pattern as the byte rule does). Nothing past the copy's end is changed: a short
    // copy keeps the bytes after it, a long one ends with a step that ends exactly there.
    uint8_t* d = window + dest;
    const uint8_t* s = d - distance;
    if (length <= 8) {
      uint64_t keep = length == 8 ? 0 : ~uint64_t{0} << (8 * length);
      Store8(d, (Load8(s) & ~keep) | (Load8(d) & keep));
    } else {
      uint32_t i = 0;
      for (; i + 8 <= length; i += 8) Store8(d + i, Load8(s + i));
      if (i < length) Store8(d + length - 8, Load8(s + length - 8));
    }
    return;
  }
  uint32_t src = (pos - distance) & kMask;
  if (dest + length > Traits::kSize || src + length > Traits::kSize) {
    for (uint32_t i = 0; i < length; i++) window[(dest + i) & kMask] = window[(src + i) & kMask];
    return;
  }
  uint8_t* d = window + dest;
  const uint8_t* s = window + src;
  if (src >= dest) {
    // Source at or ahead of the destination (a distance close to the window size): a
    // forward byte copy only ever reads bytes it has not written yet.
    std::memmove(d, s, length);
    return;
  }
  uint32_t gap = dest - src;
  if (gap >= 8 && length <= 8 && dest + 8 <= Traits::kSize) {
    // Up to 8 bytes in one step: the bytes past the copy keep their window contents.
    uint64_t keep = length == 8 ? 0 : ~uint64_t{0} << (8 * length);
    Store8(d, (Load8(s) & ~keep) | (Load8(d) & keep));
  } else if (gap == 1) {
    std::memset(d, *s, length);
  } else if (gap >= 8 && length >= 8) {
    // Eight bytes at a time; each read lies wholly before the bytes being written, so an
    // overlapping source repeats its pattern as the byte rule does. The last step ends
    // exactly at the copy's end and rewrites a few bytes with the same values.
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) Store8(d + i, Load8(s + i));
    if (i < length) Store8(d + length - 8, Load8(s + length - 8));
  } else {
    for (uint32_t i = 0; i < length; i++) d[i] = s[i];
  }
}

// A run of audio bytes from a loop top whose checks found nothing to do. It keeps each
// channel's predictor in locals (one loop per channel count, so that the channel of each
// byte is known where it is coded), which the window stores cannot alias. Before each
// further byte it makes the checks of the loop's top and returns when one of them has
// something to do, at the end of the file or at a table switch. Returns the last symbol
// decoded.
template <class Traits, int kChannels>
int Unpack20::RunAudio(LoopState& state) {
  constexpr uint32_t kMask = Traits::kMask;
  constexpr int kAudioShift = 64 - kAudioTableBits;
  uint8_t* const window = Traits::kMode == Mode::kWindow64K ? window64_.get() : ring_.get();
  const uint8_t* const inBuffer = in_.Buffer();
  BitInput::Cursor c = state.cursor;
  uint32_t pos = state.pos;
  const uint32_t flushPos = state.flushPos;
  uint32_t ringFilled = state.ringFilled;
  int64_t dest = state.dest;
  AudioChannelRegs<kChannels> regs[kChannels];
  for (int k = 0; k < kChannels; k++)
    regs[k] = AudioChannelRegs<kChannels>::Load(audio_.channels[k]);
  int shared = audio_.sharedDelta;
  int channel = audio_.currentChannel;  // below the count
  int symbol = 0;
  uint32_t stopPos = 0;  // the round ends once the byte before this one is out
  bool tableSwitch = false;
  // The decoders' tables in locals, which the window's byte stores cannot alias.
  const uint32_t* tables[kChannels];
  for (int k = 0; k < kChannels; k++) tables[k] = audioDecoders_[k].Table();

  // One byte of channel K; false when the run has to stop after it (or at its table switch).
  auto step = [&]<int K>() -> bool {
    if (c.count < 16) c.LoadAlways(inBuffer);  // a code takes at most 15 bits, a peek 16
    symbol = audioDecoders_[K].template DecodeWith<kAudioShift>(tables[K], c);
    if (symbol == kAudioTableSwitch) [[unlikely]] {
      channel = K;
      tableSwitch = true;
      return false;
    }
    const int byte = (regs[K].Predict(shared) - symbol) & 0xFF;
    shared = regs[K].Update(symbol, byte, shared);
    window[pos & kMask] = static_cast<uint8_t>(byte);
    pos++;
    if (pos == stopPos) [[unlikely]] {
      channel = K + 1 < kChannels ? K + 1 : 0;
      return false;
    }
    return true;
  };

  for (;;) {
    // Bytes before a refill or flush could be due: each takes at most 2 input bytes.
    const uint32_t inRoom = (refillAt_ - c.InPos()) / 2;
    uint32_t outRoom;
    if (Traits::kLinear) {
      outRoom = pos < kLinearFlushAt ? kLinearFlushAt - 1 - pos : 0;
    } else {
      outRoom = kRingFlushSize - 1 - (pos - flushPos);
    }
    // The count too: it is at least 0 here, and each byte takes 1 from it. The round
    // writes one byte more than the least of the three.
    const uint32_t roundStart = pos;
    stopPos = pos + 1 + std::min({inRoom, outRoom, static_cast<uint32_t>(dest)});
    // From the current channel round to the last, then from channel 0 again.
    RunChannelsFrom<kChannels>(channel, step);
    const uint32_t produced = pos - roundStart;
    dest -= produced;
    if (Traits::kZeroBeforeStart) ringFilled = std::min(ringFilled + produced, kRingSize);
    if (tableSwitch) break;
    // The checks of the loop's top, exactly: leave when one has something to do.
    if (dest < 0) break;
    if (c.InPos() > refillAt_) break;
    if (Traits::kLinear ? pos >= kLinearFlushAt : pos - flushPos >= kRingFlushSize) break;
  }
  for (int k = 0; k < kChannels; k++) regs[k].Store(audio_.channels[k]);
  audio_.sharedDelta = static_cast<int16_t>(shared);
  audio_.currentChannel = channel;
  state.cursor = c;
  state.pos = pos;
  state.ringFilled = ringFilled;
  state.dest = dest;
  return symbol;
}

template <class Traits>
UnpackResult Unpack20::Run(UnpackIo& io, bool solid) {
  constexpr uint32_t kMask = Traits::kMask;
  const bool resume =
      Traits::kMode == Mode::kWindow64K && suspended_ && io.suspend && mode_ == Mode::kWindow64K;
  suspended_ = false;
  if (!resume) {
    if (!solid || mode_ == Mode::kNone) {
      ResetState(Traits::kMode, !solid);
    } else if (mode_ != Traits::kMode) {
      SwitchMode(Traits::kMode);
    }
    exhausted_ = false;
    readFailed_ = false;
    inputEnded_ = false;
    if (io.destRemaining == kStopMark) return UnpackResult::kStopped;
    int got = in_.Start(io);
    if (got < 0) return UnpackResult::kReadFailed;
    NoteInput(got < kInBufferSize);
    if (!solid) ReadCodeTables(io);
    io.destRemaining -= 1;  // the loop runs while the count is at least 0
  }

  uint8_t* const window = Traits::kMode == Mode::kWindow64K ? window64_.get() : ring_.get();
  const uint8_t* const inBuffer = in_.Buffer();
  const uint32_t* const mainTable = main_.Table();
  const uint32_t* const distanceTable = distance_.Table();
  const uint32_t* const lengthTable = length_.Table();
  constexpr int kMainShift = 64 - kMainTableBits;
  constexpr int kDistanceShift = 64 - kDistanceTableBits;
  constexpr int kLengthShift = 64 - kLengthTableBits;

  // The loop keeps the reading position, the window positions and the count in locals: the
  // window stores could otherwise alias them. Before anything that works on the members
  // (refill, table transmission, flush, return) they are handed back.
  // In the flat buffer of the 64 KB decoder the loop's positions are buffer indexes; the
  // members count bytes from the reset.
  BitInput::Cursor c = in_.cursor_;
  const auto base = [this] { return Traits::kLinear ? linearBase_ : 0u; };
  uint32_t pos = unpackPos_ - base();
  uint32_t flushPos = flushPos_ - base();
  uint32_t ringFilled = ringFilled_;
  // The bytes still owed to the file (io.destRemaining) are counted from the position:
  // destBase at destPos, less what the loop wrote since.
  int64_t destBase = io.destRemaining;
  uint32_t destPos = pos;
  const auto destLeft = [&] { return destBase - static_cast<int64_t>(pos - destPos); };
  uint32_t recent = recentIndex_;  // the distances themselves stay in recentDistances_
  uint32_t lastLength = lastMatchLength_;
  auto store = [&] {
    in_.cursor_ = c;
    recentIndex_ = static_cast<uint16_t>(recent);
    lastMatchLength_ = lastLength;
    unpackPos_ = pos + base();
    flushPos_ = flushPos + base();
    ringFilled_ = ringFilled;
    io.destRemaining = destLeft();
  };
  auto reload = [&] {
    c = in_.cursor_;
    pos = unpackPos_ - base();
    flushPos = flushPos_ - base();
    destBase = io.destRemaining;
    destPos = pos;
  };

  // Steps known to find nothing to do at the loop's top: an LZ step reads at most 7 bytes
  // and writes at most 260, so from a top where the checks found nothing, the next
  // `quietSteps` tops cannot reach the refill or the flush point either. They skip the checks;
  // anything else than a literal or a copy ends the run.
  uint32_t quietSteps = 0;
  for (;;) {
    if (quietSteps > 0) [[likely]] {
      quietSteps--;
      goto decodeLz;
    }
    if (destLeft() < 0) break;
    if (c.InPos() > refillAt_) [[unlikely]] {
      store();
      if (InputUsedUp(c.InPos())) {
        exhausted_ = true;
        break;
      }
      RefillInput(io);
      reload();
      if (exhausted_) break;
    }

    if (Traits::kLinear) {
      if (pos >= kLinearFlushAt) [[unlikely]] {
        store();
        if (Flush<Traits>(io, window, pos, Traits::kSize) < 0) return UnpackResult::kWriteFailed;
        SlideLinear();
        reload();
        if (io.destRemaining == kStopMark) return UnpackResult::kStopped;
        if (io.suspend) {
          suspended_ = true;
          return UnpackResult::kSuspended;
        }
      }
    } else if (pos - flushPos >= kRingFlushSize) [[unlikely]] {
      store();
      if (Flush<Traits>(io, window, pos, Traits::kSize) < 0) return UnpackResult::kWriteFailed;
      reload();
      if (io.destRemaining == kStopMark) return UnpackResult::kStopped;
    }

    {
      const uint32_t inRoom = (refillAt_ - c.InPos()) / 7;
      uint32_t outRoom;
      if (Traits::kLinear) {
        outRoom = (kLinearFlushAt - 1 - pos) / kMaxCopyLength;
      } else {
        outRoom = (kRingFlushSize - 1 - (pos - flushPos)) / kMaxCopyLength;
      }
      const uint32_t destRoom = static_cast<uint32_t>(destLeft()) / kMaxCopyLength;
      quietSteps = audioBlock_ ? 0 : std::min({inRoom, outRoom, destRoom});
    }

    c.Load(inBuffer);
    if (audioBlock_) [[unlikely]] {
      // Audio bytes run in a function of their own, so that its state does not compete
      // with this loop's for registers; the loop's state goes there and back by value.
      LoopState state{c, pos, flushPos, ringFilled, destLeft()};
      int symbol;
      switch (audio_.channelCount) {
        case 1: symbol = RunAudio<Traits, 1>(state); break;
        case 2: symbol = RunAudio<Traits, 2>(state); break;
        case 3: symbol = RunAudio<Traits, 3>(state); break;
        default: symbol = RunAudio<Traits, 4>(state); break;
      }
      c = state.cursor;
      pos = state.pos;
      ringFilled = state.ringFilled;
      destBase = state.dest;
      destPos = pos;
      if (symbol == kAudioTableSwitch) {
        store();
        ReadCodeTables(io);
        reload();
        if (exhausted_) break;
      }
      continue;
    }

  decodeLz:
    c.LoadAlways(inBuffer);
    uint32_t entry = mainTable[c.bits >> kMainShift];
  decodeLoaded:
    if (HuffDecoder::IsLiteral(entry) && quietSteps > 0) [[likely]] {
      // A quiet step with at least one more quiet step after it: the loop's checks before
      // each symbol up to the end of this step would do nothing. The 56 loaded bits hold
      // five table entries of at most 11 bits each, one or two literals each, which is
      // within the step's bound on input (7 bytes) and output. Each entry's literals go out without
      // a branch: the second byte is stored in any case and only counted for a pair.
      // The bit word is copied into locals that the byte stores cannot alias.
      uint64_t bits = c.bits;
      uint64_t count = c.count;
      uint64_t fill = c.fillPos;
      static_assert(HuffDecoder::kPairFlag == 1u << 15);
      // The flat buffer takes the bytes through a pointer, the ring an index masked each time.
      uint8_t* out = Traits::kLinear ? window + pos : window;
      bool other = false;
      for (int taken = 0;;) {
        const uint32_t taking = entry & 0x3F;  // the whole entry's bits; bit 5 is 0
        bits <<= taking;
        count -= taking;
        const uint8_t first = static_cast<uint8_t>(entry >> HuffDecoder::kSymbolShift);
        const uint8_t second = static_cast<uint8_t>(entry >> HuffDecoder::kPairSymbolShift);
        const uint32_t produced = 1 + ((entry >> 15) & 1);
        if constexpr (Traits::kLinear) {
          out[0] = first;
          out[1] = second;
          out += produced;
        } else {
          window[pos & kMask] = first;
          window[(pos + 1) & kMask] = second;
          pos += produced;
          if (Traits::kZeroBeforeStart) ringFilled = std::min(ringFilled + produced, kRingSize);
        }
        if (++taken == 5) {
          // Another quiet step goes on at once while one is left for what may follow.
          if (quietSteps < 2) break;
          quietSteps--;
          taken = 0;
          uint64_t word;
          std::memcpy(&word, inBuffer + fill, 8);
          bits |= __builtin_bswap64(word) >> count;
          fill += (63 - count) >> 3;
          count |= 56;
        }
        entry = mainTable[bits >> kMainShift];
        if (!HuffDecoder::IsLiteral(entry)) {
          other = true;
          break;
        }
      }
      if constexpr (Traits::kLinear) pos = static_cast<uint32_t>(out - window);
      c.bits = bits;
      c.count = count;
      c.fillPos = fill;
      if (other) {
        // Something else follows: it is the next step's, which is quiet too (at least one
        // was left). Topping the word up keeps its leading bits, so the entry holds.
        quietSteps--;
        c.LoadAlways(inBuffer);
        goto decodeEntry;
      }
      continue;
    }
  decodeEntry:
    if (HuffDecoder::IsLiteral(entry)) {
      // A literal the table resolves; the entry may hold the next literal too. Take that
      // one when the loop's checks before the next symbol would do nothing: bytes still
      // owed, no refill, no flush due.
      c.Skip(static_cast<int>(HuffDecoder::FirstLength(entry)));
      window[pos & kMask] = static_cast<uint8_t>(entry >> HuffDecoder::kSymbolShift);
      pos++;
      if (Traits::kZeroBeforeStart && ringFilled < kRingSize) ringFilled++;
      if ((entry & HuffDecoder::kPairFlag) != 0 &&
          (quietSteps > 0 ||
           (destLeft() >= 0 && c.InPos() <= refillAt_ &&
            (Traits::kLinear ? pos < kLinearFlushAt : pos - flushPos < kRingFlushSize)))) {
        c.Skip(static_cast<int>((entry & HuffDecoder::kLengthMask) - HuffDecoder::FirstLength(entry)));
        window[pos & kMask] = static_cast<uint8_t>(entry >> HuffDecoder::kPairSymbolShift);
        pos++;
        if (Traits::kZeroBeforeStart && ringFilled < kRingSize) ringFilled++;
      }
      continue;
    }
    // Anything else has no pair fields; a code longer than the table may be a literal.
    if ((entry & HuffDecoder::kLengthMask) == 0) [[unlikely]]
      entry = main_.DecodeLong(c.Peek16());
    c.Skip(static_cast<int>(entry & HuffDecoder::kLengthMask));
    const int symbol =
        static_cast<int>((entry >> HuffDecoder::kSymbolShift) & HuffDecoder::kSymbolMask);
    if (symbol < kLiteralCount) [[unlikely]] {
      window[pos & kMask] = static_cast<uint8_t>(symbol);
      pos++;
      if (Traits::kZeroBeforeStart && ringFilled < kRingSize) ringFilled++;
      continue;
    }

    uint32_t length;
    uint32_t distance;
    if (symbol >= kMatchFirst) {
      length = (entry >> kMainBaseShift) + c.Read(static_cast<int>((entry >> kMainExtraShift) & 0x1F));
      const uint32_t d = distance_.DecodeEntryWith<kDistanceShift>(distanceTable, c);
      distance = ValueBase(d) + c.Read(static_cast<int>(ValueExtra(d)));
      if (Traits::kShortDistances) distance &= kWindowMask64K;
      length += static_cast<uint32_t>(distance >= kLongerFrom) +
                static_cast<uint32_t>(distance >= kLongestFrom);
    } else if (symbol == kTableSwitch) {
      store();
      ReadCodeTables(io);
      reload();
      quietSteps = 0;
      if (exhausted_) break;
      continue;
    } else if (symbol == kRepeatLast) {
      length = lastLength;
      distance = recentDistances_[(recent - 1) & (kOldDistCount - 1)];  // the last copy's
    } else if (symbol < kShortDistFirst) {
      distance = recentDistances_[(recent - static_cast<uint32_t>(symbol - kRepeatLast)) &
                                  (kOldDistCount - 1)];
      const uint32_t l = length_.DecodeEntryWith<kLengthShift>(lengthTable, c);
      length = ValueBase(l) + c.Read(static_cast<int>(ValueExtra(l)));
      length += static_cast<uint32_t>(distance >= kOldDistLongerFrom) +
                static_cast<uint32_t>(distance >= kLongerFrom) +
                static_cast<uint32_t>(distance >= kLongestFrom);
    } else {
      int slot = symbol - kShortDistFirst;
      distance = kShortDistBase[slot] + 1 + c.Read(kShortDistExtra[slot]);
      length = kShortMatchLength;
    }

    recentDistances_[recent & (kOldDistCount - 1)] = distance;
    recent++;
    lastLength = length;
    if (Traits::kZeroBeforeStart) ringFilled_ = ringFilled;
    // The next step's entry is looked up before the copy, which it does not depend on (the
    // buffer's padding covers the load wherever the step stands).
    c.LoadAlways(inBuffer);
    const uint32_t next = mainTable[c.bits >> kMainShift];
    CopyMatch<Traits>(window, pos, distance, length);
    pos += length;
    if (Traits::kZeroBeforeStart) ringFilled = std::min(ringFilled + length, kRingSize);
    if (quietSteps > 0) [[likely]] {
      quietSteps--;
      entry = next;
      goto decodeLoaded;
    }
  }
  store();

  if (readFailed_) return UnpackResult::kReadFailed;
  UnpackResult result = exhausted_ ? UnpackResult::kInputExhausted : UnpackResult::kDone;

  // A table transmission right at the end of the data belongs to the next file of a solid
  // archive: read it now, since that file's data start at its own first byte.
  if (!exhausted_ && in_.InEnd() >= static_cast<int64_t>(in_.InPos()) + kPostLoopMinBytes) {
    in_.Load();
    int symbol;
    int tableSwitch;
    if (audioBlock_) {
      symbol = audioDecoders_[audio_.currentChannel].Decode(in_);
      tableSwitch = kAudioTableSwitch;
    } else {
      symbol = main_.Decode(in_);
      tableSwitch = kTableSwitch;
    }
    if (symbol == tableSwitch) ReadCodeTables(io);
    if (readFailed_) return UnpackResult::kReadFailed;
  }

  // The last copy may reach past the file's size (damaged data only): write what is owed.
  uint32_t pending = (unpackPos_ - flushPos_) & kMask;
  const int64_t dest = io.destRemaining;
  uint32_t overshoot = dest < -1 ? static_cast<uint32_t>(-1 - dest) : 0;
  uint32_t owed = pending > overshoot ? pending - overshoot : 0;
  if (Flush<Traits>(io, window, pos, owed) < 0) return UnpackResult::kWriteFailed;
  return result;
}

}  // namespace zab
