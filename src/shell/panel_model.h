// The list of a shell panel: its entries, their order and the selection.
//
// Both panels (a directory of the disk, a level inside an archive) fill one
// PanelModel with PanelEntry records. The model keeps the selection counters
// in step with the selected flags, so that drawing code only reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zab {

// Entry flag bits (the DOS attribute bits sit below them).
constexpr uint8_t kEntryReadOnly = 0x01;
constexpr uint8_t kEntryHidden = 0x02;
constexpr uint8_t kEntrySystem = 0x04;
constexpr uint8_t kEntryLabel = 0x08;
constexpr uint8_t kEntryDirectory = 0x10;
constexpr uint8_t kEntryArchive = 0x20;
constexpr uint8_t kEntryEncrypted = 0x40;
constexpr uint8_t kEntrySelected = 0x80;

// Stamp bits of the archive panel, in the stamp's first byte.
constexpr uint8_t kStampFromPrevious = 0x40;
constexpr uint8_t kStampToNext = 0x80;

// Method byte of file-panel entries and directories.
constexpr uint8_t kMethodNone = 0xFF;

// At most this many entries are read into a panel.
constexpr size_t kPanelCapacity = 3878;
// Bytes a record takes in the work block (the capacity rule counts these).
constexpr size_t kPanelEntryBytes = 33;
// Longer lists stay in the order they were read.
constexpr size_t kMaxSortedEntries = 1968;
// The selection survives a view for this many entries.
constexpr size_t kSelectionMapEntries = 4000;

// SortOrder values.
constexpr int kSortNone = 0;
constexpr int kSortName = 1;
constexpr int kSortExtension = 2;
constexpr int kSortSize = 3;

struct PanelEntry {
  std::string name;  // the whole name (the panel shows 12 cells of it)
  uint32_t size = 0;
  uint32_t packed = 0;     // archive panel only
  uint8_t flags = 0;       // attribute bits, kEntryEncrypted, kEntrySelected
  std::string stamp;       // ten digits (FormatDate), or ten blanks, '-' or '*'
  uint8_t stampMarks = 0;  // kStampFromPrevious, kStampToNext
  uint8_t method = kMethodNone;

  bool IsDirectory() const { return (flags & kEntryDirectory) != 0; }
  bool IsSelected() const { return (flags & kEntrySelected) != 0; }
  bool IsUpEntry() const { return name.rfind("..", 0) == 0; }
  bool HasDate() const { return !stamp.empty() && stamp[0] >= '0'; }
};

// Sort comparison: negative when a comes before b.
int CompareEntries(const PanelEntry& a, const PanelEntry& b, int sortOrder);

class PanelModel {
 public:
  void Clear();
  void Add(PanelEntry entry) { entries_.push_back(std::move(entry)); }
  // Sorts when 2..kMaxSortedEntries entries and an order other than kSortNone;
  // with keepFirst the first entry (the archive panel's pseudo-entry) stays first.
  void Sort(int sortOrder, bool keepFirst);

  int Count() const { return static_cast<int>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  const PanelEntry& At(int index) const { return entries_[static_cast<size_t>(index)]; }
  const std::vector<PanelEntry>& Entries() const { return entries_; }

  // The archive panel's first entry can never be selected.
  void SetFirstSelectable(bool selectable) { firstSelectable_ = selectable; }
  bool Selectable(int index) const;

  void Select(int index);
  void Unselect(int index);
  void Toggle(int index);
  void InvertSelection();
  // Selects (select true) or unselects the selectable entries whose name
  // matches mask (the program's wildcard rules, without regard to case).
  void SelectByMask(const std::string& mask, bool select);
  // Marks an entry selected without counting it (the hand-over and delete do).
  void MarkOnly(int index) { entries_[static_cast<size_t>(index)].flags |= kEntrySelected; }

  // The selection counters.
  int SelectedCount() const { return selectedCount_; }
  int SelectedDirs() const { return selectedDirs_; }
  uint64_t SelectedBytes() const { return selectedBytes_; }
  void ClearCounters();
  void ClearSelection();

  // Keeps the flags of the first kSelectionMapEntries entries aside (cleared
  // in the records) and puts them back; the counters stay as they are.
  void SaveSelection();
  void RestoreSelection();
  bool SelectionSaved() const { return selectionSaved_; }

 private:
  std::vector<PanelEntry> entries_;
  bool firstSelectable_ = true;
  int selectedCount_ = 0;
  int selectedDirs_ = 0;
  uint64_t selectedBytes_ = 0;  // sizes of several files pass 4 GiB
  std::vector<bool> savedMap_;
  bool selectionSaved_ = false;
};

}  // namespace zab
