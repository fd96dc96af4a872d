// Process and per-command state of the frame: exit status, shell flags,
// break flags and the names the clean-up must delete or rename back.
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct CoreProgram;

struct RunState {
  int ExitStatus = 0;             // raised to 1 or 3 by commands, never lowered
  bool ShellRestartSet = false;   // a fatal error returns to the shell loop
  bool BreakEnabled = true;       // Ctrl-C is acted on (cleared while archives are replaced)
  bool QuietCriticalErrors = false;
  int ScreenRows = 25;
  bool StdoutSwitch = false;  // -std was given (start-up keeps plain text until the end)

  // Names the clean-up acts on (reset by ResetCommandState).
  std::string HiddenArchiveName;  // archive renamed away during the file search
  std::string TempArchiveName;    // named temporary file of a new archive or an update
  std::string ExtractingFile;     // file being extracted (deleted when broken off)

  bool ViewerTempActive = false;
  std::string ViewerTempFile;
  std::string ViewerTempDir;
  std::string PanelFileName;
  // The CRC failure of a file viewed from the shell, told when the viewer closes.
  std::string ViewCrcFailure;

  // The archive of the last heading written to the error log in this run.
  std::string LastLoggedArchive;

  uint16_t LastBeepKind = 0;
  uint32_t LastBeepTime = 0;

  // Answer of the latest question (console/prompts.h); 0 while one is asked.
  int LastAnswer = 0;

  // Milliseconds state: the day counter and the hour of the previous reading.
  uint32_t ClockDays = 0;
  int ClockLastHour = -1;
};

// Raises ExitStatus to code unless it is already higher.
inline void RaiseExitStatus(RunState& run, int code) {
  if (code > run.ExitStatus) run.ExitStatus = code;
}

// Milliseconds since the midnight that began the day on which the process
// started (a day counter follows midnight), modulo 2^32.
uint32_t Milliseconds(CoreProgram& program);

}  // namespace zab
