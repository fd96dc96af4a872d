// Console state: the screen, windows, colours, the key source and the output sink.
//
// A default-constructed Console is headless: a 25-row Screen that nothing
// draws, a scripted key source with no keys, and standard output (fd 1) as
// the stdout-mode sink. Main attaches the real terminal with AttachTerminal
// (console/terminal_link.h); a test replaces keys and output as it needs:
//
//   ConsoleProgram program;   // console/console_program.h
//   auto& keys = UseScriptedKeys(program.console);   // console/screen_io.h
//   keys.PushKey(key::kEnter);
//   std::string out;
//   program.console.output = [&](std::string_view s) { out += s; };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace zab {

using platform::KeyCode;
namespace key = platform::key;

// A text window: 1-based screen coordinates, inclusive.
struct TextWindow {
  int left = 1;
  int top = 1;
  int right = 80;
  int bottom = 25;
  bool operator==(const TextWindow&) const = default;
};

// A screen or a box that can draw itself again, after the terminal changed
// its size (console/screen_io.h, ScreenLayerGuard).
struct ScreenLayer {
  std::function<void()> redraw;
  // A box drawn over a saved screen: the save slot is taken again before it
  // is drawn, so that closing it brings back the screen of the new size.
  bool overSavedScreen = false;
};

// The one screen save slot of SaveScreen / RestoreScreen.
struct ScreenSave {
  bool valid = false;
  std::vector<platform::Cell> cells;
  int rows = 0;
  TextWindow window;
  int cursorColumn = 1;
  int cursorRow = 1;
};

// Stdout-mode text on its way to fd 1 when that is not a terminal (and
// Console::output is not set), so that lines go out in larger writes. It is written out
// before anything goes to standard error, before a key is read, when it has
// waited kStdoutHoldMs or grown to kStdoutHoldBytes, and when the console goes.
struct StdoutBuffer {
  static constexpr uint64_t kStdoutHoldMs = 100;
  static constexpr size_t kStdoutHoldBytes = 16 * 1024;

  StdoutBuffer() = default;
  ~StdoutBuffer() { Flush(); }
  StdoutBuffer(const StdoutBuffer&) = delete;
  StdoutBuffer& operator=(const StdoutBuffer&) = delete;

  void Append(std::string_view text);
  // Writes out what is held; false when the write failed.
  bool Flush();
  // Flush once the text has waited long enough.
  bool FlushWhenDue();

  std::string pending;
  uint64_t since = 0;  // when the oldest held text came
  bool failed = false;
};

struct Console {
  platform::Screen screen;
  std::unique_ptr<platform::KeySource> keys = std::make_unique<platform::ScriptedKeySource>();

  // Set while the real terminal is attached (window mode draws through it).
  std::unique_ptr<platform::TerminalRenderer> renderer;
  uint64_t lastRenderMs = 0;
  int ownedInputFd = -1;  // /dev/tty, opened when standard input is redirected
  // After another program ran: the terminal shows its output, not the cells;
  // heldCells are the cells at that time. Nothing is drawn until they change.
  bool outputHeld = false;
  std::vector<platform::Cell> heldCells;

  // Called when a signal (Ctrl-C, SIGTERM, a resize) interrupts a wait for a
  // key; the frame may set it to act on a pending break (it may throw FatalExit).
  std::function<void()> interruptHook;

  // Alt-J where the program waits for keys outside the shell's own loops (the
  // wait after a command, the break poll of long work): the shell sets it to
  // run the user's command shell.
  std::function<void()> osShellHook;

  // Stdout-mode text goes here when set; otherwise to fd 1 (or, while the
  // terminal renderer is attached, onto the screen at the cursor, as a PC
  // console shows standard output).
  std::function<void(std::string_view)> output;
  StdoutBuffer stdoutBuffer;
  // Set when a write of stdout-mode text to fd 1 failed (the printer goes on;
  // a command whose output is its result checks this).
  bool outputFailed = false;

  // Stdout-mode text goes to standard error instead (p: standard output holds
  // the file's bytes only).
  bool messagesToStderr = false;
  // What goes to standard error (also the copies below) goes here when set;
  // otherwise to fd 2.
  std::function<void(std::string_view)> errorOutput;
  // With standard output not a terminal, the messages that tell why a command
  // fails are copied to standard error, one line each: text printed in the
  // error colours, and everything printed while mirrorAll is above 0
  // (StderrCopy; with mirrorIndent above 0 the lines keep their indent).
  int mirrorAll = 0;
  int mirrorIndent = 0;
  // The stdout-mode lines as they go out (for CopyLastLineToStderr): the line
  // being written, the last line that held more than blanks, and the last line
  // copied to standard error.
  std::string stdoutLine;
  std::string lastStdoutLine;
  std::string lastStderrCopy;

  // Rows of the screen (from the terminal at start-up, then the screen's own).
  int ScreenRows = 25;
  // Answer of the latest question (console/prompts.h); 0 while one is asked.
  int LastAnswer = 0;
  // The latest beep: its kind and its time (Milliseconds).
  uint16_t LastBeepKind = 0;
  uint32_t LastBeepTime = 0;

  TextWindow window;       // the current text window
  int layout = 0;          // the last SelectWindow layout
  uint8_t foreground = 7;  // current colours of text output
  uint8_t background = 0;
  bool scrollEnabled = true;  // off while a frame is drawn
  bool monoDisplay = false;   // a monochrome adapter: direct writes use 0x07 / 0x70
  bool shadowOn = true;       // box shadows (the shell can switch them off)

  // Mouse (the driver's view): looked for, enabled by the setup, pointer shown.
  bool mouseChecked = false;
  bool mousePresent = false;
  bool mouseShown = false;

  // Direct video: the current cell pointer (1-based column and row).
  int cellColumn = 1;
  int cellRow = 1;

  ScreenSave saved;

  // What is on the screen, bottom first: a full screen (a panel, the viewer),
  // then the boxes over it. The terminal's size is followed only while the
  // bottom one is a full screen.
  std::vector<const ScreenLayer*> layers;
};

}  // namespace zab
