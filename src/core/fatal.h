// Fatal errors: show the error, undo the command's file work, end the command.
#pragma once

#include "core/exit_codes.h"

namespace zab {

struct CoreProgram;

// The message of the ERROR box FatalError shows.
enum class FatalMessage {
  kNone,            // the caller has shown its own message
  kWriteError,      // "Write error"
  kReadError,       // "Read error"
  kOpenError,       // "File open error"
  kCreateError,     // "File create error"
  kCloseError,      // "File close error"
  kSeekError,       // "Seek error"
  kNoMemory,        // "Not enough memory"
  kBrokenArchive,   // "Broken archive - use 'Repair' command"
  kTooManyVolumes,  // "Too many volumes"
};

// Shows the ERROR box (unless FatalMessage::kNone), runs the clean-up and throws FatalExit
// (the box and the clean-up are the program's FatalEnd, archive/program.cpp).
// sysError, when not 0, is the errno behind the failure: its text follows the
// message on the same line ("Write error: No space left on device").
[[noreturn]] void FatalError(CoreProgram& program, FatalMessage message, int exitCode,
                             int sysError = 0);

}  // namespace zab
