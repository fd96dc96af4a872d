// The exact-case rule for names without wildcards, decided per archive.
#include "archive/name_case.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/mask_list.h"
#include "archive/names.h"
#include "archive/program.h"

namespace zab {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDirectoryFlags(uint16_t flags) {
  return ((flags & kFileDictMask) >> kFileDictShift) == kDictDirectory;
}

bool HasLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Equal byte for byte, "\" and "/" alike.
bool SamePathInCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i] && !(IsSeparator(a[i]) && IsSeparator(b[i]))) return false;
  }
  return true;
}

// The stored name at the position (at most kMaxNameSize bytes of nameSize) in
// the reader's form; false when the file ends inside it.
bool ReadName(Program& program, int handle, size_t nameSize, std::string& name) {
  std::string stored(std::min(nameSize, kMaxNameSize), '\0');
  if (ReadOrDie(program, handle, stored.data(), stored.size()) < stored.size()) return false;
  name = NameFromStored(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  return true;
}

// One block at `position`: its length, 0 when no block can be read there; a
// file entry is appended.
uint64_t ScanBlock(Program& program, int handle, int64_t position, bool oldest,
                   std::vector<ScannedEntry>& entries) {
  SeekOrDie(program, handle, position, SeekFrom::Start);
  if (oldest) {
    uint8_t bytes[kOldFileHeaderSize];
    if (ReadOrDie(program, handle, bytes, sizeof bytes) < sizeof bytes) return 0;
    OldFileHeader old = OldFileHeader::Decode(bytes);
    if (!old.IsValid()) return 0;
    ScannedEntry entry;
    entry.flags = old.ToFileHeader().HeadFlags;
    if (!ReadName(program, handle, old.NameSize, entry.name)) return 0;
    entries.push_back(std::move(entry));
    return old.BlockLength();
  }
  uint8_t bytes[kFileHeaderSize];
  size_t got = ReadOrDie(program, handle, bytes, sizeof bytes);
  std::optional<BlockHeader> block = BlockHeader::Decode(bytes, got);
  if (!block || block->HeadSize < kMinHeadSize) return 0;
  if (block->HeadType == kFileType) {
    if (got < kFileHeaderSize) return 0;
    FileHeader header = FileHeader::Decode(bytes);
    ScannedEntry entry;
    entry.flags = header.HeadFlags;
    if (!ReadName(program, handle, header.NameSize, entry.name)) return 0;
    entries.push_back(std::move(entry));
  }
  return block->BlockLength();
}

// True when every name of the list is seen in this volume as a file entry
// with nothing below it: no name then selects more than one entry, wherever it
// is, and ListCount bounds the walk.
bool MayStopInVolume(Program& program, const std::vector<ScannedEntry>& entries, int listMode) {
  MaskList& list = program.names;
  bool mayStop = true;
  RewindNames(program);
  while (mayStop && NextName(program)) {
    const std::string named(WithoutTrailingSeparator(list.CurrentName));
    auto selects = [&](std::string_view path) { return NameSelects(named, path, listMode); };
    bool seenAsFile = false;
    for (const ScannedEntry& entry : entries) {
      if (selects(entry.name)) {
        if (IsDirectoryFlags(entry.flags)) mayStop = false;
        seenAsFile = true;
      } else if (NameOrDirectoryAbove(entry.name, selects)) {
        mayStop = false;
      }
    }
    if (!seenAsFile) mayStop = false;
  }
  RewindNames(program);
  return mayStop;
}

}  // namespace

std::vector<ScannedEntry> ScanFileEntries(Program& program, int64_t start) {
  std::vector<ScannedEntry> entries;
  const int handle = program.files.ArchiveHandle;
  if (handle == kNoHandle) return entries;
  const int64_t resume = SeekOrDie(program, handle, 0, SeekFrom::Current);
  const bool oldest = program.archive.ArchiveFormat == kFormatOldest;
  int64_t position = start;
  for (;;) {
    // Every block is at least 7 bytes long: the pass always moves forward.
    uint64_t length = ScanBlock(program, handle, position, oldest, entries);
    if (length == 0) break;
    position += static_cast<int64_t>(length);
  }
  SeekOrDie(program, handle, resume, SeekFrom::Start);
  return entries;
}

bool SameNameInCase(std::string_view listName, std::string_view fileName, int listMode) {
  if (NamePart(listName) != NamePart(fileName)) return false;
  // MatchName adds the rule that a temporary file's name never matches.
  if (!MatchName(listName, fileName, kMatchNameOnly, false)) return false;
  std::string_view listDirectory = ComparedDirectory(listName);
  if (listMode == 1 && listDirectory.empty()) return true;
  return SamePathInCase(listDirectory, ComparedDirectory(fileName));
}

void PrepareNameCase(Program& program, int listMode) {
  MaskList& list = program.names;
  list.exactCase.assign(list.ListCount, 0);
  list.matchesExpected = 0;

  // The names for which case can make a difference.
  std::vector<std::pair<uint32_t, std::string>> caseNames;
  RewindNames(program);
  for (uint32_t index = 0; NextName(program); index++) {
    const std::string& name = list.CurrentName;
    if (!HasWildcards(name) && HasLetter(name))
      caseNames.emplace_back(index, std::string(WithoutTrailingSeparator(name)));
  }
  RewindNames(program);
  // Only a list of explicit names can end the walk early (AllNamesFound); it
  // needs the count of what they select, a name of a directory selecting all
  // below it.
  const bool counting = list.ListCount > 0 && !list.ListHasWildcards;
  if (caseNames.empty() && !counting) return;

  const int handle = program.files.ArchiveHandle;
  if (handle == kNoHandle) return;
  const std::vector<ScannedEntry> entries =
      ScanFileEntries(program, SeekOrDie(program, handle, 0, SeekFrom::Current));
  for (const auto& caseName : caseNames) {
    const std::string& name = caseName.second;
    auto sameInCase = [&](std::string_view path) { return SameNameInCase(name, path, listMode); };
    for (const ScannedEntry& entry : entries) {
      if (NameOrDirectoryAbove(entry.name, sameInCase)) {
        list.exactCase[caseName.first] = 1;
        break;
      }
    }
  }
  uint32_t selected = 0;
  for (const ScannedEntry& entry : entries) {
    if (!(entry.flags & kFileSplitBefore) && MatchesNameList(program, entry.name, listMode))
      selected++;
  }
  list.matchesExpected = selected;
  // A volume shows only its own entries. A name that may be a directory's (one
  // seen here as a directory or above entries, or not seen at all) can select
  // entries in the volumes that follow: the walk then goes to the end.
  if ((program.archive.MainHeader.HeadFlags & kMainVolume) && !MayStopInVolume(program, entries, listMode))
    list.matchesExpected = UINT32_MAX;
  RewindNames(program);
}

}  // namespace zab
