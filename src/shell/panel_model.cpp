// The list of a shell panel: order and selection.
#include "shell/panel_model.h"

#include <algorithm>
#include <cstring>

#include "archive/names.h"

namespace zab {

namespace {

// The three characters after the first dot (fewer at the end of the name).
std::string ExtensionOf(const std::string& name) {
  // Without a dot, npos + 1 wraps to 0 and the first three characters of the name would come back,
  // so CompareEntries calls this only when both names have a dot. "a.tar.gz" gives "tar".
  size_t dot = name.find('.');
  return name.substr(dot + 1, 3);
}

// A string that ends early counts as followed by zero bytes, so "ab" comes before "abc". The bytes
// are compared as unsigned, which puts those from 0x80 up after ASCII.
int CompareBytes(const std::string& a, const std::string& b, size_t count) {
  for (size_t i = 0; i < count; i++) {
    unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace

// The groups come first, whatever sortOrder is: names starting with '<', then "..", then
// directories, then files. sortOrder only decides within a group, and the name settles ties.
int CompareEntries(const PanelEntry& a, const PanelEntry& b, int sortOrder) {
  bool aAngle = !a.name.empty() && a.name[0] == '<';
  bool bAngle = !b.name.empty() && b.name[0] == '<';
  if (aAngle != bAngle) return aAngle ? -1 : 1;
  if (a.IsUpEntry()) return -1;
  if (b.IsUpEntry()) return 1;
  if (a.IsDirectory() != b.IsDirectory()) return a.IsDirectory() ? -1 : 1;
  // Names without a dot come first, then those with two dots in a row at the first dot, then the
  // rest by extension: "z.c" comes before "a.h". Equal extensions fall through to the names.
  if (sortOrder == kSortExtension) {
    size_t aDot = a.name.find('.');
    size_t bDot = b.name.find('.');
    if (aDot != std::string::npos || bDot != std::string::npos) {
      if (aDot == std::string::npos) return -1;
      if (bDot == std::string::npos) return 1;
      bool aDouble = aDot + 1 < a.name.size() && a.name[aDot + 1] == '.';
      bool bDouble = bDot + 1 < b.name.size() && b.name[bDot + 1] == '.';
      if (aDouble != bDouble) return aDouble ? -1 : 1;
      int byExtension = CompareBytes(ExtensionOf(a.name), ExtensionOf(b.name), 3);
      if (byExtension != 0) return byExtension;
    }
  }
  // Sizes run from large to small.
  if (sortOrder == kSortSize && a.size != b.size) return a.size > b.size ? -1 : 1;
  // Names are compared over their whole length (they are not cut to 12 here).
  return CompareBytes(a.name, b.name, std::max(a.name.size(), b.name.size()));
}

// The counters are left alone; ClearCounters resets them.
void PanelModel::Clear() {
  entries_.clear();
  savedMap_.clear();
}

void PanelModel::Sort(int sortOrder, bool keepFirst) {
  size_t count = entries_.size();
  if (count < 2 || count > kMaxSortedEntries || sortOrder == kSortNone) return;
  auto begin = entries_.begin() + (keepFirst ? 1 : 0);
  std::stable_sort(begin, entries_.end(), [sortOrder](const PanelEntry& a, const PanelEntry& b) {
    return CompareEntries(a, b, sortOrder) < 0;
  });
}

bool PanelModel::Selectable(int index) const {
  if (index < 0 || index >= Count()) return false;
  if (index == 0 && !firstSelectable_) return false;
  return !At(index).IsUpEntry();
}

// The early return for a selected entry keeps it from being counted twice.
void PanelModel::Select(int index) {
  if (!Selectable(index) || At(index).IsSelected()) return;
  PanelEntry& entry = entries_[static_cast<size_t>(index)];
  entry.flags |= kEntrySelected;
  selectedCount_++;
  if (entry.IsDirectory()) selectedDirs_++;
  selectedBytes_ += entry.size;
}

void PanelModel::Unselect(int index) {
  if (!Selectable(index) || !At(index).IsSelected()) return;
  PanelEntry& entry = entries_[static_cast<size_t>(index)];
  entry.flags &= static_cast<uint8_t>(~kEntrySelected);
  selectedCount_--;
  if (entry.IsDirectory()) selectedDirs_--;
  selectedBytes_ -= entry.size;
}

void PanelModel::Toggle(int index) {
  if (!Selectable(index)) return;
  if (At(index).IsSelected()) {
    Unselect(index);
  } else {
    Select(index);
  }
}

void PanelModel::InvertSelection() {
  for (int i = 0; i < Count(); i++) Toggle(i);
}

// Going through Select and Unselect keeps the counters right, since entries already in the wanted
// state are passed over.
void PanelModel::SelectByMask(const std::string& mask, bool select) {
  for (int i = 0; i < Count(); i++) {
    if (!Selectable(i) || !MatchName(mask, At(i).name, kMatchNameOnly, false)) continue;
    if (select) {
      Select(i);
    } else {
      Unselect(i);
    }
  }
}

void PanelModel::ClearCounters() {
  selectedCount_ = 0;
  selectedDirs_ = 0;
  selectedBytes_ = 0;
}

// Flags are cleared on unselectable entries too, which MarkOnly may have set and Unselect would
// refuse.
void PanelModel::ClearSelection() {
  for (PanelEntry& entry : entries_) entry.flags &= static_cast<uint8_t>(~kEntrySelected);
  ClearCounters();
}

void PanelModel::SaveSelection() {
  selectionSaved_ = true;
  size_t count = std::min(entries_.size(), kSelectionMapEntries);
  savedMap_.assign(count, false);
  for (size_t i = 0; i < count; i++) {
    savedMap_[i] = entries_[i].IsSelected();
    entries_[i].flags &= static_cast<uint8_t>(~kEntrySelected);
  }
}

// Flags go back by position, so the entries must stand in the same order as at SaveSelection. The
// smaller of the two sizes guards against a list that has changed length, and a second call does
// nothing.
void PanelModel::RestoreSelection() {
  if (!selectionSaved_) return;
  size_t count = std::min(entries_.size(), savedMap_.size());
  for (size_t i = 0; i < count; i++) {
    if (savedMap_[i]) {
      entries_[i].flags |= kEntrySelected;
    } else {
      entries_[i].flags &= static_cast<uint8_t>(~kEntrySelected);
    }
  }
  selectionSaved_ = false;
}

}  // namespace zab
