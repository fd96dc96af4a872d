// Progress and time display.
#include "console/progress.h"

#include <algorithm>
#include <cstdint>

#include "codec/codec_io.h"
#include "console/colours.h"
#include "console/console_program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/break_handler.h"
#include "core/run_state.h"

namespace zab {
namespace {

// Texts of the displays.
constexpr const char* kStdoutPercent = "\b\b\b\b%3d%%";
constexpr const char* kPanelPercent = "%`%3d%%";
constexpr const char* kElapsedTotal = "%`Elapsed time    %~%02u:%02u:%02u";
constexpr const char* kEstimated = "%`Estimated time  %~%02u:%02u:%02u%`%3d%%";
constexpr const char* kElapsedUnpack = "%`Elapsed time    %02u:%02u:%02u";

constexpr uint32_t kFileIntervalMs = 100;        // file display at most every 100 ms
constexpr uint32_t kMinSpeed = 50;               // bytes per tenth of a second, at least
constexpr uint32_t kClockLimitSeconds = 180000;  // 50 hours and more: 50:50:50

constexpr uint8_t kBarCell = 0xDB;       // a filled bar cell
constexpr uint8_t kBarAttribute = 0x13;  // cyan on blue
constexpr int kFileBarCells = 35;
constexpr int kTotalBarCells = 34;
constexpr int kFileBarColumn = 4;
constexpr int kTotalBarColumn = 44;
constexpr int kBarRowFromBottom = 5;  // both bars are on row R-5

// The listing's ratio rule, used for percentages and bar lengths: both values are
// divided by 100 when the part is above 10000; an empty whole gives 0, a part
// above the whole the full scale.
int Ratio(uint64_t part, uint64_t whole, int scale) {
  if (part > 10000) {
    part /= 100;
    whole /= 100;
  }
  if (whole == 0) return 0;
  if (part > whole) return scale;
  return static_cast<int>(part * static_cast<uint64_t>(scale) / whole);
}

uint32_t Now(ConsoleProgram& program) {
  return program.progress.clock ? program.progress.clock() : Milliseconds(program);
}

void DrawBar(ConsoleProgram& program, int column, int cells) {
  if (cells <= 0) return;
  SetCell(program.console, column, program.console.screen.Rows() - kBarRowFromBottom);
  FillCells(program, kBarCell, kBarAttribute, cells);
}

// The current file's bar and percentage in the "Current" panel.
void ShowCurrentPanel(ConsoleProgram& program, uint64_t done, uint64_t size) {
  SelectWindow(program, kWindowCurrent);
  DrawBar(program, kFileBarColumn, Ratio(done, size, kFileBarCells));
  PrintMessage(program, kPanelPercent, 33, 2, Ratio(done, size, 100));
}

}  // namespace

ClockTime SplitSeconds(uint32_t seconds) {
  if (seconds >= kClockLimitSeconds) return {50, 50, 50};
  return {seconds / 3600, seconds / 60 % 60, seconds % 60};
}

void StartProgress(ConsoleProgram& program, uint64_t totalBytes) {
  ProgressState& progress = program.progress;
  progress.commandStart = Now(program);
  progress.processed = 0;
  progress.total = totalBytes;
  progress.fileShown = false;
  progress.totalShown = false;
  progress.lastFileUpdate = 0;
  progress.lastTotalTenths = 0;
}

void PollBreakDuringWork(ConsoleProgram& program) {
  if (program.options.StdoutMode) {
    CheckBreak(program);
  } else {
    PollUserBreak(program);
  }
}

void BeginFileProgress(ConsoleProgram& program) {
  program.progress.fileShown = false;
  // The bar of the file before is drawn over by an empty one.
  if (!program.options.StdoutMode) ClearPanel(program, 3);
}

void ShowFileProgress(ConsoleProgram& program, uint32_t justRead, uint64_t done, uint64_t size) {
  ProgressState& progress = program.progress;
  if (!progress.displayOn) return;
  PollBreakDuringWork(program);
  progress.processed += justRead;
  uint32_t now = Now(program);
  if (progress.fileShown && now - progress.lastFileUpdate < kFileIntervalMs && done < size) return;
  progress.fileShown = true;
  progress.lastFileUpdate = now;
  if (program.options.StdoutMode) {
    // A file or a pipe gets no percentages: its line is the file's line alone.
    if (!PlainStdout(program)) PrintMessage(program, kStdoutPercent, Ratio(done, size, 100));
    return;
  }
  ShowCurrentPanel(program, done, size);
}

void ShowTotalProgress(ConsoleProgram& program) {
  ProgressState& progress = program.progress;
  if (!progress.displayOn) return;
  PollBreakDuringWork(program);
  if (program.options.StdoutMode) return;
  uint32_t tenths = (Now(program) - progress.commandStart) / 100;
  bool complete = progress.processed >= progress.total;
  if (progress.totalShown && tenths == progress.lastTotalTenths && !complete) return;
  progress.totalShown = true;
  progress.lastTotalTenths = tenths;
  uint32_t elapsedTenths = tenths + 1;
  uint64_t speed = std::max<uint64_t>(progress.processed / elapsedTenths, kMinSpeed);
  uint64_t left = complete ? 0 : progress.total - progress.processed;
  uint64_t remainingTenths = left / speed;

  SelectWindow(program, kWindowTotal);
  int colour = complete ? kYellow : kLightCyan;
  ClockTime elapsed = SplitSeconds(elapsedTenths / 10);
  PrintMessage(program, kElapsedTotal, 2, 1, colour, kBlue, elapsed.hours, elapsed.minutes,
               elapsed.seconds);
  ClockTime estimated = SplitSeconds(
      static_cast<uint32_t>(std::min<uint64_t>((tenths + remainingTenths + 1) / 10, UINT32_MAX)));
  PrintMessage(program, kEstimated, 2, 2, colour, kBlue, estimated.hours, estimated.minutes,
               estimated.seconds, 32, 2, Ratio(progress.processed, progress.total, 100));
  DrawBar(program, kTotalBarColumn, Ratio(progress.processed, progress.total, kTotalBarCells));
}

void ShowUnpackProgress(ConsoleProgram& program, UnpackIo& unpacker, bool written, uint64_t done,
                        uint64_t size) {
  ProgressState& progress = program.progress;
  PollBreakDuringWork(program);
  // Only the file written for the viewer feeds it; the files a solid archive
  // unpacks before it (output discarded) show their progress as a test does.
  if (progress.viewer && written) {
    if (unpacker.destRemaining > kStopMark &&
        progress.viewer(static_cast<uint32_t>(done), static_cast<uint32_t>(size)) == -1) {
      unpacker.destRemaining = kStopMark;
      MouseHide(program);
    }
    return;
  }
  if (program.options.StdoutMode || program.options.Command[0] == 'P') return;
  uint32_t now = Now(program);
  if (progress.fileShown && now - progress.lastFileUpdate < kFileIntervalMs && done < size) return;
  progress.fileShown = true;
  progress.lastFileUpdate = now;
  ShowCurrentPanel(program, done, size);
  SelectWindow(program, kWindowTotal);
  ClockTime elapsed = SplitSeconds((now - progress.commandStart) / 1000);
  PrintMessage(program, kElapsedUnpack, 2, 2, elapsed.hours, elapsed.minutes, elapsed.seconds);
}

}  // namespace zab
