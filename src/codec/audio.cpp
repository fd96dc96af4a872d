// The audio predictor step, common to both directions.
#include "codec/audio.h"

#include <cstdlib>

namespace zab {
namespace {

using format20::kAudioAdaptEvery;
using format20::kAudioErrorSums;
using format20::kAudioWeightMax;
using format20::kAudioWeightMin;

// Steps 1-3: advances the delta history and returns the predicted byte.
int Predict(const AudioState& state, AudioChannel& ch) {
  ch.byteCount++;
  ch.pastDeltas[3] = ch.pastDeltas[2];
  ch.pastDeltas[2] = ch.pastDeltas[1];
  ch.pastDeltas[1] = static_cast<int16_t>(ch.lastDelta - ch.pastDeltas[0]);
  ch.pastDeltas[0] = ch.lastDelta;
  int p = 8 * ch.lastByte + ch.weights[0] * ch.pastDeltas[0] + ch.weights[1] * ch.pastDeltas[1] +
          ch.weights[2] * ch.pastDeltas[2] + ch.weights[3] * ch.pastDeltas[3] +
          ch.weights[4] * state.sharedDelta;
  return (p >> 3) & 0xFF;
}

// Steps 5-8: error bookkeeping, history, adaptation and the channel rotation.
void Adapt(AudioState& state, AudioChannel& ch, int channel, int symbol, int byte) {
  int d = 8 * static_cast<int8_t>(symbol);
  const int terms[5] = {ch.pastDeltas[0], ch.pastDeltas[1], ch.pastDeltas[2], ch.pastDeltas[3],
                        state.sharedDelta};
  ch.errorSums[0] = static_cast<uint16_t>(ch.errorSums[0] + std::abs(d));
  for (int t = 0; t < 5; t++) {
    ch.errorSums[1 + 2 * t] =
        static_cast<uint16_t>(ch.errorSums[1 + 2 * t] + std::abs(d - terms[t]));
    ch.errorSums[2 + 2 * t] =
        static_cast<uint16_t>(ch.errorSums[2 + 2 * t] + std::abs(d + terms[t]));
  }

  int16_t delta = static_cast<int8_t>(byte - ch.lastByte);
  ch.lastDelta = delta;
  state.sharedDelta = delta;
  ch.lastByte = static_cast<uint16_t>(byte);

  if (ch.byteCount % kAudioAdaptEvery == 0) {
    int best = 0;
    for (int k = 1; k < kAudioErrorSums; k++)
      if (ch.errorSums[k] < ch.errorSums[best]) best = k;
    for (uint16_t& sum : ch.errorSums) sum = 0;
    if (best != 0) {
      int16_t& weight = ch.weights[(best - 1) / 2];
      if (best % 2 == 1) {
        if (weight >= kAudioWeightMin) weight--;
      } else {
        if (weight < kAudioWeightMax) weight++;
      }
    }
  }
  state.currentChannel = (channel + 1) % state.channelCount;
}

}  // namespace

uint8_t AudioDecodeByte(AudioState& state, int channel, int symbol) {
  AudioChannel& ch = state.channels[channel];
  int predicted = Predict(state, ch);
  int byte = (predicted - symbol) & 0xFF;
  Adapt(state, ch, channel, symbol, byte);
  return static_cast<uint8_t>(byte);
}

int AudioEncodeByte(AudioState& state, int channel, uint8_t byte) {
  AudioChannel& ch = state.channels[channel];
  int predicted = Predict(state, ch);
  int symbol = (predicted - byte) & 0xFF;
  Adapt(state, ch, channel, symbol, byte);
  return symbol;
}

}  // namespace zab
