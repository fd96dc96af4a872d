// Multimedia detection over the blocks the packer reads.
#include "codec/multimedia_detect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zab {
namespace {

constexpr int kSampleGroups = 125;              // groups of 4 consecutive samples, 16 bytes apart
constexpr int kSampleStride = 16;               // distance between groups
constexpr int kSamplesPerGroup = 4;             // consecutive positions sampled per group
constexpr uint32_t kRepetitionWeight = 120000;  // score added per repetition
constexpr uint32_t kQuietLimit = 1000;          // A[n*] * n* below this: a quiet chunk
constexpr int kQuietRepetitions = 200;          // ... with fewer repetitions than this
constexpr uint32_t kScoreAudio = 8000000;       // below: audio at once
constexpr uint32_t kScoreAfter1 = 17000000;     // below: audio after one audio chunk
constexpr uint32_t kScoreAfter5 = 30000000;     // below: audio after five audio chunks

}  // namespace

// Adds |x| to sum and, when x and the next difference y turn the other way, |x - y|
// to turn (x and y are byte differences read as signed 8-bit values).
inline void Sample(const uint8_t* b, int n, uint32_t& sum, uint32_t& turn) {
  const int x = static_cast<int8_t>(b[n] - b[0]);
  const int y = static_cast<int8_t>(b[2 * n] - b[n]);
  sum += static_cast<uint32_t>(x < 0 ? -x : x);
  const int change = x > y ? x - y : y - x;
  turn += x * y < 0 ? static_cast<uint32_t>(change) : 0u;
}

MultimediaDetector::ChunkScore MultimediaDetector::JudgeChunk(const uint8_t* block,
                                                              int chunkStart) {
  // S[n][s]: sum of |x| per sub-channel; T[n][s]: size of direction changes. The four
  // samples of a group have fixed sub-channels for two and four channels, so those
  // sums are kept per sample offset and sorted into sub-channels at the end.
  uint32_t sums1 = 0, turns1 = 0;
  uint32_t sums2[4] = {}, turns2[4] = {};  // by sample offset
  uint32_t sums4[4] = {}, turns4[4] = {};  // by sample offset
  uint32_t sums3[3] = {}, turns3[3] = {};  // by the sample counter modulo 3
  int repetitions = 0;
  int third = 0;
  for (int group = 0; group < kSampleGroups; group++) {
    const int groupStart = chunkStart + group * kSampleStride;
    for (int offset = 0; offset < kSamplesPerGroup; offset++) {
      const int i = groupStart + offset;
      const uint8_t* b = block + i;
      Sample(b, 1, sums1, turns1);
      Sample(b, 2, sums2[offset], turns2[offset]);
      Sample(b, 3, sums3[third], turns3[third]);
      Sample(b, 4, sums4[offset], turns4[offset]);
      third = third == 2 ? 0 : third + 1;

      const int hash = ((4 * b[0]) ^ b[1] ^ b[2]) & 1023;
      const int earlier = repeatTable_[hash];
      repetitions += static_cast<int>(earlier != 0) & static_cast<int>(earlier < i) &
                     static_cast<int>(block[earlier] == b[0]) &
                     static_cast<int>(block[earlier + 1] == b[1]);
      repeatTable_[hash] = static_cast<uint16_t>(i);
    }
  }
  uint32_t sums[5][4] = {};
  uint32_t turns[5][4] = {};
  sums[1][0] = sums1;
  turns[1][0] = turns1;
  for (int offset = 0; offset < kSamplesPerGroup; offset++) {
    const int i = chunkStart + offset;  // sub-channels by position from the block start
    sums[2][i & 1] += sums2[offset];
    turns[2][i & 1] += turns2[offset];
    sums[4][i & 3] += sums4[offset];
    turns[4][i & 3] += turns4[offset];
  }
  for (int s = 0; s < 3; s++) {
    sums[3][s] = sums3[s];
    turns[3][s] = turns3[s];
  }

  uint32_t total[5] = {};
  uint32_t leastTurns[5] = {};
  for (int n = 1; n <= 4; n++) {
    leastTurns[n] = turns[n][0];
    for (int s = 0; s < n; s++) {
      total[n] += sums[n][s];
      leastTurns[n] = std::min(leastTurns[n], turns[n][s]);
    }
  }
  int best = 1;
  for (int n = 2; n <= 4; n++)
    if (total[n] < total[best]) best = n;

  ChunkScore result;
  result.channels = best;
  const uint32_t b = leastTurns[best];
  result.score =
      static_cast<uint32_t>(best) * b * b + kRepetitionWeight * static_cast<uint32_t>(repetitions);
  if (total[best] * static_cast<uint32_t>(best) < kQuietLimit && repetitions < kQuietRepetitions)
    result.score >>= 2;
  return result;
}

int MultimediaDetector::DetectMultimedia(const uint8_t* block, int length, int setting,
                                         MultimediaSwitch* switches) {
  if (setting == kMultimediaOff) return 0;
  std::memset(repeatTable_, 0, sizeof(repeatTable_));

  // Judge every chunk first: channel count and verdict.
  constexpr int kMaxChunks = 65536 / kChunkSize;
  uint8_t verdict[kMaxChunks];  // 0 = LZ, else the channel count of an audio chunk
  int chunks = 0;
  for (int start = 0; length - start > kJudgedMin && chunks < kMaxChunks; start += kChunkSize) {
    const ChunkScore judged = JudgeChunk(block, start);
    bool audio = setting == kMultimediaForced || judged.score < kScoreAudio ||
                 (mmRun_ >= 1 && judged.score < kScoreAfter1) ||
                 (mmRun_ >= 5 && judged.score < kScoreAfter5);
    if (audio) {
      mmRun_++;
    } else {
      mmRun_ = 0;
    }
    verdict[chunks++] = audio ? static_cast<uint8_t>(judged.channels) : 0;
  }

  // Turn the verdicts into switches.
  int count = 0;
  for (int c = 0; c < chunks; c++) {
    if (verdict[c] != 0 && mmMode_ == 0) {
      // The channel count most chunks of this run have (ties to the smaller count).
      int votes[5] = {};
      for (int r = c; r < chunks && verdict[r] != 0; r++) votes[verdict[r]]++;
      int channels = 1;
      for (int n = 2; n <= 4; n++)
        if (votes[n] > votes[channels]) channels = n;
      if (count < kMaxSwitches) {
        switches[count].position = static_cast<uint16_t>(c * kChunkSize);
        switches[count].channels = static_cast<uint8_t>(channels);
        count++;
      }
      mmMode_ = 1;
    } else if (verdict[c] == 0 && mmMode_ == 1) {
      if (count < kMaxSwitches) {
        switches[count].position = static_cast<uint16_t>(c * kChunkSize);
        switches[count].channels = 0;
        count++;
      }
      mmMode_ = 0;
    }
  }
  return count;
}

}  // namespace zab
