// The recovery record: a check value for every 512-byte sector of an archive
// and up to 8 parity sectors, from which damaged sectors are rebuilt.
//
// The record is one block (type 0x78) after the last block of the archive:
// its 26-byte header, then TotalBlocks check values of 2 bytes (the low 16
// bits of the CRC-32 register after the sector, not complemented), then
// RecSectors parity sectors, parity sector j being the XOR of every sector k
// with k mod RecSectors = j. The sectors counted are those of the file from
// its first byte (an extractor module included) up to the record's header;
// the last one is padded with zero bytes.
//
// One damaged sector per parity group can be rebuilt: the XOR of its group
// with its parity sector (the syndrome) is what the sector lost.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive/format.h"

namespace zab {

struct Program;

// The setting meaning "as many parity sectors as suit the size".
constexpr uint8_t kRecoveryAutomatic = 255;

// The number of parity sectors for an archive (or volume) of that size: the
// setting, or by size when it is automatic (under 50000 bytes 2, under 500000
// 4, else 8); never more than the size's sectors + 1, never more than 8.
// 0 for the setting 0 (no record).
uint16_t FitRecoverySectors(uint8_t setting, uint32_t size);

// The check value of one sector of kRecoverySectorSize bytes.
uint16_t SectorCheckValue(const uint8_t* sector);

// Tries to rebuild a damaged sector from the syndrome of its group so that its
// check value becomes `check`: the whole syndrome first, then the syndrome's
// bytes from the first on, one by one and cumulatively, then from the last
// back. On success the sector holds the rebuilt bytes and true is returned;
// otherwise it is left as it was.
bool RebuildSector(uint8_t* sector, const uint8_t* syndrome, uint16_t check);

// Appends a recovery record to the complete archive or volume open on handle
// (read and write), whose main header stands at sfxSize + 7: sets the main
// header's flag 0x40 there, then covers every byte up to the end of the file.
// Does nothing when Options::RecoverySectors is 0.
void AddRecoveryRecord(Program& program, int handle, uint32_t sfxSize);

// Results of RecoverSectors.
constexpr int kRecoveryNotFound = 0;  // no usable record
constexpr int kRecoveryPartial = 1;   // some sectors could not be rebuilt
constexpr int kRecoveryComplete = 2;  // every sector good or rebuilt

// Copies the archive on input (FileTable::ArchiveHandle) to output, rebuilding
// damaged sectors from its recovery record and reporting each one.
int RecoverSectors(Program& program, int input, int output);

}  // namespace zab
