// Windows and status panels: the command screen, frames, boxes, the screen
// save slot and the statistics panel. Every call does nothing in stdout mode
// (Box prints a newline there).
#pragma once

#include <string>

namespace zab {

struct ConsoleProgram;

// Status screen layouts.
constexpr int kStatusAddExtract = 0;  // both progress bars
constexpr int kStatusNoTotal = 1;     // without the total bar
constexpr int kStatusMaintenance = 2;

void DrawStatusScreen(ConsoleProgram& program, int layout);

// what 0: clear the whole screen in the standard colours; 3: select the
// "Current" panel and draw its empty progress bar.
void ClearPanel(ConsoleProgram& program, int what);

// A frame in the given colours; top and bottom of 0 or less count from the
// last row (0 is row R). Output does not scroll while it is drawn.
void DrawFrame(ConsoleProgram& program, int left, int top, int right, int bottom, int foreground,
               int background, bool doubleLine);

// Box window types: background colours 0..7 (3 black on cyan, 4 white on red,
// 7 black on light grey).
constexpr int kBoxMessage = 3;
constexpr int kBoxError = 4;
constexpr int kBoxQuestion = 7;

// A framed, cleared, shadowed box; the cursor ends at (left, top + 1) and the
// default colours are set again. left is at least 4, right at most 77.
void Box(ConsoleProgram& program, int left, int top, int right, int bottom, int type,
         const std::string& title);
void CentredBox(ConsoleProgram& program, int width, int height, int type, const std::string& title);

// The one save slot: the whole screen, the text window and the cursor.
void SaveScreen(ConsoleProgram& program);
void RestoreScreen(ConsoleProgram& program);

// What the "Statistics" panel shows. kFiles: files, directories, archives,
// size, packed and the ratio (the listing's Ratio of packed to size);
// kConverted and kCommented: the total and the archives converted or commented.
struct Statistics {
  enum class Kind { kFiles, kConverted, kCommented };
  Kind kind = Kind::kFiles;
  long files = 0;
  long directories = 0;
  long archives = 0;
  long size = 0;
  long packed = 0;
  long total = 0;   // kConverted, kCommented
  long marked = 0;  // the archives converted or commented
};
void ShowStatistics(ConsoleProgram& program, const Statistics& statistics);

// The listing's Ratio of packed to unpacked on the given scale (100 for a
// percentage, 35 and 34 for the bars): above 10000 both are divided by 100
// first; an unpacked size of 0 gives 0, a packed size above it the full scale.
int Ratio(long packed, long unpacked, int scale);

}  // namespace zab
