// How a command ends from below: the error box or the break box, then the clean-up.
#include "archive/program.h"

#include <cstdint>
#include <string>

#include "archive/cleanup.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "core/exit_codes.h"
#include "core/fatal.h"
#include "platform/files.h"

namespace zab {
namespace {

// Ends a command on a fatal error or a break: a message is shown, then Cleanup runs with a scope
// that depends on whether a shell takes over again. With a shell, only the files are cleaned up
// and a timed key wait follows, so screen and memory stay usable. Otherwise all three are
// released, and the fatal path also marks the exit code as final.
constexpr uint32_t kFatalShellPauseMs = 2000;
constexpr uint32_t kBreakShellPauseMs = 500;

const char* FatalText(FatalMessage message) {
  switch (message) {
    case FatalMessage::kWriteError:
      return "Write error";
    case FatalMessage::kReadError:
      return "Read error";
    case FatalMessage::kOpenError:
      return "File open error";
    case FatalMessage::kCreateError:
      return "File create error";
    case FatalMessage::kCloseError:
      return "File close error";
    case FatalMessage::kSeekError:
      return "Seek error";
    case FatalMessage::kNoMemory:
      return "Not enough memory";
    case FatalMessage::kBrokenArchive:
      return "Broken archive - use 'Repair' command";
    case FatalMessage::kTooManyVolumes:
      return "Too many volumes";
    case FatalMessage::kNone:
      break;
  }
  // Reached for kNone: the null makes FatalEnd skip its own box.
  return nullptr;
}

}  // namespace

int Program::FatalEnd(FatalMessage message, int exitCode, int sysError) {
  Program& program = *this;
  Beep(program, 1);
  MouseHide(program);
  SelectWindow(program, kWindowScreen);
  // The cast tests bit 15 of the code: 3 can return to the shell, while 0x8003 turns negative and
  // ends the program even with ShellRestartSet.
  bool toShell = program.run.ShellRestartSet && static_cast<int16_t>(exitCode) >= 0;
  if (message == FatalMessage::kNoMemory) program.options.StdoutMode = 1;
  if (const char* text = FatalText(message)) {
    // A sysError of 0 means no system reason, so the text stands alone.
    std::string reason = sysError != 0 ? ": " + platform::SystemErrorText(sysError) : std::string();
    // The reason is the host's text: no per cent sign of it is read as markup.
    std::string line = std::string("%^%#e") + text + MarkupName(reason) + "\n";
    Prompt(program, 4, "ERROR",
           {line, toShell ? std::string() : std::string("%^%#eProgram aborted\n")});
  }
  // A message the caller showed itself reaches standard error too.
  const int code = exitCode & 0xFF;
  // Compared without the high bits, so 0x8000 still counts as code 0.
  if (message == FatalMessage::kNone && code != EXIT_OK && code != EXIT_BREAK)
    CopyLastLineToStderr(program);
  if (toShell) {
    Cleanup(program, CLEAN_FILES);
    WaitKey(program, kFatalShellPauseMs);
  } else {
    Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    exitCode |= kExitFinalBit;
  }
  return exitCode;
}

// Here the caller decides about the shell, and no exit code is handed back.
void Program::BreakEnd(bool toShell) {
  Program& program = *this;
  ErrorBox(program, "Break", "Control-Break pressed", 4);
  if (toShell) {
    Cleanup(program, CLEAN_FILES);
    program.options.EnterArchive = 0;
    WaitKey(program, kBreakShellPauseMs);
    return;
  }
  Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
}

}  // namespace zab
