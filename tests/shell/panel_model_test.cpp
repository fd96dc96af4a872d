// The panel model: order, selection and the line layout.
#include "shell/panel_model.h"

#include <gtest/gtest.h>

#include "shell/panel_view.h"

namespace zab {
namespace {

// The stamp holds ten digits, DDMMYYHHMM: "3112952305" is what the line tests below expect to see
// as 31-12-95 and 23:05.
PanelEntry File(const std::string& name, uint32_t size, uint8_t flags = 0x20) {
  PanelEntry entry;
  entry.name = name;
  entry.size = size;
  entry.flags = flags;
  entry.stamp = "3112952305";
  return entry;
}

// The directory flag replaces the default 0x20 instead of being added to it, and the size is 0, so
// a selected directory adds nothing to the byte total.
PanelEntry Directory(const std::string& name) {
  PanelEntry entry = File(name, 0, kEntryDirectory);
  return entry;
}

std::vector<std::string> Names(const PanelModel& model) {
  std::vector<std::string> names;
  for (const PanelEntry& entry : model.Entries()) names.push_back(entry.name);
  return names;
}

TEST(PanelModelTest, SortOrdersKeepUpEntryAndDirectoriesFirst) {
  struct Case {
    int order;
    std::vector<std::string> expected;
  };
  // kSortNone must give back the order of the Add calls. Every other order puts ".." first and SUB
  // second, then the files: by extension "readme", which has none, leads; by size the largest
  // leads (9000, 500, 300, 10).
  const std::vector<Case> cases = {
      {kSortNone, {"b.txt", "readme", "SUB", "a.zab", "..", "big.dat"}},
      {kSortName, {"..", "SUB", "a.zab", "b.txt", "big.dat", "readme"}},
      {kSortExtension, {"..", "SUB", "readme", "big.dat", "b.txt", "a.zab"}},
      {kSortSize, {"..", "SUB", "big.dat", "readme", "a.zab", "b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    PanelModel model;
    model.Add(File("b.txt", 10));
    model.Add(File("readme", 500));
    model.Add(Directory("SUB"));
    model.Add(File("a.zab", 300));
    model.Add(Directory(".."));
    model.Add(File("big.dat", 9000));
    model.Sort(c.order, false);
    EXPECT_EQ(Names(model), c.expected);
  }
}

TEST(PanelModelTest, ArchivePseudoEntryStaysFirstAndLongListsStayUnsorted) {
  PanelModel model;
  PanelEntry pseudo = Directory("<RETURN>");
  model.Add(pseudo);
  model.Add(File("z", 1));
  model.Add(Directory("A"));
  model.Sort(kSortName, true);
  EXPECT_EQ(Names(model), (std::vector<std::string>{"<RETURN>", "A", "z"}));

  // The names are added in falling order, f<count> down to f1, so a list that Sort leaves alone
  // still ends in f2, f1 and fails the check. The two counts stand on either side of the limit: at
  // kMaxSortedEntries the list is sorted, one entry more and it is not.
  for (size_t count : {kMaxSortedEntries, kMaxSortedEntries + 1}) {
    PanelModel many;
    for (size_t i = 0; i < count; i++) many.Add(File("f" + std::to_string(count - i), 1));
    many.Sort(kSortName, false);
    bool sorted = std::is_sorted(many.Entries().begin(), many.Entries().end(),
                                 [](const PanelEntry& a, const PanelEntry& b) {
                                   return CompareEntries(a, b, kSortName) < 0;
                                 });
    EXPECT_EQ(sorted, count == kMaxSortedEntries) << count;
  }
}

TEST(PanelModelTest, SelectionCountersFollowTheFlags) {
  PanelModel model;
  model.Add(Directory(".."));
  model.Add(Directory("DOCS"));
  model.Add(File("a.txt", 1000));
  model.Add(File("b.TXT", 234567));
  model.Toggle(0);  // ".." can never be selected
  EXPECT_EQ(model.SelectedCount(), 0);
  // Inverting takes DOCS and both files but passes over "..": 3 entries, 1 of them a directory,
  // and 1000 + 234567 = 235567 bytes.
  model.InvertSelection();
  EXPECT_EQ(model.SelectedCount(), 3);
  EXPECT_EQ(model.SelectedDirs(), 1);
  EXPECT_EQ(model.SelectedBytes(), 235567u);
  // With false the mask takes entries out of the selection. Both files go and DOCS, which it does
  // not match, stays as the one selected.
  model.SelectByMask("*.TXT", false);
  EXPECT_EQ(model.SelectedCount(), 1);
  EXPECT_TRUE(model.At(1).IsSelected());
  model.SelectByMask("*.TXT", true);  // the mask matches without regard to case
  EXPECT_EQ(model.SelectedCount(), 3);
  model.Toggle(2);
  EXPECT_EQ(model.SelectedBytes(), 234567u);

  // Saving clears the flags on the entries but not the counters, so until RestoreSelection the two
  // disagree: At(3) reads as unselected while the count is still 2.
  model.SaveSelection();
  EXPECT_FALSE(model.At(3).IsSelected());
  EXPECT_EQ(model.SelectedCount(), 2);  // the counters stay
  model.RestoreSelection();
  EXPECT_TRUE(model.At(3).IsSelected());
  EXPECT_FALSE(model.At(2).IsSelected());
  EXPECT_FALSE(model.SelectionSaved());

  // Here the first entry is barred by SetFirstSelectable and not by the name "..", so inverting
  // selects only "x".
  PanelModel archive;
  archive.SetFirstSelectable(false);
  archive.Add(Directory("<RETURN>"));
  archive.Add(File("x", 5));
  archive.InvertSelection();
  EXPECT_FALSE(archive.At(0).IsSelected());
  EXPECT_EQ(archive.SelectedCount(), 1);
}

TEST(PanelViewTest, EntryLinesFollowTheColumns) {
  struct Case {
    PanelEntry entry;
    // 40 characters: two for marks, 12 for name and extension, 10 for the size, 8 for the date and
    // 5 for the time, with \xB3 between the fields.
    std::string expected;  // columns 2..41
  };
  // The leading dot starts no extension: all of ".profile" fills the eight name cells, and the
  // hidden mark \xB0 takes the cell after them.
  PanelEntry hidden = File(".profile", 12);
  hidden.flags |= kEntryHidden;
  PanelEntry selected = File("readme.txt", 7);
  selected.flags |= kEntrySelected | kEntryEncrypted;
  PanelEntry up = Directory("..");
  // Ten blanks keep the stamp at full length, so the date and time come out empty with their
  // separators still in place.
  up.stamp = std::string(10, ' ');
  // The literals are split after \xB3 and \xC4 because a hex escape takes in every hex digit that
  // follows, and the "3" of the date or the "D" of DIR would become part of it. In "longername.c"
  // the ten-letter name uses up the gap, so the "c" follows it directly.
  const std::vector<Case> cases = {
      {File("a.txt", 1234567),
       "  a        txt\xB3   1234567\xB3"
       "31-12-95\xB3"
       "23:05"},
      {File("longername.c", 3),
       "  longernamec \xB3         3\xB3"
       "31-12-95\xB3"
       "23:05"},
      {File("noext", 0),
       "  noext       \xB3         0\xB3"
       "31-12-95\xB3"
       "23:05"},
      {hidden,
       "  .profile\xB0   \xB3        12\xB3"
       "31-12-95\xB3"
       "23:05"},
      {selected,
       "\xFB*readme   txt\xB3         7\xB3"
       "31-12-95\xB3"
       "23:05"},
      {Directory("DOCS"),
       "  DOCS        \xB3\x10SUB\xC4\xC4"
       "DIR\x11\xB3"
       "31-12-95\xB3"
       "23:05"},
      {up,
       "  ..          \xB3\x10UP\xC4\xC4\xC4"
       "DIR\x11\xB3        \xB3     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    EXPECT_EQ(EntryLineText(c.entry, false), c.expected);
  }
  // With true the line gains a packed column of 12 characters between size and date: two arrows
  // for the stamp marks, then 60 right-aligned in ten.
  PanelEntry split = File("part.bin", 100);
  split.packed = 60;
  split.stampMarks = kStampFromPrevious | kStampToNext;
  EXPECT_EQ(EntryLineText(split, true),
            "  part     bin\xB3       100\xB3\x11\x10        60\xB3"
            "31-12-95\xB3"
            "23:05");
}

// Sizes are 32-bit, their sum is not: three entries of 3 GB select 9 GB.
TEST(PanelModelTest, SelectedBytesPassFourGigabytes) {
  PanelModel model;
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) model.Add(File(name, 3000000000u));
  model.InvertSelection();
  // A 32-bit sum would wrap to 410065408 here. The Toggle below must subtract in the wider type
  // too.
  EXPECT_EQ(model.SelectedBytes(), 9000000000u);
  model.Toggle(1);
  EXPECT_EQ(model.SelectedBytes(), 6000000000u);
}

TEST(PanelViewTest, GroupedNumbers) {
  // The cases lie on both sides of the first comma (999 and 1000), need zeros kept inside the
  // groups (1,000,000,000) and go past the largest 32-bit value.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {1000000000, "1,000,000,000"},
      {4294967295u, "4,294,967,295"},
      {6000000000u, "6,000,000,000"},  // the selection of several large files
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(GroupedNumber(value), text);
}

}  // namespace
}  // namespace zab
