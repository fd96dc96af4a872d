// Fatal errors: show the error, undo the command's file work, end the command.
#pragma once

#include "frame/exit_codes.h"

namespace zab {

struct Program;

// FatalError message types.
enum FatalMessage : int {
  MSG_NONE = -1,           // the caller has shown its own message
  MSG_WRITE_ERROR = 2,     // "Write error"
  MSG_READ_ERROR = 3,      // "Read error"
  MSG_OPEN_ERROR = 4,      // "File open error"
  MSG_CREATE_ERROR = 5,    // "File create error"
  MSG_CLOSE_ERROR = 6,     // "File close error"
  MSG_SEEK_ERROR = 7,      // "Seek error"
  MSG_NO_MEMORY = 8,       // "Not enough memory"
  MSG_BROKEN_ARCHIVE = 9,  // "Broken archive - use 'Repair' command"
  MSG_TOO_MANY_VOLUMES = 10,  // "Too many volumes"
};

// Shows the ERROR box (unless MSG_NONE), runs the clean-up and throws FatalExit.
// sysError, when not 0, is the errno behind the failure: its text follows the
// message on the same line ("Write error: No space left on device").
[[noreturn]] void FatalError(Program& program, int messageType, int exitCode, int sysError = 0);

}  // namespace zab
