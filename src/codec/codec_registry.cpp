// Decoders that are plugged into the data paths when they are built in.
//
// The 1.5 method's decoder (codec/unpack15.h) sits behind the Unpacker interface here, so
// that the data paths do not depend on it.
#include "codec/data_paths.h"
#include "codec/unpack15.h"

namespace zab {

namespace {

class Unpacker15 final : public Unpacker {
 public:
  CodecResult Unpack(UnpackIo& io, bool solid) override {
    UnpackResult result = unpack_.Expand15(io, solid);
    if (result == UnpackResult::kReadFailed || result == UnpackResult::kWriteFailed)
      return CodecResult::kFailed;
    return CodecResult::kDone;
  }

 private:
  Unpack15 unpack_;
};

}  // namespace

std::unique_ptr<Unpacker> MakeUnpacker15() { return std::make_unique<Unpacker15>(); }

}  // namespace zab
