// CRC-32 and the 16-bit checksum.
#include "codec/crc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zab {
namespace {

TEST(Crc, AbcStoredValue) {
  // The stored value is the complement of the running value started at 0xFFFFFFFF.
  EXPECT_EQ(~Crc32(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
  // Check value of the standard CRC-32 over "123456789".
  EXPECT_EQ(~Crc32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

TEST(Crc, Checksum16Abc) { EXPECT_EQ(Crc32(0, "abc", 3, kCrcChecksum16), 0x0556u); }

TEST(Crc, ZeroLengthLeavesRunningValue) {
  EXPECT_EQ(Crc32(0x12345678u, "", 0, kCrc32), 0x12345678u);
  EXPECT_EQ(Crc32(0x12345678u, "", 0, kCrcChecksum16), 0x12345678u);
}

TEST(Crc, SplitCallsGiveTheWholeResult) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  for (int kind : {kCrc32, kCrcChecksum16}) {
    uint32_t start = kind == kCrc32 ? 0xFFFFFFFFu : 0;
    uint32_t whole = Crc32(start, data.data(), data.size(), kind);
    for (size_t cut : {1u, 3u, 7u, 8u, 9u, 500u, 999u}) {
      uint32_t split = Crc32(start, data.data(), cut, kind);
      split = Crc32(split, data.data() + cut, data.size() - cut, kind);
      EXPECT_EQ(split, whole) << "kind " << kind << " cut " << cut;
    }
  }
}

// The folding path (taken for 64 bytes and more where the processor has it) and
// the tables agree at every length and alignment, also with leftover bytes.
TEST(Crc, FastPathMatchesTables) {
  std::vector<uint8_t> data(70000 + 16);
  uint32_t seed = 1;
  for (auto& byte : data) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  for (size_t offset = 0; offset < 16; offset++) {
    // Up to two of the widest strides (256 bytes) and every rest after them.
    for (size_t length = 0; length <= 600; length++) {
      uint32_t start = static_cast<uint32_t>(length * 2654435761u);  // any running value
      ASSERT_EQ(Crc32(start, data.data() + offset, length),
                Crc32Tables(start, data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
  for (size_t length : {65535u, 65536u, 65537u, 70000u}) {
    EXPECT_EQ(Crc32(0xFFFFFFFFu, data.data() + 3, length),
              Crc32Tables(0xFFFFFFFFu, data.data() + 3, length))
        << length;
  }
  // All zeros and all ones, where a wrong constant would still often cancel out.
  std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
  EXPECT_EQ(Crc32(0xFFFFFFFFu, zeros.data(), zeros.size()),
            Crc32Tables(0xFFFFFFFFu, zeros.data(), zeros.size()));
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), 0u);
  EXPECT_EQ(Crc32(0xFFFFFFFFu, ones.data(), ones.size()),
            Crc32Tables(0xFFFFFFFFu, ones.data(), ones.size()));
}

TEST(Crc, KnownValueOfLongInput) {
  // The standard CRC-32 of 1 MiB of the bytes 0, 1, ..., 255 repeated (Python's zlib.crc32).
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(~Crc32(0xFFFFFFFFu, data.data(), data.size()), 0x04D0E435u);
  EXPECT_EQ(~Crc32Tables(0xFFFFFFFFu, data.data(), data.size()), 0x04D0E435u);
}

TEST(Crc, TableEntries) {
  EXPECT_EQ(CrcTableEntry(0), 0u);
  EXPECT_EQ(CrcTableEntry(1), 0x77073096u);
  EXPECT_EQ(CrcTableEntry(255), 0x2D02EF8Du);
}

}  // namespace
}  // namespace zab
