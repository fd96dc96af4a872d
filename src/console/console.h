// Console state: the screen, windows, colours and the key source.
#pragma once

namespace zab {

struct Console {};

}  // namespace zab
