// The built-in viewer: a file shown full-screen as text or as a hex dump.
//
// A text page is laid out row by row from ViewTop: bytes take one column,
// a tab runs to the next multiple of 8, a line end (by the line-end mode)
// ends the row, and a row that has used its W columns (80 wrapped, 240
// unwrapped) ends there and the line goes on in the next row. Moving back
// finds the start of the line before the top (at most 320 columns back) and
// walks forward from it in rows, so that a row start is always reached the
// same way whichever direction the view came from.
#include "shell/viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "archive/file_access.h"
#include "archive/program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "platform/files.h"
#include "shell/dialogs.h"
#include "shell/os_shell.h"
#include "shell/shell_state.h"

namespace zab {

namespace {

constexpr uint8_t kTextAttribute = 0x1B;
constexpr uint8_t kMatchColour = 0x30;
constexpr uint8_t kMatchMono = 0x70;
// At the last offset the 80 screen columns show columns 120 to 199 of a row.
constexpr int kMaxColumnOffset = 120;
constexpr size_t kBackScan = 320;       // columns searched back for a line end
constexpr size_t kSearchBlock = 10000;  // bytes compared per read
// Larger than kSearchTextMax, so a text of up to 60 bytes that straddles the end of one block lies
// whole in the next.
constexpr size_t kSearchOverlap = 100;  // bytes read again after a block without a match
constexpr size_t kDetectBytes = 500;    // bytes looked at for the line ends
constexpr uint32_t kNotFoundMs = 2000;
constexpr int kSearchTextMax = 60;
constexpr uint8_t kCr = 13, kLf = 10, kTab = 9;
constexpr int kWheelRows = 3;  // rows a step of the mouse wheel moves

// The uint8_t parameter keeps bytes from 0x80 up non-negative, as toupper requires; a negative
// char would be undefined behaviour.
int Upper(uint8_t c) { return std::toupper(c); }

}  // namespace

// The static is built at the first call and lives until the process ends, so the reference a
// Viewer keeps stays valid.
ViewerModes& SharedViewerModes() {
  static ViewerModes modes;
  return modes;
}

// available_ starts at total_, so the data counts as complete until Browse is told of a smaller
// part.
Viewer::Viewer(ViewerModes& modes, ViewReader reader, uint32_t total, std::string title)
    : modes_(modes),
      reader_(std::move(reader)),
      total_(total),
      available_(total),
      title_(std::move(title)) {}

// Cuts the request to the bytes that are there, so the result can be short or empty: with 100
// available, 50 bytes at offset 90 give 10. Callers must go by the size of the result, not by the
// count they asked for.
std::vector<uint8_t> Viewer::ReadAt(uint32_t offset, size_t count) const {
  count = offset < available_ ? std::min<size_t>(count, available_ - offset) : 0;
  std::vector<uint8_t> data(count);
  size_t got = count ? reader_(offset, data.data(), count) : 0;
  data.resize(std::min(got, count));
  return data;
}

// In mode 0 a lone CR or LF is an ordinary character. A CR in the last byte of data is not a line
// end either, since its LF can't be seen; callers therefore read two bytes more than their rows
// need.
size_t Viewer::LineEndAt(const std::vector<uint8_t>& data, size_t pos) const {
  if (pos >= data.size()) return 0;
  switch (modes_.EolMode) {
    case 0:
      return data[pos] == kCr && pos + 1 < data.size() && data[pos + 1] == kLf ? 2 : 0;
    case 1:
      return data[pos] == kCr ? 1 : 0;
    default:
      return data[pos] == kLf ? 1 : 0;
  }
}

// pos and the offsets put in cells are indexes into data, not file offsets. The result is greater
// than pos as long as pos is inside data, so callers can loop on it; at the end of data pos comes
// back unchanged.
size_t Viewer::StepRow(const std::vector<uint8_t>& data, size_t pos,
                       std::vector<int64_t>* cells) const {
  const int width = RowWidth();
  if (cells) cells->assign(80, -1);
  int column = 0;
  // Columns are counted from the start of the row and shifted here for sideways scrolling: at
  // columnOffset_ 40, column 45 lands in cell 5 and column 39 is dropped.
  auto put = [&](int col, int64_t value) {
    int screenColumn = col - columnOffset_;
    if (cells && screenColumn >= 0 && screenColumn < 80) (*cells)[screenColumn] = value;
  };
  while (pos < data.size()) {
    // Tested before the width, so that 80 characters followed by CR LF make one row of 82 bytes.
    if (size_t end = LineEndAt(data, pos)) return pos + end;
    if (column >= width) {
      // A row that used all its columns: the line goes on in the next row,
      // and a line end right here belongs to this row (no empty row after it).
      return pos;
    }
    if (data[pos] == kTab) {
      // From column 10 a tab fills up to column 16. Its cells get -2, which Draw shows as blanks
      // because only values from 0 up are sources.
      int next = std::min(width, (column / 8 + 1) * 8);
      for (; column < next; column++) put(column, -2);  // blanks of the tab
    } else {
      put(column, static_cast<int64_t>(pos));
      column++;
    }
    pos++;
  }
  return pos;
}

// Runs once per viewer, so a mode picked later with F6 is kept. CR and LF both present give mode
// 0, CR alone 1, LF alone 2; with neither, the mode left by the previous viewing stays. The result
// goes into the shared modes.
void Viewer::DetectLineEnds() {
  detectEol_ = false;
  std::vector<uint8_t> head = ReadAt(viewTop_, kDetectBytes);
  bool cr = std::find(head.begin(), head.end(), kCr) != head.end();
  bool lf = std::find(head.begin(), head.end(), kLf) != head.end();
  if (cr) {
    modes_.EolMode = lf ? 0 : 1;
  } else if (lf) {
    modes_.EolMode = 2;
  }
}

void Viewer::Draw(Program& program) {
  platform::Screen& screen = program.console.screen;
  const int rows = screen.Rows();
  // Must come before the page is laid out, because StepRow splits rows by EolMode.
  if (detectEol_) DetectLineEnds();
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
  const uint8_t matchAttribute =
      program.options.ColourMode && !program.console.monoDisplay ? kMatchColour : kMatchMono;
  auto inMatch = [&](int64_t offset) {
    return matchPos_ >= 0 && offset >= matchPos_ && offset < matchPos_ + matchLen_;
  };
  auto cell = [&](int column, int row, uint8_t c, uint8_t attribute) {
    screen.Set(column, row, {c, attribute});
  };
  // The title row and the key bar take one row each, so a screen of 25 rows shows 23 rows of data,
  // from screen row 2 on.
  const int pageRows = std::max(0, rows - 2);
  // The file offset just after the last byte shown; the per cent is worked out from it.
  uint64_t shownEnd = viewTop_;
  if (modes_.HexMode) {
    std::vector<uint8_t> data = ReadAt(viewTop_, static_cast<size_t>(pageRows) * 16);
    for (int r = 0; r < pageRows; r++) {
      const int row = r + 2;
      // Blank the row first: a short last row writes only the cells it has bytes for.
      for (int column = 1; column <= 80; column++) cell(column, row, ' ', kTextAttribute);
      const uint64_t rowOffset = viewTop_ + static_cast<uint64_t>(r) * 16;
      int column = 1;
      auto text = [&](const char* s, uint8_t attribute) {
        for (; *s; s++) cell(column++, row, static_cast<uint8_t>(*s), attribute);
      };
      // A row starting exactly at the end still gets its offset: a file of 32 bytes shows 00000020
      // with no bytes after it. Rows further on skip the same 11 columns.
      if (rowOffset <= total_) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%08lX:  ", static_cast<unsigned long>(rowOffset));
        text(offset, kTextAttribute);
      } else {
        column += 11;
      }
      // The hex part starts in column 12. A byte takes two digits and a gap, and the bar after the
      // eighth adds two columns, so byte 8 starts in column 38 and the characters in column 64.
      // Absent bytes advance by the same widths.
      for (int i = 0; i < 16; i++) {
        const size_t index = static_cast<size_t>(r) * 16 + i;
        if (index < data.size()) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02X", data[index]);
          const uint8_t attribute =
              inMatch(static_cast<int64_t>(rowOffset) + i) ? matchAttribute : kTextAttribute;
          text(hex, attribute);
          column++;
          if (i == 7) {
            cell(column, row, 0xB3, kTextAttribute);
            column += 2;
          }
          shownEnd = rowOffset + i + 1;
        } else {
          column += i == 7 ? 5 : 3;
        }
      }
      column += 2;
      for (int i = 0; i < 16; i++) {
        const size_t index = static_cast<size_t>(r) * 16 + i;
        if (index < data.size()) {
          const uint8_t attribute =
              inMatch(static_cast<int64_t>(rowOffset) + i) ? matchAttribute : kTextAttribute;
          cell(column, row, data[index], attribute);
        }
        column++;
      }
    }
    // Also true when the page ends exactly at the last available byte. HandleKey then refuses to
    // move down, and Browse asks for more data if the file is not complete.
    pageRanOut_ = viewTop_ + data.size() >= available_;
  } else {
    // The most bytes the page can use: full rows, each with a two-byte line end. 23 wrapped rows
    // ask for 23 * 82 + 2 = 1888 bytes.
    const size_t want = static_cast<size_t>(pageRows) * (RowWidth() + 2) + 2;
    std::vector<uint8_t> data = ReadAt(viewTop_, want);
    size_t pos = 0;
    std::vector<int64_t> cells;
    for (int r = 0; r < pageRows; r++) {
      const int row = r + 2;
      size_t next = pos < data.size() ? StepRow(data, pos, &cells) : pos;
      if (pos >= data.size()) cells.assign(80, -1);
      for (int column = 0; column < 80; column++) {
        // source is an index into data; viewTop_ is added before it is compared with the match,
        // which is kept as a file offset.
        const int64_t source = cells[column];
        uint8_t c = source >= 0 ? data[static_cast<size_t>(source)] : ' ';
        uint8_t attribute =
            source >= 0 && inMatch(static_cast<int64_t>(viewTop_) + source) ? matchAttribute
                                                                              : kTextAttribute;
        cell(column + 1, row, c, attribute);
      }
      pos = next;
    }
    shownEnd = viewTop_ + pos;
    // Both parts are needed: short lines can fill the page before the bytes read are used up, and
    // the bytes read can end before the available ones do.
    pageRanOut_ = pos >= data.size() && viewTop_ + data.size() >= available_;
  }
  // At the top 0 is shown even if the whole file fits on the page; the test also keeps an empty
  // file from dividing by zero. Otherwise a page ending at 2500 of 10000 gives 25.
  if (viewTop_ == 0 || total_ == 0) {
    percent_ = 0;
  } else {
    percent_ = static_cast<int>(std::min<uint64_t>(100, shownEnd * 100 / total_));
  }
  // The title row.
  PrintMessage(program, "%#I%`%80s", 1, 1, "");
  PrintMessage(program, "%#I%`%s", 3, 1, NameGlyphs(title_).c_str());
  PrintMessage(program, "%#I%`Col %-3d", 60, 1, columnOffset_);
  PrintMessage(program, "%#I%`%3u%%", 75, 1, percent_);
  // The key bar.
  static constexpr const char* kEolLabels[] = {"CR    ", "LF    ", "CR/LF "};
  // The labels name what the key switches to, not the current mode: wrapped rows show "Unwrap",
  // and EolMode 0 (CR LF) shows "CR", the mode F6 selects next. Equal lengths keep them in their
  // 8-column fields.
  PrintMessage(program, "%#I%`%s  %s          %s          %s  %s                   %s", 2, rows,
               "Help  ", modes_.LongLines ? "Wrap  " : "Unwrap", modes_.HexMode ? "Text  " : "Hex   ",
               kEolLabels[modes_.EolMode % 3], "Search", "Retur");
  // The bar's last cell is written directly: printing into the bottom-right
  // cell would scroll the screen.
  screen.Set(80, rows, {'n', screen.Get(79, rows).attribute});
  // The numbers go over the finished bar at columns 1, 9, 17 and so on, the same 8-column fields
  // that ClickKey divides the row into.
  for (int number = 1; number <= 10; number++) {
    PrintMessage(program, "%`%#b%d", 1 + (number - 1) * 8, rows, number);
    if (number < 10) PrintMessage(program, "%`%#b ", number * 8, rows);
  }
  SetDefaultColours(program);
}

// Moving drops the match, even for n == 0, so the next search starts from the top of the view.
// Text rows have varying lengths: going down walks StepRow from the top, going up must first find
// a line start.
void Viewer::MoveRows(int n) {
  matchPos_ = -100;
  matchLen_ = 0;
  if (n == 0) return;
  if (modes_.HexMode) {
    // Signed 64-bit, so that moving above the start goes negative and is clamped. Rounding down to
    // 16 keeps the rows aligned: from offset 1000, 22 rows back gives 648, which becomes 640.
    int64_t top = static_cast<int64_t>(viewTop_) + 16 * static_cast<int64_t>(n);
    top = std::clamp<int64_t>(top, 0, total_);
    viewTop_ = static_cast<uint32_t>(top & ~int64_t{15});
    return;
  }
  const int width = RowWidth();
  if (n > 0) {
    // Enough for n full rows with their line ends. When the data ends sooner, the walk stops
    // there.
    std::vector<uint8_t> data = ReadAt(viewTop_, static_cast<size_t>(n) * (width + 2) + 2);
    size_t pos = 0;
    for (int i = 0; i < n && pos < data.size(); i++) pos = StepRow(data, pos, nullptr);
    viewTop_ += static_cast<uint32_t>(pos);
    return;
  }
  for (int i = 0; i < -n && viewTop_ > 0; i++) {
    const uint32_t top = viewTop_;
    const uint32_t low = top > kBackScan + 2 ? top - static_cast<uint32_t>(kBackScan + 2) : 0;
    std::vector<uint8_t> before = ReadAt(low, top - low);
    // before ends at the current top. The line end that closes the previous line has to be stepped
    // over first, or the scan would stop on it at once and take that line for an empty one.
    size_t p = before.size();
    // Over the line end just before the top.
    if (p >= 2 && modes_.EolMode == 0 && before[p - 2] == kCr && before[p - 1] == kLf) {
      p -= 2;
    } else if (p >= 1 && ((modes_.EolMode == 1 && before[p - 1] == kCr) ||
                          (modes_.EolMode == 2 && before[p - 1] == kLf))) {
      p -= 1;
    }
    // Back to the previous line end, at most kBackScan columns.
    size_t scan = p;
    bool found = false;
    // scan is a line start when a line end finishes right before it: one byte back in modes 1 and
    // 2, two bytes back for CR LF.
    while (scan > 0 && p - scan < kBackScan) {
      if (LineEndAt(before, scan - 1) ||
          (modes_.EolMode == 0 && scan >= 2 && LineEndAt(before, scan - 2) == 2)) {
        found = true;
        break;
      }
      scan--;
    }
    // No line end within reach and not at the start of the file: the line is too long to find its
    // start, so the view goes back by one row width in bytes, from 5000 to 4920 when wrapped.
    if (!found && !(scan == 0 && low == 0)) {
      viewTop_ = top > static_cast<uint32_t>(width) ? top - static_cast<uint32_t>(width) : 0;
      continue;
    }
    // scan is the line's start (after its line end's last byte).
    const uint32_t lineStart = low + static_cast<uint32_t>(scan);
    // The two bytes past the top let a CR LF that straddles it be recognised.
    std::vector<uint8_t> line = ReadAt(lineStart, top - lineStart + 2);
    size_t pos = 0, rowStart = 0;
    const size_t limit = top - lineStart;
    // Keeps the start of the last row that begins before the old top. With a line start at 1000, a
    // top at 1160 and wrapped rows without tabs, rows start at 1000 and 1080, and 1080 becomes the
    // new top.
    while (pos < limit) {
      rowStart = pos;
      size_t next = StepRow(line, pos, nullptr);
      // A read that came back short leaves StepRow where it was; without this test the loop would
      // not end.
      if (next <= pos) break;
      pos = next;
    }
    viewTop_ = lineStart + static_cast<uint32_t>(rowStart);
  }
}

// Compares without regard to case. viewTop_ changes only on a hit; false means no match in the
// bytes available so far, which Settle tells apart from a finished search.
bool Viewer::SearchNext() {
  if (searchText_.empty()) return false;
  uint32_t start = matchPos_ > 0 ? static_cast<uint32_t>(matchPos_ + matchLen_) : viewTop_;
  const size_t length = searchText_.size();
  while (true) {
    std::vector<uint8_t> block = ReadAt(start, kSearchBlock);
    if (block.empty()) return false;
    block.push_back(0);
    const size_t got = block.size() - 1;
    for (size_t i = 0; i < got; i++) {
      if (Upper(block[i]) != Upper(static_cast<uint8_t>(searchText_[0]))) continue;
      size_t k = 1;
      while (k < length && i + k < got &&
             Upper(block[i + k]) == Upper(static_cast<uint8_t>(searchText_[k])))
        k++;
      if (k == length) {
        const uint32_t at = start + static_cast<uint32_t>(i);
        // The row holding the match's first byte becomes the first row shown
        // (one row back from just after that byte, so that a match at the
        // start of a row does not show the row before it).
        if (modes_.HexMode) {
          viewTop_ = at & ~uint32_t{15};
        } else {
          viewTop_ = at + 1;
          MoveRows(-1);
        }
        // Set after MoveRows, which clears the match.
        matchPos_ = at;
        matchLen_ = static_cast<int>(length);
        return true;
      }
    }
    // A short block is the last one. Otherwise the next starts 9900 bytes on, so a text at 9960 to
    // 10019, cut by the first block, is found whole in the second.
    if (got < kSearchBlock) return false;
    start += static_cast<uint32_t>(kSearchBlock - kSearchOverlap);
  }
}

// Only notes the request and the place to return to if nothing is found; Settle does the
// searching. With an empty text nothing becomes pending.
void Viewer::Search(Program& program) {
  (void)program;
  searchPending_ = !searchText_.empty();
  searchStart_ = viewTop_;
}

// Called after a key and again at the start of each Browse round, so a request that had to wait is
// taken up when Browse is called with more data. The requests stay pending while the result is
// false.
bool Viewer::Settle(Program& program) {
  if (endRequested_) {
    if (!Complete()) return false;
    endRequested_ = false;
    viewTop_ = total_;
    // Starts from the very end and goes back one row less than the page holds, 22 of 23 rows on a
    // 25-row screen, so that the end of the data is on the page.
    MoveRows(-std::max(1, program.console.screen.Rows() - 3));
  }
  if (searchPending_) {
    // A search that failed over the part there is goes on when more has come.
    const uint32_t top = viewTop_;
    if (SearchNext()) {
      searchPending_ = false;
      return true;
    }
    viewTop_ = top;
    if (!Complete()) return false;
    searchPending_ = false;
    viewTop_ = searchStart_;
    matchPos_ = -100;
    matchLen_ = 0;
    // Repaints the page at the place the search began, without the old highlight, before the box
    // goes over it.
    Draw(program);
    TimedBox(program, "Search", "Search string not found", 1000 + kBoxQuestion, kNotFoundMs);
  }
  return true;
}

// A change of screen size does not close the help; the next key or click does, and it is used up
// here rather than carried out by the viewer.
void Viewer::ShowHelp(Program& program) {
  ScreenLayerGuard layer(
      program, [&program]() { DrawHelp(program); }, false);
  DrawHelp(program);
  DialogInput input = NextDialogInput(program);
  while (input.resized) input = NextDialogInput(program);
  if (input.click) MouseWaitRelease(program);
}

void Viewer::DrawHelp(Program& program) {
  Box(program, 9, 6, 71, 20, kBoxMessage, "Help");
  const int rows = program.console.screen.Rows();
  SetTextWindow(program.console, 1, 1, 80, rows);
  PrintMessage(program, "%#i%`%^ZAB VIEWER", 35, 8);
  PrintMessage(program, "%#i%`CURSOR MOVEMENT", 15, 10);
  PrintMessage(program, "%#i%`FUNCTION KEYS", 41, 10);
  static constexpr const char* kMoves[] = {
      "%#iLine up       \x18\n",     "%#iLine down     \x19\n", "%#iChar left     \x1B\n",
      "%#iChar right    \x1A\n",     "%#iPage up       PgUp\n", "%#iPage down     PgDn\n",
      "%#iTop of file   Home\n",     "%#iEnd of file   End\n"};
  static constexpr const char* kKeys[] = {
      "%#iF1     Help\n",          "%#iF2     Toggle Wrap/Unwrap\n",
      "%#iF4     Toggle Text/Hex\n", "%#iF6     Select EOL sequence\n",
      "%#iF7     Search string\n", "%#iShift-F7  Continue search\n",
      "%#iF10    Return\n"};
  // The two lists are printed in windows whose left edges are columns 16 and 42, so each line
  // break returns to the list's own column. The full window is set again at the end.
  SetTextWindow(program.console, 16, 11, 80, std::min(25, rows));
  GotoWindowXY(program.console, 1, 1);
  for (const char* line : kMoves) PrintMessage(program, line);
  SetTextWindow(program.console, 42, 11, 80, std::min(25, rows));
  GotoWindowXY(program.console, 1, 1);
  for (const char* line : kKeys) PrintMessage(program, line);
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
}

// On the bottom row, column 17 gives 17 / 8 = 2, which is F3. With 25 rows, a click above row 9 is
// Up and below row 15 is Down; in the rows between, the left and right parts scroll sideways and
// columns 30 to 60 do nothing.
KeyCode Viewer::ClickKey(Program& program, int column, int row) const {
  const int rows = program.console.screen.Rows();
  if (row == rows - 1) return key::kF1 + std::clamp(column / 8, 0, 9);
  if (row < rows / 2 - 3) return key::kUp;
  if (row > rows / 2 + 3) return key::kDown;
  if (column <= 29) return key::kLeft;
  if (column >= 61) return key::kRight;
  return 0;
}

int Viewer::HandleKey(Program& program, ShellState& shell, KeyCode code) {
  const int rows = program.console.screen.Rows();
  // One row less than the page shows, so a row of the old page stays in view after PgUp or PgDn.
  const int page = std::max(1, rows - 3);
  switch (code) {
    case key::kEsc:
    case key::kF10:
      return kViewLeave;
    case key::kAltJ:
      RunOsShell(program, shell);
      break;
    case key::kF1:
      Draw(program);
      ShowHelp(program);
      break;
    case key::kF1 + 1:
      // viewTop_ stays where it is in all three mode changes; the next Draw lays the page out anew
      // from the same byte.
      modes_.LongLines ^= 1;
      break;
    case key::kF1 + 3:
      modes_.HexMode ^= 1;
      break;
    case key::kF1 + 5:
      modes_.EolMode = (modes_.EolMode + 1) % 3;
      break;
    case key::kF1 + 6: {
      std::string text;
      // Confirming an empty text clears the stored one and starts no search.
      if (InputDialog(program, shell, text, searchText_, "Search") == kEditConfirmed) {
        searchText_ = text.substr(0, kSearchTextMax);
        Search(program);
      }
      break;
    }
    case key::kShiftF1 + 6:
      Search(program);
      break;
    case key::kHome:
    case key::kCtrlHome:
    case key::kCtrlPgUp:
      viewTop_ = 0;
      matchPos_ = -100;
      matchLen_ = 0;
      break;
    case key::kUp:
      MoveRows(-1);
      break;
    case key::kPgUp:
      MoveRows(-page);
      break;
    case key::kDown:
      // pageRanOut_ comes from the last Draw, so the view must have been drawn since its last
      // change for this test to hold.
      if (!pageRanOut_) MoveRows(1);
      break;
    case key::kPgDn:
      if (!pageRanOut_) MoveRows(page);
      break;
    case key::kWheelUp:
      MoveRows(-kWheelRows);
      break;
    case key::kWheelDown:
      if (!pageRanOut_) MoveRows(kWheelRows);
      break;
    case key::kEnd:
    case key::kCtrlEnd:
    case key::kCtrlPgDn:
      endRequested_ = true;
      break;
    case key::kLeft:
      if (!modes_.HexMode) columnOffset_ = std::max(0, columnOffset_ - 1);
      break;
    case key::kRight:
      if (!modes_.HexMode) columnOffset_ = std::min(kMaxColumnOffset, columnOffset_ + 1);
      break;
    case key::kCtrlLeft:
      // Steps of 40 held within 0 and 120: going left, 41 gives 1 and 40 gives 0; going right, 79
      // gives 119 and 80 gives 120.
      columnOffset_ = columnOffset_ < 41 ? 0 : columnOffset_ - 40;
      break;
    case key::kCtrlRight:
      columnOffset_ = columnOffset_ > 79 ? kMaxColumnOffset : columnOffset_ + 40;
      break;
    default:
      break;
  }
  // The result can be ignored, because Browse calls Settle again before its next Draw and leaves
  // the loop if data is still lacking.
  Settle(program);
  return kViewGoOn;
}

int Viewer::Browse(Program& program, ShellState& shell, uint32_t available) {
  available_ = std::min(available, total_);
  // The page follows the terminal's size.
  ScreenLayerGuard layer(
      program, [this, &program]() { Draw(program); }, false);
  while (true) {
    if (!Settle(program)) break;
    Draw(program);
    program.console.screen.SetShape(platform::CursorShape::Hidden);
    // Tested after Draw, which sets pageRanOut_; the user thus sees the part that is there while
    // more is being extracted.
    if (pageRanOut_ && !Complete()) break;
    MouseShow(program);
    DialogInput input = NextDialogInput(program);
    MouseHide(program);
    // Going round again draws the page for the new size.
    if (input.resized) continue;
    KeyCode code = input.key;
    if (input.click == 1) {
      code = ClickKey(program, input.column, input.row);
      MouseWaitRelease(program);
    } else if (input.click) {
      // Clicks other than the left one become key 0, which HandleKey ignores.
      code = 0;
    }
    if (HandleKey(program, shell, code) == kViewLeave) return kViewLeave;
  }
  ErrorBox(program, "Wait", "Extracting", kBoxQuestion);
  return kViewNeedData;
}

namespace {

// The reader keeps only the handle's number and does not close it; whoever opened the file must
// keep it open as long as the viewer reads. It seeks on each call, so reads may come in any order,
// and repeats short reads until count is reached or the file ends.
ViewReader HandleReader(int handle) {
  return [handle](uint32_t offset, uint8_t* buffer, size_t count) -> size_t {
    if (!platform::SeekFile(handle, offset, platform::SeekOrigin::Start).ok()) return 0;
    size_t done = 0;
    while (done < count) {
      auto got = platform::ReadFile(handle, buffer + done, count - done);
      if (!got.ok() || got.value == 0) break;
      done += got.value;
    }
    return done;
  };
}

// The state behind the extraction's viewer hook.
struct ArchiveView {
  int handle = platform::kNoHandle;
  std::unique_ptr<Viewer> viewer;
  bool left = false;
  ArchiveView() = default;
  ArchiveView(const ArchiveView&) = delete;
  ArchiveView& operator=(const ArchiveView&) = delete;
  ~ArchiveView() {
    if (handle != platform::kNoHandle) platform::CloseFile(handle);
  }
};

}  // namespace

void StartArchiveView(Program& program, ShellState& shell, const std::string& archiveName,
                      const std::string& fileName) {
  auto state = std::make_shared<ArchiveView>();
  const std::string title = "View " + archiveName + ":" + fileName;
  // std::function must be copyable, so the state is held by shared_ptr: copies of the hook share
  // one viewer, and the file is closed when the last copy goes. The hook returns 0 to go on and -1
  // once the user has left or the file could not be opened.
  program.progress.viewer = [&program, &shell, state, title](uint32_t done, uint32_t size) -> int {
    if (state->left) return -1;
    // The file is opened at the first call, not when the hook is set. Later calls reuse the
    // viewer, so position, search text and pending requests last from one call to the next.
    if (!state->viewer) {
      auto opened = platform::OpenFile(program.viewer.ViewerTempFile, platform::OpenMode::Read);
      if (!opened.ok()) {
        state->left = true;
        return -1;
      }
      state->handle = opened.value;
      // When the first call is also the last, size is only the marker, and the length is taken
      // from the file itself. done is still the marker and Browse cuts it to the total, so the
      // data counts as complete.
      if (size == kViewExtractionOver) {
        auto length = platform::FileSize(state->handle);
        size = length.ok() ? static_cast<uint32_t>(std::min<int64_t>(length.value, UINT32_MAX - 1))
                           : 0;
      }
      state->viewer =
          std::make_unique<Viewer>(SharedViewerModes(), HandleReader(state->handle), size, title);
      MouseWaitRelease(program);
    }
    if (state->viewer->Browse(program, shell, done) == kViewLeave) {
      state->left = true;
      return -1;
    }
    return 0;
  };
}

// The whole size is passed as available, so Browse can't ask for more data and returns only when
// the user leaves. A size that can't be read is taken as 0 and shows an empty view; the result is
// still true.
bool ViewDiskFile(Program& program, ShellState& shell, const std::string& path) {
  const int handle = OpenOrWarn(program, path, kOpenRead);
  if (handle == kNoHandle) return false;
  auto size = platform::FileSize(handle);
  const uint32_t total =
      size.ok() ? static_cast<uint32_t>(std::min<int64_t>(size.value, UINT32_MAX)) : 0;
  size_t slash = path.find_last_of('/');
  Viewer viewer(SharedViewerModes(), HandleReader(handle), total,
                "View  " + (slash == std::string::npos ? path : path.substr(slash + 1)));
  MouseWaitRelease(program);
  viewer.Browse(program, shell, total);
  CloseQuietly(program, handle);
  return true;
}

}  // namespace zab
