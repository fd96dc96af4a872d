// The break signals: SIGINT, SIGTERM and SIGHUP only set a flag that the frame polls.
//
// SIGINT (Ctrl-C) is the user's break: it ends the command. SIGTERM and SIGHUP
// ask the program to end: the flag they set also says so (EndRequested), and
// it stays set when a SIGINT follows.
#pragma once

namespace zab::platform {

// Installs the handlers (once; later calls do nothing). SIGPIPE and SIGXFSZ
// are ignored too, so that a closed pipe on standard output or a file-size
// limit is a write error (EPIPE, EFBIG), not the end of the process.
void InstallBreakHandlers();

// Whether one of the signals arrived since the flag was last cleared.
bool BreakRequested();

// Whether SIGTERM or SIGHUP arrived since the flag was last cleared.
bool EndRequested();

// The number of the last signal that set the flag, 0 when none.
int LastBreakSignal();

void ClearBreakRequest();

// Sets the flag as a signal would (for tests and for a Ctrl-C key read in raw mode).
void RequestBreak(int signalNumber);

// A descriptor that becomes readable whenever one of the signals arrives, so that
// a wait for input (poll) wakes up also when the signal came just before the wait
// began; -1 before InstallBreakHandlers. DrainBreakWake empties it again.
int BreakWakeFd();
void DrainBreakWake();

// Keeps the break signals (and SIGPIPE, SIGXFSZ) away from the calling thread, so that
// they reach the main thread, which polls the flag. Worker threads call it first.
void BlockBreakSignalsInThisThread();

}  // namespace zab::platform
