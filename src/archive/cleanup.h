// The one clean-up routine, and the reset between commands.
#pragma once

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

}  // namespace zab
