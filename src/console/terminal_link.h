// Attaching the real terminal to the console, and putting it back.
//
// Main calls AttachTerminal once after the settings are read. In window mode
// (StdoutMode clear and standard output a terminal) it takes the terminal
// over: rows = the terminal's rows (25 at least, 60 at most), raw keyboard,
// mouse reporting, and the renderer that draws the Screen. In stdout mode it
// only attaches the keyboard: standard input in raw mode when it is a
// terminal, otherwise read as it stands (its end answers Esc).
//
// The screen is drawn by FlushScreen, which ReadKey, KeyWaiting, the mouse
// calls and PrintMessage (at most every few milliseconds) call; a caller that
// wants its output seen before a long silent step calls it too.
#pragma once

namespace zab {

struct Console;
struct ConsoleProgram;

void AttachTerminal(ConsoleProgram& program);

// Renders the last state, leaves it on the terminal and puts the terminal's
// modes back. Safe to call more than once and without a terminal attached.
void DetachTerminal(Console& console);

// Around running another program on the terminal: puts the terminal's own
// modes back (the last screen stays visible), and takes it over again with a
// full repaint. With keepOutput the repaint waits: what the program printed
// stays on the terminal until the screen's cells change (the next drawing
// then starts on a fresh terminal page, the output scrolled into its history).
void SuspendTerminal(Console& console);
void ResumeTerminal(Console& console, bool keepOutput = false);

// Brings the terminal up to date with the Screen (nothing when none is attached).
void FlushScreen(Console& console);

// FlushScreen unless the screen was drawn within the last few milliseconds
// (keeps fast message streams from drawing every line).
void FlushScreenSoon(Console& console);

// Reads the terminal's size again and, when its row count (25 to 60) changed,
// sets the screen rows to it (the shell does this before it draws). Returns
// the row count in use.
int UpdateScreenSize(ConsoleProgram& program);

// True while the terminal renderer draws the screen.
bool TerminalAttached(const Console& console);

// RAII: DetachTerminal on every way out of the scope that attached it.
class TerminalGuard {
 public:
  explicit TerminalGuard(ConsoleProgram& program) : program_(program) { AttachTerminal(program); }
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  ConsoleProgram& program_;
};

}  // namespace zab
