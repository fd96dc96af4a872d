// The message printer: printf conversions plus the console markup language.
//
// Markup (a "%" followed by one of these; anything else starts a printf
// conversion of d, u, x, X, s or c with the usual flags, width, precision and
// "l"):
//   %#X  colour pair X (I b e g h i n r w; another letter: the last colours)
//   %~   explicit colours (foreground, background arguments)
//   %`   move to column x, row y of the current window (x, y arguments; y above
//        180 counts from the middle row 200, y of 0 or less from the last row)
//   %^   centre the text written at the end of the call
//   %$   a character repeated (character, count arguments)
//   %%   a per cent sign
//   %wf  the file window (layout 2); %ws the status window (layout 1)
// Arguments: %d %u %x %X %c and the numbers of %~ %` %$ take an int; %ld %lu
// %lx %lX take a long; %s takes a const char* (never null).
//
// In stdout mode screen markup is ignored and the text goes to the console's
// output sink with "\n" line ends; in window mode it is written into the
// current window with its colours, "\n" becoming a new line at the window's
// left column, scrolling the window at its bottom.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace zab {

struct Console;
struct ConsoleProgram;

void PrintMessage(ConsoleProgram& program, const char* format, ...);
void PrintMessageV(ConsoleProgram& program, const char* format, va_list args);

// Standard output is not a terminal (a file or a pipe) and takes stdout-mode
// text: progress is not drawn there with backspaces, and the messages that
// tell why a command fails are copied to standard error.
bool PlainStdout(const ConsoleProgram& program);

// While one lives, stdout-mode text is copied to standard error as well (when
// standard output is not a terminal): for the messages that end a command with
// a non-zero exit code and are not printed in the error colours. Each line is
// copied without the blanks around it, or with its indent for a table (the usage).
class StderrCopy {
 public:
  explicit StderrCopy(ConsoleProgram& program, bool keepIndent = false);
  ~StderrCopy();
  StderrCopy(const StderrCopy&) = delete;
  StderrCopy& operator=(const StderrCopy&) = delete;

 private:
  ConsoleProgram& program_;
  bool keepIndent_;
};

// A command that ends with a non-zero exit code: its last message line (the
// last stdout-mode line that held more than blanks) goes to standard error too,
// unless messages of the command went there already. Only when PlainStdout.
void CopyLastLineToStderr(ConsoleProgram& program);

// Outside text (names from archives and disks, comments, the texts of
// authenticity records) never reaches the output with its control bytes: a %s
// argument shows every byte 0x00-0x1F and 0x7F as "?", and PrintPlainText does
// the same except for line feeds and tabs. In stdout mode, where the text goes
// to a terminal, a pipe or a file as bytes, C1 controls become "?" as well: a
// byte 0x80-0x9F that is not part of a UTF-8 sequence, and a UTF-8 encoded
// U+0080..U+009F, either of which a terminal may take as the start of a
// control sequence. The control characters of a format itself are written as
// they are. On the screen grid every other byte is a glyph.

// Writes outside multi-line text (a comment) with the current window's rules:
// line feeds and tabs keep their meaning, other control bytes show as "?".
void PrintPlainText(ConsoleProgram& program, std::string_view text);

// A name as it is written where the printer is not used (the error log): every
// control byte and C1 control "?".
std::string PrintableName(std::string_view name);

// A name put into a text that is then printed as markup (a prompt's line):
// every control byte "?" and every per cent sign doubled.
std::string MarkupName(std::string_view name);

// A name (UTF-8, as names on the disk are) as screen cells: each well-formed
// UTF-8 character becomes its code-page-437 glyph, or "?" where it has none,
// one cell per character; other bytes stay as they are (a name from an
// archive made on DOS is code page 437 already); control bytes show as "?".
// For the screen only: stdout mode prints a name's bytes as they are.
std::string NameGlyphs(std::string_view name);

// Output window layouts of SelectWindow.
constexpr int kWindowScreen = 0;      // whole screen
constexpr int kWindowStatus = 1;      // "Status" panel (%ws)
constexpr int kWindowFiles = 2;       // "Files" area (%wf)
constexpr int kWindowCurrent = 3;     // "Current" panel
constexpr int kWindowTotal = 4;       // "Total" panel
constexpr int kWindowStatistics = 5;  // "Statistics" panel

// Sets the output window to one of the six layouts (nothing in stdout mode).
void SelectWindow(ConsoleProgram& program, int layout);

// Light cyan on blue in colour window mode, light grey on black otherwise.
void SetDefaultColours(ConsoleProgram& program);

// Sets the current text colours directly (no mapping).
void SetColours(Console& console, int foreground, int background);

// Sets the text window directly (1-based, inclusive; clipped to the screen).
void SetTextWindow(Console& console, int left, int top, int right, int bottom);

// Moves the cursor to column x, row y of the current window (1-based).
void GotoWindowXY(Console& console, int x, int y);

// Writes text into the current window at the cursor with the current colours:
// "\n" moves down (scrolling the window at its bottom), "\r" to the left
// column, "\b" one column left, 7 rings the bell; other bytes are characters.
void WriteWindowText(ConsoleProgram& program, std::string_view text);

// Clears the current window in the current colours and homes the cursor.
void ClearWindow(Console& console);

}  // namespace zab
