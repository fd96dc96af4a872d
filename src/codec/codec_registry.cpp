// Decoders that are plugged into the data paths when they are built in.
//
// The 1.5 method has no decoder in this program yet: files that need it are
// reported as not available instead of producing output that only looks right.
#include "codec/data_paths.h"

namespace zab {

std::unique_ptr<Unpacker> MakeUnpacker15() { return nullptr; }

}  // namespace zab
