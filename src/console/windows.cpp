// Windows and status panels: the command screen, frames, boxes, the save slot
// and the statistics panel.
//
// Coordinates are 1-based screen cells; R is the screen's row count. Colours
// given to frames and boxes get the printer's black-and-white mapping when
// colour mode is off, so that a -bw screen has no colour in it.
#include "console/windows.h"

#include <algorithm>
#include <cstdint>

#include "console/colours.h"
#include "console/console_program.h"
#include "console/printer.h"
#include "console/screen_io.h"

namespace zab {

namespace {

// Characters of code page 437 used by the frames and panels.
constexpr uint8_t kDoubleHorizontal = 0xCD;
constexpr uint8_t kDoubleVertical = 0xBA;
constexpr uint8_t kSingleHorizontal = 0xC4;
constexpr uint8_t kSingleVertical = 0xB3;
constexpr uint8_t kSeparatorLeft = 0xC7;   // double vertical with single right
constexpr uint8_t kSeparatorRight = 0xB6;  // double vertical with single left
// Put where the column 41 divider starts beneath a separator.
constexpr uint8_t kJunctionDown = 0xC2;
constexpr uint8_t kJunctionCross = 0xC5;
constexpr uint8_t kJunctionBottom = 0xCF;  // double horizontal with single up
constexpr uint8_t kLightShade = 0xB1;

// The same light cyan on blue that DrawStatusScreen gives DrawFrame as 11 on 1, so dividers match
// the frame.
constexpr uint8_t kPanelLineAttribute = 0x1B;  // light cyan on blue
constexpr uint8_t kEmptyBarAttribute = 0x1E;   // yellow on blue
constexpr uint8_t kShadowAttribute = 0x08;     // dark grey on black
// From column 4 the bar ends at column 38, left of the divider in column 41.
constexpr int kCurrentBarCells = 35;
// From column 44 the bar ends at column 77, inside the right edge of the frame.
constexpr int kTotalBarCells = 34;

// The same condition as in DirectAttribute, so frames and directly written cells switch to black
// and white together.
bool ColourScreen(const ConsoleProgram& program) {
  return program.options.ColourMode && !program.console.monoDisplay;
}

ColourPair MapColours(const ConsoleProgram& program, int foreground, int background) {
  // Only the low four bits of each colour count: 23 becomes 7.
  ColourPair colours{static_cast<uint8_t>(foreground & 15), static_cast<uint8_t>(background & 15)};
  return ColourScreen(program) ? colours : BlackWhite(colours);
}

// A row of count cells of one character, written straight to the screen.
void CellRun(ConsoleProgram& program, int column, int row, uint8_t character, uint8_t attribute,
             int count) {
  SetCell(program.console, column, row);
  FillCells(program, character, attribute, count);
}

// The "Current" panel's empty bar: 35 light-shade cells in yellow on blue.
void DrawCurrentBar(ConsoleProgram& program) {
  // On 25 rows this is row 20, columns 4 to 38. It is written by screen position, so the selected
  // text window doesn't matter.
  CellRun(program, 4, program.console.screen.Rows() - 5, kLightShade, kEmptyBarAttribute,
          kCurrentBarCells);
}

// A separator across the whole width: 0xC7, 78 x 0xC4, 0xB6.
void DrawSeparator(ConsoleProgram& program, int row) {
  // The first two arguments are the column and row; 1 + 78 + 1 cells fill the 80 columns. The end
  // pieces replace the frame's side cells, so the frame must be drawn first.
  PrintMessage(program, "%`%c%$%c", 1, row, kSeparatorLeft, kSingleHorizontal, 78, kSeparatorRight);
}

void VerticalLine(ConsoleProgram& program, int column, int top, int bottom) {
  for (int row = top; row <= bottom; row++) {
    CellRun(program, column, row, kSingleVertical, kPanelLineAttribute, 1);
  }
}

}  // namespace

// Draws from the back forwards: the cleared screen, the frame, the separators, the divider, then
// the junctions and titles that overwrite parts of those lines. Another order would leave gaps or
// lines running through the titles. Nothing is drawn in stdout mode.
void DrawStatusScreen(ConsoleProgram& program, int layout) {
  if (program.options.StdoutMode) return;
  const int rows = program.console.screen.Rows();
  // Also selects the full-screen window, which the maintenance layout relies on for its
  // PrintMessage positions.
  ClearPanel(program, 0);

  if (layout == kStatusMaintenance) {
    DrawFrame(program, 1, 1, 80, rows, 11, 1, true);
    // With 25 rows the separator is row 21, the divider covers rows 22 to 24, and the junctions
    // sit on rows 21 and 25.
    DrawSeparator(program, rows - 4);
    VerticalLine(program, 41, rows - 3, rows - 1);
    CellRun(program, 41, rows - 4, kJunctionDown, kPanelLineAttribute, 1);
    CellRun(program, 41, rows, kJunctionBottom, kPanelLineAttribute, 1);
    PrintMessage(program, "%#h%`Name", 14, 2);
    PrintMessage(program, "%#g%` Files ", 4, 1);
    PrintMessage(program, "%#g%` Status ", 4, rows - 4);
    PrintMessage(program, "%#g%` Statistics ", 45, rows - 4);
    return;
  }

  DrawCurrentBar(program);
  SelectWindow(program, kWindowScreen);
  DrawFrame(program, 1, 1, 80, rows, 11, 1, true);
  DrawSeparator(program, rows - 4);
  DrawSeparator(program, rows - 8);
  // With 25 rows the divider covers rows 18 to 24 and so runs through the separator on row 21; the
  // cross drawn below replaces that cell.
  VerticalLine(program, 41, rows - 7, rows - 1);
  CellRun(program, 41, rows - 8, kJunctionDown, kPanelLineAttribute, 1);
  CellRun(program, 41, rows - 4, kJunctionCross, kPanelLineAttribute, 1);
  CellRun(program, 41, rows, kJunctionBottom, kPanelLineAttribute, 1);
  PrintMessage(program, "%#g%` Files ", 4, 1);
  PrintMessage(program, "%#g%` Status ", 4, rows - 4);
  PrintMessage(program, "%#g%` Total ", 45, rows - 8);
  PrintMessage(program, "%#g%` Statistics ", 45, rows - 4);
  PrintMessage(program, "%#g%` Current ", 4, rows - 8);
  PrintMessage(program, "%#h%`Name", 16, 2);
  // Only this layout gets the shaded bar in the Total panel; the panel itself is there in the
  // other non-maintenance layouts too.
  if (layout == kStatusAddExtract) {
    PrintMessage(program, "%#h%`%$", 44, rows - 5, kLightShade, kTotalBarCells);
  }
}

// Acts on 0, the whole screen, and 3, the Current panel; other values change nothing. The window
// it selects stays selected, so positions printed afterwards are relative to it.
void ClearPanel(ConsoleProgram& program, int what) {
  if (program.options.StdoutMode) return;
  if (what == 0) {
    SetDefaultColours(program);
    SelectWindow(program, kWindowScreen);
    ClearWindow(program.console);
  } else if (what == 3) {
    SelectWindow(program, kWindowCurrent);
    DrawCurrentBar(program);
  }
}

void DrawFrame(ConsoleProgram& program, int left, int top, int right, int bottom, int foreground,
               int background, bool doubleLine) {
  if (program.options.StdoutMode) return;
  const int rows = program.console.screen.Rows();
  // Rows of zero or less count back from the bottom: on 25 rows, 0 means row 25 and -4 means row
  // 21.
  if (top <= 0) top += rows;
  if (bottom <= 0) bottom += rows;
  const uint8_t attribute = AttributeOf(MapColours(program, foreground, background));
  const uint8_t horizontal = doubleLine ? kDoubleHorizontal : kSingleHorizontal;
  const uint8_t vertical = doubleLine ? kDoubleVertical : kSingleVertical;
  platform::Screen& screen = program.console.screen;
  // The edges leave out the corners, which are set last. Cells inside the frame, the cursor and
  // the current cell position aren't touched.
  for (int column = left + 1; column <= right - 1; column++) {
    screen.Set(column, top, {horizontal, attribute});
    screen.Set(column, bottom, {horizontal, attribute});
  }
  for (int row = top + 1; row <= bottom - 1; row++) {
    screen.Set(left, row, {vertical, attribute});
    screen.Set(right, row, {vertical, attribute});
  }
  screen.Set(left, top, {static_cast<uint8_t>(doubleLine ? 0xC9 : 0xDA), attribute});
  screen.Set(left, bottom, {static_cast<uint8_t>(doubleLine ? 0xC8 : 0xC0), attribute});
  screen.Set(right, bottom, {static_cast<uint8_t>(doubleLine ? 0xBC : 0xD9), attribute});
  screen.Set(right, top, {static_cast<uint8_t>(doubleLine ? 0xBB : 0xBF), attribute});
}

// Clears the area, then draws frame, title and shadow over it. On return the full-screen window
// and default colours are set again, and the cursor is on the row below the top edge. The earlier
// window and the covered cells aren't kept, so a caller wanting them back calls SaveScreen first.
void Box(ConsoleProgram& program, int left, int top, int right, int bottom, int type,
         const std::string& title) {
  if (program.options.StdoutMode) {
    PrintMessage(program, "\n");
    return;
  }
  Console& console = program.console;
  // Noted before hiding, because MouseHide clears mouseShown; a pointer that was hidden at the
  // start stays hidden.
  const bool mouseWasShown = console.mouseShown;
  if (mouseWasShown) MouseHide(program);
  // The limits leave room for the margin of a shadowed box: left - 3 is at least 1 and right + 3
  // at most 80.
  left = std::max(left, 4);
  right = std::min(right, 77);
  const bool colour = ColourScreen(program);
  const bool shadow = console.shadowOn && colour;
  // Must come before the table lookup, as it keeps the index within 0 to 7. In colour, type is
  // also the background colour; otherwise the background is 0.
  type &= 7;
  const ColourPair colours = MapColours(program, kBoxTextColour[type], colour ? type : 0);

  // The cleared area: with a shadow it takes three columns and a row more
  // around the frame.
  if (shadow) {
    SetTextWindow(program.console, left - 3, top - 1, right + 3, bottom + 1);
  } else {
    SetTextWindow(program.console, left, top, right, bottom);
  }
  SetColours(program.console, colours.foreground, colours.background);
  ClearWindow(program.console);

  // The window was narrowed for the clearing; the full screen is selected again before the rest is
  // drawn.
  SelectWindow(program, kWindowScreen);
  DrawFrame(program, left, top, right, bottom, colours.foreground, colours.background, true);

  if (!title.empty()) {
    // For a box from 10 to 70 and a 10-letter title the text starts at 10 + (60 - 10) / 2 = 35.
    // With its two blanks it covers columns 35 to 46 of the top edge. The max keeps a title wider
    // than the box from starting left of column 1.
    int column = std::max(1, left + (right - left - static_cast<int>(title.size())) / 2);
    std::string text = " " + title + " ";
    const uint8_t attribute = AttributeOf(colours);
    for (char c : text) console.screen.Set(column++, top, {static_cast<uint8_t>(c), attribute});
  }

  if (shadow) {
    platform::Screen& screen = console.screen;
    // Changes the attribute only, so text beneath the shadow stays readable. It works outside the
    // cleared area, which ends at right + 3 and bottom + 1.
    auto darken = [&](int column, int row) {
      platform::Cell cell = screen.Get(column, row);
      screen.Set(column, row, {cell.character, kShadowAttribute});
    };
    for (int column = left; column <= right + 5; column++) darken(column, bottom + 2);
    for (int row = top; row <= bottom + 1; row++) {
      darken(right + 4, row);
      darken(right + 5, row);
    }
  }

  console.screen.SetCursor(left, top + 1);
  SetDefaultColours(program);
  if (mouseWasShown) MouseShow(program);
}

void CentredBox(ConsoleProgram& program, int width, int height, int type,
                const std::string& title) {
  // Setting the lowest bit makes the row count odd: 25 stays 25 and 50 becomes 51. With 25 rows, a
  // width of 40 and a height of 7 give columns 21 to 60 and rows 9 to 16. The bottom edge lies
  // height rows below the top one, and an odd width is drawn one column narrower.
  const int rows = program.console.screen.Rows() | 1;
  Box(program, 41 - width / 2, (rows - height) / 2, 40 + width / 2, (rows + height) / 2, type,
      title);
}

// There is a single slot, so a second save replaces the first. Cells, row count, text window and
// cursor belong together, and RestoreScreen relies on all of them.
void SaveScreen(ConsoleProgram& program) {
  Console& console = program.console;
  const bool mouseWasShown = console.mouseShown;
  if (mouseWasShown) MouseHide(program);
  ScreenSave& save = console.saved;
  save.valid = true;
  save.cells = console.screen.Cells();
  save.rows = console.screen.Rows();
  save.window = console.window;
  save.cursorColumn = console.screen.CursorColumn();
  save.cursorRow = console.screen.CursorRow();
  if (mouseWasShown) MouseShow(program);
}

void RestoreScreen(ConsoleProgram& program) {
  Console& console = program.console;
  const ScreenSave& save = console.saved;
  // Nothing saved yet means nothing to restore. The slot stays valid after a restore, so the same
  // picture can be put back again.
  if (!save.valid) return;
  // Cells saved for another row count don't fit the present screen. The redraw may itself fill the
  // slot again through SaveScreen, so the function returns without using the old contents.
  if (save.rows != console.screen.Rows()) {
    // Saved before the terminal changed size: the screens draw themselves anew.
    RedrawLayers(program);
    return;
  }
  const bool mouseWasShown = console.mouseShown;
  if (mouseWasShown) MouseHide(program);
  console.screen.SetCells(save.cells);
  SetTextWindow(program.console, save.window.left, save.window.top, save.window.right,
                save.window.bottom);
  console.screen.SetCursor(save.cursorColumn, save.cursorRow);
  if (mouseWasShown) MouseShow(program);
}

// Gives packed as a share of unpacked, rounded down and at most scale. For 1234567 of 5000000 with
// scale 100, both are first divided by 100, and 12345 * 100 / 50000 gives 24.
int Ratio(long packed, long unpacked, int scale) {
  if (packed > 10000) {
    packed /= 100;
    unpacked /= 100;
  }
  // Tested after the scaling, because the division by 100 can turn a small unpacked size into 0,
  // which must not become the divisor below.
  if (unpacked <= 0) return 0;
  if (packed > unpacked) return scale;
  // Widened to 64 bits before multiplying, so the product doesn't depend on the size of long.
  return static_cast<int>(static_cast<int64_t>(packed) * scale / unpacked);
}

void ShowStatistics(ConsoleProgram& program, const Statistics& statistics) {
  if (program.options.StdoutMode) return;
  // The positions below are relative to this window, and it stays selected afterwards.
  SelectWindow(program, kWindowStatistics);
  const Statistics& s = statistics;
  switch (s.kind) {
    case Statistics::Kind::kFiles:
      // Each %` takes a column and row ahead of its value, so the arguments go in threes: counts
      // from column 2, sizes and ratio from column 21. Fixed widths let a shorter number cover a
      // longer one printed before.
      PrintMessage(program,
                   "%`Files       %3ld%`Directories %3ld%`Archives    %3ld"
                   "%`Size   %8ld%`Packed %8ld%`Ratio     %4d%%",
                   2, 1, s.files, 2, 2, s.directories, 2, 3, s.archives, 21, 1, s.size, 21, 2,
                   s.packed, 21, 3, Ratio(s.packed, s.size, 100));
      break;
    case Statistics::Kind::kConverted:
      // The text starts at the window's first cell, so a repeated call writes over the previous
      // totals.
      GotoWindowXY(program.console, 1, 1);
      PrintMessage(program, "  Total %ld%`Converted %ld", s.total, 20, 1, s.marked);
      break;
    case Statistics::Kind::kCommented:
      GotoWindowXY(program.console, 1, 1);
      PrintMessage(program, "  Total %ld%`Commented %ld", s.total, 20, 1, s.marked);
      break;
  }
}

}  // namespace zab
