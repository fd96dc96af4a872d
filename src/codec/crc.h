// CRC-32 (reflected, polynomial 0xEDB88320) and the oldest format's 16-bit checksum.
//
// CRC-32 uses carry-less multiplication where the processor has it (checked
// once at run time) and slicing-by-8 tables otherwise.
//
// Both work on a running value so that data handed over piece by piece gives the
// same result as one call. A CRC-32 starts at 0xFFFFFFFF and callers store the
// complement of the final value; the 16-bit checksum starts at 0 and is stored as is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zab {

enum CrcKind : int {
  kCrcChecksum16 = 1,  // the oldest format's rotate-and-add checksum
  kCrc32 = 2,          // any other value selects CRC-32 too
};

// The running value a CRC-32 starts from.
constexpr uint32_t kCrc32Init = 0xFFFFFFFF;

// Fills the table. Safe to call more than once; Crc32 calls it on first use too.
void InitCrcTable();

// The table entry i (read by the ciphers' key setup).
uint32_t CrcTableEntry(int index);

// Returns the new running value after `length` bytes of `data`.
uint32_t Crc32(uint32_t running, const void* data, size_t length, int kind = kCrc32);

// CRC-32 through the tables alone, whatever the processor offers; the same
// result as Crc32 (tests and benchmarks compare the paths with it).
uint32_t Crc32Tables(uint32_t running, const void* data, size_t length);

}  // namespace zab
