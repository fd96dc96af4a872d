// Directory search: the entries of one directory, filtered like the DOS search.
//
// The filter follows find-first with an attribute mask: entries whose only
// attributes are read-only and archive are always returned; an entry that is
// hidden, system or a directory is returned only when that bit is in the mask.
// Only "." and ".." are skipped. A symlink to a file is returned as that file
// (its size, time and read-only bit are the target's); a symlink to a
// directory is left out unless followDirectoryLinks is set, so a recursive
// walk never descends one; a dangling symlink is left out, and so are devices,
// FIFOs and sockets. With reportOthers those left-out entries are returned too,
// marked by DirEntry::other, so that a caller can say what it does not take.
//
// Entries come in the byte order of their names, so that a walk of the same
// tree always finds the same files in the same order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zab::platform {

// What an entry is that is neither a file nor a directory to search.
enum class OtherKind : uint8_t {
  kNone,           // a file or a directory
  kSpecial,        // a device, FIFO or socket
  kDanglingLink,   // a symlink that leads nowhere
  kDirectoryLink,  // a symlink to a directory (not followed)
};

struct DirEntry {
  std::string name;          // the name in the directory, no path
  uint8_t attributes = 0;    // DOS attribute byte (platform/files.h)
  uint64_t size = 0;         // bytes; 0 for a directory
  uint32_t dosTime = 0;      // modification time as a DOS date/time
  bool isDirectory = false;  // attributes & 0x10
  bool isSymlink = false;    // the name is a symlink (to a file, or to a followed directory)
  OtherKind other = OtherKind::kNone;  // with reportOthers: what was left out (isDirectory false)
};

// Accepts or rejects a name (the mask test of the caller).
using NamePredicate = std::function<bool(const std::string& name)>;

class DirScan {
 public:
  // Reads the names of directory (empty = the current one). A directory that
  // cannot be read yields no entries (ok() tells it apart from an empty one).
  DirScan(const std::string& directory, uint8_t attributeMask, NamePredicate accept = {},
          bool followDirectoryLinks = false, bool reportOthers = false);

  // The next entry that passes the filter; false at the end. The name
  // predicate is asked first, so that a rejected name costs no stat.
  bool Next(DirEntry& entry);

  bool ok() const { return ok_; }
  // Why the directory could not be read (NotFound also for a path that is no directory).
  FileError error() const { return error_; }

 private:
  std::string directory_;
  uint8_t mask_;
  NamePredicate accept_;
  bool followDirectoryLinks_;
  bool reportOthers_;
  std::vector<std::string> names_;
  size_t next_ = 0;
  bool ok_ = true;
  FileError error_ = FileError::None;
};

// What LookUpEntry found.
enum class LookUp : uint8_t {
  kFound,     // the entry passes the filter: it is in entry
  kFiltered,  // the entry exists, but the attribute filter leaves it out
  kMissing,   // there is no such name (or the directory is none)
  kFailed,    // the name cannot be looked at (permission, a loop of links, ...)
};

// One name of a directory (empty = the current one) looked up directly, and
// filtered and described as DirScan::Next would return it (without a name
// predicate): the cost of one stat where a scan reads the whole directory.
LookUp LookUpEntry(const std::string& directory, const std::string& name, uint8_t attributeMask,
                   bool followDirectoryLinks, bool reportOthers, DirEntry& entry);

// The names in a directory (empty = the current one) in DirScan order, "."
// and ".." left out; nothing is looked up beyond the names.
FileResult<std::vector<std::string>> DirectoryNames(const std::string& directory);

// All entries of a directory that pass the filter, in DirScan order.
std::vector<DirEntry> ScanDirectory(const std::string& directory, uint8_t attributeMask,
                                    NamePredicate accept = {});

// The names in a directory (empty = the current one) that begin with prefix,
// sorted; nothing is looked up beyond the names. Empty when it cannot be read.
std::vector<std::string> NamesStartingWith(const std::string& directory, const std::string& prefix);

}  // namespace zab::platform
