// Exit codes of the process and the exception that carries one out of a command.
#pragma once

namespace zab {

// The process exit status; the low 8 bits reach the host.
enum ExitCode : int {
  EXIT_OK = 0,        // success; also after -? (usage)
  EXIT_WARNING = 1,   // some files could not be processed
  EXIT_FATAL = 2,     // read, seek or close error, cannot create, bad archive
  EXIT_CRC = 3,       // CRC error, broken header where the command cannot go on
  EXIT_LOCKED = 4,    // archive to change is locked, of the oldest format, or a volume
  EXIT_WRITE = 5,     // write error (disk full, short write)
  EXIT_OPEN = 6,      // a file that must be opened cannot be
  EXIT_USAGE = 7,     // bad command or switch
  EXIT_MEMORY = 8,    // not enough memory
  EXIT_BREAK = 255,   // the user broke off
};

// Added to a code: the error is final, also in the shell.
constexpr int kExitFinalBit = 0x8000;

// Thrown by FatalError after the error has been shown and the command's files
// cleaned up. Main and the shell loop catch it; nothing else may.
struct FatalExit {
  int code;  // may carry kExitFinalBit
};

}  // namespace zab
