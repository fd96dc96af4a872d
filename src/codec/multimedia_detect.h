// Multimedia detection: decides which stretches of the packer's input are audio-like.
//
// Every block the front end reads is cut into 2048-byte chunks. Each chunk is sampled
// at 500 positions; for channel counts 1..4 the sampler sums the byte-to-byte
// differences per interleaved sub-channel and the size of direction changes, and it
// counts short repetitions (which point to data that LZ codes well). A score built
// from the best channel count and the repetitions gives the verdict per chunk, with
// some hysteresis across chunks (`mmRun`). The verdicts become a short switch list:
// where to enter the multimedia mode (with a channel count) and where to leave it.
#pragma once

#include <cstdint>

namespace zab {

// Values of the multimedia setting (Options.Multimedia).
constexpr int kMultimediaOff = 0;     // never code audio blocks
constexpr int kMultimediaAuto = 1;    // detect (any value other than 0 and 2 means this)
constexpr int kMultimediaForced = 2;  // every judged chunk is audio

// One switch: from `position` on, code with `channels` channels (0 = back to LZ).
// Positions are relative to the block start as DetectMultimedia returns them.
struct MultimediaSwitch {
  uint16_t position = 0;
  uint8_t channels = 0;
};

class MultimediaDetector {
 public:
  static constexpr int kChunkSize = 2048;  // blocks are judged in chunks of this size
  static constexpr int kJudgedMin = 2000;  // a chunk needs more bytes than this in the block
  static constexpr int kMaxSwitches = 31;  // entries added per block at most
  static constexpr int kReadBeyond = 8;    // samples read this far past the block end

  // Starts a file: the mode and the run of multimedia chunks restart at 0.
  void StartFile() {
    mmMode_ = 0;
    mmRun_ = 0;
  }

  // Judges the block block[0..length-1] under `setting` and writes at most kMaxSwitches
  // switches to `switches` (positions relative to block). Returns their count. The
  // bytes block[length .. length + kReadBeyond - 1] must be readable (the window holds
  // older data there; they enter the sums, so the verdicts depend on them too).
  int DetectMultimedia(const uint8_t* block, int length, int setting, MultimediaSwitch* switches);

  // The verdict of one chunk (exposed for tests): channel count n* and the score.
  struct ChunkScore {
    int channels = 1;
    uint32_t score = 0;
  };
  ChunkScore JudgeChunk(const uint8_t* block, int chunkStart);

  int Mode() const { return mmMode_; }

 private:
  uint16_t repeatTable_[1024] = {};  // last sample position per repetition hash
  int mmMode_ = 0;                   // 0 = LZ, 1 = multimedia, as the list last said
  uint32_t mmRun_ = 0;               // consecutive chunks judged multimedia
};

}  // namespace zab
