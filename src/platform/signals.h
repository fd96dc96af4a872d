// The break signals: SIGINT, SIGTERM and SIGHUP only set a flag that the frame polls.
#pragma once

namespace zab::platform {

// Installs the handlers (once; later calls do nothing). SIGPIPE and SIGXFSZ
// are ignored too, so that a closed pipe on standard output or a file-size
// limit is a write error (EPIPE, EFBIG), not the end of the process.
void InstallBreakHandlers();

// Whether one of the signals arrived since the flag was last cleared.
bool BreakRequested();

// The number of the last signal that set the flag, 0 when none.
int LastBreakSignal();

void ClearBreakRequest();

// Sets the flag as a signal would (for tests and for a Ctrl-C key read in raw mode).
void RequestBreak(int signalNumber);

}  // namespace zab::platform
