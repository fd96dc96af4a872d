// CRC-32 by slicing-by-8 tables; the byte-wise result of the reflected CRC is the contract.
#include "codec/crc.h"

#include <cstring>

namespace zab {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct CrcTables {
  uint32_t slice[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
      slice[0][i] = c;
    }
    for (int t = 1; t < 8; t++)
      for (int i = 0; i < 256; i++)
        slice[t][i] = (slice[t - 1][i] >> 8) ^ slice[0][slice[t - 1][i] & 0xFF];
  }
};

const CrcTables& Tables() {
  static const CrcTables tables;
  return tables;
}

uint32_t Checksum16(uint32_t running, const uint8_t* p, size_t length) {
  uint32_t s = running & 0xFFFF;
  for (size_t i = 0; i < length; i++) {
    s = (s + p[i]) & 0xFFFF;
    s = ((s << 1) | (s >> 15)) & 0xFFFF;
  }
  return s;
}

}  // namespace

void InitCrcTable() { (void)Tables(); }

uint32_t CrcTableEntry(int index) { return Tables().slice[0][index & 0xFF]; }

uint32_t Crc32(uint32_t running, const void* data, size_t length, int kind) {
  if (length == 0) return running;
  const auto* p = static_cast<const uint8_t*>(data);
  if (kind == kCrcChecksum16) return Checksum16(running, p, length);
  const auto& t = Tables().slice;
  uint32_t c = running;
  while (length >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;  // little-endian host assumed by the word loads
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

}  // namespace zab
