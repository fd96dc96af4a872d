// Self-extracting archives: the extractor module written in front of an archive
// (the built-in one, or a module file given with -sfx<file>), and command s.
#pragma once

#include <cstdint>

namespace zab {

struct Program;

// Writes the extractor module at the handle's position: the first 32752 bytes of
// the -sfx<file> module when one is named (Options::SfxModule), else the built-in
// module (the one for DOS and Linux with -sxl, Options::sfxDual). Returns the
// count written, which is the archive's SFX size. A module file that cannot be
// opened, or that is not an extractor (no "MZ" with "ZSFX" at offset 28, or
// holding an archive marker, which would hide the archive behind it), is reported
// and ends the command with exit code 2; a failed write is "Write error", exit
// code 5.
uint32_t WriteSfxModule(Program& program, int handle);

// The built-in module unpacks files of the 64 KB dictionary only: a new self-extracting
// archive (-sfx without a module file) whose files would get a larger one (-md) is
// refused with the conversion's message before anything is written (exit code 2).
void CheckBuiltInSfxDictionary(Program& program, int dictionaryCode);

}  // namespace zab
