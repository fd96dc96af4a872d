// Fuzz target for the 2.0 unpackers: any input decodes without crashing, hanging or reading
// or writing out of bounds.
//
// The first bytes choose the decoder, the unpacked size, how the input is cut into reads and
// whether a second, solid file follows; the rest is the packed data. The output may be
// anything; it must not exceed the size asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/unpack20.h"
#include "fuzz_unpack_io.h"

namespace {

using FuzzIo = zab::fuzz::FuzzUnpackIo;

void RunFile(zab::Unpack20& unpacker, const uint8_t* data, size_t size, bool large, bool solid,
             int32_t unpacked, size_t maxRead, bool suspend) {
  FuzzIo io(data, size, maxRead);
  io.destRemaining = unpacked;
  io.suspendEvery = suspend && !large;
  zab::UnpackResult r;
  int calls = 0;
  do {
    r = large ? unpacker.Expand20Paged(io, solid) : unpacker.Expand20(io, solid);
  } while (r == zab::UnpackResult::kSuspended && ++calls < 100000);
  if (io.written > static_cast<size_t>(unpacked)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t control = data[0];
  const bool large = control & 1;
  const bool second = control & 2;
  const bool suspend = control & 4;
  const size_t maxRead = (control & 8) ? 1 + data[3] % 64 : 0;
  // Sizes up to 320 KB, mostly small: longer runs rarely find more than short ones, and
  // past the window size (64 KB) every path of the decoder is reachable.
  const uint32_t sizeField = static_cast<uint32_t>(data[1] | data[2] << 8);
  const int32_t unpacked = static_cast<int32_t>(
      (sizeField & 0x8000 ? (sizeField & 0x7FFF) * 10 : sizeField) + (control >> 4));
  data += 4;
  size -= 4;
  zab::Unpack20 unpacker;
  size_t firstSize = second ? size / 2 : size;
  RunFile(unpacker, data, firstSize, large, false, unpacked, maxRead, suspend);
  if (second)
    RunFile(unpacker, data + firstSize, size - firstSize, large, true, unpacked / 2 + 1, maxRead,
            suspend);
  return 0;
}
