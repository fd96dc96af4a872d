// The break check: acts on a Ctrl-C (SIGINT, SIGTERM, SIGHUP) that the signal
// handler has only noted in a flag.
#pragma once

namespace zab {

struct CoreProgram;

// Called by the file layer before each file operation and by PollUserBreak.
// Returns at once when no break is pending. When BreakEnabled is clear the break
// stays pending and is acted on at the first check after BreakEnabled is set again
// (the archive replacement is never cut in half). Otherwise: clears BreakEnabled
// and QuietCriticalErrors, shows the "Break" box with "Control-Break pressed",
// and ends the command: in single-command mode, and for SIGTERM and SIGHUP in
// every mode, Cleanup with all three flags and a final FatalExit{255} (the
// program ends, the terminal is given back on the way out); for SIGINT in shell
// mode Cleanup(CLEAN_FILES), a short wait, BreakEnabled set again and FatalExit
// back to the shell loop. Never returns in those cases. (The box and the
// clean-up are the program's BreakEnd, archive/program.cpp.)
void CheckBreak(CoreProgram& program);

// True when a break is noted and not yet acted on.
bool BreakPending();

}  // namespace zab
