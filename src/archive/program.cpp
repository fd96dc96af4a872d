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

namespace zab {
namespace {

constexpr uint32_t kFatalShellPauseMs = 2000;
constexpr uint32_t kBreakShellPauseMs = 500;

const char* FatalText(int messageType) {
  switch (messageType) {
    case MSG_WRITE_ERROR:
      return "Write error";
    case MSG_READ_ERROR:
      return "Read error";
    case MSG_OPEN_ERROR:
      return "File open error";
    case MSG_CREATE_ERROR:
      return "File create error";
    case MSG_CLOSE_ERROR:
      return "File close error";
    case MSG_SEEK_ERROR:
      return "Seek error";
    case MSG_NO_MEMORY:
      return "Not enough memory";
    case MSG_BROKEN_ARCHIVE:
      return "Broken archive - use 'Repair' command";
    case MSG_TOO_MANY_VOLUMES:
      return "Too many volumes";
    default:
      return nullptr;
  }
}

}  // namespace

int Program::FatalEnd(int messageType, int exitCode) {
  Program& program = *this;
  Beep(program, 1);
  MouseHide(program);
  SelectWindow(program, kWindowScreen);
  bool toShell = program.run.ShellRestartSet && static_cast<int16_t>(exitCode) >= 0;
  if (messageType == MSG_NO_MEMORY) program.options.StdoutMode = 1;
  if (const char* text = FatalText(messageType)) {
    std::string line = std::string("%^%#e") + text + "\n";
    Prompt(program, 4, "ERROR",
           {line, toShell ? std::string() : std::string("%^%#eProgram aborted\n")});
  }
  if (toShell) {
    Cleanup(program, CLEAN_FILES);
    WaitKey(program, kFatalShellPauseMs);
  } else {
    Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    exitCode |= kExitFinalBit;
  }
  return exitCode;
}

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
