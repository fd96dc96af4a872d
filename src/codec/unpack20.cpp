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
constexpr int kAudioTableBits = 12;

// The large decoder writes its output in pieces of this size, one 64 KB window at a time.
constexpr uint32_t kRingFlushSize = 0x10000;

// The longest copy: length slot 27 with all extra bits and both distance adjustments.
constexpr uint32_t kMaxCopyLength = 260;

static_assert(Unpack20::kRingSize >= kMaxDistance + kWindow64K + 2 * kRingFlushSize,
              "the ring holds the farthest source plus the bytes not yet written out");

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

// The 64 KB window: 16-bit positions and distances, flush when fewer than 270 bytes are free.
struct Unpack20::Window64KTraits {
  static constexpr uint32_t kSize = kWindow64K;
  static constexpr uint32_t kMask = kWindowMask64K;
  static constexpr bool kShortDistances = true;
  static constexpr bool kZeroBeforeStart = false;  // the window itself is zeroed at a reset
  static constexpr Mode kMode = Mode::kWindow64K;
};

// The flat ring of the large decoder: 32-bit distances, output in 64 KB pieces.
struct Unpack20::RingTraits {
  static constexpr uint32_t kSize = kRingSize;
  static constexpr uint32_t kMask = kRingSize - 1;
  static constexpr bool kShortDistances = false;
  static constexpr bool kZeroBeforeStart = true;  // history before the reset reads as zeros
  static constexpr Mode kMode = Mode::kRing;
};

Unpack20::Unpack20()
    : main_(kMainSymbols, kMainTableBits, true),
      distance_(kDistSymbols, kDistanceTableBits),
      length_(kLengthSymbols, kLengthTableBits),
      bitLength_(kBitLengthSymbols, kBitLengthTableBits),
      audioDecoders_{{kAudioSymbols, kAudioTableBits},
                     {kAudioSymbols, kAudioTableBits},
                     {kAudioSymbols, kAudioTableBits},
                     {kAudioSymbols, kAudioTableBits}},
      window64_(new uint8_t[kWindow64K]()) {}

Unpack20::~Unpack20() = default;

UnpackResult Unpack20::Expand20(UnpackIo& io, bool solid) {
  return Run<Window64KTraits>(io, solid);
}

UnpackResult Unpack20::Expand20Paged(UnpackIo& io, bool solid) {
  suspended_ = false;  // the large decoder has no suspension
  return Run<RingTraits>(io, solid);
}

void Unpack20::ResetState(Mode mode) {
  audio_.Reset();
  std::fill(std::begin(recentDistances_), std::end(recentDistances_), 0);
  recentIndex_ = 0;
  lastMatchLength_ = 0;
  lastMatchDistance_ = 0;
  audioBlock_ = false;
  std::memset(prevLengths_, 0, sizeof prevLengths_);
  main_.Clear();
  distance_.Clear();
  length_.Clear();
  bitLength_.Clear();
  for (HuffDecoder& decoder : audioDecoders_) decoder.Clear();
  if (mode == Mode::kWindow64K) std::memset(window64_.get(), 0, kWindow64K);
  if (mode == Mode::kRing && !ring_)
    ring_.reset(new uint8_t[kRingSize]);  // only written bytes are read
  unpackPos_ = 0;
  flushPos_ = 0;
  ringFilled_ = 0;
  mode_ = mode;
}

// Carries the history of a solid stream from one window kind to the other.
void Unpack20::SwitchMode(Mode mode) {
  if (mode == Mode::kRing) {
    if (!ring_) ring_.reset(new uint8_t[kRingSize]);  // only written bytes are read
    if (mode_ == Mode::kWindow64K) {
      for (uint32_t back = 1; back <= kWindow64K; back++)
        ring_[(unpackPos_ - back) & (kRingSize - 1)] =
            window64_[(unpackPos_ - back) & kWindowMask64K];
      ringFilled_ = kWindow64K;
    }
  } else if (mode_ == Mode::kRing) {
    for (uint32_t back = 1; back <= kWindow64K; back++)
      window64_[(unpackPos_ - back) & kWindowMask64K] =
          back <= ringFilled_ ? ring_[(unpackPos_ - back) & (kRingSize - 1)] : 0;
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
    for (int k = 0; k < audio_.channelCount; k++)
      audioDecoders_[k].Build(prevLengths_ + kAudioSymbols * k);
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

template <class Traits>
inline void Unpack20::CopyMatch(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length) {
  constexpr uint32_t kMask = Traits::kMask;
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

// A run of audio bytes from a loop top whose checks found nothing to do. It works on a local
// copy of the predictor, which the window stores cannot alias. Before each further byte it
// makes the checks of the loop's top and returns when one of them has something to do, at
// the end of the file or at a table switch. Returns the last symbol decoded.
// kOneChannel: a fixed record, which the compiler can keep in registers.
template <class Traits, bool kOneChannel>
int Unpack20::RunAudio(LoopState& state) {
  constexpr uint32_t kMask = Traits::kMask;
  constexpr int kAudioShift = 64 - kAudioTableBits;
  uint8_t* const window = Traits::kMode == Mode::kWindow64K ? window64_.get() : ring_.get();
  const uint8_t* const inBuffer = in_.Buffer();
  const uint32_t* const audioTables[kMaxAudioChannels] = {
      audioDecoders_[0].Table(), audioDecoders_[1].Table(), audioDecoders_[2].Table(),
      audioDecoders_[3].Table()};
  BitInput::Cursor c = state.cursor;
  uint32_t pos = state.pos;
  const uint32_t flushPos = state.flushPos;
  uint32_t ringFilled = state.ringFilled;
  int64_t dest = state.dest;
  AudioState audio = audio_;
  int symbol = 0;
  for (;;) {
    // Bytes before a refill or flush could be due: each takes at most 2 input bytes.
    const uint32_t inRoom = (refillAt_ - c.InPos()) / 2;
    uint32_t outRoom;
    if (Traits::kMode == Mode::kWindow64K) {
      const uint32_t freeBytes = (flushPos - pos) & kMask;
      const uint32_t space = freeBytes == 0 ? Traits::kSize : freeBytes;
      outRoom = space >= static_cast<uint32_t>(kFlushDistance) ? space - kFlushDistance : 0;
    } else {
      outRoom = kRingFlushSize - 1 - (pos - flushPos);
    }
    // The count too: it is at least 0 here, and each byte takes 1 from it.
    uint32_t quiet = std::min({inRoom, outRoom, static_cast<uint32_t>(dest)});
    for (;;) {
      c.LoadAlways(inBuffer);
      const int channel = kOneChannel ? 0 : audio.currentChannel;
      symbol = audioDecoders_[channel].DecodeWith<kAudioShift>(audioTables[channel], c);
      if (symbol == kAudioTableSwitch) goto done;
      window[pos & kMask] = AudioDecodeByte(audio, channel, symbol);
      pos++;
      if (Traits::kZeroBeforeStart && ringFilled < kRingSize) ringFilled++;
      dest--;
      if (quiet == 0) break;
      quiet--;
    }
    // The checks of the loop's top, exactly: leave when one has something to do.
    if (dest < 0) break;
    if (c.InPos() > refillAt_) break;
    if (Traits::kMode == Mode::kWindow64K
            ? ((flushPos - pos) & kMask) - 1 < static_cast<uint32_t>(kFlushDistance - 1)
            : pos - flushPos >= kRingFlushSize)
      break;
  }
done:
  audio_ = audio;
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
      ResetState(Traits::kMode);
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
  BitInput::Cursor c = in_.cursor_;
  uint32_t pos = unpackPos_;
  uint32_t flushPos = flushPos_;
  uint32_t ringFilled = ringFilled_;
  int64_t dest = io.destRemaining;
  auto store = [&] {
    in_.cursor_ = c;
    unpackPos_ = pos;
    flushPos_ = flushPos;
    ringFilled_ = ringFilled;
    io.destRemaining = dest;
  };
  auto reload = [&] {
    c = in_.cursor_;
    flushPos = flushPos_;
    dest = io.destRemaining;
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
    if (dest < 0) break;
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

    if (Traits::kMode == Mode::kWindow64K) {
      uint32_t freeBytes = (flushPos - pos) & kMask;
      if (freeBytes - 1 < static_cast<uint32_t>(kFlushDistance - 1)) [[unlikely]] {
        store();
        if (Flush<Traits>(io, window, pos, Traits::kSize) < 0) return UnpackResult::kWriteFailed;
        reload();
        if (dest == kStopMark) return UnpackResult::kStopped;
        if (io.suspend) {
          suspended_ = true;
          return UnpackResult::kSuspended;
        }
      }
    } else if (pos - flushPos >= kRingFlushSize) [[unlikely]] {
      store();
      if (Flush<Traits>(io, window, pos, Traits::kSize) < 0) return UnpackResult::kWriteFailed;
      reload();
      if (dest == kStopMark) return UnpackResult::kStopped;
    }

    {
      const uint32_t inRoom = (refillAt_ - c.InPos()) / 7;
      uint32_t outRoom;
      if (Traits::kMode == Mode::kWindow64K) {
        const uint32_t freeBytes = (flushPos - pos) & kMask;
        const uint32_t space = freeBytes == 0 ? Traits::kSize : freeBytes;
        outRoom = space >= static_cast<uint32_t>(kFlushDistance)
                      ? (space - kFlushDistance) / kMaxCopyLength
                      : 0;
      } else {
        outRoom = (kRingFlushSize - 1 - (pos - flushPos)) / kMaxCopyLength;
      }
      const uint32_t destRoom = static_cast<uint32_t>(dest) / kMaxCopyLength;
      quietSteps = audioBlock_ ? 0 : std::min({inRoom, outRoom, destRoom});
    }

    c.Load(inBuffer);
    if (audioBlock_) [[unlikely]] {
      // Audio bytes run in a function of their own, so that its state does not compete
      // with this loop's for registers; the loop's state goes there and back by value.
      LoopState state{c, pos, flushPos, ringFilled, dest};
      const int symbol = audio_.channelCount == 1 ? RunAudio<Traits, true>(state)
                                                  : RunAudio<Traits, false>(state);
      c = state.cursor;
      pos = state.pos;
      ringFilled = state.ringFilled;
      dest = state.dest;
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
    int symbol;
    uint32_t entry = mainTable[c.bits >> kMainShift];
    if (entry & HuffDecoder::kLengthMask) [[likely]] {
      c.Skip(static_cast<int>(entry & HuffDecoder::kLengthMask));
      symbol = static_cast<int>((entry >> HuffDecoder::kSymbolShift) & HuffDecoder::kSymbolMask);
    } else {
      entry = main_.DecodeLong(c.Peek16());  // no pair fields
      c.Skip(static_cast<int>(entry & HuffDecoder::kLengthMask));
      symbol = static_cast<int>(entry >> HuffDecoder::kSymbolShift);
    }
    if (symbol < kLiteralCount) {
      window[pos & kMask] = static_cast<uint8_t>(symbol);
      pos++;
      if (Traits::kZeroBeforeStart && ringFilled < kRingSize) ringFilled++;
      dest--;
      // The entry may hold the next literal too. Take it when the loop's checks before the
      // next symbol would do nothing: bytes still owed, no refill, no flush due.
      uint32_t pairLength = (entry >> HuffDecoder::kPairLengthShift) & HuffDecoder::kLengthMask;
      if (pairLength != 0 &&
          (quietSteps > 0 ||
           (dest >= 0 && c.InPos() <= refillAt_ &&
            (Traits::kMode == Mode::kWindow64K
                 ? ((flushPos - pos) & kMask) - 1 >= static_cast<uint32_t>(kFlushDistance - 1)
                 : pos - flushPos < kRingFlushSize)))) {
        c.Skip(static_cast<int>(pairLength));
        window[pos & kMask] = static_cast<uint8_t>(entry >> HuffDecoder::kPairSymbolShift);
        pos++;
        if (Traits::kZeroBeforeStart && ringFilled < kRingSize) ringFilled++;
        dest--;
      }
      continue;
    }

    uint32_t length;
    uint32_t distance;
    if (symbol >= kMatchFirst) {
      int slot = symbol - kMatchFirst;
      length = kLengthBase[slot] + kMatchMinLength + c.Read(kLengthExtra[slot]);
      int distSlot = distance_.DecodeWith<kDistanceShift>(distanceTable, c);
      distance = kDistBase[distSlot] + 1 + c.Read(kDistExtra[distSlot]);
      if (Traits::kShortDistances) distance &= kWindowMask64K;
      if (distance >= kLongerFrom) length++;
      if (distance >= kLongestFrom) length++;
    } else if (symbol == kTableSwitch) {
      store();
      ReadCodeTables(io);
      reload();
      quietSteps = 0;
      if (exhausted_) break;
      continue;
    } else if (symbol == kRepeatLast) {
      length = lastMatchLength_;
      distance = lastMatchDistance_;
    } else if (symbol < kShortDistFirst) {
      distance = recentDistances_[(recentIndex_ - (symbol - kRepeatLast)) & (kOldDistCount - 1)];
      int slot = length_.DecodeWith<kLengthShift>(lengthTable, c);
      length = kLengthBase[slot] + kOldDistMinLength + c.Read(kLengthExtra[slot]);
      if (distance >= kOldDistLongerFrom) length++;
      if (distance >= kLongerFrom) length++;
      if (distance >= kLongestFrom) length++;
    } else {
      int slot = symbol - kShortDistFirst;
      distance = kShortDistBase[slot] + 1 + c.Read(kShortDistExtra[slot]);
      length = kShortMatchLength;
    }

    recentDistances_[recentIndex_ & (kOldDistCount - 1)] = distance;
    recentIndex_++;
    lastMatchDistance_ = distance;
    lastMatchLength_ = length;
    dest -= length;
    if (Traits::kZeroBeforeStart) ringFilled_ = ringFilled;
    CopyMatch<Traits>(window, pos, distance, length);
    pos += length;
    if (Traits::kZeroBeforeStart) ringFilled = std::min(ringFilled + length, kRingSize);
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
  uint32_t pending = (pos - flushPos_) & kMask;
  uint32_t overshoot = dest < -1 ? static_cast<uint32_t>(-1 - dest) : 0;
  uint32_t owed = pending > overshoot ? pending - overshoot : 0;
  if (Flush<Traits>(io, window, pos, owed) < 0) return UnpackResult::kWriteFailed;
  return result;
}

}  // namespace zab
