// The built-in self-extractor module: a 16-bit MS-DOS executable built from sfx/
// and carried as constant data. Its header says its length and carries "ZSFX".
#pragma once

#include <cstdint>
#include <span>

namespace zab {

std::span<const uint8_t> BuiltInSfxModule();

}  // namespace zab
