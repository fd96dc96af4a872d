// CRC-32 by carry-less-multiply folding where the processor has it, slicing-by-8 otherwise.
//
// The byte-wise result of the reflected CRC is the contract; every path gives it.
//
// Folding: the data are taken 16 bytes at a time as 128-bit polynomials (in
// the reflected bit order, so the first byte holds the highest terms). Four
// accumulators run over 64-byte strides: each is multiplied, as two 64-bit
// halves, by x^(512+32) and x^(512-32) modulo P and the next 16 bytes are
// added, which keeps every accumulator congruent to the data it has consumed.
// The four are then folded into one with the 128-bit constants, one more
// 16 bytes at a time while whole blocks remain, reduced to 64 and then 32 bits,
// and a Barrett reduction gives the CRC register. What is left over (fewer
// than 16 bytes) goes through the tables. The constants come from
// scripts/gen_crc_fold_constants.py.
//
// Where the processor multiplies four 128-bit lanes at once (512-bit registers), long runs
// go through four such registers over 256-byte strides (x^(2048+32) and x^(2048-32)); they
// are folded into one by 512 bits, and its four lanes are the four accumulators above.
#include "codec/crc.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZAB_CRC_FOLDING 1
#endif

namespace zab {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// Below this many bytes the tables are as fast as setting up the folding.
constexpr size_t kFoldingMinLength = 64;
constexpr size_t kWideFoldingMinLength = 256;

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

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t SliceBy8(uint32_t c, const uint8_t* p, size_t length) {
  const auto& t = Tables().slice;
  while (length >= 8) {
    uint32_t lo = LoadLe32(p) ^ c;
    uint32_t hi = LoadLe32(p + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef ZAB_CRC_FOLDING

// Folding constants for the reflected polynomial (bit-reflected x^n mod P, shifted left by one).
constexpr uint64_t kFold2048Low = 0x11542778Aull;    // x^(16*128+32) mod P
constexpr uint64_t kFold2048High = 0x1322D1430ull;   // x^(16*128-32) mod P
constexpr uint64_t kFold512Low = 0x154442BD4ull;     // x^(4*128+32) mod P
constexpr uint64_t kFold512High = 0x1C6E41596ull;    // x^(4*128-32) mod P
constexpr uint64_t kFold128Low = 0x1751997D0ull;     // x^(128+32) mod P
constexpr uint64_t kFold128High = 0x0CCAA009Eull;    // x^(128-32) mod P
constexpr uint64_t kFold64 = 0x163CD6124ull;         // x^64 mod P
constexpr uint64_t kPolyReflected = 0x1DB710641ull;  // P, reflected, 33 bits
constexpr uint64_t kBarrettMu = 0x1F7011641ull;      // x^64 div P, reflected, 33 bits

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                       _mm_clmulepi64_si128(x, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The four accumulators, each 64 bytes back from the end of what they hold, to the CRC
// register, with the rest of the data (`length` bytes, a multiple of 16) folded in first.
__attribute__((target("pclmul,sse2"))) inline uint32_t FinishFold(__m128i x0, __m128i x1,
                                                                  __m128i x2, __m128i x3,
                                                                  const uint8_t* p,
                                                                  size_t length) {
  const __m128i fold512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i fold128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  while (length >= 64) {
    x0 = _mm_xor_si128(Fold(x0, fold512), Load(p));
    x1 = _mm_xor_si128(Fold(x1, fold512), Load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, fold512), Load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, fold512), Load(p + 48));
    p += 64;
    length -= 64;
  }
  __m128i x = _mm_xor_si128(Fold(x0, fold128), x1);
  x = _mm_xor_si128(Fold(x, fold128), x2);
  x = _mm_xor_si128(Fold(x, fold128), x3);
  while (length >= 16) {
    x = _mm_xor_si128(Fold(x, fold128), Load(p));
    p += 16;
    length -= 16;
  }

  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 bits to 64: the low half times x^(128-32) plus the high half.
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, fold128, 0x10), _mm_srli_si128(x, 8));
  // 64 bits to 32 (kept in bits 0..63).
  const __m128i fold64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), fold64, 0x00),
                    _mm_srli_si128(x, 4));
  // Barrett reduction: the register is bits 32..63.
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kPolyReflected));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

// The CRC register after `length` bytes; length is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) uint32_t FoldBlocks(uint32_t crc, const uint8_t* p,
                                                           size_t length) {
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  return FinishFold(x0, Load(p + 16), Load(p + 32), Load(p + 48), p + 64, length - 64);
}

#define ZAB_CRC_WIDE_TARGET "avx512f,avx512vl,vpclmulqdq,pclmul,sse2"

__attribute__((target(ZAB_CRC_WIDE_TARGET))) inline __m512i FoldWide(__m512i x,
                                                                     __m512i constants) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, constants, 0x00),
                          _mm512_clmulepi64_epi128(x, constants, 0x11));
}

__attribute__((target(ZAB_CRC_WIDE_TARGET))) inline __m512i LoadWide(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// The same with 512-bit registers; length is at least 256 and a multiple of 16.
__attribute__((target(ZAB_CRC_WIDE_TARGET))) uint32_t FoldBlocksWide(uint32_t crc,
                                                                     const uint8_t* p,
                                                                     size_t length) {
  const auto high2048 = static_cast<long long>(kFold2048High);
  const auto low2048 = static_cast<long long>(kFold2048Low);
  const __m512i fold2048 = _mm512_set_epi64(high2048, low2048, high2048, low2048, high2048,
                                            low2048, high2048, low2048);
  const auto high512 = static_cast<long long>(kFold512High);
  const auto low512 = static_cast<long long>(kFold512Low);
  const __m512i fold512 =
      _mm512_set_epi64(high512, low512, high512, low512, high512, low512, high512, low512);
  __m512i z0 = _mm512_xor_si512(LoadWide(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc));
  __m512i z1 = LoadWide(p + 64);
  __m512i z2 = LoadWide(p + 128);
  __m512i z3 = LoadWide(p + 192);
  p += 256;
  length -= 256;
  while (length >= 256) {
    z0 = _mm512_xor_si512(FoldWide(z0, fold2048), LoadWide(p));
    z1 = _mm512_xor_si512(FoldWide(z1, fold2048), LoadWide(p + 64));
    z2 = _mm512_xor_si512(FoldWide(z2, fold2048), LoadWide(p + 128));
    z3 = _mm512_xor_si512(FoldWide(z3, fold2048), LoadWide(p + 192));
    p += 256;
    length -= 256;
  }
  __m512i z = _mm512_xor_si512(FoldWide(z0, fold512), z1);
  z = _mm512_xor_si512(FoldWide(z, fold512), z2);
  z = _mm512_xor_si512(FoldWide(z, fold512), z3);
  // Its four lanes as the four accumulators (once per call, through memory).
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z);
  return FinishFold(Load(lanes), Load(lanes + 16), Load(lanes + 32), Load(lanes + 48), p, length);
}

bool HasWideFolding() {
  static const bool available = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("vpclmulqdq") &&
                                __builtin_cpu_supports("pclmul");
  return available;
}

bool HasFolding() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return available;
}

#endif  // ZAB_CRC_FOLDING

}  // namespace

void InitCrcTable() {
  (void)Tables();
#ifdef ZAB_CRC_FOLDING
  (void)HasFolding();
  (void)HasWideFolding();
#endif
}

uint32_t CrcTableEntry(int index) { return Tables().slice[0][index & 0xFF]; }

uint32_t Crc32(uint32_t running, const void* data, size_t length, int kind) {
  if (length == 0) return running;
  const auto* p = static_cast<const uint8_t*>(data);
  if (kind == kCrcChecksum16) return Checksum16(running, p, length);
  uint32_t c = running;
#ifdef ZAB_CRC_FOLDING
  if (length >= kFoldingMinLength && HasFolding()) {
    size_t folded = length & ~size_t{15};
    c = folded >= kWideFoldingMinLength && HasWideFolding() ? FoldBlocksWide(c, p, folded)
                                                            : FoldBlocks(c, p, folded);
    p += folded;
    length -= folded;
  }
#endif
  return SliceBy8(c, p, length);
}

uint32_t Crc32Tables(uint32_t running, const void* data, size_t length) {
  return SliceBy8(running, static_cast<const uint8_t*>(data), length);
}

}  // namespace zab
