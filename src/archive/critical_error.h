// Hardware errors: the Abort/Retry/Ignore question that the file layer raises
// when an operation fails with EIO, EROFS, ENXIO or ENOMEDIUM.
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;

// Answers of the question, with the values the handler has always used.
enum CriticalAnswer : int {
  CRITICAL_IGNORE = 0,  // go on as if the operation had succeeded
  CRITICAL_RETRY = 1,   // repeat the operation
  CRITICAL_ABORT = 2,   // end the command
  CRITICAL_FAIL = 3,    // let the operation fail; the caller reports its own error
};

// Critical error codes used for host errors (index into the device error texts).
constexpr int kCriticalWriteProtect = 0;  // "write protect"   (EROFS)
constexpr int kCriticalNotReady = 2;      // "drive not ready" (ENXIO, ENOMEDIUM, others)
constexpr int kCriticalDataError = 4;     // "data error (CRC)" (EIO)

// Device word bit: the device is not a disk ("Device error").
constexpr uint16_t kDeviceNotDisk = 0x8000;

// Shows text with "A)bort, R)etry, I)gnore: " (a box titled "Hardware ERROR" in
// window mode, one line on the console in stdout mode) and reads keys until one
// is A, R or I. Returns CRITICAL_RETRY for R, CRITICAL_IGNORE for I, and for A
// CRITICAL_FAIL while the archive is hidden under a temporary name (so that the
// clean-up can give it its name back), else CRITICAL_ABORT. End of input on
// standard input counts as A.
int AskAbortRetryIgnore(Program& program, const std::string& text);

// The handler proper: CRITICAL_FAIL at once while QuietCriticalErrors is set;
// otherwise a beep and the question, with "Device error" when deviceWord has
// kDeviceNotDisk, else "Error: <text of errorCode> on drive <letter>:" (the
// drive is the low byte of deviceWord, 0 = A).
int CriticalErrorHandler(Program& program, int errorCode, uint16_t deviceWord);

// True for the errno values that raise the question (EIO, EROFS, ENXIO, ENOMEDIUM).
bool IsCriticalErrno(int errnoValue);

// What the file layer calls when an operation fails with a critical errno:
// maps it to the critical error code (drive C:, the one host disk), asks, and
// returns CRITICAL_RETRY, CRITICAL_IGNORE or CRITICAL_FAIL. On Abort it ends the
// command itself through FatalError (no message of its own, exit code 2), so it
// never returns CRITICAL_ABORT.
int CriticalErrorForErrno(Program& program, int errnoValue);

}  // namespace zab
