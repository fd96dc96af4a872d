// Authenticity records: a block that names the archive, says when and by whom
// it was made, and holds the CRC-32 of every archive byte before it.
//
// The record is encrypted under a built-in key that every copy of the program
// holds, so it detects accidental change only: anyone with the program can
// compute a record that verifies. It proves nothing about who made an archive.
//
// Record content, 305 bytes: the date-time text (30), 1 when modified (1), the
// running CRC-32 of the archive up to the block (4), zero (30), the archive's
// name without path (80), the user's authenticity text (160). Volumes carry it
// stored (method '0', the first 304 bytes enciphered in 16-byte blocks);
// other archives packed (method '4', packed with the cipher on).
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;

// The fixed key text the records are enciphered under. Archives depend on its
// value: a writer and a reader with different values cannot read each other's
// records. It is not a secret (see above).
inline constexpr const char* kAuthenticityKeyText = "aV#2";

// The environment variable holding the user's authenticity text (at most 160
// characters are used; empty when unset).
inline constexpr const char* kAuthenticityTextVariable = "ZAB_AUTHENTICITY";

// Verification states.
enum class AuthState { kVerified = 0, kUnknownFormat = 1, kCorrupt = 2, kFailed = 3 };

// Running CRC-32 (from 0xFFFFFFFF, not complemented) of the file's bytes
// 0 .. offset - 1, read in pieces of 4096 bytes; the read position is restored.
uint32_t ArchiveCrcUpTo(Program& program, int handle, int64_t offset);

// Appends an authenticity record to the complete archive or volume open on
// handle (read and write), whose main header stands at sfxSize + 7, when
// Options::AddAuthenticity is set. A volume (main flag 0x01) gets the stored
// variant. modified: an existing archive was updated. Sets the main header's
// flag 0x20 and AuthPos (and 0x40 when a recovery record is asked for). The
// file position ends at the end of the file.
void PutAuthenticity(Program& program, int handle, uint32_t sfxSize, bool modified);

// Checks the record of the archive open for reading (FileTable::ArchiveHandle)
// and reports: with check right after its headers were read, without check
// after it was processed (the creator lines, only when the check verified it).
// Does nothing without a record, for the oldest format or with -av-. The read
// position is left unchanged.
void VerifyAuthenticity(Program& program, bool check);

// NextVolume (archive/volumes.h) for the reading commands: the new volume's
// record is checked (VerifyAuthenticity with check) once its headers are read.
int NextVolumeChecked(Program& program, int showContinuation);

}  // namespace zab
