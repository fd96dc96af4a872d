// Process and per-command state of the frame: exit status, shell flags, break flags.
#pragma once

namespace zab {

struct RunState {};

}  // namespace zab
