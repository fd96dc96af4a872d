/*
 * Counts the code lengths, derives each length's first code from the shorter ones, then numbers
 * the symbols.
 */
#include "codec/canonical.h"

#include "codec/format20.h"

namespace zab {

void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  constexpr int kMax = format20::kMaxCodeLength;
  int lengthCount[kMax + 1] = {};
  for (int i = 0; i < count; i++) lengthCount[lengths[i] & 15]++;
  uint32_t next[kMax + 2] = {};
  next[1] = 0;
  // Lengths 2, 1, 2 make next[2] = (0 + 1) * 2 = 2, hence codes 2, 0, 3.
  for (int len = 1; len <= kMax; len++) next[len + 1] = (next[len] + lengthCount[len]) * 2;
  for (int i = 0; i < count; i++) {
    int len = lengths[i] & 15;
    codes[i] = len == 0 ? 0 : static_cast<uint16_t>(next[len]++);
  }
}

}  // namespace zab
