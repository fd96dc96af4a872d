// Hardware errors: the Abort/Retry/Ignore question.
#include "archive/critical_error.h"

#include <cerrno>
#include <utility>

#include "archive/program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "platform/host_env.h"

namespace zab {
namespace {

// Turns a failed host operation into a question to the user and the reply into an instruction for
// the caller. CriticalErrorForErrno picks an error code, CriticalErrorHandler builds the text from
// this table, and AskAbortRetryIgnore shows it and reads the answer. The table is indexed by the
// low four bits of the code, so its 16 entries must keep their order.
const char* const kDeviceErrorTexts[16] = {
    "write protect",        "unknown unit",       "drive not ready",
    "unknown command",      "data error (CRC)",   "bad request",
    "seek error",           "unknown media type", "sector not found",
    "printer out of paper", "write fault",        "read fault",
    "general failure",      "reserved",           "reserved",
    "invalid disk change",
};

// The host has one disk; its errors are reported on drive C:.
constexpr uint16_t kHostDrive = 2;

}  // namespace

int AskAbortRetryIgnore(Program& program, const std::string& text) {
  Options& options = program.options;
  // The question can come in the middle of a dialog that has saved the screen
  // itself: its save slot is kept for it.
  ScreenSave outerSave = program.console.saved;
  // Overwrites the console's single save slot, which is why the outer save was copied first.
  SaveScreen(program);
  if (options.StdoutMode) {
    // Straight to the user: standard output may be a file.
    if (options.OutputRedirected)
      platform::WriteToStderr("\n" + text + "  A)bort, R)etry, I)gnore: ");
    else
      PrintMessage(program, "\n%s  A)bort, R)etry, I)gnore: ", text.c_str());
  } else {
    CentredBox(program, 60, 3, 4, "Hardware ERROR");
    PrintMessage(program, "%^%#e%s\n", text.c_str());
    PrintMessage(program, "%^%#eA)bort, R)etry, I)gnore: ");
  }
  // Abort is the default, so leaving the loop without a recognised key gives that answer.
  int answer = CRITICAL_ABORT;
  while (true) {
    if (program.console.keys->InputEnded()) break;  // nobody can answer: Abort
    // Folding to upper case accepts a and A alike; unrecognised keys simply loop again.
    KeyCode code = KeyUpper(ReadKey(program));
    if (code == 'A') break;
    if (code == 'R') {
      answer = CRITICAL_RETRY;
      break;
    }
    if (code == 'I') {
      answer = CRITICAL_IGNORE;
      break;
    }
  }
  if (answer == CRITICAL_ABORT) {
    ReleaseEms(program);
    // While the archive is hidden, the operation fails instead of ending the command here, so the
    // caller can still react and the clean-up can rename the archive back.
    if (!program.cleanup.hiddenArchiveName.empty()) answer = CRITICAL_FAIL;
  }
  RestoreScreen(program);
  // Must follow RestoreScreen, which needs this question's own save; afterwards the interrupted
  // dialog can restore its screen.
  program.console.saved = std::move(outerSave);
  return answer;
}

int CriticalErrorHandler(Program& program, int errorCode, uint16_t deviceWord) {
  // Tested before the beep, so quiet mode makes no sound and waits for no key.
  if (program.run.QuietCriticalErrors) return CRITICAL_FAIL;
  Beep(program, 1);
  std::string text;
  if (deviceWord & kDeviceNotDisk) {
    text = "Device error";
  } else {
    // The mask keeps the index within the table: code 18 becomes 2, "drive not ready". The drive
    // number wraps at 26, so 2 gives C and 27 gives B.
    text = std::string("Error: ") + kDeviceErrorTexts[errorCode & 0x0F] + " on drive " +
           static_cast<char>('A' + (deviceWord & 0xFF) % 26) + ":";
  }
  return AskAbortRetryIgnore(program, text);
}

bool IsCriticalErrno(int errnoValue) {
  return errnoValue == EIO || errnoValue == EROFS || errnoValue == ENXIO || errnoValue == ENOMEDIUM;
}

int CriticalErrorForErrno(Program& program, int errnoValue) {
  // ENXIO, ENOMEDIUM and any other value share the last case.
  int code = errnoValue == EROFS ? kCriticalWriteProtect
             : errnoValue == EIO ? kCriticalDataError
                                 : kCriticalNotReady;
  int answer = CriticalErrorHandler(program, code, kHostDrive);
  // Callers handle only retry, ignore and fail, which relies on FatalError not returning.
  if (answer == CRITICAL_ABORT) FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  return answer;
}

}  // namespace zab
