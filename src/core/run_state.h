// Process state of the core: exit status, shell and break flags, the clock.
// The other layers keep their own parts: the console its answer, beep and row
// count (console/console.h), the archive layer the names the clean-up acts on
// and the viewer's files (archive/cleanup.h).
#pragma once

#include <cstdint>

namespace zab {

struct CoreProgram;

struct RunState {
  int ExitStatus = 0;             // raised to 1 or 3 by commands, never lowered
  bool ShellRestartSet = false;   // a fatal error returns to the shell loop
  bool BreakEnabled = true;       // Ctrl-C is acted on (cleared while archives are replaced)
  bool QuietCriticalErrors = false;
  bool stdoutSwitch = false;  // -std was given (start-up keeps plain text until the end)
};

// Raises ExitStatus to code unless it is already higher.
inline void RaiseExitStatus(RunState& run, int code) {
  if (code > run.ExitStatus) run.ExitStatus = code;
}

// Milliseconds from an arbitrary fixed point, modulo 2^32: callers take differences.
uint32_t Milliseconds(CoreProgram& program);

}  // namespace zab
