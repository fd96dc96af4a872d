// Round trips of the 2.0 packer through the project's 2.0 unpacker.
#include "codec/packer20.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_roundtrip.h"
#include "pack_test_io.h"

namespace zab {
namespace {

using test::PackSettings;

void ExpectRoundTrip(const std::vector<std::vector<uint8_t>>& files, const PackSettings& settings,
                     const std::string& what) {
  const test::PackedFiles packed = test::PackAll(files, settings);
  ASSERT_EQ(packed.packed.size(), files.size()) << what;
  EXPECT_FALSE(packed.paddingDirty) << what;
  const auto out = test::UnpackAll(packed, files, settings.solid);
  ASSERT_EQ(out.size(), files.size()) << what;
  for (size_t k = 0; k < files.size(); k++) {
    ASSERT_EQ(out[k].size(), files[k].size()) << what << " file " << k;
    size_t firstDiff = 0;
    while (firstDiff < files[k].size() && out[k][firstDiff] == files[k][firstDiff]) firstDiff++;
    ASSERT_EQ(firstDiff, files[k].size()) << what << " file " << k << " differs";
  }
}

TEST(Packer20, SearchDepthsByLevel) {
  EXPECT_EQ(SearchDepthForLevel(1), 5);
  EXPECT_EQ(SearchDepthForLevel(2), 15);
  EXPECT_EQ(SearchDepthForLevel(3), 35);
  EXPECT_EQ(SearchDepthForLevel(4), 250);
  EXPECT_EQ(SearchDepthForLevel(5), 1500);
  EXPECT_EQ(SearchDepthForLevel(0), 0);
}

TEST(Packer20, SizesAndKindsRoundTripAtEveryLevel) {
  const size_t sizes[] = {0, 1, 2, 3, 6, 7, 8, 300, 65535, 65536, 65537, 200000};
  for (int level = 1; level <= 5; level++) {
    for (size_t size : sizes) {
      const std::pair<const char*, std::vector<uint8_t>> kinds[] = {
          {"text", test::TextData(size, 7)},
          {"random", test::RandomData(size, 3)},
          {"binary", test::BinaryData(size, 5)},
          {"zeros", std::vector<uint8_t>(size, 0)},
      };
      for (const auto& [name, data] : kinds) {
        PackSettings settings;
        settings.level = level;
        ExpectRoundTrip({data}, settings,
                        std::string(name) + " size " + std::to_string(size) + " level " +
                            std::to_string(level));
      }
    }
  }
}

}  // namespace
}  // namespace zab
