// The shell's main screen.
#include "shell/panel_view.h"

#include <algorithm>
#include <cstdio>

#include "archive/program.h"
#include "codec/multimedia_detect.h"
#include "console/printer.h"
#include "console/windows.h"
#include "core/version.h"
#include "shell/shell_state.h"

namespace zab {

namespace {

constexpr uint8_t kVertical = 0xB3;
constexpr uint8_t kRule = 0xC4;
// The columns follow from EntryLineText, whose text starts at column 2: two marks and 12 name
// cells fill 2 to 15, so the first separator is at 16; ten size cells fill 17 to 26, so the next
// is at 27. A change of field width must be made in both places.
constexpr int kFileSeparators[] = {16, 27, 36, 42};
constexpr int kArchiveSeparators[] = {16, 27, 40, 49, 55};

// Each label is padded to six cells, because DrawKeyBar moves on by six whatever the text.
constexpr const char* kFileLabels[10] = {"Help  ", "Add   ", "View  ", "Fresh ", "Volume",
                                         "Move  ", "Update", "Delete", "Option", "Quit  "};
constexpr const char* kFileAltLabels[10] = {"      ", "Solid ", "View..", "SFX   ", "SFXVol",
                                            "SolVol", "SolSVl", "Repair", "SolSFX", "      "};
constexpr const char* kArchiveLabels[10] = {"Help  ", "Test  ", "View  ", "Extr  ", "Commen",
                                            "ExCurD", "SFX   ", "Delete", "Option", "Quit  "};
constexpr const char* kArchiveAltLabels[10] = {"      ", "      ", "View..", "ExtrTo", "FilCmt",
                                               "AddRec", "Lock  ", "      ", "      ", "      "};

constexpr const char* kAltLines[7] = {
    "%#i%`ALT-C   Toggle color",       "%#i%`ALT-D   Select drive", "%#i%`ALT-J   DOS shell",
    "%#i%`ALT-M   Select compression", "%#i%`ALT-P   Set password", "%#i%`ALT-S   Save setup",
    "%#i%`ALT-W   Set work directory"};

// Padded to ten cells so that a shorter word wipes out a longer one drawn before it.
// DrawSettingsPanel indexes this with the compression method.
constexpr const char* kLevelNames[6] = {"Storing   ", "Fastest   ", "Fast      ",
                                        "Normal    ", "Good      ", "Best      "};

bool ColourScreen(const Program& program) {
  return program.options.ColourMode && !program.console.monoDisplay;
}

uint8_t FrameAttribute(const Program& program) { return ColourScreen(program) ? 0x1B : 0x07; }

// Lays the name out in 12 cells with the extension at the tenth, without the dot: "readme.txt"
// becomes "readme", three blanks and "txt". The split is at the first dot, so "a.tar.gz" shows
// "tar" as its extension. A part before the dot of nine characters or more is not padded, and the
// end is cut off.
std::string NameField(const PanelEntry& entry) {
  const std::string name = NameGlyphs(entry.name);
  std::string field;
  size_t dot = name.find('.');
  if (name.empty() || name[0] == '.' || dot == std::string::npos) {
    field = name;
  } else {
    field = name.substr(0, dot);
    if (field.size() < 9) field.resize(9, ' ');
    field += name.substr(dot + 1);
  }
  field.resize(12, ' ');
  // The shade character marks a hidden entry in the gap between name and extension. It is set only
  // if that cell is blank, so that no letter of a long name is lost.
  if ((entry.flags & kEntryHidden) && field[8] == ' ') field[8] = static_cast<char>(0xB0);
  return field;
}

// Each branch gives ten cells, which EntryLineText relies on to keep the columns in line.
std::string SizeField(const PanelEntry& entry) {
  // The literal is in two pieces because the D of "DIR" is a hex digit and would otherwise be read
  // as part of the \xC4 escape.
  if (entry.IsUpEntry() && entry.IsDirectory())
    return "\x10UP\xC4\xC4\xC4"
           "DIR\x11";
  if (!entry.stamp.empty() && entry.stamp[0] == '*') return std::string(10, ' ');
  if (entry.IsDirectory())
    return "\x10SUB\xC4\xC4"
           "DIR\x11";
  // The largest 32-bit size, 4294967295, has ten digits and just fills the field.
  char text[16];
  std::snprintf(text, sizeof text, "%10u", entry.size);
  return text;
}

// Writes straight to the screen cells, without the text window or PrintMessage's format codes. The
// cast keeps line-drawing bytes above 0x7F from turning negative.
void PutText(Program& program, int column, int row, const std::string& text, uint8_t attribute) {
  for (char c : text)
    program.console.screen.Set(column++, row, {static_cast<uint8_t>(c), attribute});
}

}  // namespace

// Seven rows are not list: title, headings and rule at the top; rule, status line, frame bottom
// and key bar at the bottom. A 25-row screen leaves 18.
int VisibleLines(const Program& program) { return program.console.screen.Rows() - 7; }

// Splits the value into groups of three digits and starts at the highest one that is not zero.
// Lower groups are padded with zeros: 1000005 gives groups 1, 0 and 5, printed as "1,000,005".
std::string GroupedNumber(uint64_t value) {
  char text[32];
  unsigned g1 = static_cast<unsigned>(value % 1000),
           g2 = static_cast<unsigned>(value / 1000 % 1000),
           g3 = static_cast<unsigned>(value / 1000000 % 1000);
  // The top group takes everything from a billion up and gets no further commas. Even the largest
  // 64-bit value needs only 23 characters, so text is long enough.
  unsigned long long g4 = value / 1000000000;
  if (g4) {
    std::snprintf(text, sizeof text, "%llu,%03u,%03u,%03u", g4, g3, g2, g1);
  } else if (g3) {
    std::snprintf(text, sizeof text, "%u,%03u,%03u", g3, g2, g1);
  } else if (g2) {
    std::snprintf(text, sizeof text, "%u,%03u", g2, g1);
  } else {
    std::snprintf(text, sizeof text, "%u", g1);
  }
  return text;
}

// The length is the same for any entry: 2 + 12 + 1 + 10 + 1 + 8 + 1 + 5 = 40 cells, and 13 more
// for the two arrows, packed size and separator of the archive panel. DrawEntries uses the same 40
// and 53 as its widths.
std::string EntryLineText(const PanelEntry& entry, bool archivePanel) {
  std::string line;
  line += entry.IsSelected() ? '\xFB' : ' ';
  line += (entry.flags & kEntryEncrypted) ? '*' : ' ';
  line += NameField(entry);
  line += static_cast<char>(kVertical);
  line += SizeField(entry);
  line += static_cast<char>(kVertical);
  if (archivePanel) {
    line += (entry.stampMarks & kStampFromPrevious) ? '\x11' : ' ';
    line += (entry.stampMarks & kStampToNext) ? '\x10' : ' ';
    if (entry.IsDirectory()) {
      line += std::string(10, ' ');
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "%10u", entry.packed);
      line += text;
    }
    line += static_cast<char>(kVertical);
  }
  // HasDate looks at the first character only, so the length is tested as well before the digits
  // are cut out. "0102031415" becomes "01-02-03" and "14:15"; other stamps leave blanks of the
  // same width.
  if (entry.HasDate() && entry.stamp.size() >= 10) {
    const std::string& s = entry.stamp;
    line += s.substr(0, 2) + "-" + s.substr(2, 2) + "-" + s.substr(4, 2);
    line += static_cast<char>(kVertical);
    line += s.substr(6, 2) + ":" + s.substr(8, 2);
  } else {
    line += std::string(8, ' ');
    line += static_cast<char>(kVertical);
    line += std::string(5, ' ');
  }
  return line;
}

// In colour the cursor changes the background and selection the foreground, so both can be seen at
// once. On a mono display a selected entry under the cursor has the plain cursor's 0x70, and only
// the mark in its first cell tells them apart.
uint8_t EntryLineAttribute(const Program& program, bool selected, bool cursor) {
  if (ColourScreen(program)) {
    if (selected) return cursor ? 0x3E : 0x1E;
    return cursor ? 0x30 : 0x1B;
  }
  if (selected) return cursor ? (program.console.monoDisplay ? 0x70 : 0x7F) : 0x0F;
  return cursor ? 0x70 : 0x07;
}

// Clears the whole screen, so it has to run before the entries, status line, key bar and settings
// are drawn. The title is passed as an argument to %s, so a percent sign in a file name is not
// taken as a format code.
void DrawPanelFrame(Program& program, bool archivePanel, const std::string& title) {
  const int rows = program.console.screen.Rows();
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
  ClearWindow(program.console);
  DrawFrame(program, 1, 1, 80, rows - 1, 11, 1, true);
  PrintMessage(program, "%`%^%#I %s ", 1, 1, NameGlyphs(title).c_str());
  if (archivePanel) {
    PrintMessage(program, "%#h%`     Name         Size       Packed      Date   Time    %22s", 2, 2,
                 "");
  } else {
    PrintMessage(program, "%#h%`     Name         Size      Date   Time    %35s", 2, 2, "");
  }
  const uint8_t attribute = FrameAttribute(program);
  platform::Screen& screen = program.console.screen;
  // The end pieces 0xC7 and 0xB6 join the single rule to the double sides of the frame.
  for (int row : {3, rows - 3}) {
    screen.Set(1, row, {0xC7, attribute});
    for (int column = 2; column <= 79; column++) screen.Set(column, row, {kRule, attribute});
    screen.Set(80, row, {0xB6, attribute});
  }
  // Joins each separator to both rules with tee pieces and draws it through the list rows. The
  // 0x1B set here also serves as the mark by which the loop at the end finds these cells when the
  // screen is not in colour.
  auto separators = [&](int column) {
    screen.Set(column, 3, {0xC2, attribute});
    screen.Set(column, rows - 3, {0xC1, attribute});
    for (int row = kFirstListRow; row <= rows - 4; row++)
      screen.Set(column, row, {kVertical, 0x1B});
  };
  // Sets off a field at the right of the status row, from column 68. DrawStatusLine leaves it
  // alone in the archive panel.
  if (archivePanel) {
    for (int column : kArchiveSeparators) separators(column);
    screen.Set(67, rows - 3, {0xC2, attribute});
    screen.Set(67, rows - 2, {kVertical, attribute});
    screen.Set(67, rows - 1, {0xCF, attribute});
  } else {
    for (int column : kFileSeparators) separators(column);
  }
  if (!ColourScreen(program)) {
    // The separators keep their colour only on a colour screen.
    for (int row = kFirstListRow; row <= rows - 4; row++)
      for (int column = 1; column <= 80; column++) {
        platform::Cell cell = screen.Get(column, row);
        if (cell.character == kVertical && cell.attribute == 0x1B)
          screen.Set(column, row, {kVertical, 0x07});
      }
  }
}

void DrawEntries(Program& program, ShellState& shell) {
  const bool archivePanel = shell.InArchive != 0;
  // The list ends one cell before the last separator, at column 41 or 54, so the line drawn there
  // by DrawPanelFrame is not overwritten.
  const int width = archivePanel ? 53 : 40;
  const int lines = VisibleLines(program);
  platform::Screen& screen = program.console.screen;
  for (int line = 0; line < lines; line++) {
    int index = shell.Top + line;
    int row = kFirstListRow + line;
    std::string text;
    uint8_t attribute = EntryLineAttribute(program, false, false);
    if (index < shell.panel.Count()) {
      const PanelEntry& entry = shell.panel.At(index);
      text = EntryLineText(entry, archivePanel);
      attribute = EntryLineAttribute(program, entry.IsSelected(), index == shell.Cursor);
    } else {
      // Below the last entry: blank cells with the separators.
      text = EntryLineText(PanelEntry{}, archivePanel);
      // An empty PanelEntry still prints a size of 0, so its line serves only as a pattern for the
      // places of the separators.
      std::string blank(text.size(), ' ');
      for (size_t i = 0; i < text.size(); i++)
        if (static_cast<uint8_t>(text[i]) == kVertical) blank[i] = text[i];
      text = blank;
      text[0] = ' ';
    }
    text.resize(static_cast<size_t>(width), ' ');
    for (int i = 0; i < width; i++)
      screen.Set(2 + i, row, {static_cast<uint8_t>(text[static_cast<size_t>(i)]), attribute});
  }
}

// With nothing selected the line shows the full name under the cursor, otherwise the totals, such
// as "1 directory and 5,120 bytes in 2 files". It reads the counters, not the flags, so entries
// set by MarkOnly do not show up in it.
void DrawStatusLine(Program& program, ShellState& shell) {
  const int rows = program.console.screen.Rows();
  const int row = rows - 2;
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
  const uint8_t attribute = FrameAttribute(program);
  // Columns 67 to 79 are blanked only in the file panel; in the archive panel the divider stands
  // at 67.
  if (!shell.InArchive) PutText(program, 67, row, std::string(13, ' '), attribute);
  PutText(program, 2, row, std::string(65, ' '), attribute);
  const PanelModel& panel = shell.panel;
  if (panel.SelectedCount() == 0 && !panel.Empty()) {
    // The clamp needs a list that is not empty, which the test above ensures; otherwise its upper
    // bound would be -1.
    std::string name = NameGlyphs(panel.At(std::clamp(shell.Cursor, 0, panel.Count() - 1)).name);
    // Two leading blanks and 63 characters fill the 65 cells cleared above, up to column 66.
    if (name.size() > 63) name.resize(63);
    PrintMessage(program, "%`  %s", 2, row, name.c_str());
    return;
  }
  PrintMessage(program, "%`  %#hSelected ", 2, row);
  int dirs = panel.SelectedDirs();
  int files = panel.SelectedCount() - dirs;
  if (dirs > 0) {
    PrintMessage(program, "%#h%d %s", dirs, dirs == 1 ? "directory" : "directories");
    if (files > 0) PrintMessage(program, "%#h and ");
  }
  if (files > 0) {
    PrintMessage(program, "%#h%s", GroupedNumber(panel.SelectedBytes()).c_str());
    PrintMessage(program, "%#h bytes in %d %s", files, files == 1 ? "file" : "files");
  }
  SetDefaultColours(program);
}

// Bit i of disabled blanks the label of key i + 1, so 5 blanks F1 and F3. The bar fills a row of
// 80 exactly: 60 cells of labels, 11 digits and 9 blanks between keys.
void DrawKeyBar(Program& program, ShellState& shell, bool alt, int disabled) {
  const bool archivePanel = shell.InArchive != 0;
  const char* const* labels = archivePanel ? (alt ? kArchiveAltLabels : kArchiveLabels)
                                           : (alt ? kFileAltLabels : kFileLabels);
  const int row = program.console.screen.Rows();
  const uint8_t numberAttribute = 0x07;
  const uint8_t labelAttribute = ColourScreen(program) ? 0x30 : 0x70;
  int column = 1;
  for (int i = 0; i < 10; i++) {
    if (i > 0) PutText(program, column++, row, " ", numberAttribute);
    std::string number = std::to_string(i + 1);
    PutText(program, column, row, number, numberAttribute);
    column += static_cast<int>(number.size());
    std::string label = (disabled >> i) & 1 ? "      " : labels[i];
    PutText(program, column, row, label, labelAttribute);
    column += 6;
  }
}

void DrawAltBox(Program& program) {
  const int rows = program.console.screen.Rows();
  Box(program, 44, rows - 12, 75, rows - 4, kBoxMessage, "ALT");
  // The lines below are placed by screen row, so the window must be the full screen again. The
  // seven rows from rows - 11 to rows - 5 just fill the inside of the box.
  SetTextWindow(program.console, 1, 1, 80, rows);
  for (int i = 0; i < 7; i++) PrintMessage(program, kAltLines[i], 47, rows - 11 + i);
  SetDefaultColours(program);
}

// Fills columns 43 to 79, to the right of the file panel's list. The archive panel's list reaches
// column 54, so the two do not fit together.
void DrawSettingsPanel(Program& program) {
  const Options& options = program.options;
  const WorkMemory& memory = program.memory;
  const int rows = program.console.screen.Rows();
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
  PrintMessage(program, "%`            ZAB archiver             ", 43, 4);
  std::string version = "version " + std::string(kVersion);
  PrintMessage(program, "%`%-37s", 43, 5, ("    " + version).c_str());
  PrintMessage(program, "%`%37s", 43, 6, "");
  // From the list's last separator (column 42) to the frame (column 80).
  auto rule = [&](int row, const char* word, int count) {
    // The line must be 39 cells long to reach from column 42 to 80: for " Memory ", 1 + 15 + 8 +
    // 14 + 1. A new heading needs a count that keeps this sum.
    std::string line = "\xC3" + std::string(static_cast<size_t>(count), '\xC4') + word +
                       std::string(static_cast<size_t>(count - 1), '\xC4') + "\xB6";
    PrintMessage(program, "%`%s", 42, row, line.c_str());
  };
  rule(7, " Memory ", 15);
  rule(rows - 12, " Settings ", 14);
  // The memory block ends at row 12 and the settings rule is at rows - 12. On 25 rows that is row
  // 13 and nothing lies between; taller screens have a gap to clear.
  if (rows > 25) {
    SetTextWindow(program.console, 43, 13, 79, rows - 13);
    ClearWindow(program.console);
  }
  // With the window's left edge at 43, a "\n" in the messages below returns to that column instead
  // of the screen's edge. The top stays at 1, so row numbers are still those of the screen.
  SetTextWindow(program.console, 43, 1, 80, rows);
  const bool colour = ColourScreen(program);
  const int cyan = colour ? 11 : 7;
  const int blue = colour ? 1 : 0;
  PrintMessage(program, "%`   Memory in use %8s %4ld Kb    ", 1, 8, "",
               static_cast<long>(memory.UsableSize / 1024));
  // The flags say what is not possible, so a set flag prints "Disabled". Each format starts with a
  // line feed, so the order of the calls is the order of the rows, and the colours are reset
  // before the next label.
  auto enabled = [&](const char* format, bool disabledFlag) {
    PrintMessage(program, format, disabledFlag ? 7 : cyan, disabledFlag ? 0 : blue,
                 disabledFlag ? "Disabled  " : "Enabled   ");
    SetDefaultColours(program);
  };
  enabled("\n   Extract from archive    %~%s", memory.NoExtractMemory != 0);
  enabled("\n   Add to archive          %~%s", memory.NoPackMemory != 0);
  enabled("\n   Add to solid archive    %~%s", memory.NoPackMemory != 0);
  enabled("\n   Update solid archive    %~%s", memory.NoSolidUpdateMemory != 0);
  // Only whether a password is set reaches the screen, not its text.
  bool password = !options.Password.empty();
  PrintMessage(program, "%`   Password                %~%s", 1, rows - 11, password ? 12 : cyan,
               password ? 0 : blue, password ? "Present   " : "Absent    ");
  SetDefaultColours(program);
  auto onOff = [](bool on) { return on ? "Enabled   " : "Disabled  "; };
  // Methods above 5 are shown as "Best", which also keeps the index inside the table.
  PrintMessage(program, "\n   Compression level       %s",
               kLevelNames[std::min<int>(options.Method, 5)]);
  PrintMessage(program, "\n   Multimedia compression  %s",
               onOff(options.Multimedia != kMultimediaOff));
  PrintMessage(program, "\n   Add recovery record     %s", onOff(options.RecoverySectors != 0));
  PrintMessage(program, "\n   Add AV to archives      %s", onOff(options.AddAuthenticity != 0));
  PrintMessage(program, "\n   Make solid archives     %s",
               options.AlwaysSolid ? "Always    " : "Optional  ");
  PrintMessage(program, "\n   Log errors to file      %s", onOff(options.LogErrors != 0));
  PrintMessage(program, "\n   Default comment file    %s",
               options.DefaultCommentFile.empty() ? "Absent    " : "Present   ");
  // Gives the full-screen window back, so that later drawing does not start from column 43.
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
}

}  // namespace zab
