// The shell's dialogs.
#include "shell/dialogs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "archive/program.h"
#include "commands/password_entry.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "commands/password_entry.h"
#include "archive/program.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "shell/config_dialog.h"
#include "shell/panel_view.h"
#include "shell/shell_state.h"

namespace zab {

namespace {

// Asks the user for names, sizes, passwords and choices in boxes over the panel. Text entry runs
// through EditLine and its LineEditor, lists through ChoiceList and its ChoiceListView, and both
// wait in NextDialogInput. A dialog that saves the screen restores it before it returns, and a
// ScreenLayerGuard holds the function that draws the dialog anew after a resize. EditLine and
// ChoiceList reset shell.ClickColumn and ClickRow to -1 and set them when a click ends them, so a
// caller can tell a click from Esc; it must read them before the next such call.
constexpr int kInputWidth = 60;

// Wipes a buffer that held a password before it goes.
void Wipe(std::string& text) {
  // clear() only sets the length to 0 and need not touch the letters, so they are overwritten
  // first.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

bool ColourScreen(const Program& program) {
  return program.options.ColourMode && !program.console.monoDisplay;
}

// Worked out from the present height, 12 for 25 rows, so drawing functions must call it again
// after a resize.
int MiddleRow(const Program& program) { return program.console.screen.Rows() / 2; }

uint8_t FieldAttribute(const Program& program) { return ColourScreen(program) ? 0x30 : 0x07; }

void HideCursor(Program& program) {
  program.console.screen.SetShape(platform::CursorShape::Hidden);
}

// The frame and items of a list, with the selection counted from 1; 0 highlights nothing. The
// items are held by reference and must outlive the view. There must be at least one, and all
// should be as long as the first, which alone sets the width of the frame.
class ChoiceListView {
 public:
  ChoiceListView(const std::vector<std::string>& items, int selected, int left, int top)
      : items_(items), selected_(selected), left_(left), top_(top) {}

  // inset: inside a box of the caller's, drawn without the shadow and the
  // margin around it, which would cover that box's frame.
  void DrawFrame(Program& program, const std::string& title, bool inset) const {
    bool& shadow = program.console.shadowOn;
    // The shadow flag belongs to the console and is shared with other boxes, so its old value is
    // put back after drawing.
    const bool shadowWas = shadow;
    if (inset) shadow = false;
    Box(program, left_, top_, Right(), top_ + static_cast<int>(items_.size()) + 1, kBoxQuestion,
        title);
    shadow = shadowWas;
  }
  void Draw(Program& program) const {
    const bool colour = ColourScreen(program);
    for (size_t i = 0; i < items_.size(); i++) {
      bool on = static_cast<int>(i) + 1 == selected_;
      uint8_t attribute = colour ? (on ? 0x0F : 0x70) : (on ? 0x70 : 0x07);
      // The text starts two columns in from the left border: one for the border, one blank.
      int column = left_ + 2;
      for (char c : items_[i])
        program.console.screen.Set(column++, top_ + 1 + static_cast<int>(i),
                                   {static_cast<uint8_t>(c), attribute});
    }
  }
  // 1..count chosen, -1 cancelled, 0 go on.
  int HandleKey(KeyCode key) {
    const int count = static_cast<int>(items_.size());
    switch (key) {
      case key::kUp:
        // Up from the first item wraps to the last, and Down from the last to the first.
        selected_ = selected_ <= 1 ? count : selected_ - 1;
        return 0;
      case key::kDown:
        selected_ = selected_ >= count ? 1 : selected_ + 1;
        return 0;
      case key::kHome:
        selected_ = 1;
        return 0;
      case key::kEnd:
        selected_ = count;
        return 0;
      case key::kEnter:
        return selected_;
      case key::kEsc:
      case key::kCtrlC:
        return -1;
      default:
        return 0;
    }
  }
  // The item under a 0-based cell, or 0.
  int ItemAt(int column, int row) const {
    // The cell is 0-based and top_ 1-based, with the border on row top_. With top_ at 9, a click
    // on row 9 gives 9 + 1 - 9 = 1, the first item. The side borders count as part of the item;
    // the top and bottom borders give 0.
    int item = row + 1 - top_;
    if (column + 1 < left_ || column + 1 > Right() || item < 1 ||
        item > static_cast<int>(items_.size()))
      return 0;
    return item;
  }
  bool Inside(int column, int row) const {
    return column + 1 >= left_ && column + 1 <= Right() && row + 1 >= top_ &&
           row + 1 <= top_ + static_cast<int>(items_.size()) + 1;
  }
  int Selected() const { return selected_; }
  void MoveTo(int left, int top) {
    left_ = left;
    top_ = top;
  }
  void SetSelected(int item) { selected_ = item; }
  const std::string& Item(int i) const { return items_[static_cast<size_t>(i - 1)]; }

 private:
  // Border and blank on each side of the text: 10 letters from left 43 fill columns 45 to 54, and
  // the right border is at 56.
  int Right() const { return left_ + static_cast<int>(items_.front().size()) + 3; }

  const std::vector<std::string>& items_;
  int selected_;
  int left_;
  int top_;
};

}  // namespace

// Waits for one event. A key comes with click 0 and position -1; a click comes with key 0, its
// button as 1 or 2 and a 0-based cell; a resize has only resized set, and callers go round their
// loop again. The size is checked first, so a dialog is redrawn before it handles further input.
DialogInput NextDialogInput(Program& program) {
  while (true) {
    if (FollowTerminalSize(program)) {
      DialogInput resized;
      resized.resized = true;
      return resized;
    }
    if (KeyWaiting(program)) return {ReadKey(program), 0, -1, -1};
    for (int button = 0; button < 2; button++) {
      // MousePresses gets the button number in a variable of its own, so the loop counter can't be
      // changed by the call.
      int state = button, column = 0, row = 0;
      if (MousePresses(program, state, column, row) > 0) return {0, button + 1, column, row};
    }
    // After the end of input no further key can arrive, so the loop leaves through ReadKey instead
    // of polling for ever.
    if (program.console.keys->InputEnded()) return {ReadKey(program), 0, -1, -1};
    WaitInput(program.console, 50);
  }
}

// ---- The line editor ----

LineEditor::LineEditor(std::string text, int maxLength, int column, int row, uint8_t attribute,
                       bool password)
    : text_(std::move(text)),
      maxLength_(static_cast<size_t>(std::max(maxLength, 1))),
      column_(column),
      row_(row),
      attribute_(attribute),
      password_(password) {
  // The length limit is at least 1, which keeps maxLength_ - 1 in Draw from wrapping below zero. A
  // longer text is cut, and editing starts behind its last letter.
  if (text_.size() > maxLength_) text_.resize(maxLength_);
  position_ = text_.size();
}

// Writes all maxLength_ cells, with blanks behind the text, so deleted letters disappear. When the
// text is full the position is one past the field, and the cursor is held on the last cell. The
// cursor shape shows insert or overwrite mode.
void LineEditor::Draw(Program& program) const {
  platform::Screen& screen = program.console.screen;
  for (size_t i = 0; i < maxLength_; i++) {
    char c = i < text_.size() ? (password_ ? '*' : text_[i]) : ' ';
    screen.Set(column_ + static_cast<int>(i), row_, {static_cast<uint8_t>(c), attribute_});
  }
  screen.SetCursor(column_ + static_cast<int>(std::min(position_, maxLength_ - 1)), row_);
  screen.SetShape(insert_ ? platform::CursorShape::Normal : platform::CursorShape::Block);
}

// Returns -1 while editing goes on, otherwise one of the kEdit results.
int LineEditor::HandleKey(KeyCode key) {
  const bool printable = key >= 32 && key < 500 && key != 127;
  // While replaceAll_ is set, the first printable key replaces the whole text. Any other key ends
  // that state, so pressing Left first lets the user edit the proposed text instead.
  if (!printable) replaceAll_ = false;
  switch (key) {
    case key::kEsc:
    case key::kCtrlC:
      return kEditCancelled;
    case key::kEnter:
      return kEditConfirmed;
    case key::kIns:
      insert_ = !insert_;
      return -1;
    case key::kLeft:
      if (position_ > 0) position_--;
      return -1;
    case key::kRight:
      if (position_ < text_.size()) position_++;
      return -1;
    case key::kHome:
      position_ = 0;
      return -1;
    case key::kEnd:
      position_ = text_.size();
      return -1;
    case key::kBackspace:
      // The position is moved back first, so the letter before the cursor goes and the cursor ends
      // where it stood.
      if (position_ > 0) text_.erase(--position_, 1);
      return -1;
    case key::kDel:
      if (position_ < text_.size()) text_.erase(position_, 1);
      return -1;
    default:
      break;
  }
  if (!printable) return -1;
  if (replaceAll_) {
    text_.clear();
    position_ = 0;
    replaceAll_ = false;
  }
  if (position_ >= maxLength_) return -1;
  const char c = static_cast<char>(key);
  // At the end of the text overwrite mode has nothing to replace and adds a letter as insert mode
  // does. A full text refuses an insertion but can still be overwritten.
  if (insert_ || position_ >= text_.size()) {
    if (text_.size() >= maxLength_) return -1;
    text_.insert(position_, 1, c);
  } else {
    text_[position_] = c;
  }
  position_++;
  return -1;
}

// Edits text in a field that starts at the present cursor position, so the caller must set the
// cursor first. A left click anywhere ends it as cancelled with the click kept in shell; a right
// click confirms. The edited text is written back whatever the result, and it is for the caller to
// drop it after a cancel.
int EditLine(Program& program, ShellState& shell, std::string& text, int maxLength,
             uint8_t attribute, const std::vector<KeyCode>& exitKeys, bool password,
             KeyCode* lastKey) {
  shell.ClickColumn = shell.ClickRow = -1;
  platform::Screen& screen = program.console.screen;
  LineEditor editor(text, maxLength, screen.CursorColumn(), screen.CursorRow(), attribute,
                    password);
  int result = -1;
  KeyCode key = 0;
  while (result < 0) {
    editor.Draw(program);
    DialogInput input = NextDialogInput(program);
    if (input.resized) {
      // The dialog's box was drawn anew with the cursor at the field's start.
      editor.SetRow(screen.CursorRow());
      continue;
    }
    if (input.click == 1) {
      shell.ClickColumn = input.column;
      shell.ClickRow = input.row;
      result = kEditCancelled;
      break;
    }
    if (input.click == 2) {
      result = kEditConfirmed;
      break;
    }
    key = input.key;
    // Tested before the editor sees the key, so a key in exitKeys is not handled as an editing
    // key.
    if (std::find(exitKeys.begin(), exitKeys.end(), key) != exitKeys.end()) {
      result = kEditExitKey;
      break;
    }
    result = editor.HandleKey(key);
  }
  std::string edited = editor.Text();
  // Wiped before the assignment, which may give up the old buffer with its letters still in it.
  if (password) Wipe(text);
  text = edited;
  if (password) Wipe(edited);
  HideCursor(program);
  if (lastKey) *lastKey = key;
  return result;
}

// Edits a copy of initial and sets destination only when the entry was not cancelled, so both may
// be the same string. The draw function must leave the cursor at the start of the field: EditLine
// takes its place from there, at the beginning and again after a resize.
int InputDialog(Program& program, ShellState& shell, std::string& destination,
                const std::string& initial, const std::string& title, bool password) {
  SaveScreen(program);
  auto draw = [&program, &title]() {
    CentredBox(program, 64, 2, kBoxQuestion, title);
    program.console.screen.SetCursor(11, MiddleRow(program));
  };
  ScreenLayerGuard layer(program, draw, true);
  draw();
  std::string text = initial;
  int result = EditLine(program, shell, text, kInputWidth, FieldAttribute(program), {}, password);
  if (result != kEditCancelled) destination = text;
  if (password) Wipe(text);
  RestoreScreen(program);
  return result;
}

// Returns the chosen item from 1, -1 when cancelled, or -2 for markKey, where 0 means that there
// is no such key. A column or row of 0 centres the list. Without overSavedScreen it is drawn
// without shadow, as an inset in a box of the caller's.
int ChoiceList(Program& program, ShellState& shell, const std::vector<std::string>& items,
               int preselected, int column, int row, KeyCode markKey, const std::string& title,
               bool overSavedScreen) {
  if (items.empty()) return -1;
  const int count = static_cast<int>(items.size());
  const int width = static_cast<int>(items.front().size()) + 3;
  const bool centred = column == 0 || row == 0;
  if (centred) {
    // For the 7 items of 31 letters in OptionsMenu the width is 34 and the column 39 - 17 = 22. On
    // 25 rows the row is 18 / 2 - 1 = 8, and the frame covers rows 8 to 16.
    column = 39 - width / 2;
    row = (program.console.screen.Rows() - count) / 2 - 1;
  }
  ChoiceListView view(items, preselected, column, row);
  view.DrawFrame(program, title, !overSavedScreen);
  view.Draw(program);
  // A preselected item of 0 only draws the list. VolumeSizeDialog uses this in its draw function;
  // returning here also leaves the recorded click untouched.
  if (preselected < 1 || preselected > count) return -1;
  ScreenLayerGuard layer(
      program,
      [&]() {
        // Only the row depends on the height of the screen; the column stays.
        if (centred) view.MoveTo(column, (program.console.screen.Rows() - count) / 2 - 1);
        view.DrawFrame(program, title, !overSavedScreen);
        view.Draw(program);
      },
      overSavedScreen);
  shell.ClickColumn = shell.ClickRow = -1;
  while (true) {
    view.Draw(program);
    DialogInput input = NextDialogInput(program);
    if (input.resized) continue;
    if (input.click == 1) {
      int item = view.ItemAt(input.column, input.row);
      // A click off the items cancels the list and is passed on in shell, so the caller can act on
      // the place.
      if (item == 0) {
        shell.ClickColumn = input.column;
        shell.ClickRow = input.row;
        return -1;
      }
      view.SetSelected(item);
      view.Draw(program);
      int mouseColumn, mouseRow;
      // The press only highlights the item. It is chosen if the mouse is still on it at release,
      // so the position must be read after the wait; sliding off keeps the list open.
      MouseWaitRelease(program);
      MouseState(program, mouseColumn, mouseRow);
      if (view.ItemAt(mouseColumn, mouseRow) == item) return item;
      continue;
    }
    if (input.click == 2) continue;
    if (markKey != 0 && input.key == markKey) {
      PrintMessage(program, "%#r%s", view.Item(view.Selected()).c_str());
      return -2;
    }
    int result = view.HandleKey(input.key);
    if (result != 0) return result;
  }
}

// ---- Drives ----

std::string DriveDialog(Program& program, ShellState& shell) {
  // The list shows shortened names, but the result is taken from points by index and is the full
  // path. It is empty when the list is cancelled or there are no mount points.
  constexpr size_t kShownWidth = 60;
  constexpr size_t kNarrowest = 14;
  MouseWaitRelease(program);
  const std::vector<std::string> points = platform::UserMountPoints();
  platform::FileResult<std::string> current = platform::CurrentDirectory();
  size_t width = 0;
  for (const std::string& point : points) width = std::max(width, NameGlyphs(point).size());
  // At least as wide as the title, at most the shown width.
  width = std::clamp(width, kNarrowest, kShownWidth);
  std::vector<std::string> items;
  int preselected = 1;
  size_t longest = 0;  // the deepest mount point holding the current directory
  for (size_t i = 0; i < points.size(); i++) {
    std::string shown = NameGlyphs(points[i]);
    // A long path loses its beginning, since the end tells more: at width 60 it becomes three dots
    // and the last 57 letters.
    if (shown.size() > width) shown = "..." + shown.substr(shown.size() - (width - 3));
    // Padded to equal length, because the list takes its width from the first item.
    shown.resize(width, ' ');
    items.push_back(" " + shown + " ");
    const std::string& point = points[i];
    // A prefix alone is not enough; the path must end there or go on with a slash. For /mnt/data/x
    // both / and /mnt/data hold it, but /mnt/da does not. The longest one is preselected, here
    // /mnt/data; if the current directory can't be read it is the first.
    const bool holds = current.ok() &&
                       (point == "/" || current.value.compare(0, point.size(), point) == 0) &&
                       (point == "/" || current.value.size() == point.size() ||
                        current.value[point.size()] == '/');
    if (holds && point.size() >= longest) {
      longest = point.size();
      preselected = static_cast<int>(i) + 1;
    }
  }
  SaveScreen(program);
  int choice = ChoiceList(program, shell, items, preselected, 0, 0, 0, "Select drive");
  RestoreScreen(program);
  return choice > 0 ? points[static_cast<size_t>(choice - 1)] : std::string();
}

// ---- Archive name ----

int ArchiveNameDialog(Program& program, ShellState& shell, char& command) {
  Options& options = program.options;
  int mid = MiddleRow(program);
  int result = 0;
  // For R a plain input box is enough and the name is taken as typed. The other commands also get
  // the Move files box, which switches command between A and M, and an extension if the name has
  // none.
  if (command == 'R') {
    result =
        InputDialog(program, shell, options.ArchiveName, options.ArchiveName, "Enter archive name");
  } else {
    SaveScreen(program);
    bool textFocus = true;
    // The live archive name stays untouched until the dialog is confirmed; each way out of the
    // text field but Esc saves the edit here.
    std::string proposal = options.ArchiveName;
    auto draw = [&]() {
      // The rows used below and in the click tests all hang on mid, so a redraw after a resize
      // must renew it.
      mid = MiddleRow(program);
      CentredBox(program, 64, 4, kBoxQuestion, "Enter archive name");
      PrintMessage(program, "%#r%`\307%$\266", 9, mid, 0xC4, 62);
      PrintMessage(program, "%#r%`[%c] Move files%`", 11, mid + 1, command == 'M' ? 'X' : ' ', 11,
                   mid - 1);
      // With the focus on the text EditLine draws the field itself. Otherwise the name is printed
      // here and the cursor put on the check box.
      if (!textFocus) {
        PrintMessage(program, "%#r%`%s", 11, mid - 1, proposal.c_str());
        program.console.screen.SetCursor(12, mid + 1);
      }
    };
    ScreenLayerGuard layer(program, draw, true);
    draw();
    int outcome = -1;  // 0 cancelled, 1 confirmed
    while (outcome < 0) {
      PrintMessage(program, "%#r%`[%c] Move files%`", 11, mid + 1, command == 'M' ? 'X' : ' ', 11,
                   mid - 1);
      if (textFocus) {
        program.console.screen.SetCursor(11, mid - 1);
        std::string text = proposal;
        int edit = EditLine(program, shell, text, kInputWidth, FieldAttribute(program),
                            {key::kTab, key::kUp, key::kDown});
        if (edit == kEditConfirmed) {
          proposal = text;
          outcome = 1;
        } else if (edit == kEditExitKey) {
          proposal = text;
          textFocus = false;
        } else if (shell.ClickRow >= 0) {
          proposal = text;
          int row = shell.ClickRow + 1;
          int column = shell.ClickColumn + 1;
          MouseWaitRelease(program);
          if (row == mid + 1 && column >= 10 && column <= 13) {
            command = command == 'M' ? 'A' : 'M';
            textFocus = false;
          } else if (row == mid + 1) {
            textFocus = false;
          }
          // Clicks on the text line keep the focus; above or below are ignored.
        } else {
          outcome = 0;
        }
        continue;
      }
      program.console.screen.SetCursor(12, mid + 1);
      program.console.screen.SetShape(platform::CursorShape::Normal);
      DialogInput input = NextDialogInput(program);
      if (input.resized) continue;
      KeyCode key = input.key;
      // Clicks are turned into keys here: the check box gives Space, the text line Tab, a place
      // above or below Esc, and the rest does nothing.
      if (input.click == 1) {
        int row = input.row + 1;
        int column = input.column + 1;
        MouseWaitRelease(program);
        if (row == mid + 1 && column >= 10 && column <= 13) {
          key = key::kSpace;
        } else if (row == mid - 1) {
          key = key::kTab;
        } else if (row < mid - 1 || row > mid + 1) {
          key = key::kEsc;
        } else {
          key = 0;
        }
      } else if (input.click == 2) {
        key = key::kEnter;
      }
      switch (key) {
        case key::kTab:
        case key::kUp:
        case key::kDown:
          textFocus = true;
          break;
        case key::kSpace:
          command = command == 'M' ? 'A' : 'M';
          break;
        case key::kEnter:
          outcome = 1;
          break;
        case key::kEsc:
          outcome = 0;
          break;
        default:
          break;
      }
    }
    HideCursor(program);
    RestoreScreen(program);
    if (outcome == 1) options.ArchiveName = proposal;
    result = outcome;
  }
  // Both ways meet here, so the 0 that outcome uses for cancelled has to agree with
  // kEditCancelled.
  if (result == kEditCancelled) return 0;
  if (command != 'R') {
    // Only a dot behind the last slash counts as an extension: old.d/backup becomes
    // old.d/backup.zab, while backup.x stays.
    size_t slash = options.ArchiveName.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (options.ArchiveName.find('.', start) == std::string::npos)
      options.ArchiveName += options.MakeSfx ? ".exe" : ".zab";
  }
  return 1;
}

// Proposes the archive name without its extension, so docs/a.zab gives docs/a; a dot in a
// directory name is left alone. ExtractPath changes only on confirmation.
int DestinationDialog(Program& program, ShellState& shell) {
  Options& options = program.options;
  std::string proposal = options.ArchiveName;
  size_t dot = proposal.rfind('.');
  size_t slash = proposal.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) proposal.resize(dot);
  if (proposal.size() > 80) proposal.resize(80);
  int result =
      InputDialog(program, shell, options.ExtractPath, proposal, "Enter destination directory");
  if (result != kEditCancelled && !options.ExtractPath.empty()) {
    char last = options.ExtractPath.back();
    // A slash is added so that the path ends in a separator; an empty path stays empty.
    if (last != '/' && last != '\\' && last != ':') options.ExtractPath += '/';
  }
  return result;
}

// ---- Volume size ----

namespace {

// The volume size field under a click at column, row: 0 the thousands, 1 the
// kilobytes, -1 neither.
int VolumeFieldAt(int column, int row) {
  // The cells are 0-based: these are screen columns 25 to 39 and rows 10 to 12, around the first
  // field on row 11.
  if (column >= 24 && column <= 38 && row >= 9 && row <= 11) return 0;
  if (column >= 24 && column <= 38 && row >= 13 && row <= 15) return 1;
  return -1;
}

}  // namespace

// Tab leads from the first field to the second, to the list and back to the first. The place that
// is confirmed decides which value counts; the others are ignored. Cancelling leaves the options
// as they were.
int VolumeSizeDialog(Program& program, ShellState& shell) {
  static const std::vector<std::string> kItems = {"  360  K  ", "  720  K  ", "  1.2  M  ",
                                                  "  1.44 M  ", "  2.88 M  ", "Autodetect"};
  // In step with kItems. The sizes are in bytes and a little under the nominal ones: 360 K is
  // 362496, not 368640. The 0 stands for Autodetect.
  static constexpr int32_t kSizes[] = {362496, 730112, 1213952, 1457664, 2915328, 0};
  Options& options = program.options;
  SaveScreen(program);
  std::string fields[2];
  int place = 0;  // 0 field 1, 1 field 2, 2 the list
  int listItem = 1;
  auto draw = [&]() {
    Box(program, 21, 8, 60, 17, kBoxQuestion, "Enter volume size");
    SetTextWindow(program.console, 1, 1, 80, program.console.screen.Rows());
    PrintMessage(program, "%#r%`Thousand bytes  %`%#b%-14s", 25, 10, 25, 11, fields[0].c_str());
    PrintMessage(program, "%#r%`Kilobytes       %`%#b%-14s", 25, 14, 25, 15, fields[1].c_str());
    ChoiceList(program, shell, kItems, 0, 43, 9, 0, "", false);
    // Comes after the list is drawn, because EditLine reads the row of the field from the cursor
    // after a resize.
    program.console.screen.SetCursor(25, place == 1 ? 15 : 11);
  };
  ScreenLayerGuard layer(program, draw, true);
  draw();
  int outcome = -1;
  int chosenPlace = 0;
  while (outcome < 0) {
    if (place < 2) {
      program.console.screen.SetCursor(25, place == 0 ? 11 : 15);
      int edit = EditLine(program, shell, fields[place], 14, 0x07, {key::kTab});
      if (edit == kEditExitKey) {
        place++;
      } else if (edit == kEditConfirmed) {
        outcome = 1;
        chosenPlace = place;
      } else if (shell.ClickRow >= 0) {
        int column = shell.ClickColumn, row = shell.ClickRow;
        if (column >= 44 && column <= 51 && row >= 9 && row <= 14) {
          // The first item is on 0-based row 9, so 9 - 8 gives 1. This click only moves to the
          // list with the item selected; it does not confirm.
          listItem = row - 8;
          place = 2;
        } else if (int field = VolumeFieldAt(column, row); field >= 0) {
          place = field;
        } else {
          outcome = 0;
        }
      } else {
        outcome = 0;
      }
      continue;
    }
    // Tab is passed as markKey, so it comes back as -2 and leads to the first field.
    int choice = ChoiceList(program, shell, kItems, listItem, 43, 9, key::kTab, "", false);
    if (choice == -2) {
      place = 0;
    } else if (choice > 0) {
      listItem = choice;
      outcome = 1;
      chosenPlace = 2;
    } else if (shell.ClickRow >= 0) {
      if (int field = VolumeFieldAt(shell.ClickColumn, shell.ClickRow); field >= 0) {
        place = field;
      } else {
        outcome = 0;
      }
    } else {
      outcome = 0;
    }
  }
  RestoreScreen(program);
  if (outcome == 0) return 0;
  // Cleared first, so that an earlier Autodetect does not outlast a size entered now.
  options.VolumeAutoSize = 0;
  int64_t size = 0;
  if (chosenPlace < 2) {
    // Reading stops at the first character that is no digit, and an empty field gives 0, which
    // ends as Autodetect below. Entering 1440 gives 1440000 bytes in the first field and 1474560
    // in the second. With at most 14 digits the product fits 64 bits.
    int64_t number = std::strtoll(fields[chosenPlace].c_str(), nullptr, 10);
    if (number < 0) number = 0;
    size = number * (chosenPlace == 0 ? 1000 : 1024);
  } else {
    size = kSizes[listItem - 1];
  }
  // The size field is 32 bits: anything larger is no sensible volume.
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  options.VolumeSize = static_cast<int32_t>(size);
  if (options.VolumeSize == 0) options.VolumeAutoSize = 1;
  return 1;
}

// Method counts from 0 and the list from 1, hence the shift by one both ways. A cancelled list
// leaves the method as it was.
void CompressionDialog(Program& program, ShellState& shell) {
  static const std::vector<std::string> kLevels = {
      " Storing             ", " Fastest compression ", " Fast compression    ",
      " Normal compression  ", " Good compression    ", " Best compression    "};
  SaveScreen(program);
  int choice =
      ChoiceList(program, shell, kLevels, program.options.Method + 1, 0, 0, 0, "Compression");
  RestoreScreen(program);
  if (choice > 0) program.options.Method = static_cast<uint8_t>(choice - 1);
}

// Mode 1 asks once and names the file; other modes ask twice. Returns 1 when options.Password is
// set, 0 when the two entries differ and -1 when cancelled or the first is empty. In the last two
// cases the former password is wiped too.
int PasswordDialog(Program& program, ShellState& shell, int mode, const std::string& fileName) {
  Options& options = program.options;
  GuardPassword(program);
  std::string title = "Enter password";
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
  // used.
  if (mode == 1) title += " for " + fileName.substr(fileName.find_last_of("/\\") + 1);
  if (options.StdoutMode) PrintMessage(program, "\n %s: ", title.c_str());
  std::string first;
  int result = InputDialog(program, shell, first, "", options.StdoutMode ? "" : title, true);
  if (result == kEditCancelled || first.empty()) {
    Wipe(first);
    Wipe(options.Password);
    return -1;
  }
  Wipe(options.Password);
  options.Password = first;
  Wipe(first);
  if (mode == 1) return 1;
  if (options.StdoutMode) PrintMessage(program, "\n Reenter password: ");
  std::string second;
  result =
      InputDialog(program, shell, second, "", options.StdoutMode ? "" : "Reenter password", true);
  int answer = 1;
  if (result == kEditCancelled) {
    Wipe(options.Password);
    answer = -1;
  } else if (second != options.Password) {
    Wipe(options.Password);
    TimedBox(program, "ERROR", "Passwords do not match", kBoxError, 1000);
    answer = 0;
  }
  Wipe(second);
  return answer;
}

KeyCode OptionsMenu(Program& program, ShellState& shell) {
  static const std::vector<std::string> kItems = {
      "Configuration...               ", "Set password              ALT-P",
      "Work directory            ALT-W", "Default comment file           ",
      "External viewer                ", "Change disk               ALT-D",
      "Save setup                ALT-S"};
  // In step with kItems: the code returned for each choice. Configuration is run here, before its
  // code goes back.
  static constexpr KeyCode kResults[] = {1000, 525, 517, 800, 801, 532, 531};
  SaveScreen(program);
  int choice = ChoiceList(program, shell, kItems, shell.lastOptionsChoice, 0, 0, 0, "Options");
  RestoreScreen(program);
  if (choice < 1) {
    // Cancelling makes the next menu start at the first item; a choice makes it start there again.
    // The value must stay within the list, or ChoiceList returns at once.
    shell.lastOptionsChoice = 1;
    return 0;
  }
  shell.lastOptionsChoice = choice;
  if (choice == 1) ConfigurationScreen(program);
  return kResults[choice - 1];
}

// A left click or Esc returns false and keeps the caller's mask; a right click confirms like
// Enter.
bool SelectMaskDialog(Program& program, ShellState& shell, bool select, std::string& mask) {
  SaveScreen(program);
  auto draw = [&program, select]() {
    CentredBox(program, 16, 2, kBoxQuestion, select ? "SELECT" : "UNSELECT");
    program.console.screen.SetCursor(35, MiddleRow(program));
  };
  ScreenLayerGuard layer(program, draw, true);
  draw();
  std::string text = mask;
  int result = EditLine(program, shell, text, 12, FieldAttribute(program), {});
  RestoreScreen(program);
  if (result == kEditConfirmed) mask = text;
  return result != kEditCancelled;
}

// Moves the cursor to the first entry that starts with the letters typed, key being the first of
// them. Esc ends with 0; a key that is no part of the search ends it too and is returned for the
// caller to handle.
KeyCode QuickSearch(Program& program, ShellState& shell, KeyCode key) {
  if (key < 32 || key > 255) return 0;
  const PanelModel& panel = shell.panel;
  std::string text;
  auto draw = [&program, &text]() {
    const int rows = program.console.screen.Rows();
    SetTextWindow(program.console, 1, 1, 80, rows);
    SetDefaultColours(program);
    PrintMessage(program, "%#r%`%^Looking for name", 1, rows - 3);
    PrintMessage(program, "%`%65s", 4, rows - 2, "");
    PrintMessage(program, "%#h%`%s", 4, rows - 2, text.c_str());
  };
  ScreenLayerGuard layer(program, draw, false);
  draw();
  // Only the name is converted to upper case, because the text is stored that way as it is typed.
  // An empty text matches every name.
  auto startsWith = [](const std::string& name, const std::string& text) {
    if (name.size() < text.size()) return false;
    for (size_t i = 0; i < text.size(); i++)
      if (std::toupper(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(text[i]))
        return false;
    return true;
  };
  program.console.screen.SetShape(platform::CursorShape::Normal);
  KeyCode result = 0;
  while (true) {
    const int rows = program.console.screen.Rows();
    // The special keys are tested before the range check, which would otherwise end the search on
    // them.
    if (key == key::kBackspace) {
      if (!text.empty()) text.pop_back();
      PrintMessage(program, "%`%15s", 4, rows - 2, "");
    } else if (key == key::kCtrlEnter) {
      // Starts behind the cursor and wraps: with 5 entries and the cursor on 3 it tries 4, 0, 1, 2
      // and at last 3 itself. An empty panel never enters the loop, so there is no division by 0.
      for (int step = 1; step <= panel.Count(); step++) {
        int index = (shell.Cursor + step) % panel.Count();
        if (startsWith(NameGlyphs(panel.At(index).name), text)) {
          shell.Cursor = index;
          break;
        }
      }
    } else if (key == key::kEsc) {
      result = 0;
      break;
    } else if (key < 32 || key > 255) {
      result = key;
      break;
    } else if (text.size() < 13) {
      text += static_cast<char>(std::toupper(key));
      bool found = false;
      for (int i = 0; i < panel.Count(); i++)
        if (startsWith(NameGlyphs(panel.At(i).name), text)) {
          shell.Cursor = i;
          found = true;
          break;
        }
      // A letter that leads to no entry is taken back, so the text on screen is always the start
      // of some name or empty.
      if (!found) text.pop_back();
    }
    // Keep the cursor line on the page while searching.
    const int lines = VisibleLines(program);
    if (shell.Cursor < shell.Top) shell.Top = shell.Cursor;
    // With 20 lines and the cursor on 25, Top becomes at least 25 - 19 = 6, which puts the entry
    // on the last line.
    if (shell.Cursor - (lines - 1) > shell.Top) shell.Top = shell.Cursor - (lines - 1);
    DrawEntries(program, shell);
    PrintMessage(program, "%#h%`%s", 4, rows - 2, text.c_str());
    program.console.screen.SetCursor(4 + static_cast<int>(text.size()), rows - 2);
    key = ReadKey(program);
  }
  HideCursor(program);
  return result;
}

}  // namespace zab
