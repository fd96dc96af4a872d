// Canonical Huffman codes from code lengths, as the 2.0 stream uses them.
//
// Codes of length L are handed out in increasing symbol order, starting at
// start[L], where start[1] = 0 and start[L + 1] = (start[L] + count[L]) * 2. The
// packer writes these codes most significant bit first; the decoder of the
// unpacker is built from the same lengths.
#pragma once

#include <cstdint>

namespace zab {

// Fills codes[0..count-1] from lengths[0..count-1] (0 = unused, else 1..15).
// Unused symbols get code 0. Works for any lengths; an over-full set simply gives
// overlapping codes, which the packer never produces.
void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);

}  // namespace zab
