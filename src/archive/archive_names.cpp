// Expanding wildcard archive names and taking the names one by one.
#include "archive/archive_names.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/names.h"
#include "archive/program.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "platform/dirscan.h"
#include "platform/files.h"

namespace zab {
namespace {

// The list of names may not come closer than this to the start of the work
// memory, where the directory search keeps its state.
constexpr uint32_t kSearchStackSize = 4096;

// Hidden and system files are archives like any other.
constexpr uint8_t kSearchAttributes = platform::kAttrHidden | platform::kAttrSystem;

bool TakesNameAsGiven(const std::string& command) {
  if (command.empty()) return false;
  char first = command[0];
  return first == 'A' || first == 'F' || first == 'U' || first == 'M' || first == 'D';
}

class NameCollector {
 public:
  explicit NameCollector(Program& program) : program_(program) {
    const WorkMemory& memory = program.memory;
    int64_t room = int64_t{memory.WorkBlockSize} - kWorkBlockTopReserve -
                   int64_t{kBytesPerExclusion} * int64_t(program.options.exclusions.size()) -
                   kSearchStackSize;
    // Without a work block (a bare test program) there is no limit to keep.
    limit_ = memory.WorkBlockSize == 0 ? INT64_MAX : room;
  }

  void Add(const std::string& path) {
    bytes_ += static_cast<int64_t>(path.size()) + 1;
    if (bytes_ > limit_) FatalError(program_, FatalMessage::kNoMemory, EXIT_MEMORY);
    names_.push_back(path);
  }

  // Searches directory (empty: the current one, else ending in "/") for the
  // files that match mask, and with recurse every directory below it.
  void Search(const std::string& directory, const std::string& mask, bool recurse) {
    uint8_t attributes = kSearchAttributes | (recurse ? platform::kAttrDirectory : 0);
    platform::DirScan scan(directory, attributes);
    platform::DirEntry entry;
    while (scan.Next(entry)) {
      std::string path = directory + entry.name;
      if (entry.isDirectory) {
        if (recurse) Search(path + "/", mask, recurse);
      } else if (MatchName(mask, entry.name, kMatchNameOnly, false)) {
        Add(path);
      }
    }
  }

  bool empty() const { return names_.empty(); }
  std::vector<std::string>& names() { return names_; }
  int64_t bytes() const { return bytes_; }

 private:
  Program& program_;
  std::vector<std::string> names_;
  int64_t bytes_ = 0;
  int64_t limit_ = 0;
};

}  // namespace

uint32_t ExpandArchiveNames(Program& program) {
  Options& options = program.options;
  Archive& archive = program.archive;
  if (TakesNameAsGiven(options.Command)) return 0;

  const std::string& name = options.ArchiveName;
  size_t split = name.find_last_of('/');
  std::string directory = split == std::string::npos ? std::string() : name.substr(0, split + 1);
  std::string mask = name.substr(directory.size());
  const bool recurse = options.Recurse && !options.ShellMode;
  const bool wildcards = HasWildcards(mask);

  NameCollector collector(program);
  if (!wildcards && !recurse && platform::Exists(name) && !platform::IsDirectory(name)) {
    collector.Add(name);
  } else {
    collector.Search(directory, mask, recurse);
    // A plain name names one archive: the first file that matches it
    // without regard to case.
    if (!wildcards && !recurse && collector.names().size() > 1) collector.names().resize(1);
  }
  if (collector.empty()) collector.Add(name);

  archive.archiveNames = std::move(collector.names());
  archive.nextArchiveIndex = 0;
  archive.archiveNameCount = static_cast<uint32_t>(archive.archiveNames.size());
  program.memory.ArchiveNamesBytes = static_cast<uint32_t>(collector.bytes());
  return archive.archiveNameCount;
}

int NextArchiveName(Program& program) {
  Archive& archive = program.archive;
  if (archive.nextArchiveIndex >= archive.archiveNames.size()) return 0;
  program.options.ArchiveName = archive.archiveNames[archive.nextArchiveIndex++];
  return 1;
}

uint32_t ArchiveNamesLeft(const Program& program) {
  const Archive& archive = program.archive;
  size_t left =
      archive.archiveNames.size() - std::min(archive.nextArchiveIndex, archive.archiveNames.size());
  return static_cast<uint32_t>(left);
}

}  // namespace zab
