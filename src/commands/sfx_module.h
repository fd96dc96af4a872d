// The built-in self-extractor module: a 16-bit MS-DOS executable built from sfx/
// and carried as constant data. Its header says its length and carries "ZSFX".
#pragma once

#include <cstdint>
#include <span>

namespace zab {

std::span<const uint8_t> BuiltInSfxModule();

// The built-in module that is also a POSIX shell script: `sh ARC.EXE` writes out
// the static Linux extractor it carries after its 17,418-byte DOS image and runs it.
std::span<const uint8_t> BuiltInDualSfxModule();

}  // namespace zab
