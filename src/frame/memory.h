// The work block and the memory budget.
#pragma once

namespace zab {

struct WorkMemory {};

}  // namespace zab
