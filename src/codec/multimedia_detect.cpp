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

MultimediaDetector::ChunkScore MultimediaDetector::JudgeChunk(const uint8_t* block,
                                                              int chunkStart) {
  // S[n][s]: sum of |x| per sub-channel; T[n][s]: size of direction changes.
  uint32_t sums[5][4] = {};
  uint32_t turns[5][4] = {};
  int repetitions = 0;
  int third = 0;  // sub-channel counter for three channels
  for (int group = 0; group < kSampleGroups; group++) {
    for (int offset = 0; offset < kSamplesPerGroup; offset++) {
      const int i = chunkStart + group * kSampleStride + offset;
      const uint8_t* b = block + i;
      for (int n = 1; n <= 4; n++) {
        const int x = static_cast<int8_t>(b[n] - b[0]);
        const int y = static_cast<int8_t>(b[2 * n] - b[n]);
        int sub = 0;
        if (n == 2) sub = i & 1;
        if (n == 3) sub = third;
        if (n == 4) sub = i & 3;
        sums[n][sub] += static_cast<uint32_t>(std::abs(x));
        if ((x > 0 && y < 0) || (x < 0 && y > 0))
          turns[n][sub] += static_cast<uint32_t>(std::abs(x - y));
      }
      third = (third + 1) % 3;

      const int hash = ((4 * b[0]) ^ b[1] ^ b[2]) & 1023;
      const int earlier = repeatTable_[hash];
      if (earlier != 0 && earlier < i && block[earlier] == b[0] && block[earlier + 1] == b[1])
        repetitions++;
      repeatTable_[hash] = static_cast<uint16_t>(i);
    }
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
