// The terminal: raw keyboard input, mouse reporting and the renderer that draws
// a Screen with ANSI/ECMA-48 sequences.
//
// The renderer keeps a copy of what the terminal shows and sends only the
// cells that changed: cursor moves, SGR colours (16 colours, bright through
// SGR 90-97, blink through SGR 5) and code-page-437 glyphs as UTF-8. It draws
// on the normal screen (never the alternate screen), so that what the program
// leaves there stays after it ends. It uses no terminfo and no locale.
//
// The terminal is put back (termios, cursor, mouse reporting, colours) by
// Restore, by the destructor, at process exit, and on fatal signals through an
// async-signal-safe handler. SIGWINCH is caught: the next Render repaints the
// screen for the new size. A terminal smaller than 80 x Rows draws what fits
// and says so on its last row.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "platform/screen.h"

namespace zab::platform {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// The size of the terminal on fd (0 x 0 when it is not a terminal).
TerminalSize QueryTerminalSize(int fd);

// True when fd is a terminal.
bool IsTerminal(int fd);

// Opens the controlling terminal (/dev/tty) for reading keys; -1 when there is none.
int OpenControllingTerminal();
// Closes a descriptor from OpenControllingTerminal.
void CloseTerminal(int fd);

// Writes all of data to fd, retrying after interruptions; false when a write failed.
bool WriteAll(int fd, std::string_view data);

// Keys (and the mouse, when asked) read from a file descriptor in raw mode.
//
// On a terminal the descriptor is switched to non-canonical input without echo
// (Ctrl-C still raises SIGINT, Ctrl-Z still suspends; the quit character is
// off). A
// descriptor that is not a terminal (a pipe, a file) is read as it stands;
// its end makes ReadKey return Esc and InputEnded true.
class TerminalKeys : public KeySource {
 public:
  // inputFd is read; outputFd (-1: none) receives the mouse on/off sequences.
  TerminalKeys(int inputFd, int outputFd);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool KeyWaiting() override;
  KeyCode ReadKey() override;
  void WaitInput(int timeoutMs) override;
  bool InputEnded() override { return ended_ && !decoder_.Pending() && keys_.empty(); }
  bool MousePresent() override;
  MouseTracker& Mouse() override;
  bool AltHeld() override;
  bool RightAltHeld() override;
  void EnableMouse(bool on) override;
  void ForgetAltKey() override;
  int TerminalRows() override;

  // Puts the descriptor's original modes back (also done by the destructor).
  void Restore();
  // Raw mode again after Restore (around running another program).
  void Resume();

 private:
  // Reads what is available (waiting up to timeoutMs) and decodes it.
  void Pump(int timeoutMs);
  // Takes the terminal over again after the process was stopped and continued.
  void AfterContinue();
  // Asks for Alt as an Esc prefix and for the keyboard protocol.
  void StartKeyModes();

  int inputFd_;
  int outputFd_;
  bool raw_ = false;
  bool ended_ = false;
  bool mouseOn_ = false;
  bool altHeld_ = false;
  bool leftAltDown_ = false;  // with modifier reports: each Alt key's state
  bool rightAltDown_ = false;
  bool protocolOn_ = false;
  bool altEscapeOn_ = false;
  KeyDecoder decoder_;
  MouseTracker mouse_;
  std::deque<KeyCode> keys_;
  uint64_t pendingSince_ = 0;
};

// Draws a Screen on a terminal.
class TerminalRenderer : public Renderer {
 public:
  explicit TerminalRenderer(int outputFd);
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Clears the visible area for the program (earlier output scrolls into the
  // terminal's history) and starts from a blank screen.
  void Begin(int rows);
  void Render(const Screen& screen) override;
  void Bell() override;
  // Leaves the terminal with the last rendered screen on it, the cursor at its
  // place, normal colours, cursor shown.
  void End();

  // The rows of the terminal at the last size query.
  TerminalSize Size() const { return size_; }

  // Renders screen into bytes against the given previous contents; used by
  // Render and by tests. previous empty means unknown (full repaint).
  static std::string Diff(const Screen& screen, std::vector<Cell>& previous, int previousRows,
                          TerminalSize size, int& lastAttribute);

 private:
  int outputFd_;
  bool begun_ = false;
  TerminalSize size_;
  std::vector<Cell> shown_;
  int shownRows_ = 0;
  int lastAttribute_ = -1;
  int shownCursorColumn_ = -1;
  int shownCursorRow_ = -1;
  CursorShape shownShape_ = CursorShape::Normal;
  bool cursorShapes_ = true;  // the terminal takes the cursor-style sequence
};

// Installs, once per process, the handlers that put the terminal back on
// SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (then re-raise the
// signal) and at exit, and the SIGWINCH handler. SIGINT, SIGTERM and SIGHUP
// belong to the break handling: they end the program through the normal way
// out, which restores the terminal. A signal that interrupts a wait for input
// calls the key source's interrupt hook.
void InstallTerminalGuards();

// True (once) after a SIGWINCH since the last call.
bool TakeResize();

}  // namespace zab::platform
