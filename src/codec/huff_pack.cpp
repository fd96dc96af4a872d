// The Huffman back end of the 2.0 packer.
#include "codec/huff_pack.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/canonical.h"
#include "codec/coded_steps.h"
#include "codec/lz_pack.h"

namespace zab {
namespace {

using namespace format20;

constexpr int kMaxSymbols = kMainSymbols;  // largest alphabet built in one go


// With exactly one used symbol a second one gets count 1, so both get a 1-bit code.
void GiveSecondSymbol(uint32_t* freq, int n) {
  int used = 0;
  int only = 0;
  for (int i = 0; i < n; i++) {
    if (freq[i] != 0) {
      used++;
      only = i;
    }
  }
  if (used == 1) freq[only == 0 ? 1 : 0] = 1;
}

// The unpacker, after a file's last byte, takes one more symbol from the bytes left in
// its buffer and reads tables when it is the table switch. Bytes left there can only be
// zero padding (a cipher's 16-byte blocks), so the switch symbol must not have the
// all-zero code: when it would, it trades lengths with the longest-coded used symbol
// below it (the set of lengths, and so the code's cost, hardly changes).
void KeepSwitchOffZeroCode(uint8_t* lengths, int n, int switchSymbol) {
  const int switchLength = lengths[switchSymbol];
  if (switchLength == 0) return;
  for (int s = 0; s < n; s++) {
    if (s == switchSymbol || lengths[s] == 0) continue;
    if (lengths[s] < switchLength || (s < switchSymbol && lengths[s] == switchLength)) return;
  }
  int longest = -1;
  for (int s = 0; s < switchSymbol; s++)
    if (lengths[s] != 0 && (longest < 0 || lengths[s] > lengths[longest])) longest = s;
  if (longest >= 0) std::swap(lengths[longest], lengths[switchSymbol]);
}

}  // namespace

void BuildLimitedLengths(const uint32_t* freq, int n, uint8_t* lengths) {
  std::memset(lengths, 0, static_cast<size_t>(n));
  // A heap entry carries its node's weight in the high half and the node in the low
  // half, so a sift compares without loading weights; only weights are compared (ties
  // keep the heap's order). Node 2 * kMaxSymbols - 1 is never built: with the largest
  // weight it stands just past the heap's end, so a last child without a sibling needs
  // no test.
  constexpr uint64_t kSentinel = (uint64_t{UINT32_MAX} << 32) | (2 * kMaxSymbols - 1);
  uint64_t heap[kMaxSymbols + 2];
  int parent[2 * kMaxSymbols];
  int leafOrder[kMaxSymbols];
  int heapSize = 0;
  for (int i = 0; i < n; i++)
    if (freq[i] != 0) heap[++heapSize] = (uint64_t{freq[i]} << 32) | static_cast<uint32_t>(i);
  if (heapSize < 2) return;
  const auto weightOf = [](uint64_t entry) { return static_cast<uint32_t>(entry >> 32); };
  const auto nodeOf = [](uint64_t entry) { return static_cast<int>(static_cast<uint32_t>(entry)); };

  // Sift-down: the smaller child (the right one only if strictly smaller); stop when
  // the node is not heavier than that child. Where it stops is as good as random, so
  // the walk goes down the path of smaller children to the bottom without a branch
  // (the path does not depend on the node), counting the children lighter than the node:
  // their weights grow along the path, so they are the first ones, and they move up one
  // step each while the node takes the place of the last of them.
  auto downHeap = [&](int i) {
    constexpr int kMaxPath = 12;  // a heap of kMaxSymbols entries has 9 levels
    const uint64_t entry = heap[i];
    const uint32_t entryWeight = weightOf(entry);
    heap[heapSize + 1] = kSentinel;
    int path[kMaxPath];
    uint64_t held[kMaxPath + 1];  // what stood at path[k] before
    held[0] = entry;
    path[0] = i;
    int steps = 0;
    int lighter = 0;
    int child;
    while ((child = 2 * i) <= heapSize) {
      const uint64_t leftEntry = heap[child];
      const uint64_t rightEntry = heap[child + 1];
      const bool takeRight = weightOf(leftEntry) > weightOf(rightEntry);
      const uint64_t chosen = takeRight ? rightEntry : leftEntry;
      i = child + (takeRight ? 1 : 0);
      lighter += weightOf(chosen) < entryWeight ? 1 : 0;
      path[++steps] = i;
      held[steps] = chosen;
    }
    held[steps + 1] = 0;
    for (int k = 0; k <= steps; k++)
      heap[path[k]] = k < lighter ? held[k + 1] : k == lighter ? entry : held[k];
  };
  for (int i = heapSize / 2; i >= 1; i--) downHeap(i);

  int leaves = 0;
  int next = n;
  do {
    const uint64_t first = heap[1];
    const int i = nodeOf(first);
    if (i < n) leafOrder[leaves++] = i;
    heap[1] = heap[heapSize--];
    downHeap(1);
    const uint64_t second = heap[1];
    const int j = nodeOf(second);
    if (j < n) leafOrder[leaves++] = j;
    const int k = next++;
    heap[1] = (uint64_t{weightOf(first) + weightOf(second)} << 32) | static_cast<uint32_t>(k);
    downHeap(1);
    parent[i] = k;
    parent[j] = k;
  } while (heapSize > 1);

  // Leaves per depth (depth 1 for the root's children), deeper ones counted as 15. A
  // node is built after its children, so going back from the root gives every node its
  // depth before its children ask for it.
  int count[kMaxCodeLength + 2] = {};
  int depth[2 * kMaxSymbols];
  depth[next - 1] = 0;
  for (int k = next - 2; k >= n; k--) depth[k] = depth[parent[k]] + 1;
  for (int l = 0; l < leaves; l++)
    count[std::min(depth[parent[leafOrder[l]]] + 1, kMaxCodeLength)]++;
  uint32_t sum = 0;
  for (int d = 1; d <= kMaxCodeLength; d++) sum += static_cast<uint32_t>(count[d]) << (15 - d);
  while (sum != 0x8000) {
    count[kMaxCodeLength]--;
    for (int d = kMaxCodeLength - 1; d >= 1; d--) {
      if (count[d] != 0) {
        count[d]--;
        count[d + 1] += 2;
        break;
      }
    }
    sum--;
  }

  // The least frequent leaves get the longest codes.
  int leaf = 0;
  for (int d = kMaxCodeLength; d >= 1; d--)
    for (int c = 0; c < count[d]; c++) lengths[leafOrder[leaf++]] = static_cast<uint8_t>(d);
}

HuffPack::HuffPack() { Reset(false); }

void HuffPack::Reset(bool solid) {
  if (solid) return;
  bitBuffer_ = 0;
  bitCount_ = 0;
  outCount_ = 0;
  std::memset(prevTableOut_, 0, sizeof(prevTableOut_));
  haveTables_ = false;
  haveLzLengths_ = false;
  switchLength_ = 0;
  switchCode_ = 0;
  lastPassSize_ = 0;
  blockIsAudio_ = false;
  audioChannels_ = 1;
  nextChannel_ = 0;
  failed_ = false;
}

void HuffPack::PrimeTables(const uint8_t* prevLengths, bool audioBlock, int channelCount,
                           int currentChannel) {
  std::memcpy(prevTableOut_, prevLengths, sizeof(prevTableOut_));
  blockIsAudio_ = audioBlock;
  audioChannels_ = std::clamp(channelCount, 1, kMaxAudioChannels);
  nextChannel_ = std::clamp(currentChannel, 0, kMaxAudioChannels - 1);
  if (nextChannel_ >= audioChannels_) nextChannel_ = 0;
  // The switch code under the unpacker's tables.
  const int offset = audioBlock ? kAudioSymbols * nextChannel_ : kMainTableOffset;
  const int size = audioBlock ? kAudioSymbols : kMainSymbols;
  const int symbol = audioBlock ? kAudioTableSwitch : kTableSwitch;
  BuildCanonicalCodes(prevTableOut_ + offset, size, codes_ + offset);
  switchLength_ = prevTableOut_[offset + symbol];
  switchCode_ = codes_[offset + symbol];
  haveTables_ = true;
  lastPassSize_ = 0;
}

// --- Bit writer ---------------------------------------------------------------------------

void HuffPack::WriteOut(int count) {
  if (count <= 0) return;
  const int padded = (count + 15) & ~15;
  std::memset(out_ + count, 0, static_cast<size_t>(padded - count));
  if (io_->PackWrite(out_, count) < 0) failed_ = true;
}

inline void HuffPack::EmitByte(uint8_t byte) {
  out_[outCount_++] = byte;
  if (outCount_ == kOutFlush) {
    WriteOut(outCount_);
    outCount_ = 0;
  }
}

inline void HuffPack::PutBits(int n, uint32_t value) {
  bitBuffer_ = (bitBuffer_ << n) | value;
  bitCount_ += n;
  if (bitCount_ >= 32) {
    bitCount_ -= 32;
    const uint32_t word = static_cast<uint32_t>(bitBuffer_ >> bitCount_);
    if (outCount_ + 4 < kOutFlush) {
      out_[outCount_] = static_cast<uint8_t>(word >> 24);
      out_[outCount_ + 1] = static_cast<uint8_t>(word >> 16);
      out_[outCount_ + 2] = static_cast<uint8_t>(word >> 8);
      out_[outCount_ + 3] = static_cast<uint8_t>(word);
      outCount_ += 4;
    } else {
      for (int shift = 24; shift >= 0; shift -= 8) EmitByte(static_cast<uint8_t>(word >> shift));
    }
  }
}

int HuffPack::FlushBits(PackIo& io) {
  io_ = &io;
  const int pad = (8 - bitCount_ % 8) % 8;
  bitBuffer_ <<= pad;
  bitCount_ += pad;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    EmitByte(static_cast<uint8_t>(bitBuffer_ >> bitCount_));
  }
  bitCount_ = 0;
  bitBuffer_ = 0;
  WriteOut(outCount_);
  outCount_ = 0;
  if (failed_) {
    failed_ = false;
    return -1;
  }
  return 0;
}

// --- Table transmission -------------------------------------------------------------------

void HuffPack::WriteTables(bool audio, int channels, bool fresh) {
  const int size = audio ? kAudioSymbols * channels : kLzTableSize;
  const bool keep = !(lastPassSize_ < kKeepMinPass || fresh);
  PutBits(1, audio ? 1 : 0);
  PutBits(1, keep ? 1 : 0);
  if (!keep) std::memset(prevTableOut_, 0, sizeof(prevTableOut_));
  if (audio) PutBits(kChannelFieldBits, static_cast<uint32_t>(channels - 1));

  // First walk: the code-length symbols with their extra bits.
  const uint8_t* t = lengths_;
  const uint8_t* o = prevTableOut_;
  struct Item {
    uint8_t symbol;
    uint8_t extra;
  };
  Item items[kTableArea];
  int itemCount = 0;
  uint32_t freq[kBitLengthSymbols] = {};
  for (int i = 0; i < size;) {
    if (i < size - 2 && t[i] == 0 && t[i + 1] == 0 && t[i + 2] == 0) {
      int run = 3;
      while (i + run < size && run < kBlZerosLongMax && t[i + run] == 0) run++;
      if (run <= kBlZerosShortMax) {
        items[itemCount++] = {kBlZerosShort, static_cast<uint8_t>(run - kBlZerosShortMin)};
        freq[kBlZerosShort]++;
      } else {
        items[itemCount++] = {kBlZerosLong, static_cast<uint8_t>(run - kBlZerosLongMin)};
        freq[kBlZerosLong]++;
      }
      i += run;
    } else if (i >= 1 && i < size - 2 && t[i] == t[i - 1] && t[i] == t[i + 1] && t[i] == t[i + 2]) {
      int run = 3;
      while (i + run < size && run < kBlRepeatMax && t[i + run] == t[i - 1]) run++;
      items[itemCount++] = {kBlRepeatPrev, static_cast<uint8_t>(run - kBlRepeatMin)};
      freq[kBlRepeatPrev]++;
      i += run;
    } else {
      const uint8_t delta = static_cast<uint8_t>((t[i] - o[i]) & 15);
      items[itemCount++] = {delta, 0};
      freq[delta]++;
      i++;
    }
  }
  GiveSecondSymbol(freq, kBitLengthSymbols);
  uint8_t blLengths[kBitLengthSymbols];
  uint16_t blCodes[kBitLengthSymbols];
  BuildLimitedLengths(freq, kBitLengthSymbols, blLengths);
  BuildCanonicalCodes(blLengths, kBitLengthSymbols, blCodes);
  for (int s = 0; s < kBitLengthSymbols; s++) PutBits(kBitLengthFieldBits, blLengths[s]);
  for (int k = 0; k < itemCount; k++) {
    const Item item = items[k];
    PutCode(blLengths, blCodes, item.symbol);
    if (item.symbol == kBlRepeatPrev) PutBits(kBlRepeatBits, item.extra);
    if (item.symbol == kBlZerosShort) PutBits(kBlZerosShortBits, item.extra);
    if (item.symbol == kBlZerosLong) PutBits(kBlZerosLongBits, item.extra);
  }
}

// --- A pass -------------------------------------------------------------------------------

int HuffPack::HuffPass(PackIo& io, const uint8_t* tokens, int count, bool startsNonSolidFile,
                       const CodedSteps* steps) {
  io_ = &io;
  const bool startsWithFile = count > 0 && tokens[0] == lz_token::kFileBegins;
  const bool sendSwitch = haveTables_ && !(startsWithFile && startsNonSolidFile);
  io.FileDataHook(kPassBegins);

  // The block kind: from the leading marks, else the kind of the previous pass.
  bool audio = blockIsAudio_;
  int channels = audioChannels_;
  bool fresh = false;  // the previous lengths do not fit: keep bit 0
  int scan = 0;
  if (startsWithFile) {
    audio = false;
    fresh = true;
    scan = 1;
  }
  while (scan < count) {
    if (tokens[scan] == lz_token::kLeaveAudio) {
      audio = false;
      fresh = true;
      scan += 1;
    } else if (tokens[scan] == lz_token::kEnterAudio && scan + 1 < count) {
      audio = true;
      channels = std::clamp<int>(tokens[scan + 1], 1, kMaxAudioChannels);
      fresh = true;
      scan += 2;
    } else {
      break;
    }
  }
  if (audio && nextChannel_ >= channels) nextChannel_ = 0;

  // The tokens as coded steps with their symbol counts: made here unless the front end
  // made them while it emitted the tokens. They are then written without looking at
  // token kinds again.
  if (steps == nullptr) {
    own_.Clear();
    own_.AddTokens(tokens, 0, count);
    steps = &own_;
  }
  if (steps->lastChannel >= 0) nextChannel_ = (steps->lastChannel + 1) % channels;
  uint32_t freq[coded_step::kFreqSize];
  std::memcpy(freq, steps->freq, sizeof(freq));
  uint32_t* mainFreq = freq + kMainTableOffset;
  uint32_t* distFreq = freq + kDistTableOffset;
  uint32_t* lenFreq = freq + kLengthTableOffset;
  // No token makes a table switch: its count is set.
  if (audio) {
    for (int c = 0; c < kMaxAudioChannels; c++) freq[c * kAudioSymbols + kAudioTableSwitch] = 1;
  } else {
    mainFreq[kTableSwitch] = 1;
  }

  // Build the codes.
  if (audio) {
    for (int c = 0; c < kMaxAudioChannels; c++) {
      uint32_t* f = freq + c * kAudioSymbols;
      uint8_t* len = lengths_ + c * kAudioSymbols;
      GiveSecondSymbol(f, kAudioSymbols);
      BuildLimitedLengths(f, kAudioSymbols, len);
      KeepSwitchOffZeroCode(len, kAudioSymbols, kAudioTableSwitch);
      BuildCanonicalCodes(len, kAudioSymbols, codes_ + c * kAudioSymbols);
    }
  } else {
    // The switch code needs a code below it to take the all-zero code (see above).
    bool below = false;
    for (int s = 0; s < kTableSwitch && !below; s++) below = mainFreq[s] != 0;
    if (!below) mainFreq[0] = 1;
    GiveSecondSymbol(mainFreq, kMainSymbols);
    GiveSecondSymbol(distFreq, kDistSymbols);
    GiveSecondSymbol(lenFreq, kLengthSymbols);
    BuildLimitedLengths(mainFreq, kMainSymbols, lengths_ + kMainTableOffset);
    BuildLimitedLengths(distFreq, kDistSymbols, lengths_ + kDistTableOffset);
    BuildLimitedLengths(lenFreq, kLengthSymbols, lengths_ + kLengthTableOffset);
    KeepSwitchOffZeroCode(lengths_ + kMainTableOffset, kMainSymbols, kTableSwitch);
    BuildCanonicalCodes(lengths_ + kMainTableOffset, kMainSymbols, codes_ + kMainTableOffset);
    BuildCanonicalCodes(lengths_ + kDistTableOffset, kDistSymbols, codes_ + kDistTableOffset);
    BuildCanonicalCodes(lengths_ + kLengthTableOffset, kLengthSymbols, codes_ + kLengthTableOffset);
  }

  auto sendSwitchAndTables = [&]() {
    if (sendSwitch) PutBits(switchLength_, switchCode_);
    WriteTables(audio, channels, fresh);
  };
  if (!startsWithFile) sendSwitchAndTables();

  // Code the tokens.
  // The bit writer's state lives in locals while the tokens are coded (stores into
  // out_ could alias the members and would keep the compiler from holding them in
  // registers); it is written back around the calls that use the members.
  uint64_t bits = bitBuffer_;
  int bitCount = bitCount_;
  int outCount = outCount_;
  const auto sync = [&]() {
    bitBuffer_ = bits;
    bitCount_ = bitCount;
    outCount_ = outCount;
  };
  const auto reload = [&]() {
    bits = bitBuffer_;
    bitCount = bitCount_;
    outCount = outCount_;
  };
  // Codes go into the 64-bit word without a test; after each step its whole bytes are
  // stored with one unaligned 8-byte store (a step takes at most 51 bits, and at most 7
  // bits wait from the one before). Bytes past kOutFlush move to the next buffer.
  const auto put = [&](int n, uint32_t value) {
    bits = (bits << n) | value;
    bitCount += n;
  };
  const auto storeBytes = [&]() {
    const uint64_t bigEndian = __builtin_bswap64((bits << (63 - bitCount)) << 1);
    std::memcpy(out_ + outCount, &bigEndian, sizeof(bigEndian));
    outCount += bitCount >> 3;
    bitCount &= 7;
    if (outCount >= kOutFlush) [[unlikely]] {
      WriteOut(kOutFlush);
      outCount -= kOutFlush;
      std::memmove(out_, out_ + kOutFlush, static_cast<size_t>(outCount));
    }
  };
  // Each symbol's code with room below it for its extra bits: a symbol and its extra
  // bits go out as one piece.
  const int area = audio ? kTableArea : kLzTableSize;
  for (int s = 0; s < area; s++) {
    const int extra = audio ? 0 : coded_step::kLzExtraBits.bits[s];
    stepLength_[s] = static_cast<uint8_t>(lengths_[s] + extra);
    stepCode_[s] = static_cast<uint32_t>(codes_[s]) << extra;
  }
  const uint8_t* const len = stepLength_;
  const uint32_t* const code = stepCode_;
  const uint64_t* const stepData = steps->Data();
  const int stepCount = steps->count;
  // The tables may leave up to 31 bits waiting: their whole bytes go out before a step.
  storeBytes();
  using namespace coded_step;
  for (int k = 0; k < stepCount; k++) {
    const uint64_t step = stepData[k];
    if (step & kMark) [[unlikely]] {
      sync();
      if (FlushBits(io) < 0) failed_ = true;
      if (step & kFileEnd) {
        io.FileDataHook(kFileDataEnds);
      } else {
        io.FileDataHook(kFileDataBegins);
        if (step & kFirstToken) sendSwitchAndTables();
      }
      reload();
      storeBytes();
      continue;
    }
    const uint32_t first = step & kSymbolMask;
    const uint32_t second = (step >> kSecondShift) & kSymbolMask;
    put(len[first], code[first] | ((step >> kExtra1Shift) & 0x7F));
    put(len[second], code[second] | static_cast<uint32_t>(step >> kExtra2Shift));
    storeBytes();
  }
  sync();

  // Remember what the next pass builds on.
  lastPassSize_ = count;
  blockIsAudio_ = audio;
  audioChannels_ = channels;
  haveTables_ = true;
  if (audio) {
    const int offset = nextChannel_ * kAudioSymbols;
    switchLength_ = lengths_[offset + kAudioTableSwitch];
    switchCode_ = codes_[offset + kAudioTableSwitch];
    std::memcpy(prevTableOut_, lengths_, kTableArea);
  } else {
    switchLength_ = lengths_[kTableSwitch];
    switchCode_ = codes_[kTableSwitch];
    std::memcpy(prevTableOut_, lengths_, kLzTableSize);
    std::memcpy(lastLzLengths_, lengths_, kLzTableSize);
    haveLzLengths_ = true;
  }
  io.FileDataHook(kPassEnds);
  if (failed_) {
    failed_ = false;
    return -1;
  }
  return 0;
}

}  // namespace zab
