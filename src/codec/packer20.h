// The 2.0 packer: the LZ front end and the Huffman back end joined, one file at a time.
//
// A Packer20 owns the window, the match-finder tables, the token buffer, the bit
// writer and the previous code lengths; all are allocated once and kept from file to
// file. Files of a solid archive continue the stream of the file before (PackFile
// with solid set); the tokens of one file may stay pending until the buffer fills,
// Flush is called or a later file forces a block, so the file-data hook of the PackIo
// is where a caller learns where each file's packed data begins and ends.
//
// Typical use by the add command:
//   packer.ResetPackState(false);                       // start of the archive
//   for each file:  packer.PackFile(io, continuesSolid, SearchDepthForLevel(level), mm);
//                   if (!solidArchive) packer.Flush(io);  // each file ends its data
//   packer.Flush(io);                                    // end of the archive
// A solid update first runs an unpacker over the kept data and then primes the packer
// with PrimeFromWindow and PrimeAudio, so the next PackFile (solid) continues that
// stream. The PackIo passed to PackFile and Flush must stay the same object while
// tokens are pending.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/audio.h"
#include "codec/codec_io.h"
#include "codec/huff_pack.h"
#include "codec/lz_pack.h"
#include "codec/optimal_parse.h"

namespace zab {

// Search depth of the compression levels 1..5 (Fastest, Fast, Normal, Good, Best);
// 0 for level 0 (stored, never packed) and for values out of range.
constexpr int SearchDepthForLevel(int level) {
  constexpr int kDepths[6] = {0, 5, 15, 35, 250, 1500};
  return level >= 0 && level <= 5 ? kDepths[level] : 0;
}
// Comments and the authenticity record are packed with this depth.
constexpr int kCommentSearchDepth = 250;
// From this search depth (the best level) the tokens come from the near-optimal parse.
constexpr int kOptimalParseDepth = SearchDepthForLevel(5);

class Packer20 : private TokenConsumer {
 public:
  Packer20() = default;
  Packer20(const Packer20&) = delete;
  Packer20& operator=(const Packer20&) = delete;

  // solid false: empties the token buffer (pending tokens are dropped: flush first),
  // the bit writer, the previous lengths and the front end's tables. solid true:
  // everything carries over.
  void ResetPackState(bool solid);

  // Packs the input of io.PackRead as one file. `solid`: the file continues the stream
  // (flag 0x10 of its header); without it, pending tokens of earlier files are coded
  // and flushed first and the state is reset. `multimediaMode`: 0 off, 2 forced, any
  // other value automatic detection. Returns 0, or -1 when a read or write failed
  // (the caller ends the program with "Write error").
  int PackFile(PackIo& io, bool solid, int searchDepth, int multimediaMode);

  // Codes the pending tokens as a block (the 16th queued file forces this); no flush.
  int FinishBlock(PackIo& io);
  // FinishBlock, then FlushBits: everything packed so far is written out.
  int Flush(PackIo& io);
  int FlushBits(PackIo& io) { return huff_.FlushBits(io); }

  bool HasPendingTokens() const { return lz_.TokenCount() > 0; }
  // Input bytes whose tokens wait in the buffer.
  uint32_t PendingInputBytes() const { return lz_.PendingInputBytes(); }

  // Solid update: `window` is the unpacker's 64 KB window and `position` its next
  // output position; `prevLengths` its 1028 previous code lengths and `audioBlock`
  // whether its last block was an audio block.
  void PrimeFromWindow(const uint8_t* window, uint16_t position, const uint8_t* prevLengths,
                       bool audioBlock);
  // The unpacker's predictor state (channel count and current channel included).
  void PrimeAudio(const AudioState& state);

  // The match window: 64 KB (LzPack::kWindowSize) up to 1 MB (LzPack::kMaxWindowSize),
  // a power of two. It takes effect at the next non-solid file or reset; the archive's
  // file headers must carry the matching dictionary size.
  void SetWindowSize(uint32_t size) { lz_.SetWindowSize(size); }
  uint32_t WindowSize() const { return lz_.WindowSize(); }

  const LzPack& FrontEnd() const { return lz_; }

 private:
  int ConsumeTokens(const uint8_t* tokens, int count) override;
  int ConsumeSteps(const uint8_t* tokens, int count, const CodedSteps& steps) override;
  int CodeBlock(const uint8_t* tokens, int count, const CodedSteps* steps);

  LzPack lz_;
  HuffPack huff_;
  std::unique_ptr<OptimalParser> optimal_;  // made when the best level is first used
  PackIo* io_ = nullptr;
  bool startsNonSolid_ = true;  // the next block starts with a non-solid file's mark
  uint8_t primedLengths_[format20::kTableArea] = {};
  bool primedAudio_ = false;
};

}  // namespace zab
