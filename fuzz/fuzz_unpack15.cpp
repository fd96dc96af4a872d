// Fuzz target for the 1.5 unpacker: any input decodes without crashing, hanging or reading or
// writing out of bounds.
//
// The first bytes choose the unpacked size, how the input is cut into reads, whether the
// decoder is suspended after every flush and whether a second, solid file follows; the rest is
// the packed data. The output may be anything; it must not exceed the size asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/unpack15.h"
#include "fuzz_unpack_io.h"

namespace {

using FuzzIo = zab::fuzz::FuzzUnpackIo;

void RunFile(zab::Unpack15& unpacker, const uint8_t* data, size_t size, bool solid,
             int32_t unpacked, size_t maxRead, bool suspend) {
  FuzzIo io(data, size, maxRead);
  io.destRemaining = unpacked;
  io.suspendEvery = suspend;
  zab::UnpackResult r;
  int calls = 0;
  do {
    r = unpacker.Expand15(io, solid);
  } while (r == zab::UnpackResult::kSuspended && ++calls < 100000);
  if (r == zab::UnpackResult::kSuspended) std::abort();  // a flush every 64 KB at most
  if (io.written > static_cast<size_t>(unpacked)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t control = data[0];
  const bool second = control & 1;
  const bool suspend = control & 2;
  const size_t maxRead = (control & 4) ? 1 + data[3] % 64 : 0;
  // Sizes up to 320 KB, mostly small: past the window size (64 KB) every path is reachable.
  const uint32_t sizeField = static_cast<uint32_t>(data[1] | data[2] << 8);
  const int32_t unpacked = static_cast<int32_t>(
      (sizeField & 0x8000 ? (sizeField & 0x7FFF) * 10 : sizeField) + (control >> 3));
  data += 4;
  size -= 4;
  zab::Unpack15 unpacker;
  size_t firstSize = second ? size / 2 : size;
  RunFile(unpacker, data, firstSize, false, unpacked, maxRead, suspend);
  if (second)
    RunFile(unpacker, data + firstSize, size - firstSize, true, unpacked / 2 + 1, maxRead, suspend);
  return 0;
}
