// The audio predictor's weight adaptation and the packer's direction of the step.
#include "codec/audio.h"

namespace zab {

using format20::kAudioErrorSums;
using format20::kAudioWeightMax;
using format20::kAudioWeightMin;

namespace audio_step {

// The move with the smallest error sum wins (a later sum must be strictly smaller, so ties
// keep the lower index); 0 moves nothing. A weight can reach -17 but not 17.
void AdaptWeights(AudioChannel& ch) {
  int best = 0;
  for (int k = 1; k < kAudioErrorSums; k++)
    if (ch.errorSums[k] < ch.errorSums[best]) best = k;
  for (uint16_t& sum : ch.errorSums) sum = 0;
  if (best == 0) return;
  int16_t& weight = ch.weights[(best - 1) / 2];
  if (best % 2 == 1) {
    if (weight >= kAudioWeightMin) weight--;
  } else {
    if (weight < kAudioWeightMax) weight++;
  }
}

}  // namespace audio_step

int AudioEncodeByte(AudioState& state, int channel, uint8_t byte) {
  AudioChannel& ch = state.channels[channel];
  const int symbol = (audio_step::Predict(state, ch) - byte) & 0xFF;
  audio_step::Update(state, ch, channel, symbol, byte);
  return symbol;
}

}  // namespace zab
