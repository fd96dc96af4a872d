// Fuzz target for the 1.5 unpacker: any input decodes without crashing, hanging or reading or
// writing out of bounds, and no file's output exceeds the size asked for.
//
// The input is a header and the packed data of the files of one solid stream
// (fuzz_unpack_io.h); the header chooses the sizes, how the input is cut into reads, whether
// the decoder is suspended after every flush and whether the viewer's stop mark is set.
#include <cstddef>
#include <cstdint>

#include "codec/unpack15.h"
#include "fuzz_unpack_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zab::fuzz::FuzzPlan plan;
  if (!zab::fuzz::ParsePlan(data, size, plan)) return 0;
  zab::Unpack15 unpacker;
  for (int i = 0; i < plan.fileCount; i++) {
    zab::fuzz::FuzzUnpackIo io(plan.files[i], plan, plan.suspend);
    zab::UnpackResult r;
    int calls = 0;
    do {
      r = unpacker.Expand15(io, i > 0);
    } while (r == zab::UnpackResult::kSuspended && ++calls < 100000);
    if (r == zab::UnpackResult::kSuspended) __builtin_trap();  // a flush per 272 bytes at most
    if (io.written > static_cast<size_t>(plan.files[i].unpacked)) __builtin_trap();
    if (io.stopped) break;  // the viewer has what it wants
  }
  return 0;
}
