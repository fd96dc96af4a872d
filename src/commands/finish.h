// The temporary archive of a command that changes an existing archive, the
// copy of unchanged bytes, and the finishing sequence that puts the new copy in
// the old one's place (with the archive's time and an optional backup).
//
// The old archive is never touched before FinishArchive replaces it: the new
// copy takes its name by one rename (atomic on one file system), so an end at
// any moment leaves either the old archive or the new one under its name.
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;

// Copies count bytes from one handle to another in pieces of 8192 bytes;
// kCopyToEnd copies to the end of the input. Returns the number copied. The count
// is 64-bit: a block (header and data) of a file near 4 GiB is longer than 32 bits
// hold. A failed write is "Write error", exit code 5.
constexpr uint64_t kCopyToEnd = UINT64_MAX;
uint64_t CopyBytes(Program& program, int from, int to, uint64_t count);

// Creates the temporary archive in TempDir and registers it (RunState.TempArchiveName,
// FileTable.NewArchiveHandle). Returns the handle. Failure: exit code 2.
int CreateTempArchive(Program& program);

// The name of the backup of an archive: its extension becomes "bak", or "$bk"
// when it already is "bak" (compared without regard to case; upper case when
// the archive's extension is upper case).
std::string BackupName(const std::string& archiveName);

// Finishes the command's temporary archive: the -tk/-tl time, the backup (-b),
// and the replacement of the old archive. The archive being read
// (FileTable.ArchiveHandle) and the temporary archive (NewArchiveHandle) are
// closed here. Ctrl-C is held back while the archive is replaced.
void FinishArchive(Program& program);

}  // namespace zab
