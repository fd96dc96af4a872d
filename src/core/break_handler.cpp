// The break check: what the Ctrl-Break handler did, driven by the signal flag.
#include "core/break_handler.h"

#include "archive/cleanup.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "core/exit_codes.h"
#include "core/program.h"
#include "platform/signals.h"

namespace zab {

constexpr uint32_t kBreakShellPauseMs = 500;

bool BreakPending() { return platform::BreakRequested(); }

void CheckBreak(Program& program) {
  RunState& run = program.run;
  if (!platform::BreakRequested() || !run.BreakEnabled) return;
  // SIGTERM and SIGHUP end the program, also from the shell.
  const bool endProgram = platform::EndRequested();
  platform::ClearBreakRequest();
  run.BreakEnabled = 0;
  run.QuietCriticalErrors = 0;
  ErrorBox(program, "Break", "Control-Break pressed", 4);
  if (run.ShellRestartSet && !endProgram) {
    Cleanup(program, CLEAN_FILES);
    program.options.EnterArchive = 0;
    WaitKey(program, kBreakShellPauseMs);
    run.BreakEnabled = 1;
    throw FatalExit{EXIT_BREAK};
  }
  Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
  throw FatalExit{EXIT_BREAK | kExitFinalBit};
}

}  // namespace zab
