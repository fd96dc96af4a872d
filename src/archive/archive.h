// The state of the one open archive.
#pragma once

namespace zab {

struct Archive {};

}  // namespace zab
