// Collecting files from disk for the writing commands.
#include "commands/collect.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "archive/mask_list.h"
#include "archive/names.h"
#include "archive/program.h"
#include "console/printer.h"
#include "core/exit_codes.h"
#include "platform/dirscan.h"
#include "platform/files.h"

namespace zab {
namespace {

using platform::kAttrArchive;
using platform::kAttrDirectory;
using platform::kAttrHidden;
using platform::kAttrReadOnly;
using platform::kAttrSystem;

constexpr const char* kNoSuchFile = "%#w%wf\n %s: no such file";
constexpr const char* kCannotReadDirectory = "%#w%wf\n %s: cannot read directory";
constexpr const char* kNotAFile = "%#w%wf\n %s: not a regular file, not added";
constexpr const char* kDanglingLink = "%#w%wf\n %s: symlink to nothing, not added";
constexpr const char* kDirectoryLink = "%#w%wf\n %s: symlink to a directory, not searched";

// The command line accepts both separators; the disk wants "/".
std::string HostSeparators(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

struct MaskParts {
  std::string directory;  // with its trailing "/", or empty
  std::string name;       // the name part; "*.*" when the mask had none
  bool wildcards = false;
};

MaskParts SplitMask(const std::string& mask) {
  MaskParts parts;
  std::string host = HostSeparators(mask);
  size_t slash = host.rfind('/');
  if (slash != std::string::npos) {
    parts.directory = host.substr(0, slash + 1);
    parts.name = host.substr(slash + 1);
  } else {
    parts.name = host;
  }
  if (parts.name.empty()) parts.name = "*.*";
  parts.wildcards = HasWildcards(parts.name);
  return parts;
}

uint64_t ArchiveSize(const std::string& path) {
  auto handle = platform::OpenFile(path, platform::OpenMode::Read);
  if (!handle.ok()) return 0;
  auto size = platform::FileSize(handle.value);
  platform::CloseFile(handle.value);
  return size.ok() ? static_cast<uint64_t>(size.value) : 0;
}

class Collector {
 public:
  Collector(Program& program, CollectedFiles& files) : program_(program), files_(files) {
    const Options& options = program.options;
    include_ =
        options.IncludeAttributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
    if (options.Recurse) include_ |= kAttrDirectory;
    auto archiveId = platform::GetFileId(options.ArchiveName);
    if (archiveId.ok()) archiveId_ = archiveId.value;
    haveArchive_ = archiveId.ok();
    if (haveArchive_) archiveSize_ = ArchiveSize(options.ArchiveName);
  }

  void CollectMask(const std::string& mask) {
    MaskParts parts = SplitMask(mask);
    nameSeen_ = false;
    // A mask that names a directory also collects what is in it (an empty
    // name part, as in "dir/", already stands for "*.*").
    if (SearchMask(parts) && !parts.wildcards) SearchMask(SplitMask(mask + "/*.*"));
    // Later masks do not take again what this one took.
    earlier_.Add(mask);
    // A name without wildcards names one path: when there is nothing, it is a mistake
    // worth a word (what -x, -e or an earlier name leave out is the user's choice; a
    // path that cannot be looked at for want of permission has had its word above).
    // Files equal to it in another case are what it names when it has no file of its own.
    if (HasWildcards(mask) || nameSeen_) return;
    auto found = platform::GetAttributes(HostSeparators(mask));
    if (!found.ok() && found.error == platform::FileError::NotFound) Warn(kNoSuchFile, mask);
  }

 private:
  // Searches for the mask; false when a name without wildcards turned out to be
  // no directory (nothing can lie below it).
  bool SearchMask(const MaskParts& parts) {
    const Options& options = program_.options;
    bool searchAll = options.Recurse && (!options.ShellMode || parts.wildcards);
    uint32_t baseLength = static_cast<uint32_t>(parts.directory.size());
    if (!parts.wildcards) return LookUpName(parts, baseLength, searchAll);
    SearchDirectory(parts, parts.directory, baseLength, searchAll);
    return true;
  }

  // A name without wildcards is looked up by itself rather than found by reading
  // its directory: one stat a name, so that naming the files of a directory one
  // by one costs what a mask does. It finds what a search of the directory would:
  // the entry of its own case when there is one (README and readme are two files
  // here), otherwise the entries equal to it without regard to case, in the
  // search's order. (Without wildcards the search's other entries are never
  // taken, so it makes no difference whether -r has it look at all of them.)
  bool LookUpName(const MaskParts& parts, uint32_t baseLength, bool searchAll) {
    const std::string& name = parts.name;
    if (name == "." || name == "..") return true;  // no search returns these
    platform::DirEntry entry;
    switch (platform::LookUpEntry(parts.directory, name, SearchBits(), false, true, entry)) {
      case platform::LookUp::kFound:
        if (MatchName(name, entry.name, kMatchNameOnly, false))
          TakeEntry(parts, parts.directory, baseLength, searchAll, true, entry);
        return entry.isDirectory || entry.other == platform::OtherKind::kDirectoryLink;
      case platform::LookUp::kFiltered:
        return true;
      case platform::LookUp::kMissing:
        if (TakeOtherCases(parts, baseLength, searchAll)) return true;
        break;
      case platform::LookUp::kFailed:
        break;
    }
    // What cannot be looked at directly is searched for, with the search's reports.
    SearchDirectory(parts, parts.directory, baseLength, searchAll);
    return true;
  }

  // The entries equal to the name without regard to case, from the directory's
  // names (read once for all the names given in it). False when the directory
  // cannot be read.
  bool TakeOtherCases(const MaskParts& parts, uint32_t baseLength, bool searchAll) {
    const CaseIndex* index = CaseIndexOf(parts.directory);
    if (index == nullptr) return false;
    std::vector<std::string> candidates;
    auto add = [&](const std::string& key) {
      auto found = index->find(key);
      if (found != index->end())
        candidates.insert(candidates.end(), found->second.begin(), found->second.end());
    };
    const std::string& name = parts.name;
    add(UpperAscii(name));
    // "X." also names X without an extension.
    if (name.size() > 1 && name.back() == '.') add(UpperAscii(name.substr(0, name.size() - 1)));
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& candidate : candidates) {
      if (!MatchName(name, candidate, kMatchNameOnly, false)) continue;
      platform::DirEntry entry;
      if (platform::LookUpEntry(parts.directory, candidate, SearchBits(), false, true, entry) ==
          platform::LookUp::kFound)
        TakeEntry(parts, parts.directory, baseLength, searchAll, true, entry);
    }
    return true;
  }

  // The names of a directory by their upper-case form.
  using CaseIndex = std::unordered_map<std::string, std::vector<std::string>>;

  const CaseIndex* CaseIndexOf(const std::string& directory) {
    auto cached = caseIndexes_.find(directory);
    if (cached == caseIndexes_.end()) {
      std::optional<CaseIndex> index;
      auto names = platform::DirectoryNames(directory);
      if (names.ok()) {
        index.emplace();
        for (std::string& name : names.value) (*index)[UpperAscii(name)].push_back(std::move(name));
      }
      cached = caseIndexes_.emplace(directory, std::move(index)).first;
    }
    return cached->second ? &*cached->second : nullptr;
  }

  static std::string UpperAscii(std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
  }

  // The search sees hidden, system and directory entries only with their bits.
  uint8_t SearchBits() const { return include_ & (kAttrHidden | kAttrSystem | kAttrDirectory); }

  void SearchDirectory(const MaskParts& parts, const std::string& directory, uint32_t baseLength,
                       bool searchAll) {
    const std::string& namePart = parts.name;
    // A name without wildcards takes the entry of its own case when the
    // directory holds one (README and readme are two files here), and only
    // otherwise the entries equal to it without regard to case.
    const bool exactCase = !parts.wildcards && HoldsExactName(directory, namePart);
    auto matches = [&namePart, exactCase](const std::string& name) {
      return (!exactCase || name == namePart) && MatchName(namePart, name, kMatchNameOnly, false);
    };
    platform::NamePredicate accept;
    if (!searchAll) accept = matches;
    platform::DirScan scan(directory.empty() ? std::string(".") : directory, SearchBits(), accept,
                           false, true);
    // A path that is no directory (or none at all) holds nothing to find; a directory
    // that cannot be read is a loss the user must hear of, once.
    if (!scan.ok() && scan.error() != platform::FileError::NotFound &&
        platform::IsDirectory(directory.empty() ? std::string(".") : directory)) {
      std::string name = DirectoryName(directory);
      if (unreadable_.insert(name).second) Warn(kCannotReadDirectory, name);
    }
    platform::DirEntry entry;
    while (scan.Next(entry))
      TakeEntry(parts, directory, baseLength, searchAll, matches(entry.name), entry);
  }

  // An entry the search for the mask met in directory: taken into the list,
  // reported, or (a directory, for a mask with wildcards) searched in turn.
  void TakeEntry(const MaskParts& parts, const std::string& directory, uint32_t baseLength,
                 bool searchAll, bool nameMatches, const platform::DirEntry& entry) {
    const Options& options = program_.options;
    if (nameMatches && !parts.wildcards) nameSeen_ = true;
    // Read-only and archive files only when their bit is in the include set.
    if ((entry.attributes & kAttrReadOnly) && !(include_ & kAttrReadOnly)) return;
    if ((entry.attributes & kAttrArchive) && !(include_ & kAttrArchive)) return;
    std::string fullName = directory + entry.name;
    if (entry.other != platform::OtherKind::kNone) {
      ReportLeftOut(entry.other, fullName, nameMatches, parts.wildcards);
      return;
    }
    if (!entry.isDirectory && !nameMatches) return;
    if (entry.isDirectory) {
      if (nameMatches && !options.SkipEmptyDirs && !options.ExcludePaths &&
          !CoveredByEarlierName(program_, earlier_, fullName) && !IsExcluded(program_, fullName)) {
        Add(directory, baseLength, entry);
      }
      // Below a directory that -x names without wildcards everything is left out.
      if (parts.wildcards && !ExcludesTree(program_, fullName))
        SearchDirectory(parts, fullName + "/", baseLength, searchAll);
      return;
    }
    if (CoveredByEarlierName(program_, earlier_, fullName) || IsExcluded(program_, fullName))
      return;
    if (IsTheArchive(fullName, entry.size)) return;
    files_.totalSize += entry.size;
    Add(directory, baseLength, entry);
  }

  static bool HoldsExactName(const std::string& directory, const std::string& name) {
    if (name.empty()) return false;
    std::vector<std::string> names =
        platform::NamesStartingWith(directory.empty() ? std::string(".") : directory, name);
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // What the search meets and cannot take is named, where the file would have been
  // collected (or, for a symlinked directory, searched) had it been one.
  void ReportLeftOut(platform::OtherKind kind, const std::string& fullName, bool nameMatches,
                     bool walking) {
    if (IsExcluded(program_, fullName) || CoveredByEarlierName(program_, earlier_, fullName))
      return;
    if (kind == platform::OtherKind::kDirectoryLink) {
      // A named one is searched through its name ("link/*.*"); a walk does not follow it.
      if (walking) Warn(kDirectoryLink, fullName);
      return;
    }
    if (nameMatches) Warn(kind == platform::OtherKind::kSpecial ? kNotAFile : kDanglingLink, fullName);
  }

  void Warn(const char* text, const std::string& name) {
    PrintMessage(program_, text, name.c_str());
    RaiseExitStatus(program_.run, EXIT_WARNING);
  }

  // A search directory as the user knows it: without its trailing "/", "." for none.
  static std::string DirectoryName(const std::string& directory) {
    if (directory.empty()) return ".";
    if (directory.size() > 1 && directory.back() == '/')
      return directory.substr(0, directory.size() - 1);
    return directory;
  }

  void Add(const std::string& directory, uint32_t baseLength, const platform::DirEntry& found) {
    FileEntry entry;
    entry.name = found.name;
    entry.pathIndex = files_.PathIndex(directory, baseLength);
    entry.attributes = found.attributes;
    entry.dosTime = found.dosTime;
    entry.size = found.isDirectory ? 0 : found.size;
    files_.entries.push_back(std::move(entry));
  }

  // The archive is never added to itself, under whatever name the search meets it.
  bool IsTheArchive(const std::string& path, uint64_t size) const {
    if (!haveArchive_ || size != archiveSize_) return false;
    auto id = platform::GetFileId(path);
    return id.ok() && id.value == archiveId_;
  }

  Program& program_;
  CollectedFiles& files_;
  uint8_t include_ = 0;
  platform::FileId archiveId_;
  uint64_t archiveSize_ = 0;
  bool haveArchive_ = false;
  std::set<std::string> unreadable_;  // directories already reported
  bool nameSeen_ = false;             // the last name searched for without wildcards was met
  EarlierNames earlier_;              // the masks done before the current one
  // The names of the directories in which names were looked up in another case
  // (none when the directory cannot be read).
  std::unordered_map<std::string, std::optional<CaseIndex>> caseIndexes_;
};

}  // namespace

uint32_t CollectedFiles::PathIndex(const std::string& path, uint32_t baseLength) {
  std::string key = std::to_string(baseLength) + ":" + path;
  auto found = pathLookup_.find(key);
  if (found != pathLookup_.end()) return found->second;
  uint32_t index = static_cast<uint32_t>(paths.size());
  paths.push_back({path, baseLength});
  pathLookup_.emplace(std::move(key), index);
  return index;
}

void CollectFiles(Program& program, CollectedFiles& files) {
  Collector collector(program, files);
  RewindNames(program);
  while (NextName(program)) collector.CollectMask(program.names.CurrentName);
  RewindNames(program);
}

}  // namespace zab
