// FatalError: show the error, undo the command's file work, end the command.
#include "frame/fatal.h"

#include <cstdint>
#include <string>

#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "frame/cleanup.h"
#include "frame/program.h"
#include "platform/files.h"

namespace zab {
namespace {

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

void FatalError(Program& program, int messageType, int exitCode, int sysError) {
  Beep(program, 1);
  MouseHide(program);
  SelectWindow(program, kWindowScreen);
  bool toShell = program.run.ShellRestartSet && static_cast<int16_t>(exitCode) >= 0;
  if (messageType == MSG_NO_MEMORY) program.options.StdoutMode = 1;
  if (const char* text = FatalText(messageType)) {
    std::string reason = sysError != 0 ? ": " + platform::SystemErrorText(sysError) : std::string();
    // The reason is the host's text: no per cent sign of it is read as markup.
    std::string line = std::string("%^%#e") + text + MarkupName(reason) + "\n";
    Prompt(program, 4, "ERROR",
           {line, toShell ? std::string() : std::string("%^%#eProgram aborted\n")});
  }
  // A message the caller showed itself reaches standard error too.
  const int code = exitCode & 0xFF;
  if (messageType == MSG_NONE && code != EXIT_OK && code != EXIT_BREAK)
    CopyLastLineToStderr(program);
  if (toShell) {
    Cleanup(program, CLEAN_FILES);
    WaitKey(program, 2000);
  } else {
    Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    exitCode |= kExitFinalBit;
  }
  throw FatalExit{exitCode};
}

}  // namespace zab
