// Progress and time display: the "Current" and "Total" bars, percentages and times.
//
// The routines run for every buffer of data; they return at once unless 100 ms
// (file display) or a tenth of a second (total display) have passed, so only the
// first and the last update of a file are unconditional. They are also the
// points where long operations check for a user break.
#pragma once

#include <cstdint>
#include <functional>

namespace zab {

struct ConsoleProgram;
class UnpackIo;

// Progress state of the running command (ConsoleProgram::progress).
struct ProgressState {
  bool displayOn = false;        // on while packing or storing, off while copying or analysing
  uint32_t commandStart = 0;     // Milliseconds when the command began writing or unpacking
  uint64_t processed = 0;        // bytes processed in this command
  uint64_t total = 0;            // bytes the command has to process
  uint32_t lastFileUpdate = 0;   // Milliseconds of the last file display
  bool fileShown = false;        // a file display was made (the first is unconditional)
  uint32_t lastTotalTenths = 0;  // tenths of a second at the last total display
  bool totalShown = false;
  // The shell's viewer while it is fed by the unpacker (code 1): called with the bytes
  // unpacked so far and the file's size; -1 means the user left the viewer.
  std::function<int(uint32_t done, uint32_t size)> viewer;
  // The clock in milliseconds; Milliseconds of the frame when not set (tests set it).
  std::function<uint32_t()> clock;
};

// The user-break check of long operations: PollUserBreak, but in stdout mode only the
// Ctrl-C check, so that answers typed ahead for later questions stay in the input.
void PollBreakDuringWork(ConsoleProgram& program);

// Starts the clock and the counters of a command.
void StartProgress(ConsoleProgram& program, uint64_t totalBytes);

// A new file begins: its first display is made whatever the time, over an empty bar.
void BeginFileProgress(ConsoleProgram& program);

// Packer input: bytes just read, and the done count and size of the current file.
void ShowFileProgress(ConsoleProgram& program, uint32_t justRead, uint64_t done, uint64_t size);

// Output of the writing commands: elapsed and estimated time, the total bar.
void ShowTotalProgress(ConsoleProgram& program);

// Unpacker output: the current file's bar and percentage, the elapsed time. With a
// viewer set and the output written (written: not discarded), feeds the viewer
// instead; when it is left, sets the unpacker's destRemaining to the stop mark.
void ShowUnpackProgress(ConsoleProgram& program, UnpackIo& unpacker, bool written, uint64_t done,
                        uint64_t size);

// Seconds split for display; 180000 seconds (50 hours) or more show as 50:50:50.
struct ClockTime {
  unsigned hours, minutes, seconds;
};
ClockTime SplitSeconds(uint32_t seconds);

}  // namespace zab
