// The multimedia (audio) predictor of the 2.0 method, shared by packer and unpacker.
//
// Each byte of an audio block is coded as the difference between an adaptive linear
// prediction and the real byte. The prediction weights of a channel adapt every 32
// bytes of that channel towards the move that would have given the smallest error.
// Both directions run the same step, so a packer and an unpacker that start from the
// same AudioState stay in step byte for byte.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/format20.h"

namespace zab {

// One channel's predictor; all fields are 16-bit in the stored record layout.
struct AudioChannel {
  int16_t weights[format20::kAudioWeights] = {};        // the five predictor weights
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

namespace audio_step {

// Steps 1-3 of the predictor: advances the delta history and returns the predicted byte.
inline int Predict(const AudioState& state, AudioChannel& ch) {
  ch.byteCount++;
#if defined(__SSE2__)
  // The history as one 8-byte piece: (pd0, pd1, pd2, pd3) becomes (L, L - pd0, pd1, pd2)
  // (16-bit lanes that wrap, as the int16_t fields do).
  __m128i past = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ch.pastDeltas));
  const uint32_t lead16 = static_cast<uint16_t>(ch.lastDelta);
  const __m128i lead = _mm_cvtsi32_si128(static_cast<int>(lead16 | (lead16 << 16)));
  const __m128i negateLane1 = _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, 0);
  __m128i shifted = _mm_slli_epi64(past, 16);  // (0, pd0, pd1, pd2)
  shifted = _mm_sub_epi16(_mm_xor_si128(shifted, negateLane1), negateLane1);
  past = _mm_add_epi16(lead, shifted);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(ch.pastDeltas), past);
  // The weighted sum: products of 16-bit values, exact in 32 bits, added in pairs.
  const __m128i terms = _mm_insert_epi16(past, state.sharedDelta, 4);
  const __m128i weights = _mm_insert_epi16(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ch.weights)), ch.weights[4], 4);
  __m128i sum = _mm_madd_epi16(terms, weights);
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  const int p = 8 * ch.lastByte + _mm_cvtsi128_si32(sum);
  return (p >> 3) & 0xFF;
#else
  ch.pastDeltas[3] = ch.pastDeltas[2];
  ch.pastDeltas[2] = ch.pastDeltas[1];
  ch.pastDeltas[1] = static_cast<int16_t>(ch.lastDelta - ch.pastDeltas[0]);
  ch.pastDeltas[0] = ch.lastDelta;
  int p = 8 * ch.lastByte + ch.weights[0] * ch.pastDeltas[0] + ch.weights[1] * ch.pastDeltas[1] +
          ch.weights[2] * ch.pastDeltas[2] + ch.weights[3] * ch.pastDeltas[3] +
          ch.weights[4] * state.sharedDelta;
  return (p >> 3) & 0xFF;
#endif
}

inline uint16_t AbsSum(uint16_t sum, int value) {
  return static_cast<uint16_t>(sum + (value < 0 ? -value : value));
}

// Weight moves every 32 bytes of a channel (in audio.cpp: rare, kept out of line).
void AdaptWeights(AudioChannel& ch);

// Step 5: adds |D|, |D -+ pd1| .. |D -+ pd4| and |D -+ sharedDelta| to the error sums
// (16-bit sums that wrap; every term fits in 16 bits).
inline void AddErrors(AudioChannel& ch, int d, int shared) {
#if defined(__SSE2__)
  // Sums 1..8 in one vector: d + (-pd1, pd1, -pd2, pd2, ...).
  __m128i terms = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ch.pastDeltas));
  terms = _mm_unpacklo_epi16(_mm_sub_epi16(_mm_setzero_si128(), terms), terms);
  __m128i x = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(d)), terms);
  x = _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
  __m128i* sums = reinterpret_cast<__m128i*>(ch.errorSums + 1);
  _mm_storeu_si128(sums, _mm_add_epi16(_mm_loadu_si128(sums), x));
  ch.errorSums[0] = AbsSum(ch.errorSums[0], d);
  ch.errorSums[9] = AbsSum(ch.errorSums[9], d - shared);
  ch.errorSums[10] = AbsSum(ch.errorSums[10], d + shared);
#else
  for (int k = 0; k < 4; k++) {
    ch.errorSums[1 + 2 * k] = AbsSum(ch.errorSums[1 + 2 * k], d - ch.pastDeltas[k]);
    ch.errorSums[2 + 2 * k] = AbsSum(ch.errorSums[2 + 2 * k], d + ch.pastDeltas[k]);
  }
  ch.errorSums[0] = AbsSum(ch.errorSums[0], d);
  ch.errorSums[9] = AbsSum(ch.errorSums[9], d - shared);
  ch.errorSums[10] = AbsSum(ch.errorSums[10], d + shared);
#endif
}

// Steps 5-8: error bookkeeping, history, adaptation and the channel rotation.
inline void Update(AudioState& state, AudioChannel& ch, int channel, int symbol, int byte) {
  AddErrors(ch, 8 * static_cast<int8_t>(symbol), state.sharedDelta);

  const int16_t delta = static_cast<int8_t>(byte - ch.lastByte);
  ch.lastDelta = delta;
  state.sharedDelta = delta;
  ch.lastByte = static_cast<uint16_t>(byte);
  if ((ch.byteCount & (format20::kAudioAdaptEvery - 1)) == 0) AdaptWeights(ch);
  const int next = channel + 1;
  state.currentChannel = next < state.channelCount ? next : 0;
}

}  // namespace audio_step

// One channel's predictor as a coding loop keeps it in locals (registers and vectors) for a
// run of bytes: the same steps as audio_step on AudioChannel, which Load and Store convert
// from and to. The values are exact: deltas stay within -255..255 and every sum fits in an
// int; the error sums wrap at 16 bits as the record's do.
// kVectorPredict: the prediction takes the past terms and four weights from vectors in one
// multiply-add. That is fewer instructions but a longer chain from one byte to the next of
// the same channel, which pays where three or more channels take turns.
template <bool kVectorPredict>
struct AudioChannelRegsOf {
  int w0, w1, w2, w3, w4;      // weights
  int pd0, pd1, pd2, pd3;      // past delta terms
  int lastDelta;
  int lastByte;
  uint32_t byteCount;
#if defined(__SSE2__)
  __m128i sums;                // error sums 1..8, 16-bit lanes
  __m128i extra;               // error sums 0, 9 and 10 in the low three lanes
  __m128i past;                // pd0..pd3 in the low four 16-bit lanes
  __m128i weights;             // w0..w3 in the same lanes (with kVectorPredict)
#else
  uint32_t sum0, sum9, sum10;  // error sums 0, 9 and 10 (the low 16 bits count)
  uint32_t sums[8];
#endif

  static AudioChannelRegsOf Load(const AudioChannel& ch) {
    AudioChannelRegsOf r;
    r.w0 = ch.weights[0];
    r.w1 = ch.weights[1];
    r.w2 = ch.weights[2];
    r.w3 = ch.weights[3];
    r.w4 = ch.weights[4];
    r.pd0 = ch.pastDeltas[0];
    r.pd1 = ch.pastDeltas[1];
    r.pd2 = ch.pastDeltas[2];
    r.pd3 = ch.pastDeltas[3];
    r.lastDelta = ch.lastDelta;
    r.lastByte = ch.lastByte;
    r.byteCount = ch.byteCount;
#if defined(__SSE2__)
    r.sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch.errorSums + 1));
    r.extra = _mm_set_epi16(0, 0, 0, 0, 0, static_cast<int16_t>(ch.errorSums[10]),
                            static_cast<int16_t>(ch.errorSums[9]),
                            static_cast<int16_t>(ch.errorSums[0]));
    r.past = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ch.pastDeltas));
    r.SetWeights();
#else
    r.sum0 = ch.errorSums[0];
    r.sum9 = ch.errorSums[9];
    r.sum10 = ch.errorSums[10];
    for (int k = 0; k < 8; k++) r.sums[k] = ch.errorSums[1 + k];
#endif
    return r;
  }

  void Store(AudioChannel& ch) const {
    ch.weights[0] = static_cast<int16_t>(w0);
    ch.weights[1] = static_cast<int16_t>(w1);
    ch.weights[2] = static_cast<int16_t>(w2);
    ch.weights[3] = static_cast<int16_t>(w3);
    ch.weights[4] = static_cast<int16_t>(w4);
#if defined(__SSE2__)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(ch.pastDeltas), past);
#else
    ch.pastDeltas[0] = static_cast<int16_t>(pd0);
    ch.pastDeltas[1] = static_cast<int16_t>(pd1);
    ch.pastDeltas[2] = static_cast<int16_t>(pd2);
    ch.pastDeltas[3] = static_cast<int16_t>(pd3);
#endif
    ch.lastDelta = static_cast<int16_t>(lastDelta);
    ch.lastByte = static_cast<uint16_t>(lastByte);
    ch.byteCount = static_cast<uint16_t>(byteCount);
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ch.errorSums + 1), sums);
    ch.errorSums[0] = static_cast<uint16_t>(_mm_extract_epi16(extra, 0));
    ch.errorSums[9] = static_cast<uint16_t>(_mm_extract_epi16(extra, 1));
    ch.errorSums[10] = static_cast<uint16_t>(_mm_extract_epi16(extra, 2));
#else
    ch.errorSums[0] = static_cast<uint16_t>(sum0);
    ch.errorSums[9] = static_cast<uint16_t>(sum9);
    ch.errorSums[10] = static_cast<uint16_t>(sum10);
    for (int k = 0; k < 8; k++) ch.errorSums[1 + k] = static_cast<uint16_t>(sums[k]);
#endif
  }

  // Steps 1-3 for the byte with the last shared delta `shared`: advances the history and
  // returns the predicted byte.
  int Predict(int shared) {
    byteCount++;
#if defined(__SSE2__)
    if constexpr (kVectorPredict) {
      // The past terms move on here (Update finds them moved): w0 * pd0 + w1 * pd1 and
      // w2 * pd2 + w3 * pd3 come out in the two low 32-bit lanes, exactly (the weights
      // stay within -17..16, the terms within -510..510). The scalar terms are not kept.
      MovePast(lastDelta);
      const __m128i products = _mm_madd_epi16(past, weights);
      const int terms =
          _mm_cvtsi128_si32(products) + _mm_cvtsi128_si32(_mm_srli_si128(products, 4));
      return ((8 * lastByte + terms + w4 * shared) >> 3) & 0xFF;
    }
#endif
    const int lead = lastDelta;
    pd3 = pd2;
    pd2 = pd1;
    pd1 = static_cast<int16_t>(lead - pd0);
    pd0 = lead;
    const int p = 8 * lastByte + w0 * pd0 + w1 * pd1 + w2 * pd2 + w3 * pd3 + w4 * shared;
    return (p >> 3) & 0xFF;
  }

  // Steps 5-8 after Predict: error sums, history and (every 32 bytes) the weight move.
  // Returns the new shared delta.
  int Update(int symbol, int byte, int shared) {
    const int d = 8 * static_cast<int8_t>(symbol);
#if defined(__SSE2__)
    if constexpr (!kVectorPredict) MovePast(pd0);
    // Sums 1..8: d + (-pd0, pd0, -pd1, pd1, ...).
    const __m128i terms = _mm_unpacklo_epi16(_mm_sub_epi16(_mm_setzero_si128(), past), past);
    __m128i x = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(d)), terms);
    x = _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
    sums = _mm_add_epi16(sums, x);
    // Sums 0, 9 and 10: d + (0, -shared, shared).
    __m128i y = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(d)),
                              _mm_set_epi16(0, 0, 0, 0, 0, static_cast<int16_t>(shared),
                                            static_cast<int16_t>(-shared), 0));
    y = _mm_max_epi16(y, _mm_sub_epi16(_mm_setzero_si128(), y));
    extra = _mm_add_epi16(extra, y);
#else
    const int pds[4] = {pd0, pd1, pd2, pd3};
    for (int k = 0; k < 4; k++) {
      sums[2 * k] += static_cast<uint32_t>(d - pds[k] < 0 ? pds[k] - d : d - pds[k]);
      sums[2 * k + 1] += static_cast<uint32_t>(d + pds[k] < 0 ? -d - pds[k] : d + pds[k]);
    }
    sum0 += static_cast<uint32_t>(d < 0 ? -d : d);
    sum9 += static_cast<uint32_t>(d - shared < 0 ? shared - d : d - shared);
    sum10 += static_cast<uint32_t>(d + shared < 0 ? -d - shared : d + shared);
#endif
    const int delta = static_cast<int8_t>(byte - lastByte);
    lastDelta = delta;
    lastByte = byte;
    if ((byteCount & (format20::kAudioAdaptEvery - 1)) == 0) [[unlikely]]
      Adapt();
    return delta;
  }

  // As audio_step::AdaptWeights: the smallest sum wins, ties keep the lower index.
  void Adapt() {
    uint16_t all[format20::kAudioErrorSums];
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(all + 1), sums);
    all[0] = static_cast<uint16_t>(_mm_extract_epi16(extra, 0));
    all[9] = static_cast<uint16_t>(_mm_extract_epi16(extra, 1));
    all[10] = static_cast<uint16_t>(_mm_extract_epi16(extra, 2));
    sums = _mm_setzero_si128();
    extra = _mm_setzero_si128();
#else
    for (int k = 0; k < 8; k++) {
      all[1 + k] = static_cast<uint16_t>(sums[k]);
      sums[k] = 0;
    }
    all[0] = static_cast<uint16_t>(sum0);
    all[9] = static_cast<uint16_t>(sum9);
    all[10] = static_cast<uint16_t>(sum10);
    sum0 = sum9 = sum10 = 0;
#endif
    int best = 0;
    for (int k = 1; k < format20::kAudioErrorSums; k++)
      if (all[k] < all[best]) best = k;
    if (best == 0) return;
    const bool down = best % 2 == 1;
    switch ((best - 1) / 2) {
      case 0: w0 = Moved(w0, down); break;
      case 1: w1 = Moved(w1, down); break;
      case 2: w2 = Moved(w2, down); break;
      case 3: w3 = Moved(w3, down); break;
      default: w4 = Moved(w4, down); break;
    }
#if defined(__SSE2__)
    SetWeights();
#endif
  }
#if defined(__SSE2__)
  // (pd0, pd1, pd2, pd3) from those of the last byte: (L, L - pd0, pd1, pd2), 16-bit lanes.
  void MovePast(int lead) {
    const uint32_t lead16 = static_cast<uint16_t>(lead);
    const __m128i leads = _mm_cvtsi32_si128(static_cast<int>(lead16 | (lead16 << 16)));
    const __m128i negateLane1 = _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, 0);
    __m128i shifted = _mm_slli_epi64(past, 16);
    shifted = _mm_sub_epi16(_mm_xor_si128(shifted, negateLane1), negateLane1);
    past = _mm_add_epi16(leads, shifted);
  }
  void SetWeights() {
    weights = _mm_set_epi16(0, 0, 0, 0, static_cast<int16_t>(w3), static_cast<int16_t>(w2),
                            static_cast<int16_t>(w1), static_cast<int16_t>(w0));
  }
#endif
  static int Moved(int weight, bool down) {
    if (down) return weight >= format20::kAudioWeightMin ? weight - 1 : weight;
    return weight < format20::kAudioWeightMax ? weight + 1 : weight;
  }
};
// The registers of one channel of a loop over kChannels channels.
template <int kChannels>
using AudioChannelRegs = AudioChannelRegsOf<(kChannels >= 3)>;

// Decodes one delta symbol (0..255) of `channel` into a byte, updating the predictor.
// Advances state.currentChannel to the next channel.
inline uint8_t AudioDecodeByte(AudioState& state, int channel, int symbol) {
  AudioChannel& ch = state.channels[channel];
  const int byte = (audio_step::Predict(state, ch) - symbol) & 0xFF;
  audio_step::Update(state, ch, channel, symbol, byte);
  return static_cast<uint8_t>(byte);
}

// The packer's mirror: codes `byte` of `channel` as a delta symbol (0..255).
// Advances state.currentChannel to the next channel.
int AudioEncodeByte(AudioState& state, int channel, uint8_t byte);

// Runs step.operator()<K>() for the channels K = channel, channel + 1, ... and round
// again from 0, until a step returns false. The channel number is a constant in each
// call, so a step can keep every channel's state in registers.
template <int kChannels, typename Step>
inline void RunChannelsFrom(int channel, Step& step) {
  switch (channel) {
    for (;;) {
      case 0:
        if (!step.template operator()<0>()) return;
        [[fallthrough]];
      case 1:
        if constexpr (kChannels > 1)
          if (!step.template operator()<1>()) return;
        [[fallthrough]];
      case 2:
        if constexpr (kChannels > 2)
          if (!step.template operator()<2>()) return;
        [[fallthrough]];
      default:
        if constexpr (kChannels > 3)
          if (!step.template operator()<3>()) return;
    }
  }
}

}  // namespace zab
