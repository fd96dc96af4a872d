// The code slots of the 2.0 stream's lengths and distances, as the packer's back end
// codes them and the best level's parse prices them.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/format20.h"

namespace zab::slots {

// Slot of a length code (as in the tokens): the largest slot whose base is not above it.
struct LengthSlots {
  uint8_t slot[256];
  constexpr LengthSlots() : slot() {
    int s = 0;
    for (int c = 0; c < 256; c++) {
      while (s + 1 < format20::kLengthSymbols && format20::kLengthBase[s + 1] <= c) s++;
      slot[c] = static_cast<uint8_t>(s);
    }
  }
};
constexpr LengthSlots kLengthSlots;

// Slot of a distance value d = distance - 1 (below 1 MB): two slots per power of two, from
// 256 KB one slot per 64 KB.
inline int DistSlot(uint32_t d) {
  if (d < 4) return static_cast<int>(d);
  if (d >= 0x40000) return 32 + static_cast<int>(d >> 16);
  const int top = std::bit_width(d) - 1;
  return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
}

// Slot of a short distance d = distance - 1 (0..255).
inline int ShortSlot(uint32_t d) {
  if (d < 4) return 0;
  if (d < 8) return 1;
  if (d < 16) return 2;
  if (d < 32) return 3;
  return 4 + static_cast<int>(d / 64);
}

}  // namespace zab::slots
