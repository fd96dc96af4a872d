// Collecting files from disk: the masks of a writing command become a list of
// disk files and directories, in the order they were found.
//
// Each mask's directory is searched (and, with -r, its subdirectories); the
// attribute exclusions of -e, the masks of -x and the -ed and -ep rules apply,
// and a file is never taken twice under two masks. The archive being written is
// never collected: it is recognised by its file identity, so it keeps its name
// during the search (an archive renamed away would be lost to a killed process).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zab {

struct Program;

// One collected file or directory.
struct FileEntry {
  std::string name;        // the name in its directory; empty once taken out of the list
  uint32_t pathIndex = 0;  // its directory in CollectedFiles::paths
  uint8_t attributes = 0;  // DOS attribute byte
  uint32_t dosTime = 0;    // DOS date (high word) and time (low word)
  uint64_t size = 0;       // bytes (0 for a directory)
};

// A directory path shared by the entries found in it.
struct PathEntry {
  std::string path;         // host path with a trailing "/", or empty (current directory)
  uint32_t baseLength = 0;  // length of the directory part of the mask that found it (-ep1)
};

struct CollectedFiles {
  std::vector<FileEntry> entries;
  std::vector<PathEntry> paths;
  uint64_t totalSize = 0;  // bytes of the collected files

  // The disk path of an entry: its directory and its name.
  std::string FullName(const FileEntry& entry) const {
    return paths[entry.pathIndex].path + entry.name;
  }
  uint32_t BaseLength(const FileEntry& entry) const { return paths[entry.pathIndex].baseLength; }

  // Finds or adds a path entry (paths are stored once).
  uint32_t PathIndex(const std::string& path, uint32_t baseLength);

 private:
  std::unordered_map<std::string, uint32_t> pathLookup_;
};

// Fills files from the masks of the name list and the switches of Options;
// the archive named in Options.ArchiveName is left out.
void CollectFiles(Program& program, CollectedFiles& files);

}  // namespace zab
