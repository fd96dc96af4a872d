// The password question on the console (switch -p without a password): asked
// twice without echo, as the password dialog does in stdout mode.
#pragma once

#include <string>

namespace zab {

struct Program;

// A password is about to come into memory (typed, or given with -p): from now
// on the process makes no core dump, and the password buffer of Options (given
// a fixed capacity, so that it never moves) and the cipher keys are locked
// into memory where the host allows (platform/secrets.h).
void GuardPassword(Program& program);

// Reads one line from the console's keys without echo, guarding it as a
// password (the line's buffer is not regrown while it is typed). Returns false
// when it was cancelled (Esc, Ctrl-C or the end of the input) before Enter.
bool ReadHiddenLine(Program& program, std::string& line, size_t limit);

// The password box of the full screen: a box of width 64 titled title, with a
// field of 60 columns at column 11 of the middle row in which each character
// typed shows as "*". Saves the screen under it and restores it. Returns
// false when it was cancelled (Esc, Ctrl-C or the end of the input).
bool ReadPasswordInBox(Program& program, const std::string& title, std::string& line, size_t limit);

// Prints "\n Enter password: ", reads the password, prints "\n Reenter
// password: " and reads it again. Returns 1 when both agree (Password set),
// 0 when they differ ("Passwords do not match", Password cleared), -1 when an
// entry was cancelled or empty (Password cleared).
int AskPasswordTwice(Program& program);

}  // namespace zab
