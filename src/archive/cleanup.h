// The one clean-up routine, and the small services of the main flow: the beep,
// waiting for a key and the time of day in milliseconds.
#pragma once

#include <cstdint>

namespace zab {

struct Program;

// Cleanup flags.
constexpr int CLEAN_SCREEN = 1;  // restore the screen (stdout mode: print "\n")
constexpr int CLEAN_MEMORY = 2;  // release the work memory
constexpr int CLEAN_FILES = 4;   // close the command's files, remove temporary files

// Wipes the password first, whatever the flags, then does what the flags ask,
// in the order files, screen, memory. Safe to call more than once.
void Cleanup(Program& program, int flags);

// Clears the state that must not survive from one command to the next: the
// hidden, new and extracting file names, the remembered All answer and AssumeYes.
void ResetCommandState(Program& program);

// kind 0: command finished (two tones); kind 1: error or attention. Rings the
// terminal bell when SoundEnabled; a kind-1 beep within 1000 ms of another is short.
void Beep(Program& program, int kind);

// Waits for a key or a mouse click. timeoutMs 0 waits without limit. Returns 1
// when the time ran out (at once when a timeout is given and the output is not
// a terminal), 2 when a key was pressed or a button clicked.
int WaitKey(Program& program, uint32_t timeoutMs);

// Milliseconds since the midnight that began the day on which the process
// started (a day counter follows midnight), modulo 2^32.
uint32_t Milliseconds(Program& program);

}  // namespace zab
