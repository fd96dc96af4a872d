// Tests of the recovery record's pure parts: fitting the number of parity
// sectors, the sector check value, rebuilding a sector from its syndrome, and
// the plausibility rules of the repair scan.
#include "commands/recovery.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "codec/crc.h"
#include "commands/repair.h"

namespace zab {
namespace {

using Sector = std::array<uint8_t, kRecoverySectorSize>;

TEST(FitRecoverySectorsTest, SettingAndSize) {
  struct Case {
    uint8_t setting;
    uint32_t size;
    uint16_t sectors;
  };
  const Case cases[] = {
      {255, 700, 2},      // automatic: under 50000 gives 2; 700 < 1024 gives 700 / 512 + 1
      {9, 700, 2},        // a digit is cut by the size the same way
      {0, 700, 0},        // rr0: no record
      {0, 10000000, 0},
      {255, 49999, 2},
      {255, 50000, 4},
      {255, 499999, 4},
      {255, 500000, 8},
      {9, 10000000, 8},   // never more than 8
      {1, 10000000, 1},
      {3, 100, 1},        // a tiny archive: one sector
      {4, 1500, 3},       // 1500 < 4 * 512: 1500 / 512 + 1
      {4, 2048, 4},       // exactly 4 sectors: not cut
      {255, 1023, 2},
      {255, 511, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitRecoverySectors(c.setting, c.size), c.sectors)
        << int{c.setting} << " " << c.size;
  }
}

TEST(SectorCheckValueTest, LowBitsOfTheRegisterWithoutComplement) {
  Sector zeros{};
  uint32_t registerValue = Crc32(0xFFFFFFFFu, zeros.data(), zeros.size());
  EXPECT_EQ(SectorCheckValue(zeros.data()), static_cast<uint16_t>(registerValue & 0xFFFF));
  // The complemented (final) value is what headers carry; the table does not.
  EXPECT_NE(SectorCheckValue(zeros.data()), static_cast<uint16_t>(~registerValue & 0xFFFF));
}

class RebuildSectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(7);
    for (uint8_t& byte : good_) byte = static_cast<uint8_t>(random());
    check_ = SectorCheckValue(good_.data());
  }
  Sector good_;
  uint16_t check_ = 0;
};

TEST_F(RebuildSectorTest, WholeSyndromeMendsAnyDamage) {
  Sector damaged = good_;
  Sector syndrome{};
  for (size_t i : {0u, 17u, 300u, 511u}) {
    damaged[i] ^= 0x5A;
    syndrome[i] = 0x5A;
  }
  ASSERT_TRUE(RebuildSector(damaged.data(), syndrome.data(), check_));
  EXPECT_EQ(damaged, good_);
}

TEST_F(RebuildSectorTest, LeadingAndTrailingPartsOfASyndromeAreTried) {
  // The syndrome holds this sector's damage plus noise the sector did not
  // have: only a part of it from one end mends the sector.
  struct Case {
    size_t damageAt;
    size_t noiseAt;
  };
  for (const Case& c : {Case{10, 400}, Case{500, 3}}) {
    Sector damaged = good_;
    Sector syndrome{};
    damaged[c.damageAt] ^= 0xFF;
    syndrome[c.damageAt] = 0xFF;
    syndrome[c.noiseAt] = 0x11;
    ASSERT_TRUE(RebuildSector(damaged.data(), syndrome.data(), check_)) << c.damageAt;
    EXPECT_EQ(damaged, good_) << c.damageAt;
  }
}

TEST_F(RebuildSectorTest, UnmendableSectorIsLeftAsItWas) {
  Sector damaged = good_;
  damaged[100] ^= 1;
  Sector syndrome{};
  syndrome[200] = 1;  // the wrong bytes altogether
  Sector before = damaged;
  EXPECT_FALSE(RebuildSector(damaged.data(), syndrome.data(), check_));
  EXPECT_EQ(damaged, before);
}

TEST(PlausibleFileHeaderTest, Rules) {
  FileHeader good;
  good.NameSize = 5;
  good.HeadSize = 37;
  good.UnpVer = 20;
  good.Method = '3';
  EXPECT_TRUE(PlausibleFileHeader(good));
  struct Case {
    const char* what;
    void (*change)(FileHeader&);
    bool plausible;
  };
  const Case cases[] = {
      {"head size not 32 + name", [](FileHeader& h) { h.HeadSize = 40; }, false},
      {"with comment any size", [](FileHeader& h) { h.HeadFlags |= kFileComment; h.HeadSize = 60; }, true},
      {"with comment below 32", [](FileHeader& h) { h.HeadFlags |= kFileComment; h.HeadSize = 31; }, false},
      {"version 14", [](FileHeader& h) { h.UnpVer = 14; }, false},
      {"version 15", [](FileHeader& h) { h.UnpVer = 15; }, true},
      {"version 30", [](FileHeader& h) { h.UnpVer = 30; }, true},
      {"version 31", [](FileHeader& h) { h.UnpVer = 31; }, false},
      {"method 8", [](FileHeader& h) { h.Method = '8'; }, true},
      {"method 9", [](FileHeader& h) { h.Method = '9'; }, false},
      {"method below 0", [](FileHeader& h) { h.Method = 0x2F; }, false},
      {"host 10", [](FileHeader& h) { h.HostOs = 10; }, true},
      {"host 11", [](FileHeader& h) { h.HostOs = 11; }, false},
  };
  for (const Case& c : cases) {
    FileHeader header = good;
    c.change(header);
    EXPECT_EQ(PlausibleFileHeader(header), c.plausible) << c.what;
  }
}

}  // namespace
}  // namespace zab
