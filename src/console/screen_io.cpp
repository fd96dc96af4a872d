// Keyboard, mouse and direct screen cells.
#include "console/screen_io.h"

#include <algorithm>

#include "console/console_program.h"
#include "console/printer.h"
#include "console/terminal_link.h"
#include "console/windows.h"
#include "core/run_state.h"

namespace zab {

namespace {

// Feeds keyboard and mouse input to the console program and writes single cells straight into the
// Screen. The waiting calls bring the terminal up to date before they block, so what was drawn is
// visible while the program waits. They also poll in short slices, because a change of terminal
// size or a mouse button has to be noticed between keys. The cell calls share one position in
// Console: SetCell places it, and PutCell and FillCells write there and move it on. Screens and
// boxes register as layers through ScreenLayerGuard, and FollowTerminalSize redraws that list from
// the bottom up when the row count changes.
constexpr int kWaitSliceMs = 50;

// The options are tested first, so a mouse found earlier still counts as unusable once it is
// disabled or stdout mode is on.
bool MouseUsable(ConsoleProgram& program) {
  Console& console = program.console;
  if (!program.options.MouseEnabled || program.options.StdoutMode) return false;
  if (!console.mousePresent) {
    // Looked for again on later uses until found.
    console.mousePresent = console.keys->MousePresent();
  }
  return console.mousePresent;
}

// In black-and-white mode every attribute written directly is 0x07, except
// the reverse attribute 0x70.
uint8_t DirectAttribute(const ConsoleProgram& program, uint8_t attribute) {
  // Either ColourMode off or a mono display forces the mapping: 0x1B is then stored as 0x07, while
  // 0x70 stays 0x70.
  if (program.options.ColourMode && !program.console.monoDisplay) return attribute;
  return attribute == 0x70 ? 0x70 : 0x07;
}

// The column is 1-based, so the last column is still written; only the step past kScreenColumns
// returns to column 1 of the next row.
void AdvanceCell(Console& console) {
  console.cellColumn++;
  if (console.cellColumn > platform::kScreenColumns) {
    console.cellColumn = 1;
    console.cellRow++;
  }
}

}  // namespace

KeyCode ReadKey(ConsoleProgram& program) {
  Console& console = program.console;
  // A screen that follows the terminal's size is drawn again while it waits.
  while (!console.layers.empty() && !console.keys->InputEnded() && !KeyWaiting(program)) {
    // Runs only while a layer is registered, since without one nothing could draw the screen
    // again; ReadKey then goes straight to the blocking read.
    FollowTerminalSize(program);
    WaitInput(program.console, 50);
  }
  // KeyWaiting may have skipped a recent drawing, so a full flush comes before the read that can
  // block.
  FlushScreen(program.console);
  return console.keys->ReadKey();
}

bool KeyWaiting(ConsoleProgram& program) {
  FlushScreenSoon(program.console);
  return program.console.keys->KeyWaiting();
}

KeyCode KeyUpper(KeyCode code) {
  if (code < 0x82 && code >= 'a' && code <= 'z') return code - 'a' + 'A';
  return code;
}

bool AltHeld(ConsoleProgram& program) {
  platform::KeySource& keys = *program.console.keys;
  return program.options.RightAltOnly ? keys.RightAltHeld() : keys.AltHeld();
}

void WaitInput(Console& console, int timeoutMs) {
  FlushScreen(console);
  console.keys->WaitInput(timeoutMs);
}

// Polls size, mouse and keys in turn, with a wait of at most kWaitSliceMs between rounds. When the
// input has ended it returns 1 with a timeout and 2 without one, so it can't loop forever on a
// closed input.
int WaitKey(ConsoleProgram& program, uint32_t timeoutMs) {
  uint32_t start = Milliseconds(program);
  while (true) {
    if (timeoutMs > 0) {
      if (program.options.OutputRedirected) return 1;
      // The unsigned difference stays right when the millisecond counter wraps past zero.
      if (Milliseconds(program) - start > timeoutMs) return 1;
    }
    FollowTerminalSize(program);
    int column = 0, row = 0;
    if (MouseState(program, column, row) & (platform::kMouseLeft | platform::kMouseRight)) {
      // Waits for the button to go up, so that the same click isn't taken again by the next call.
      MouseWaitRelease(program);
      return 2;
    }
    if (KeyWaiting(program)) {
      KeyCode code = ReadKey(program);
      // Alt-J runs the shell hook first and still counts as a key press.
      if (code == key::kAltJ && program.console.osShellHook) program.console.osShellHook();
      return 2;
    }
    if (program.console.keys->InputEnded()) return timeoutMs > 0 ? 1 : 2;
    int slice = kWaitSliceMs;
    if (timeoutMs > 0) {
      uint32_t passed = Milliseconds(program) - start;
      // The inner min keeps the subtraction from going below zero, and the 1 carries the wait past
      // the limit, which is tested with a strict comparison. With a timeout of 120 and 100 passed
      // the slice is 21; with 130 passed it is 1.
      slice = static_cast<int>(
          std::min<uint32_t>(kWaitSliceMs, timeoutMs - std::min(passed, timeoutMs) + 1));
    }
    WaitInput(program.console, slice);
  }
}

// Asks the key source afresh each time the options allow a mouse, whereas MouseUsable asks only
// until one has been found.
bool MouseInit(ConsoleProgram& program) {
  Console& console = program.console;
  console.mouseChecked = true;
  if (!program.options.MouseEnabled || program.options.StdoutMode) return false;
  console.mousePresent = console.keys->MousePresent();
  if (console.mousePresent) {
    console.keys->EnableMouse(true);
    console.mouseShown = false;  // the reset hides the pointer
  }
  return console.mousePresent;
}

void MouseShow(ConsoleProgram& program) {
  if (!MouseUsable(program)) return;
  program.console.keys->EnableMouse(true);
  program.console.mouseShown = true;
}

void MouseHide(ConsoleProgram& program) {
  if (!MouseUsable(program) || !program.console.mouseShown) return;
  // Only the flag changes; mouse reporting stays enabled, so MouseState and MousePresses keep
  // working while the pointer is hidden.
  program.console.mouseShown = false;
}

int MouseState(ConsoleProgram& program, int& column, int& row) {
  column = row = 0;
  if (!MouseUsable(program)) return 0;
  FlushScreenSoon(program.console);
  platform::MouseTracker& mouse = program.console.keys->Mouse();
  column = mouse.Column();
  row = mouse.Row();
  return mouse.Buttons();
}

void MouseSetPosition(ConsoleProgram& program, int column, int row) {
  if (!MouseUsable(program)) return;
  program.console.keys->Mouse().SetPosition(column, row);
}

int MousePresses(ConsoleProgram& program, int& button, int& column, int& row) {
  column = row = 0;
  if (!MouseUsable(program)) {
    button = 0;
    return 0;
  }
  platform::MouseTracker& mouse = program.console.keys->Mouse();
  // TakePresses needs the requested button number, so it must run before the next line replaces
  // button with the current button state.
  int count = mouse.TakePresses(button, column, row);
  button = mouse.Buttons();
  return count;
}

void MouseWaitRelease(ConsoleProgram& program) {
  int column, row;
  while (MouseState(program, column, row) != 0) {
    // After the end of input no release could arrive, so the loop stops even with a button still
    // reported down.
    if (program.console.keys->InputEnded()) break;
    program.console.keys->WaitInput(50);
  }
}

void SetCell(Console& console, int column, int row) {
  console.cellColumn = column;
  console.cellRow = row;
}

void PutCell(ConsoleProgram& program, uint8_t character, uint8_t attribute) {
  Console& console = program.console;
  console.screen.Set(console.cellColumn, console.cellRow,
                     {character, DirectAttribute(program, attribute)});
  AdvanceCell(console);
}

platform::Cell GetCell(Console& console) {
  return console.screen.Get(console.cellColumn, console.cellRow);
}

void FillCells(ConsoleProgram& program, uint8_t character, uint8_t attribute, int count) {
  // The attribute is mapped once for the whole run. A count of zero or less writes nothing and
  // leaves the position alone.
  const platform::Cell cell{character, DirectAttribute(program, attribute)};
  Console& console = program.console;
  for (int i = 0; i < count; i++) {
    console.screen.Set(console.cellColumn, console.cellRow, cell);
    AdvanceCell(console);
  }
}

void Bell(Console& console) {
  if (console.renderer) {
    console.renderer->Bell();
  } else if (platform::IsTerminal(2)) {
    // Without a renderer the bell goes to standard error, and only if that is a terminal, so a
    // redirected error log gets no control character.
    platform::WriteAll(2, "\a");
  }
}

ScreenLayerGuard::ScreenLayerGuard(ConsoleProgram& program, std::function<void()> redraw,
                                   bool overSavedScreen)
    : program_(program), layer_{std::move(redraw), overSavedScreen} {
  // The list holds the address of this guard's own member, which is why guards can't be copied and
  // must be gone before the program object is.
  program_.console.layers.push_back(&layer_);
}

ScreenLayerGuard::~ScreenLayerGuard() {
  auto& layers = program_.console.layers;
  auto at = std::find(layers.begin(), layers.end(), &layer_);
  if (at != layers.end()) layers.erase(at);
}

void RedrawLayers(ConsoleProgram& program) {
  // A copy: a redraw may not change the list, but it must not be read while it does.
  const std::vector<const ScreenLayer*> layers = program.console.layers;
  for (const ScreenLayer* layer : layers) {
    // A box over a saved screen needs the slot to hold the newly drawn background at the new size,
    // so the save comes after the lower layers and before its own redraw.
    if (layer->overSavedScreen) SaveScreen(program);
    if (layer->redraw) layer->redraw();
  }
}

bool FollowTerminalSize(ConsoleProgram& program) {
  Console& console = program.console;
  // The bottom layer must be a full screen; a box at the bottom has nothing registered beneath it
  // that could be redrawn.
  if (console.layers.empty() || console.layers.front()->overSavedScreen) return false;
  int rows = console.keys->TerminalRows();
  if (rows <= 0) return false;
  rows = std::clamp(rows, platform::kMinScreenRows, platform::kMaxScreenRows);
  // Compared after clamping: a terminal growing from 60 to 70 rows still gives 60 and causes no
  // redraw.
  if (rows == console.screen.Rows()) return false;
  // The new size must be in place first, because the layers take their positions from the row
  // count.
  SetScreenRows(program.console, rows);
  RedrawLayers(program);
  return true;
}

void Beep(ConsoleProgram& program, int kind) {
  Console& console = program.console;
  if (!program.options.SoundEnabled) return;
  uint32_t now = Milliseconds(program);
  // A terminal bell has no pitch or length: both kinds ring it once. A
  // repeated attention beep within a second stays short (one bell as well).
  Bell(program.console);
  console.LastBeepKind = static_cast<uint16_t>(kind);
  console.LastBeepTime = now;
}

platform::ScriptedKeySource& UseScriptedKeys(Console& console) {
  auto source = std::make_unique<platform::ScriptedKeySource>();
  // The reference is taken before the pointer moves. The console owns the source, so the reference
  // ends when console.keys is replaced, as AttachTerminal and DetachTerminal do.
  auto& ref = *source;
  console.keys = std::move(source);
  console.mousePresent = false;
  return ref;
}

void SetScreenRows(Console& console, int rows) {
  console.screen.Resize(rows);
  // Read back from the screen rather than taken from rows, so ScreenRows, the cells and the text
  // window agree. The text window is reset to the full screen.
  console.ScreenRows = console.screen.Rows();
  SetTextWindow(console, 1, 1, 80, console.screen.Rows());
}

}  // namespace zab
