// The break check: what the Ctrl-Break handler did, driven by the signal flag.
#include "core/break_handler.h"

#include "core/exit_codes.h"
#include "core/program.h"
#include "platform/signals.h"

namespace zab {

bool BreakPending() { return platform::BreakRequested(); }

void CheckBreak(CoreProgram& program) {
  RunState& run = program.run;
  if (!platform::BreakRequested() || !run.BreakEnabled) return;
  // SIGTERM and SIGHUP end the program, also from the shell.
  const bool endProgram = platform::EndRequested();
  platform::ClearBreakRequest();
  run.BreakEnabled = 0;
  run.QuietCriticalErrors = 0;
  if (run.ShellRestartSet && !endProgram) {
    program.BreakEnd(true);
    run.BreakEnabled = 1;
    throw FatalExit{EXIT_BREAK};
  }
  program.BreakEnd(false);
  throw FatalExit{EXIT_BREAK | kExitFinalBit};
}

}  // namespace zab
