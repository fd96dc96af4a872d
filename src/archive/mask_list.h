// The names and masks a command acts on.
#pragma once

namespace zab {

struct MaskList {};

}  // namespace zab
