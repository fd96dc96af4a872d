// Wildcard matching and path routines.
#include "archive/names.h"

#include "archive/blocks.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "archive/program.h"

namespace zab {
namespace {

constexpr std::string_view kTempPrefix = "$ZAB$_";  // names of the program's temporary files

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameChar(char a, char b) {
  if (IsSeparator(a) && IsSeparator(b)) return true;
  return Upper(a) == Upper(b);
}

// A name split into directory (with its last separator) and name part.
struct SplitName {
  std::string_view directory;
  std::string_view name;
};

size_t NamePartStart(std::string_view path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string_view::npos ? 0 : last + 1;
}

// Position of the extension's dot in a name part, or npos. A leading dot is
// part of the name (a hidden file), not an extension.
size_t ExtensionDot(std::string_view namePart) {
  size_t dot = namePart.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

SplitName Split(std::string_view path) {
  SplitName split;
  size_t start = NamePartStart(path);
  split.directory = ComparedDirectory(path);
  split.name = path.substr(start);
  return split;
}

bool StartsWithPath(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SamePath(text.substr(0, prefix.size()), prefix);
}

// The whole-name rule: "*" any run of characters (dots included), "?" exactly
// one; letters compared in upper case. A failed character after a "*" lets
// that "*" take one more character, so the time is at most mask x name.
bool MatchWildcards(std::string_view mask, std::string_view name) {
  size_t i = 0;
  size_t j = 0;
  size_t starMask = std::string_view::npos;  // the mask position after the last "*"
  size_t starName = 0;                       // where that "*" began in the name
  while (j < name.size()) {
    if (i < mask.size() && mask[i] == '*') {
      starMask = ++i;
      starName = j;
    } else if (i < mask.size() && (mask[i] == '?' || Upper(mask[i]) == Upper(name[j]))) {
      i++;
      j++;
    } else if (starMask != std::string_view::npos) {
      i = starMask;
      j = ++starName;
    } else {
      return false;
    }
  }
  while (i < mask.size() && mask[i] == '*') i++;
  return i == mask.size();
}

// A name part against a mask's name part, with the two DOS habits: "X.*" also
// takes the names without an extension that match X, "X." only those.
bool MatchNamePart(std::string_view mask, std::string_view name) {
  if (MatchWildcards(mask, name)) return true;
  const bool noExtension = ExtensionDot(name) == std::string_view::npos;
  if (mask.size() > 2 && mask.ends_with(".*"))
    return noExtension && MatchWildcards(mask.substr(0, mask.size() - 2), name);
  if (mask.size() > 1 && mask.back() == '.')
    return noExtension && MatchWildcards(mask.substr(0, mask.size() - 1), name);
  return false;
}

bool IsTempName(std::string_view namePart) {
  return namePart.size() >= kTempPrefix.size() &&
         SamePath(namePart.substr(0, kTempPrefix.size()), kTempPrefix);
}

std::string_view StripLeadingSeparator(std::string_view path) {
  if (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
  return path;
}

bool RecursePrefix(const Program& program) {
  return program.options.Recurse != 0 && program.options.ShellMode == 0;
}

}  // namespace

bool HasWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool SamePath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!SameChar(a[i], b[i])) return false;
  return true;
}

bool MatchName(std::string_view mask, std::string_view name, int mode, bool recursePrefix) {
  SplitName maskSplit = Split(mask);
  SplitName nameSplit = Split(name);
  if (mode == kMatchSameDir) {
    if (!SamePath(maskSplit.directory, nameSplit.directory)) return false;
  } else if (mode == kMatchSubDirs) {
    if (HasWildcards(mask) || recursePrefix) {
      if (!StartsWithPath(nameSplit.directory, maskSplit.directory)) return false;
    } else if (!SamePath(maskSplit.directory, nameSplit.directory)) {
      return false;
    }
  }
  if (IsTempName(name.substr(NamePartStart(name)))) return false;
  return MatchNamePart(maskSplit.name, nameSplit.name);
}

bool MatchName(const Program& program, std::string_view mask, std::string_view name, int mode) {
  return MatchName(mask, name, mode, RecursePrefix(program));
}

std::string_view WithoutTrailingSeparator(std::string_view name) {
  while (name.size() > 1 && IsSeparator(name.back())) name.remove_suffix(1);
  return name;
}

bool ExcludesTree(const Program& program, std::string_view directory) {
  const bool recursePrefix = RecursePrefix(program);
  for (const std::string& mask : program.options.exclusions) {
    if (HasWildcards(mask)) continue;
    std::string_view named = WithoutTrailingSeparator(mask);
    if (MatchName(named, directory, kMatchSubDirs, recursePrefix)) return true;
  }
  return false;
}

bool IsExcluded(const Program& program, std::string_view name) {
  for (const std::string& mask : program.options.exclusions)
    if (MatchName(program, mask, name, kMatchSubDirs)) return true;
  // A directory named by a mask without wildcards takes what lies below it.
  return NameOrDirectoryAbove(
      name, [&](std::string_view path) { return ExcludesTree(program, path); });
}

bool NameSelects(std::string_view listName, std::string_view fileName, int listMode) {
  if (!MatchName(listName, fileName, kMatchNameOnly, false)) return false;
  std::string_view listDirectory = ComparedDirectory(listName);
  if (listMode == 1 && listDirectory.empty()) return true;
  if (SamePath(listDirectory, ComparedDirectory(fileName))) return true;
  return HasWildcards(listName) && StartsWithPath(ComparedDirectory(fileName), listDirectory);
}

bool MatchesNameList(Program& program, std::string_view fileName, int listMode) {
  if (IsExcluded(program, fileName)) return false;
  const MaskList& list = program.names;
  RewindNames(program);
  while (NextName(program)) {
    const std::string& listName = list.CurrentName;
    const uint32_t index = list.ListIndex - 1;
    if (index < list.exactCase.size() && list.exactCase[index]) {
      // The archive holds entries equal to this name in case: only those match
      // (and what lies below them).
      std::string_view named = WithoutTrailingSeparator(listName);
      if (NameOrDirectoryAbove(fileName, [&](std::string_view path) {
            return SameNameInCase(named, path, listMode);
          }))
        return true;
      continue;
    }
    if (HasWildcards(listName)) {
      if (NameSelects(listName, fileName, listMode)) return true;
      continue;
    }
    // A name without wildcards: the entry itself, or a directory above it.
    std::string_view named = WithoutTrailingSeparator(listName);
    if (NameOrDirectoryAbove(fileName, [&](std::string_view path) {
          return NameSelects(named, path, listMode);
        }))
      return true;
  }
  return false;
}

namespace {

// Paths as SamePath compares them: letters in upper case, "\\" as "/".
std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = IsSeparator(c) ? '/' : Upper(c);
  return folded;
}

std::string Key(std::string_view foldedDirectory, std::string_view rest) {
  std::string key(foldedDirectory);
  key += '\0';
  key += rest;
  return key;
}

// The bucket of a mask that begins with a wildcard (no name holds a NUL).
constexpr char kWildcardStart = '\0';

}  // namespace

void EarlierNames::Add(std::string_view name, bool ownCase) {
  const std::string_view earlier = StripLeadingSeparator(name);
  if (earlier.empty()) return;
  wholeNames_.insert(Folded(earlier));
  const std::string_view namePart = NamePart(earlier);
  if (namePart.empty()) return;  // "dir/" matches no name part, it only holds
  const std::string directory = Folded(ComparedDirectory(earlier));
  if (HasWildcards(namePart)) {
    // Only masks that begin with a wildcard or with the name's first letter can match it.
    const char first =
        namePart[0] == '*' || namePart[0] == '?' ? kWildcardStart : Upper(namePart[0]);
    masks_[Key(directory, std::string_view(&first, 1))].emplace_back(namePart);
    return;
  }
  if (ownCase) {
    ownCaseNames_.insert(Key(directory, namePart));
    return;
  }
  plainNames_.insert(Key(directory, Folded(namePart)));
  if (namePart.size() > 1 && namePart.back() == '.')
    bareNames_.insert(Key(directory, Folded(namePart.substr(0, namePart.size() - 1))));
}

bool EarlierNames::Covers(std::string_view path, bool recurse) const {
  if (wholeNames_.empty()) return false;  // nothing came before the first name
  const std::string_view diskPath = StripLeadingSeparator(path);
  const std::string folded = Folded(diskPath);

  // A name or mask that matches the path itself, in the path's directory or,
  // with -r, in one above it.
  const std::string_view diskName = NamePart(diskPath);
  if (!diskName.empty() && !IsTempName(diskName)) {
    const std::string foldedName = Folded(diskName);
    const bool noExtension = ExtensionDot(diskName) == std::string_view::npos;
    const std::string directory = Folded(ComparedDirectory(diskPath));
    // A name without wildcards collects only in its own directory, even with -r, so
    // it covers nothing below it (with -r, a.txt then sub/a.txt are two files).
    auto matchesIn = [&](std::string_view maskDirectory) {
      const bool own = maskDirectory == directory;
      if (own && plainNames_.count(Key(maskDirectory, foldedName))) return true;
      if (own && ownCaseNames_.count(Key(maskDirectory, diskName))) return true;
      if (own && noExtension && bareNames_.count(Key(maskDirectory, foldedName))) return true;
      for (char first : {kWildcardStart, foldedName[0]}) {
        auto found = masks_.find(Key(maskDirectory, std::string_view(&first, 1)));
        if (found == masks_.end()) continue;
        for (const std::string& mask : found->second)
          if (MatchNamePart(mask, diskName)) return true;
      }
      return false;
    };
    if (recurse) {
      if (matchesIn("")) return true;
      for (size_t slash = directory.find('/'); slash != std::string::npos;
           slash = directory.find('/', slash + 1))
        if (matchesIn(std::string_view(directory).substr(0, slash + 1))) return true;
    } else if (matchesIn(directory)) {
      return true;
    }
  }

  // A directory named earlier that holds the path (directly, or anywhere with -r):
  // the name ends with a separator, or the path has one right after it.
  for (size_t length = 1; length <= diskPath.size(); length++) {
    const bool endsAtSeparator = IsSeparator(diskPath[length - 1]);
    const bool followedBySeparator = length < diskPath.size() && IsSeparator(diskPath[length]);
    if (!endsAtSeparator && !followedBySeparator) continue;
    if (!wholeNames_.count(folded.substr(0, length))) continue;
    const size_t after = followedBySeparator ? length + 1 : length;
    if (recurse || diskPath.find_first_of("\\/", after) == std::string_view::npos) return true;
  }
  return false;
}

bool CoveredByEarlierName(const Program& program, const EarlierNames& earlier,
                          std::string_view path) {
  if (program.options.ShellMode) return false;
  return earlier.Covers(path, program.options.Recurse != 0);
}

std::string_view NamePart(std::string_view path) { return path.substr(NamePartStart(path)); }

std::string_view DirectoryPart(std::string_view path) {
  return path.substr(0, NamePartStart(path));
}

std::string_view ComparedDirectory(std::string_view path) {
  std::string_view directory = DirectoryPart(path);
  while (directory.size() >= 2 && directory[0] == '.' && IsSeparator(directory[1]))
    directory.remove_prefix(2);
  return directory;
}

std::string HostDirectory(std::string_view path) {
  std::string_view directory = DirectoryPart(path);
  return directory.empty() ? std::string(".") : std::string(directory);
}

std::string SetExtension(std::string_view path, std::string_view extension) {
  size_t start = NamePartStart(path);
  size_t dot = ExtensionDot(path.substr(start));
  std::string result(dot == std::string_view::npos ? path : path.substr(0, start + dot));
  result += '.';
  result += extension;
  return result;
}

void UpdateLatestTime(Program& program, const FileHeader& header) {
  if (header.DosAttributes() & kAttrDosDirectory) return;
  if (header.FileTime > program.names.LatestTime) program.names.LatestTime = header.FileTime;
}

}  // namespace zab
