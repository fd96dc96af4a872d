// Keyboard, mouse and direct screen cells.
//
// The cell calls write the Screen as a PC program writes video memory: 1-based
// column and row, a current cell pointer that PutCell and FillCells advance
// (running on into the next row), and on a monochrome display every attribute
// except 0x70 stored as 0x07. Mouse positions are 0-based cells.
#pragma once

#include <cstdint>
#include <functional>

#include "console/console.h"

namespace zab {

struct Console;
struct ConsoleProgram;

// Waits for a key (the screen is brought up to date first).
KeyCode ReadKey(ConsoleProgram& program);
// True when a key is waiting; never blocks.
bool KeyWaiting(ConsoleProgram& program);
// Letters a..z become upper case for codes below 0x82; other codes unchanged.
KeyCode KeyUpper(KeyCode code);
// Alt held on its own: the shell's Alt box. With RightAltOnly (-ialt) only
// the right Alt key counts where the terminal tells the two apart.
bool AltHeld(ConsoleProgram& program);
// Waits up to timeoutMs (negative: no limit) for a key or mouse input.
void WaitInput(Console& console, int timeoutMs);
// Waits for a key or a mouse click. timeoutMs 0 waits without limit. Returns 1
// when the time ran out (at once when a timeout is given and the output is not
// a terminal), 2 when a key was pressed or a button clicked.
int WaitKey(ConsoleProgram& program, uint32_t timeoutMs);

// The mouse. Without a mouse (or with it disabled, or in stdout mode) the
// calls return 0 and change nothing.
bool MouseInit(ConsoleProgram& program);
void MouseShow(ConsoleProgram& program);
void MouseHide(ConsoleProgram& program);
// Button bits (kMouseLeft 1, kMouseRight 2, kMouseMiddle 4) and the cell.
int MouseState(ConsoleProgram& program, int& column, int& row);
void MouseSetPosition(ConsoleProgram& program, int column, int row);
// button in: 0 left, 1 right, 2 middle; out: the button state. Returns the
// presses of that button since the last call and the cell of the last press.
int MousePresses(ConsoleProgram& program, int& button, int& column, int& row);
void MouseWaitRelease(ConsoleProgram& program);

// Direct video cells.
void SetCell(Console& console, int column, int row);
void PutCell(ConsoleProgram& program, uint8_t character, uint8_t attribute);
platform::Cell GetCell(Console& console);
void FillCells(ConsoleProgram& program, uint8_t character, uint8_t attribute, int count);

// The terminal bell (when a terminal is attached; nothing otherwise).
void Bell(Console& console);
// kind 0: command finished (two tones); kind 1: error or attention. Rings the
// terminal bell when SoundEnabled; a kind-1 beep within 1000 ms of another is short.
void Beep(ConsoleProgram& program, int kind);

// While it lives, the screen or box it names draws itself again with redraw
// when the terminal changes size. Guards nest: the later one is drawn over
// the earlier ones.
class ScreenLayerGuard {
 public:
  ScreenLayerGuard(ConsoleProgram& program, std::function<void()> redraw, bool overSavedScreen);
  ~ScreenLayerGuard();
  ScreenLayerGuard(const ScreenLayerGuard&) = delete;
  ScreenLayerGuard& operator=(const ScreenLayerGuard&) = delete;

 private:
  ConsoleProgram& program_;
  ScreenLayer layer_;
};

// When the terminal's row count (25 to 60) changed and a full screen is
// registered: the screen takes the new count and every layer draws itself
// again, bottom first. True when that happened.
bool FollowTerminalSize(ConsoleProgram& program);
// Every registered layer draws itself again, bottom first.
void RedrawLayers(ConsoleProgram& program);

// Tests: replaces the key source with a fresh scripted one and returns it.
platform::ScriptedKeySource& UseScriptedKeys(Console& console);
// Tests and start-up: sets the screen's row count and ScreenRows together.
void SetScreenRows(Console& console, int rows);

}  // namespace zab
