// The 2.0 packer entry points.
#include "codec/packer20.h"

#include <cstring>

namespace zab {

void Packer20::ResetPackState(bool solid) {
  huff_.Reset(solid);
  if (!solid) {
    lz_.Reset();
    startsNonSolid_ = true;
  }
}

int Packer20::ConsumeTokens(const uint8_t* tokens, int count) {
  return CodeBlock(tokens, count, nullptr);
}

int Packer20::ConsumeSteps(const uint8_t* tokens, int count, const CodedSteps& steps) {
  return CodeBlock(tokens, count, &steps);
}

int Packer20::CodeBlock(const uint8_t* tokens, int count, const CodedSteps* steps) {
  const bool nonSolid = startsNonSolid_;
  startsNonSolid_ = false;
  const int result = huff_.HuffPass(*io_, tokens, count, nonSolid, steps);
  lz_.SetCostLengths(huff_.LastLzLengths());
  if (optimal_) optimal_->SetCostLengths(huff_.LastLzLengths());
  return result;
}

int Packer20::PackFile(PackIo& io, bool solid, int searchDepth, int multimediaMode) {
  io_ = &io;
  if (!solid) {
    // A file of its own: whatever is pending belongs to earlier files.
    if (lz_.TokenCount() > 0 && Flush(io) < 0) return -1;
    ResetPackState(false);
  } else {
    ResetPackState(true);
  }
  lz_.SetCostLengths(huff_.LastLzLengths());
  // The parse starts each file from the code lengths in force, as the front end does,
  // so a file packs the same whatever was packed before it in another stream.
  // The parse's tree spans the front end's window, which changes only at a reset.
  if (searchDepth >= kOptimalParseDepth && (!optimal_ || optimal_->WindowSize() != lz_.WindowSize()))
    optimal_ = std::make_unique<OptimalParser>(lz_.WindowSize());
  if (optimal_) optimal_->SetCostLengths(huff_.LastLzLengths());
  lz_.SetParser(searchDepth >= kOptimalParseDepth ? optimal_.get() : nullptr);
  return lz_.PackFile(io, *this, solid, searchDepth, multimediaMode);
}

int Packer20::FinishBlock(PackIo& io) {
  io_ = &io;
  return lz_.HandTokens(*this);
}

int Packer20::Flush(PackIo& io) {
  if (FinishBlock(io) < 0) {
    huff_.FlushBits(io);
    return -1;
  }
  return huff_.FlushBits(io);
}

void Packer20::PrimeFromWindow(const uint8_t* window, uint16_t position, const uint8_t* prevLengths,
                               bool audioBlock) {
  lz_.PrimeFromWindow(window, position);
  std::memcpy(primedLengths_, prevLengths, sizeof(primedLengths_));
  primedAudio_ = audioBlock;
  const AudioState& audio = lz_.Audio();
  huff_.PrimeTables(primedLengths_, primedAudio_, audio.channelCount, audio.currentChannel);
  startsNonSolid_ = false;
}

void Packer20::PrimeAudio(const AudioState& state) {
  lz_.PrimeAudio(state);
  huff_.PrimeTables(primedLengths_, primedAudio_, state.channelCount, state.currentChannel);
}

}  // namespace zab
