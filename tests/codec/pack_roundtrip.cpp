/*
 * Packs lists of byte vectors in memory, unpacks them again, and makes repeatable data to feed
 * both. One packer and one unpacker serve a whole list in the same order, because a solid file
 * builds on the state its predecessors left. A packed stream can also be unpacked to prime a
 * second packer that continues it. The generators depend only on their arguments, so a failing
 * case can be repeated exactly.
 */
#include "pack_roundtrip.h"

#include <cmath>

#include "codec/packer20.h"
#include "codec/unpack20.h"
#include "pack_test_io.h"
#include "unpack_test_io.h"

namespace zab::test {

PackedFiles PackAll(const std::vector<std::vector<uint8_t>>& files, const PackSettings& settings) {
  Packer20 packer;
  MemoryPackIo io;
  packer.SetWindowSize(settings.windowSize);
  packer.ResetPackState(false);
  for (size_t k = 0; k < files.size(); k++) {
    io.NextInput(files[k], settings.maxRead);
    const bool continues = settings.solid && k > 0;
    if (packer.PackFile(io, continues, SearchDepthForLevel(settings.level), settings.multimedia) !=
        0)
      return {};
    // Separate files are flushed one by one. Solid files share pending tokens, so their only flush
    // is the one after the loop.
    if (!settings.solid && packer.Flush(io) != 0) return {};
  }
  if (packer.Flush(io) != 0) return {};
  PackedFiles result;
  // A file counts only when both its begin and its end were recorded, so callers compare the
  // number of results with the number of inputs.
  for (size_t k = 0; k < io.fileBegins.size() && k < io.fileEnds.size(); k++)
    result.packed.push_back(io.FileData(k));
  result.events = io.events;
  result.paddingDirty = io.paddingDirty;
  return result;
}

std::vector<std::vector<uint8_t>> UnpackAll(const PackedFiles& packed,
                                            const std::vector<std::vector<uint8_t>>& files,
                                            bool solid, bool largeDictionary) {
  std::vector<std::vector<uint8_t>> out;
  Unpack20 unpacker;
  for (size_t k = 0; k < packed.packed.size() && k < files.size(); k++) {
    MemoryUnpackIo io;
    io.NextFile(packed.packed[k], static_cast<int32_t>(files[k].size()));
    const bool continues = solid && k > 0;
    const UnpackResult r =
        largeDictionary ? unpacker.Expand20Paged(io, continues) : unpacker.Expand20(io, continues);
    if (r != UnpackResult::kDone) {
      // An empty entry stands in for a failed file and keeps out[k] lined up with files[k].
      out.emplace_back();
      continue;
    }
    out.push_back(io.output);
  }
  return out;
}

namespace {
// Steps a linear congruential generator modulo 2^32. The low 8 bits are dropped because they
// repeat with short periods, leaving values below 2^24.
uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}
}  // namespace

PackedFiles PrimeFromSolidStream(const std::vector<std::vector<uint8_t>>& files,
                                 const PackSettings& settings, Unpack20& analysis,
                                 Packer20& packer) {
  PackSettings solid = settings;
  solid.solid = true;
  PackedFiles old = PackAll(files, solid);
  if (old.packed.size() != files.size()) return {};
  // Unpacking every file in order leaves the window, code lengths and audio state as they stand at
  // the end of the stream, which is what the packer is primed with.
  for (size_t k = 0; k < files.size(); k++) {
    MemoryUnpackIo in;
    in.NextFile(old.packed[k], static_cast<int32_t>(files[k].size()));
    if (analysis.Expand20(in, k > 0) != UnpackResult::kDone) return {};
  }
  packer.ResetPackState(false);
  packer.PrimeFromWindow(analysis.Window(), static_cast<uint16_t>(analysis.WindowPos()),
                         analysis.PrevLengths(), analysis.AudioBlock());
  packer.PrimeAudio(analysis.Audio());
  return old;
}

std::vector<uint8_t> TextData(size_t size, uint32_t seed) {
  static const char* kWords[] = {"the ",    "archive ",  "packer ", "window ", "of ",   "and ",
                                 "match ",  "table ",    "code ",   "file ",   "a ",    "to ",
                                 "length ", "distance ", "block ",  "\r\n",    "is ",   "data ",
                                 "solid ",  "volume ",   "header ", "in ",     "with ", "not "};
  std::vector<uint8_t> out;
  out.reserve(size);
  uint32_t state = seed;
  while (out.size() < size) {
    const char* w = kWords[Next(state) % (sizeof(kWords) / sizeof(kWords[0]))];
    for (const char* c = w; *c && out.size() < size; c++) out.push_back(static_cast<uint8_t>(*c));
  }
  return out;
}

std::vector<uint8_t> RandomData(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t state = seed;
  for (auto& b : out) b = static_cast<uint8_t>(Next(state));
  return out;
}

// Samples are interleaved, byte i belonging to channel i % channels, so channels must be at least
// 1. Each channel has its own pitch and centre: 68 for the first, 108 for the second.
std::vector<uint8_t> AudioData(size_t size, int channels, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t state = seed;
  for (size_t i = 0; i < size; i++) {
    const int c = static_cast<int>(i % static_cast<size_t>(channels));
    const double t = static_cast<double>(i / static_cast<size_t>(channels));
    const double v = 60 * std::sin(t * (0.013 + 0.007 * c)) + 30 * std::sin(t * 0.0031 + c) +
                     static_cast<double>(Next(state) % 7) - 3;
    out[i] = static_cast<uint8_t>(128 + 40 * c - 60 + static_cast<int>(v));
  }
  return out;
}

std::vector<uint8_t> BinaryData(size_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size);
  uint32_t state = seed;
  while (out.size() < size) {
    const uint32_t r = Next(state);
    if (r % 5 == 0 && out.size() > 100) {
      // copy an earlier stretch (a structure that repeats)
      const size_t len = 4 + r % 40;
      // Goes back between 1 and 30000 bytes, or to the start of a shorter buffer. With r = 45, len
      // is 4 + 5 = 9; at a distance below 9 the copy rereads bytes it has just written.
      const size_t from = out.size() - 1 - (Next(state) % std::min<size_t>(out.size() - 1, 30000));
      for (size_t i = 0; i < len && out.size() < size; i++) out.push_back(out[from + i]);
    } else {
      out.push_back(static_cast<uint8_t>(r % 3 == 0 ? 0 : Next(state) & 0x3F));
    }
  }
  return out;
}

}  // namespace zab::test
