// Multimedia detection: verdicts and switch lists.
#include "codec/multimedia_detect.h"

#include <gtest/gtest.h>

#include <vector>

#include "pack_roundtrip.h"

namespace zab {
namespace {

// Runs a fresh detector over one block, so no verdict carries over between calls. The length is
// taken before zero padding is added, so the detector may read up to kReadBeyond past the data
// without judging that padding as content.
std::vector<MultimediaSwitch> Detect(std::vector<uint8_t> block, int setting) {
  const int length = static_cast<int>(block.size());
  block.resize(block.size() + MultimediaDetector::kReadBeyond, 0);
  MultimediaDetector detector;
  detector.StartFile();
  MultimediaSwitch switches[MultimediaDetector::kMaxSwitches];
  const int count = detector.DetectMultimedia(block.data(), length, setting, switches);
  return std::vector<MultimediaSwitch>(switches, switches + count);
}

TEST(MultimediaDetect, SettingOffGivesNoSwitches) {
  EXPECT_TRUE(Detect(test::AudioData(61440, 2), kMultimediaOff).empty());
}

TEST(MultimediaDetect, AudioIsFoundWithItsChannelCount) {
  for (int channels = 1; channels <= 4; channels++) {
    const auto switches = Detect(test::AudioData(61440, channels, 9), kMultimediaAuto);
    ASSERT_EQ(switches.size(), 1u) << channels;
    EXPECT_EQ(switches[0].position, 0);
    EXPECT_EQ(switches[0].channels, channels);
  }
}

TEST(MultimediaDetect, TextStaysLzUnlessForced) {
  const std::vector<uint8_t> text = test::TextData(61440, 3);
  EXPECT_TRUE(Detect(text, kMultimediaAuto).empty());
  // Forcing turns the same text into one switch at position 0. The channel count is left open
  // here, since text has no right answer.
  const auto forced = Detect(text, kMultimediaForced);
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].position, 0);
}

TEST(MultimediaDetect, ShortPiecesAreNotJudged) {
  // A chunk needs more than 2000 bytes in the block.
  EXPECT_TRUE(Detect(test::AudioData(2000, 1), kMultimediaForced).empty());
  // One byte more than the limit is enough for a verdict.
  EXPECT_EQ(Detect(test::AudioData(2001, 1), kMultimediaForced).size(), 1u);
}

// Each half is 8192 bytes, so the change falls at byte 8192 of 16384. The second switch carries 0
// channels, which marks the return to LZ.
TEST(MultimediaDetect, AudioThenTextSwitchesBack) {
  std::vector<uint8_t> block = test::AudioData(8192, 2, 5);
  const std::vector<uint8_t> text = test::TextData(8192, 6);
  block.insert(block.end(), text.begin(), text.end());
  const auto switches = Detect(block, kMultimediaAuto);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].position, 0);
  EXPECT_EQ(switches[0].channels, 2);
  EXPECT_EQ(switches[1].position, 8192);
  EXPECT_EQ(switches[1].channels, 0);
}

}  // namespace
}  // namespace zab
