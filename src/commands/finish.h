// The temporary archive of a command that changes an existing archive, the
// copy of unchanged bytes, the finishing sequence that puts the new copy in
// the old one's place (with the archive's time and an optional backup), and
// the same way of writing for new archives.
//
// Nothing a command writes holds an archive's name before it is complete. The
// copy is written into an unnamed file where the file system has them (a
// killed process leaves nothing behind), otherwise into a named temporary
// file that is locked while it is written, and takes the archive's name by
// one rename or link at the end. The old archive is never touched before
// that: an end at any moment leaves either the old archive or the new one
// under its name. The old archive stays locked until the new one has its
// name, so a second writer never works on a copy that is being replaced.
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

// Creates the temporary archive in TempDir and registers it
// (FileTable.newArchiveHandle, and Program::cleanup when it has a
// name, which the clean-up removes). Temporary archives that earlier runs
// left in TempDir or in the archive's directory are removed first when their
// owner is gone. Returns the handle. Failure: "Cannot create", exit code 2.
int CreateTempArchive(Program& program);

// Creates the file of a new archive, volume or repair output in the directory
// of finalName, as the temporary archive is made (Program::cleanup
// names it when it has a name; stale temporary archives of that directory are
// removed first). It takes finalName with PlaceArchive when it is complete.
// Returns the handle, or kNoHandle when it cannot be created (the caller
// reports it).
int CreateNewArchive(Program& program, const std::string& finalName);

// Gives the finished file on handle (from CreateNewArchive or
// CreateTempArchive) the name finalName. With replace, a file of that name is
// replaced in one step; without, nothing is replaced and the result is false
// when the name is taken (another process created it meanwhile). Where that
// cannot be done in one step (another file system), a copy is made beside
// finalName first and gets the time dosTime when it is not 0. Other failures:
// "Write error", exit code 5. The handle stays open: the caller closes it.
bool PlaceArchive(Program& program, int handle, const std::string& finalName, bool replace,
                  uint32_t dosTime = 0);

// Drops a new archive that is not wanted: its handle is closed and a named
// file removed.
void DiscardArchive(Program& program, int handle);

// The name of the backup of an archive: its extension becomes "bak", or "$bk"
// when it already is "bak" (compared without regard to case; upper case when
// the archive's extension is upper case).
std::string BackupName(const std::string& archiveName);

// Finishes the command's temporary archive: the -tk/-tl time, the backup (-b),
// and the replacement of the old archive; with removeArchive the archive is
// removed instead (nothing is left in it). The archive being read
// (FileTable.ArchiveHandle) and the temporary archive (newArchiveHandle) are
// closed here, the archive being read last, so that its lock is held until
// the new archive has its name. Ctrl-C is held back while the archive is
// replaced.
void FinishArchive(Program& program, bool removeArchive = false);

}  // namespace zab
