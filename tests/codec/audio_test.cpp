/*
 * Checks the audio predictor in two ways: a round trip that runs an encoder state and a decoder
 * state side by side, and single decodes on a state whose fields are preset so the result can be
 * worked out by hand. Coding a byte also updates the state it is given, so both sides must see the
 * same bytes in the same order.
 */
#include "codec/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zab {
namespace {

TEST(Audio, EncodeAndDecodeStayInStepOverChannels) {
  for (int channels = 1; channels <= 4; channels++) {
    AudioState encoder, decoder;
    encoder.SetChannelCount(channels);
    decoder.SetChannelCount(channels);
    std::mt19937 rng(channels);
    for (int i = 0; i < 5000; i++) {
      // The sum stays within 28 and 234, so the cast to a byte cannot overflow.
      uint8_t byte = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.05 / channels) +
                                          static_cast<int>(rng() % 7));
      // Read before encoding, because coding a byte moves currentChannel on to the next channel.
      int channel = encoder.currentChannel;
      ASSERT_EQ(channel, i % channels);
      int symbol = AudioEncodeByte(encoder, channel, byte);
      ASSERT_GE(symbol, 0);
      ASSERT_LT(symbol, 256);
      ASSERT_EQ(decoder.currentChannel, channel);
      ASSERT_EQ(AudioDecodeByte(decoder, channel, symbol), byte) << "byte " << i;
    }
  }
}

TEST(Audio, PredictionFollowsTheWeightedDeltas) {
  AudioState state;
  AudioChannel& ch = state.channels[0];
  ch.lastByte = 100;
  ch.lastDelta = 4;
  ch.pastDeltas[0] = 1;
  ch.weights[0] = 8;   // 8 * pd1
  ch.weights[4] = -8;  // -8 * sharedDelta
  state.sharedDelta = 2;
  // pd1 becomes 4, pd2 = 4 - 1 = 3; p = 800 + 8*4 - 8*2 = 816; predicted = 102.
  EXPECT_EQ(AudioDecodeByte(state, 0, 0), 102);
  EXPECT_EQ(ch.pastDeltas[0], 4);
  EXPECT_EQ(ch.pastDeltas[1], 3);
  // The new byte less the previous one: 102 - 100.
  EXPECT_EQ(ch.lastDelta, 2);
  EXPECT_EQ(state.sharedDelta, 2);
  // Symbol 3: byte = predicted - 3.
  AudioState copy = state;
  // Decoding changes the state, so the prediction is read from a copy; symbol 0 yields the
  // prediction itself.
  int predicted = AudioDecodeByte(copy, 0, 0);
  EXPECT_EQ(AudioDecodeByte(state, 0, 3), (predicted - 3) & 0xFF);
}

// Every 32 bytes of a channel the move with the smallest error sum wins (ties to the lower
// index); weights go no lower than -17 and no higher than 16.
TEST(Audio, WeightAdaptationAndItsLimits) {
  struct Case {
    // Index 0 moves nothing; an odd index lowers weight (index - 1) / 2 and an even one raises it,
    // so 6 raises weight 2 and 9 lowers weight 4.
    int favoured;  // errorSums index made smallest
    int weightBefore;
    int weightIndex;
    int weightAfter;
  };
  const Case cases[] = {
      {1, -16, 0, -17}, {1, -17, 0, -17}, {2, 15, 0, 16}, {2, 16, 0, 16},
      {3, 0, 1, -1},    {6, 5, 2, 6},     {8, -3, 3, -2}, {9, 0, 4, -1},
  };
  for (const Case& c : cases) {
    AudioState state;
    AudioChannel& ch = state.channels[0];
    ch.weights[c.weightIndex] = static_cast<int16_t>(c.weightBefore);
    // The next decode is then the 32nd and triggers the adaptation.
    ch.byteCount = 31;
    for (uint16_t& sum : ch.errorSums) sum = 1000;
    ch.errorSums[c.favoured] = 0;
    // All deltas 0 and symbol 0 add nothing to the sums.
    AudioDecodeByte(state, 0, 0);
    EXPECT_EQ(ch.weights[c.weightIndex], c.weightAfter) << "favoured " << c.favoured;
    // The sums are cleared even when a limit kept the weight from moving.
    for (uint16_t sum : ch.errorSums) EXPECT_EQ(sum, 0);
  }
}

TEST(Audio, SilenceMovesNoWeight) {
  AudioState state;
  // 64 bytes span two adaptation rounds with all sums at zero.
  for (int i = 0; i < 64; i++) EXPECT_EQ(AudioDecodeByte(state, 0, 0), 0);
  for (int16_t w : state.channels[0].weights) EXPECT_EQ(w, 0);
}

TEST(Audio, TiesKeepTheLowerIndex) {
  AudioState state;
  AudioChannel& ch = state.channels[0];
  ch.byteCount = 31;
  // With equal sums index 0 wins, which leaves the weights alone.
  for (uint16_t& sum : ch.errorSums) sum = 7;
  AudioDecodeByte(state, 0, 0);
  for (int16_t w : ch.weights) EXPECT_EQ(w, 0);
}

TEST(Audio, ChannelCountChangeResetsOnlyAChannelOutOfRange) {
  AudioState state;
  state.SetChannelCount(3);
  state.currentChannel = 2;
  // Channel 2 still exists among four, but not among two, where only 0 and 1 are valid.
  state.SetChannelCount(4);
  EXPECT_EQ(state.currentChannel, 2);
  state.SetChannelCount(2);
  EXPECT_EQ(state.currentChannel, 0);
}

}  // namespace
}  // namespace zab
