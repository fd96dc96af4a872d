// The multimedia (audio) predictor of the 2.0 method, shared by packer and unpacker.
//
// Each byte of an audio block is coded as the difference between an adaptive linear
// prediction and the real byte. The prediction weights of a channel adapt every 32
// bytes of that channel towards the move that would have given the smallest error.
// Both directions run the same step, so a packer and an unpacker that start from the
// same AudioState stay in step byte for byte.
#pragma once

#include <cstdint>

#include "codec/format20.h"

namespace zab {

// One channel's predictor; all fields are 16-bit in the stored record layout.
struct AudioChannel {
  int16_t weights[format20::kAudioWeights] = {};        // weights[1..5] of the design, 0-based
  int16_t pastDeltas[format20::kAudioPastDeltas] = {};  // last four delta terms
  int16_t lastDelta = 0;                                // last byte-to-byte difference
  uint16_t errorSums[format20::kAudioErrorSums] = {};   // errors of the candidate moves
  uint16_t byteCount = 0;                               // bytes coded in this channel
  uint16_t lastByte = 0;                                // last byte of this channel
};

// The whole predictor state: reset for a non-solid file, carried over in a solid archive.
struct AudioState {
  AudioChannel channels[format20::kMaxAudioChannels];
  int16_t sharedDelta = 0;  // difference of the last byte coded in any channel
  int channelCount = 1;     // 1..4
  int currentChannel = 0;   // channel of the next byte

  void Reset() { *this = AudioState(); }
  // Sets a new channel count (1..4); the current channel restarts at 0 when it is not below.
  void SetChannelCount(int count) {
    channelCount = count;
    if (currentChannel >= channelCount) currentChannel = 0;
  }
};

// Decodes one delta symbol (0..255) of `channel` into a byte, updating the predictor.
// Advances state.currentChannel to the next channel.
uint8_t AudioDecodeByte(AudioState& state, int channel, int symbol);

// The packer's mirror: codes `byte` of `channel` as a delta symbol (0..255).
// Advances state.currentChannel to the next channel.
int AudioEncodeByte(AudioState& state, int channel, uint8_t byte);

}  // namespace zab
