// Adding files to archives: a (add), u (update), f (freshen), m and mf (move).
//
// A new archive is written in place under its final name (deleted again when
// the command ends early); an existing archive is rewritten into a temporary
// archive that replaces it only when complete. The command collects the disk
// files, decides for every entry of the existing archive whether it is kept,
// replaced or dropped, appends the new files, and writes the entries one by
// one, packing or storing each file and splitting the output into volumes
// where asked.
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;
struct CollectedFiles;
struct FileEntry;

// States of a work record.
enum class WorkState : uint8_t {
  kCancelled = 0,     // the file could not be opened: skipped by later passes
  kAdd = 1,           // a new disk file
  kReplace = 2,       // a disk file that replaces an archived entry
  kKeep = 3,          // the archived entry is kept
  kCopyBlock = 0x32,  // a non-file block of the old archive is copied
};

// One entry of the archive to be written, in order.
struct WorkRecord {
  std::string diskName;     // full disk name (empty for kept entries and blocks)
  uint32_t baseLength = 0;  // length of the mask's directory part (-ep1)
  uint8_t attributes = 0;
  uint32_t dosTime = 0;
  uint64_t size = 0;
  WorkState state = WorkState::kAdd;
  int64_t oldOffset = 0;  // header offset in the old archive (replace, keep, copy)
  bool changedWhileRead = false;  // the disk file changed while it was packed (m keeps it)
};

// The name an entry is stored under: -ep drops the directory, -ep1 the mask's
// base directory; leading "/", "./" and "../" components are removed, and the
// host's "/" becomes "\".
std::string StoredNameFor(const std::string& diskName, uint32_t baseLength, int excludePaths);

// The order of new files in a solid archive: directories first, then names
// without an extension, then by extension and by name (ignoring case).
bool SolidOrder(const FileEntry& a, const FileEntry& b);

}  // namespace zab
