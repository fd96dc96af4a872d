// Building the 2.0 decoders from code lengths; the lookup table and the comparison rule.
#include "codec/huff_decoder.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zab {

using format20::kMaxCodeLength;

namespace {

// Fills `count` entries (a power of two) with one value, four at a time where they fit.
void FillEntries(uint32_t* to, uint32_t count, uint32_t value) {
#if defined(__SSE2__)
  if (count >= 4) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (uint32_t i = 0; i < count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    return;
  }
#endif
  for (uint32_t i = 0; i < count; i++) to[i] = value;
}

}  // namespace

HuffDecoder::HuffDecoder(int symbolCount, int tableBits, bool pairLiterals,
                         const uint32_t* payload, bool payloadOnly)
    : symbolCount_(symbolCount),
      tableBits_(tableBits),
      tableShift_(16 - tableBits),
      tableShift64_(64 - tableBits),
      pairLiterals_(pairLiterals),
      payload_(payload),
      payloadOnly_(payloadOnly),
      symbols_(symbolCount),
      table_(size_t{1} << tableBits) {
  Clear();
}

void HuffDecoder::Clear() {
  // What FillTable makes of all-zero limits: every slot is past the table's lengths.
  std::fill(std::begin(limit_), std::end(limit_), 0);
  std::fill(std::begin(firstIndex_), std::end(firstIndex_), 0);
  std::fill(symbols_.begin(), symbols_.end(), 0);
  std::fill(table_.begin(), table_.end(), kLongEntry);
}

void HuffDecoder::Forget() { std::fill(symbols_.begin(), symbols_.end(), 0); }

void HuffDecoder::Build(const uint8_t* lengths) {
  uint32_t count[kMaxCodeLength + 1] = {};
  for (int i = 0; i < symbolCount_; i++) count[lengths[i] & 15]++;
  count[0] = 0;

  // limit[L] = (first code of length L + count[L]) left-justified; capped at 0xFFFF, which
  // every (even) peeked value is below, so it is kept as 0x10000.
  uint32_t code = 0;
  limit_[0] = 0;
  firstIndex_[0] = 0;
  for (int len = 1; len <= kMaxCodeLength; len++) {
    code = 2 * (code + count[len]);
    uint64_t bound = static_cast<uint64_t>(code) << (kMaxCodeLength - len);
    limit_[len] = bound >= 0xFFFF ? 0x10000 : static_cast<uint32_t>(bound);
    firstIndex_[len] = firstIndex_[len - 1] + count[len - 1];
  }

  uint32_t next[kMaxCodeLength + 1];
  std::copy(std::begin(firstIndex_), std::end(firstIndex_), next);
  for (int symbol = 0; symbol < symbolCount_; symbol++) {
    int len = lengths[symbol] & 15;
    if (len != 0) symbols_[next[len]++] = static_cast<uint16_t>(symbol);
  }
  FillTable();
}

int HuffDecoder::DecodeByComparison(uint32_t peek16, int* length) const {
  uint32_t v = peek16 & 0xFFFE;
  int len = 1;
  while (len < kMaxCodeLength && v >= limit_[len]) len++;
  uint32_t index = firstIndex_[len] + ((v - limit_[len - 1]) >> (16 - len));
  if (index >= static_cast<uint32_t>(symbolCount_)) index = 0;
  *length = len;
  return symbols_[index];
}

uint32_t HuffDecoder::DecodeLong(uint32_t peek16) const {
  // The table covers lengths up to tableBits_; v is at or above all their limits.
  uint32_t v = peek16 & 0xFFFE;
  int len = tableBits_ + 1;
  while (len < kMaxCodeLength && v >= limit_[len]) len++;
  uint32_t index = firstIndex_[len] + ((v - limit_[len - 1]) >> (16 - len));
  if (index >= static_cast<uint32_t>(symbolCount_)) index = 0;
  return EntryOf(symbols_[index], len);
}

void HuffDecoder::FillTable() {
  // Codes of length L occupy the peeked values [limit[L-1], limit[L]); both bounds are
  // multiples of 2^(16-L), so every table slot lies in one length's range or past them all.
  uint32_t slot = 0;
  const uint32_t slots = static_cast<uint32_t>(table_.size());
  for (int len = 1; len <= tableBits_; len++) {
    uint32_t end = std::min(limit_[len] >> tableShift_, slots);
    if (slot >= end) continue;
    const uint32_t span = 1u << (tableBits_ - len);  // slots per code of this length
    const uint32_t first = limit_[len - 1] >> tableShift_;
    for (; slot < end; slot += span) {
      uint32_t index = firstIndex_[len] + ((slot - first) >> (tableBits_ - len));
      if (index >= static_cast<uint32_t>(symbolCount_)) index = 0;
      FillEntries(table_.data() + slot, span, EntryOf(symbols_[index], len));
    }
  }
  std::fill(table_.begin() + slot, table_.end(), kLongEntry);
  if (!pairLiterals_) return;

  // A literal whose code leaves room in the table's bits for the whole code of the next
  // symbol: when that is a literal too, the entry carries it. The next code's entry depends
  // only on its own bits, so the bits past the table do not matter.
  // The slots of one code are consecutive and differ in their low tableBits - L bits, which
  // are the start of the next code: slot `first + j` is followed by the code at slot j << L.
  // Slots of the longer codes (kLongEntry) come after all others: the code lengths never
  // fall from one slot to the next, so a next code of length N at slot j << L covers the
  // 2^(room - N) values of j from there, and none after a code too long to fit can fit.
  const uint32_t shortest = table_[0] & kLengthMask;
  for (slot = 0; slot < slots;) {
    const uint32_t entry = table_[slot];
    const uint32_t len = entry & kLengthMask;
    if (len == 0 || len + shortest > static_cast<uint32_t>(tableBits_)) break;
    const uint32_t span = 1u << (tableBits_ - len);
    if (((entry >> kSymbolShift) & kSymbolMask) < 256) {
      const uint32_t room = tableBits_ - len;  // bits left for the next code
      for (uint32_t j = 0; j < span;) {
        const uint32_t next = table_[j << len];
        const uint32_t nextLen = FirstLength(next);  // an earlier slot may be a pair by now
        if (nextLen == 0 || nextLen > room) break;
        const uint32_t run = 1u << (room - nextLen);
        const uint32_t nextSymbol = (next >> kSymbolShift) & kSymbolMask;
        if (nextSymbol < 256)
          FillEntries(table_.data() + slot + j, run,
                      (entry & ~kLengthMask) | (len + nextLen) | kPairFlag |
                          (len << kPairLengthShift) | (nextSymbol << kPairSymbolShift));
        j += run;
      }
    }
    slot += span;
  }
}

}  // namespace zab
