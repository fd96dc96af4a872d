// Wildcard matching and path routines.
#include "archive/names.h"

#include "archive/blocks.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "frame/program.h"

namespace zab {
namespace {

constexpr std::string_view kTempPrefix = "$ZAB$_";  // names of the program's temporary files

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameChar(char a, char b) {
  if (IsSeparator(a) && IsSeparator(b)) return true;
  return Upper(a) == Upper(b);
}

// A name split into directory (with its last separator), name part and extension.
struct SplitName {
  std::string_view directory;
  std::string_view name;
  std::string_view extension;  // without its "."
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
  split.directory = path.substr(0, start);
  std::string_view rest = path.substr(start);
  size_t dot = ExtensionDot(rest);
  if (dot == std::string_view::npos) {
    split.name = rest;
  } else {
    split.name = rest.substr(0, dot);
    split.extension = rest.substr(dot + 1);
  }
  return split;
}

bool StartsWithPath(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SamePath(text.substr(0, prefix.size()), prefix);
}

// The name-part rule: "?" for one character or none at the name's end, "*" for the rest.
bool MatchNamePart(std::string_view mask, std::string_view name) {
  size_t j = 0;
  for (size_t i = 0; i < mask.size(); i++) {
    char m = mask[i];
    if (m == '*') return true;
    if (j < name.size()) {
      if (m != '?' && Upper(m) != Upper(name[j])) return false;
      j++;
    } else if (m != '?') {
      return false;  // the name has run out: only "?" may remain
    }
  }
  return j == name.size();
}

// The extension rule: "*" matches the rest, "?" a character or none.
bool MatchExtension(std::string_view mask, std::string_view extension) {
  size_t j = 0;
  for (size_t i = 0; i < mask.size(); i++) {
    char m = mask[i];
    if (m == '*') return true;
    if (j < extension.size()) {
      if (m != '?' && Upper(m) != Upper(extension[j])) return false;
      j++;
    } else if (m != '?') {
      return false;
    }
  }
  return j == extension.size();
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
  return MatchNamePart(maskSplit.name, nameSplit.name) &&
         MatchExtension(maskSplit.extension, nameSplit.extension);
}

bool MatchName(const Program& program, std::string_view mask, std::string_view name, int mode) {
  return MatchName(mask, name, mode, RecursePrefix(program));
}

bool IsExcluded(const Program& program, std::string_view name) {
  for (const std::string& mask : program.options.Exclusions)
    if (MatchName(program, mask, name, kMatchSubDirs)) return true;
  return false;
}

bool MatchesNameList(Program& program, std::string_view fileName, int listMode) {
  if (IsExcluded(program, fileName)) return false;
  std::string_view fileDirectory = fileName.substr(0, NamePartStart(fileName));
  const MaskList& list = program.names;
  RewindNames(program);
  while (NextName(program)) {
    const std::string& listName = list.CurrentName;
    const uint32_t index = list.ListIndex - 1;
    if (index < list.ExactCase.size() && list.ExactCase[index]) {
      // The archive holds entries equal to this name in case: only those match.
      if (SameNameInCase(listName, fileName, listMode)) return true;
      continue;
    }
    if (!MatchName(program, listName, fileName, kMatchNameOnly)) continue;
    std::string_view listDirectory = std::string_view(listName).substr(0, NamePartStart(listName));
    if (listMode == 1 && listDirectory.empty()) return true;
    if (SamePath(listDirectory, fileDirectory)) return true;
    if (HasWildcards(listName) && StartsWithPath(fileDirectory, listDirectory)) return true;
  }
  return false;
}

bool CoveredByEarlierName(Program& program, std::string_view path) {
  MaskList& list = program.names;
  if (program.options.ShellMode || list.ListIndex <= 1) return false;
  const bool recurse = program.options.Recurse != 0;
  const std::string_view diskPath = StripLeadingSeparator(path);
  const std::string_view diskName = NamePart(diskPath);

  // Walk the names before the current one, then put the iteration back.
  const uint32_t currentIndex = list.ListIndex;
  const std::string currentName = list.CurrentName;
  bool covered = false;
  RewindNames(program);
  while (!covered && list.ListIndex + 1 < currentIndex && NextName(program)) {
    const std::string_view earlier = StripLeadingSeparator(list.CurrentName);
    const std::string_view earlierName = NamePart(earlier);
    // A mask that matches the path itself.
    if (!earlierName.empty() &&
        (earlierName[0] == '*' || earlierName[0] == '?' ||
         (!diskName.empty() && SameChar(earlierName[0], diskName[0]))) &&
        MatchName(earlier, diskPath, recurse ? kMatchSubDirs : kMatchSameDir,
                  RecursePrefix(program))) {
      covered = true;
      break;
    }
    // A directory named earlier that holds the path (directly, or anywhere with -r).
    if (!earlier.empty() && StartsWithPath(diskPath, earlier)) {
      size_t after = earlier.size();
      bool endsAtSeparator = IsSeparator(earlier.back());
      bool followedBySeparator = after < diskPath.size() && IsSeparator(diskPath[after]);
      if (endsAtSeparator || followedBySeparator) {
        if (followedBySeparator) after++;
        std::string_view remainder = diskPath.substr(after);
        if (recurse || remainder.find_first_of("\\/") == std::string_view::npos) covered = true;
      }
    }
  }
  RewindNames(program);
  while (list.ListIndex < currentIndex && NextName(program)) {
  }
  list.CurrentName = currentName;
  return covered;
}

std::string_view NamePart(std::string_view path) { return path.substr(NamePartStart(path)); }

std::string_view DirectoryPart(std::string_view path) {
  return path.substr(0, NamePartStart(path));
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
