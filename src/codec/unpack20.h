// The 2.0 unpacker: LZ77 with canonical Huffman codes, audio blocks, two window sizes.
//
// One Unpack20 object is the whole decoder state: the bit reader with its 8 KB input
// buffer, the Huffman decoders, the previous code lengths, the recent distances, the audio
// predictor and the history window. Keep one object for an archive: a file of a solid
// archive continues from the state the previous file left.
//
// Expand20 decodes with a 64 KB window (dictionary code 0), flushing the window through
// UnpackWrite whenever fewer than 270 bytes are free, and can be suspended after a flush
// (io.suspend) and resumed. Expand20Paged decodes files with a larger dictionary (up to
// 1 MB) from one flat history ring; a distance of 0 reads one 64 KB window back, as it
// does in Expand20.
// Both read through io.UnpackRead (8192 bytes first, then 8160 at a time) and count
// io.destRemaining down.
//
// Damaged data decode deterministically and never read or write out of bounds; the caller's
// CRC check then fails. What this decoder does where the stream leaves room:
//  - a refill that gets nothing keeps counting the bytes still valid in the buffer, so a
//    table transmission at the very end of a file's data is still read for the next file;
//  - the last copy of a file is written out only up to the file's size;
//  - once the packed data are used up, a file ends early (kInputExhausted) when a further
//    8160 bytes of stale buffer decode into fewer than 8160 bytes of output, so that no input
//    makes it read table after table without end;
//  - a repeat run (code 16) as the first entry of a table transmission repeats 0;
//  - the 64 KB decoder keeps distances in 16 bits (65536 becomes 0, the position itself) and
//    decodes distance slots 32..47 with their large bases, cut to 16 bits;
//  - at a non-solid start the decoders forget what earlier files left in them, and the large
//    decoder's history before the start reads as zeros.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/audio.h"
#include "codec/bit_input.h"
#include "codec/codec_io.h"
#include "codec/format20.h"
#include "codec/huff_decoder.h"

namespace zab {

enum class UnpackResult {
  kDone,            // the file's bytes were produced (whether they are right is the CRC's matter)
  kSuspended,       // returned after a flush because io.suspend was set; call again to resume
  kStopped,         // io.destRemaining held kStopMark
  kInputExhausted,  // the packed data ran out and decoding stopped producing output
  kReadFailed,      // UnpackRead returned -1
  kWriteFailed,     // UnpackWrite returned -1
};

class Unpack20 {
 public:
  Unpack20();
  ~Unpack20();
  Unpack20(const Unpack20&) = delete;
  Unpack20& operator=(const Unpack20&) = delete;

  // Decodes one file with the 64 KB window. solid: go on from the previous file's state (no
  // reset, no table transmission unless the stream holds one). When the previous call
  // returned kSuspended and io.suspend is still set, the call resumes that file instead.
  UnpackResult Expand20(UnpackIo& io, bool solid);

  // Decodes one file of a large dictionary (128 KB .. 1 MB) from the flat history ring;
  // never suspends. A solid call after Expand20 on this object carries its window over.
  UnpackResult Expand20Paged(UnpackIo& io, bool solid);

  // True between a kSuspended return and the call that resumes it.
  bool Suspended() const { return suspended_; }

  // State for priming a packer after a solid update (valid after an Expand20 file):
  // the 64 KB window and the position of the next byte in it, the code lengths of the last
  // table transmission (1028 bytes), whether the last block was an audio block, and the
  // audio predictor.
  const uint8_t* Window() const;
  uint32_t WindowPos() const { return unpackPos_ & format20::kWindowMask64K; }
  const uint8_t* PrevLengths() const { return prevLengths_; }
  bool AudioBlock() const { return audioBlock_; }
  const AudioState& Audio() const { return audio_; }

  // Size of the large decoder's history ring (a power of two, at least 1 MB + 64 KB).
  static constexpr uint32_t kRingSize = 1u << 21;

  // The memory rule for Expand20Paged: the 64 KB history blocks that fit in
  // `freeBytes` of work memory after the 8 KB input buffer and the 64 KB window. Fewer than
  // 1 means "Not enough memory to extract" (the caller's box and exit code 8); this decoder's
  // own ring does not depend on it.
  static constexpr int64_t PagedHistoryBlocks(uint32_t freeBytes) {
    return (static_cast<int64_t>(freeBytes) - format20::kInBufferSize) / format20::kPageSize - 1;
  }

 private:
  enum class Mode { kNone, kWindow64K, kRing };
  struct Window64KTraits;
  struct RingTraits;

  // The decoding loop's state handed to and from the audio run.
  struct LoopState {
    BitInput::Cursor cursor;
    uint32_t pos;
    uint32_t flushPos;
    uint32_t ringFilled;
    int64_t dest;
  };

  template <class Traits>
  UnpackResult Run(UnpackIo& io, bool solid);
  template <class Traits, int kChannels>
  [[gnu::noinline]] int RunAudio(LoopState& state);
  template <class Traits>
  int Flush(UnpackIo& io, uint8_t* window, uint32_t end, uint32_t maxBytes);
  template <class Traits>
  void CopyMatch(uint8_t* window, uint32_t pos, uint32_t distance, uint32_t length);

  // tablesFollow: a table transmission is read before anything is decoded.
  void ResetState(Mode mode, bool tablesFollow);
  void SlideLinear();
  void SwitchMode(Mode mode);
  void ReadCodeTables(UnpackIo& io);
  void RefillInput(UnpackIo& io);
  void NoteInput(bool ended);
  bool InputUsedUp(uint32_t inPos) const;

  BitInput in_;
  HuffDecoder main_;
  HuffDecoder distance_;
  HuffDecoder length_;
  HuffDecoder bitLength_;
  HuffDecoder audioDecoders_[format20::kMaxAudioChannels];
  uint8_t prevLengths_[format20::kTableArea] = {};

  uint32_t recentDistances_[format20::kOldDistCount] = {};
  uint16_t recentIndex_ = 0;
  uint32_t lastMatchLength_ = 0;  // the distance of the last copy is the newest recent one
  bool audioBlock_ = false;
  AudioState audio_;

  std::unique_ptr<uint8_t[]> window64_;  // flat buffer of Expand20: 64 KB history, then output
  uint32_t linearBase_ = 0;              // unpackPos_ of its first byte
  mutable std::unique_ptr<uint8_t[]> windowView_;  // Window()'s 64 KB ring
  std::unique_ptr<uint8_t[]> ring_;      // history ring of Expand20Paged, made on first use
  Mode mode_ = Mode::kNone;              // which of the two holds the history
  uint32_t unpackPos_ = 0;               // bytes produced since the reset (the window index
  uint32_t flushPos_ = 0;                //   is this counter masked); first byte not written
  uint32_t ringFilled_ = 0;              // ring bytes written since the reset (saturating)
  bool historyDirty_ = false;            // window64_'s first 64 KB hold bytes other than zero
  uint32_t audioStale_ = 0;              // audio decoders (bit k) to clear before their build

  bool suspended_ = false;
  // Bounding decoding past the end of the packed data.
  bool exhausted_ = false;
  bool inputEnded_ = false;  // the file's packed data have all been read
  // The loop refills (or, once the input ended, checks for its end) past this byte.
  uint32_t refillAt_ = format20::kRefillBeforeSymbol;
  bool readFailed_ = false;
};

}  // namespace zab
