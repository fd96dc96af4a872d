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
#include <string_view>

namespace zab {

struct Program;

void PrintMessage(Program& program, const char* format, ...);
void PrintMessageV(Program& program, const char* format, va_list args);

// Output window layouts of SelectWindow.
constexpr int kWindowScreen = 0;      // whole screen
constexpr int kWindowStatus = 1;      // "Status" panel (%ws)
constexpr int kWindowFiles = 2;       // "Files" area (%wf)
constexpr int kWindowCurrent = 3;     // "Current" panel
constexpr int kWindowTotal = 4;       // "Total" panel
constexpr int kWindowStatistics = 5;  // "Statistics" panel

// Sets the output window to one of the six layouts (nothing in stdout mode).
void SelectWindow(Program& program, int layout);

// Light cyan on blue in colour window mode, light grey on black otherwise.
void SetDefaultColours(Program& program);

// Sets the current text colours directly (no mapping).
void SetColours(Program& program, int foreground, int background);

// Sets the text window directly (1-based, inclusive; clipped to the screen).
void SetTextWindow(Program& program, int left, int top, int right, int bottom);

// Moves the cursor to column x, row y of the current window (1-based).
void GotoWindowXY(Program& program, int x, int y);

// Writes text into the current window at the cursor with the current colours:
// "\n" moves down (scrolling the window at its bottom), "\r" to the left
// column, "\b" one column left, 7 rings the bell; other bytes are characters.
void WriteWindowText(Program& program, std::string_view text);

// Clears the current window in the current colours and homes the cursor.
void ClearWindow(Program& program);

}  // namespace zab
