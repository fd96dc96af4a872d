// The settings record filled from ZAB.CFG, the ZAB variable and the command line.
#pragma once

namespace zab {

struct Options {};

}  // namespace zab
