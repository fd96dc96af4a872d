// The Configuration screen.
#include "shell/config_dialog.h"

#include <cstdlib>

#include "archive/program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/memory.h"
#include "shell/dialogs.h"

namespace zab {

namespace {

// Edits the settings on a working copy, through 27 numbered fields: check boxes, two radio groups
// and two buttons. ConfigurationScreen turns keys and clicks into moves between fields or calls of
// Change, and DrawValues shows the copy's state again on every pass. Accept then carries the copy
// into the live options. One live value, options.Solid, is changed while editing, so
// ConfigurationScreen keeps its old value and puts it back on cancel.
constexpr char kCheck = 'X';
constexpr char kRadio = 0x07;

// partner, tab and shiftTab are indexes into kFields. Up and Down use none of them; they step
// through the indexes in order.
struct Field {
  int column;   // of the mark (1-based)
  int row;      // 1-based
  int partner;  // Left and Right
  int tab;
  int shiftTab;
};

// The index gives a field its meaning in the functions below, so entries can't be reordered alone.
// Tab leads to the first field of the next group: 0 to 3 go to 4, 4 to 7 go to 8. The partner
// crosses to the other column in two-column groups (8 to 11 and back) and steps round in
// one-column groups (4, 5, 6, 7, 4), where Left therefore moves the same way as Right.
constexpr Field kFields[kConfigFieldCount] = {
    {11, 6, 2, 4, 26},    {11, 7, 3, 4, 26},    {28, 6, 0, 4, 26},    {28, 7, 1, 4, 26},
    {11, 10, 5, 8, 0},    {11, 11, 6, 8, 0},    {11, 12, 7, 8, 0},    {11, 13, 4, 8, 0},
    {11, 16, 11, 14, 4},  {11, 17, 12, 14, 4},  {11, 18, 13, 14, 4},  {28, 16, 8, 14, 4},
    {28, 17, 9, 14, 4},   {28, 18, 10, 14, 4},  {45, 6, 16, 18, 8},   {45, 7, 17, 18, 8},
    {62, 6, 14, 18, 8},   {62, 7, 15, 18, 8},   {45, 10, 19, 22, 14}, {45, 11, 20, 22, 14},
    {45, 12, 21, 22, 14}, {45, 13, 18, 22, 14}, {45, 16, 23, 25, 18}, {45, 17, 24, 25, 18},
    {45, 18, 22, 25, 18}, {33, 20, 26, 26, 22}, {46, 20, 25, 0, 25}};

constexpr int kOk = 25;
constexpr int kCancel = 26;

// The attribute bit of fields 14..17.
constexpr uint8_t kAttributeBits[] = {0x01, 0x20, 0x04, 0x02};

// The byte a check-box field switches (fields 0..7 and 22..24), else null.
uint8_t* CheckByte(ConfigRecord& copy, int field) {
  // The pointer leads into the caller's copy: Mark reads through it and Change writes through it.
  switch (field) {
    case 0:
      return &copy.ColourMode;
    case 1:
      return &copy.DefaultStdout;
    case 2:
      return &copy.SoundEnabled;
    case 3:
      return &copy.MouseEnabled;
    case 4:
      return &copy.AlwaysSolid;
    case 5:
      return &copy.Multimedia;
    case 6:
      return &copy.RecoverySectors;
    case 7:
      return &copy.AddAuthenticity;
    case 22:
      return &copy.Use386;
    case 23:
      return &copy.UseEms;
    case 24:
      return &copy.LogErrors;
    default:
      return nullptr;
  }
}

// The mark a field shows for the working copy (a blank when off).
char Mark(ConfigRecord& copy, int field) {
  bool on = false;
  char mark = kCheck;
  if (const uint8_t* byte = CheckByte(copy, field)) {
    on = *byte != 0;
  } else if (field >= 8 && field <= 13) {
    // Fields 8 to 13 stand for Method 0 to 5 in order, so Method 3 marks field 11, Normal.
    on = copy.Method == field - 8;
    mark = kRadio;
  } else if (field >= 14 && field <= 17) {
    on = (copy.IncludeAttributes & kAttributeBits[field - 14]) != 0;
  } else if (field >= 18 && field <= 21) {
    on = copy.SortOrder == field - 18;
    mark = kRadio;
  }
  return on ? mark : ' ';
}

// Space on a field: changes the working copy (and Solid for field 4).
void Change(Program& program, ConfigRecord& copy, int field) {
  if (uint8_t* byte = CheckByte(copy, field)) {
    // The recovery record is 255 sectors or none; the others are 1 or 0.
    *byte = *byte ? 0 : (field == 6 ? 255 : 1);
    if (field == 4) program.options.Solid = copy.AlwaysSolid;
  } else if (field >= 8 && field <= 13) {
    // A radio field sets its value and never clears it: Space on the chosen one changes nothing.
    copy.Method = static_cast<uint8_t>(field - 8);
  } else if (field >= 14 && field <= 17) {
    // Flips this field's bit and leaves the rest of the mask alone.
    copy.IncludeAttributes ^= kAttributeBits[field - 14];
  } else if (field >= 18 && field <= 21) {
    copy.SortOrder = static_cast<uint8_t>(field - 18);
  }
}

void DrawScreen(Program& program) {
  Box(program, 5, 4, 75, 21, kBoxMessage, "Configuration");
  // The positions below count from the corner of the screen, so the text window has to be the
  // whole screen here.
  SetTextWindow(program.console, 1, 1, 80, program.console.screen.Rows());
  for (int column : {8, 42}) {
    DrawFrame(program, column, 5, column + 30, 8, 0, 3, false);
    DrawFrame(program, column, 9, column + 30, 14, 0, 3, false);
    DrawFrame(program, column, 15, column + 30, 19, 0, 3, false);
  }
  // The marks are written as blanks here and put into their cells by DrawValues.
  const char b = ' ';
  PrintMessage(program, "%#i%` Interface options ", 10, 5);
  // The labels fix where the marks go: printed from column 10, this line has its blanks at columns
  // 11 and 28, the columns in kFields. Moving a label means changing both.
  PrintMessage(program, "%#i%`[%c] Color        [%c] Sound ", 10, 6, b, b);
  PrintMessage(program, "%#i%`[%c] Stdout mode  [%c] Mouse ", 10, 7, b, b);
  PrintMessage(program, "%#i%` Archiving options ", 10, 9);
  PrintMessage(program, "%#i%`[%c] Always solid archiving ", 10, 10, b);
  PrintMessage(program, "%#i%`[%c] Multimedia compression ", 10, 11, b);
  PrintMessage(program, "%#i%`[%c] Put recovery record    ", 10, 12, b);
  // This format takes two more values, 0 and 3, ahead of the column and row, like the button lines
  // in DrawValues.
  PrintMessage(program, "%~%`[%c] Put auth. verification ", 0, 3, 10, 13, b);
  PrintMessage(program, "%#i%` Compression ", 10, 15);
  PrintMessage(program, "%#i%`(%c) Store        (%c) Normal", 10, 16, b, b);
  PrintMessage(program, "%#i%`(%c) Fastest      (%c) Good  ", 10, 17, b, b);
  PrintMessage(program, "%#i%`(%c) Fast         (%c) Best  ", 10, 18, b, b);
  PrintMessage(program, "%#i%` Include file mask ", 44, 5);
  PrintMessage(program, "%#i%`[%c] Read only    [%c] System", 44, 6, b, b);
  PrintMessage(program, "%#i%`[%c] Archive      [%c] Hidden", 44, 7, b, b);
  PrintMessage(program, "%#i%` Sort order ", 44, 9);
  PrintMessage(program, "%#i%`(%c) Unsorted                ", 44, 10, b);
  PrintMessage(program, "%#i%`(%c) By name                 ", 44, 11, b);
  PrintMessage(program, "%#i%`(%c) By extension            ", 44, 12, b);
  PrintMessage(program, "%#i%`(%c) By size                 ", 44, 13, b);
  PrintMessage(program, "%#i%` Other options ", 44, 15);
  PrintMessage(program, "%#i%`[%c] Use 386 instructions   ", 44, 16, b);
  PrintMessage(program, "%#i%`[%c] Use expanded memory    ", 44, 17, b);
  PrintMessage(program, "%~%`[%c] Log errors to file     ", 0, 3, 44, 18, b);
}

void DrawValues(Program& program, ConfigRecord& copy, int current) {
  platform::Screen& screen = program.console.screen;
  for (int field = 0; field < kOk; field++) {
    const Field& f = kFields[field];
    // Read, changed and written back so that the cell keeps the attribute it was drawn with.
    platform::Cell cell = screen.Get(f.column, f.row);
    cell.character = static_cast<uint8_t>(Mark(copy, field));
    screen.Set(f.column, f.row, cell);
  }
  auto button = [&](int field, const char* text, int column) {
    bool on = current == field;
    PrintMessage(program, text, on ? 11 : 0, on ? 0 : 3, column, 20);
  };
  button(kOk, "%~%`[ Ok ]", 30);
  button(kCancel, "%~%`[ Cancel ]", 42);
  // Done last, so the cursor ends on the current field after the buttons have been printed.
  screen.SetCursor(kFields[current].column, kFields[current].row);
}

// The field whose mark is within four columns of the click on its row, or -1.
int FieldAt(int column, int row) {
  for (int field = 0; field < kConfigFieldCount; field++) {
    const Field& f = kFields[field];
    // Clicks are 0-based, kFields is 1-based. Three columns to either side still count: [ Ok ],
    // held at 33, answers to columns 30 to 36.
    if (row + 1 == f.row && std::abs(column + 1 - f.column) < 4) return field;
  }
  return -1;
}

void Accept(Program& program, const ConfigRecord& copy) {
  Options& options = program.options;
  Console& console = program.console;
  if (copy.MouseEnabled != options.MouseEnabled) {
    if (!copy.MouseEnabled) {
      MouseHide(program);
      console.mousePresent = false;
    } else {
      console.mouseChecked = false;
      // Set ahead of MouseInit, because the record copy that would also set it comes later.
      options.MouseEnabled = 1;
      if (MouseInit(program)) MouseShow(program);
    }
  }
  const bool emsChanged = copy.UseEms != options.UseEms;
  const uint8_t colour = options.ColourMode;
  // Assigns only the ConfigRecord part of the options; their other members stay as they are.
  static_cast<ConfigRecord&>(options) = copy;
  // On a monochrome display the colour choice made on the screen is dropped and the former one
  // kept.
  if (console.monoDisplay) options.ColourMode = colour;
  if (emsChanged) {
    if (options.UseEms)
      DecideEms(program);
    else
      ReleaseEms(program);
    ComputeBudget(program);
  }
  options.Solid = options.AlwaysSolid;
}

}  // namespace

bool ConfigurationScreen(Program& program) {
  platform::Screen& screen = program.console.screen;
  screen.SetShape(platform::CursorShape::Normal);
  ConfigRecord copy = program.options;
  const bool solid = program.options.Solid;
  DrawScreen(program);
  int current = 0;
  // The redraw works on the same copy and current field as the loop, so a resize loses no edits.
  ScreenLayerGuard layer(
      program,
      [&]() {
        DrawScreen(program);
        DrawValues(program, copy, current);
      },
      false);
  int result = -1;  // 1 accept, 0 discard
  while (result < 0) {
    DrawValues(program, copy, current);
    DialogInput input = NextDialogInput(program);
    if (input.resized) continue;
    KeyCode key = input.key;
    if (input.click) {
      if (input.click != 1) continue;
      int field = FieldAt(input.column, input.row);
      if (field < 0) continue;
      // A click first moves to the field, then acts as a key on it: Enter for a button, Space for
      // a mark.
      current = field;
      key = field >= kOk ? key::kEnter : key::kSpace;
    }
    switch (key) {
      case key::kSpace:
        if (current < kOk) Change(program, copy, current);
        break;
      case key::kEnter:
        // Enter accepts from every field except [ Cancel ], a check box included.
        result = current == kCancel ? 0 : 1;
        break;
      case key::kEsc:
        result = 0;
        break;
      case key::kTab:
        current = kFields[current].tab;
        break;
      case key::kShiftTab:
        current = kFields[current].shiftTab;
        break;
      case key::kLeft:
      case key::kRight:
        current = kFields[current].partner;
        break;
      case key::kUp:
        current = current == 0 ? kConfigFieldCount - 1 : current - 1;
        break;
      case key::kDown:
        current = current == kConfigFieldCount - 1 ? 0 : current + 1;
        break;
      case key::kHome:
        current = 0;
        break;
      case key::kEnd:
        // End goes to [ Ok ], one before the last field.
        current = kOk;
        break;
      default:
        break;
    }
  }
  if (result == 1)
    Accept(program, copy);
  else
    program.options.Solid = solid;
  // Waits until the button is up, so a click that closed the screen is over before the caller goes
  // on.
  MouseWaitRelease(program);
  screen.SetShape(platform::CursorShape::Hidden);
  return result == 1;
}

}  // namespace zab
