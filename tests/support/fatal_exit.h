// What a FatalExit thrown by a piece of a command carries, for unit tests that
// run commands and their parts in-process.
#pragma once

#include <functional>

#include "core/exit_codes.h"

namespace zab::test {

// The code of the FatalExit that body throws, whole (kExitFinalBit included);
// -1 when body returns without one.
inline int FatalCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const FatalExit& fatal) {
    return fatal.code;
  }
  return -1;
}

// The exit status the process would end with (the code's low 8 bits); -1 when
// body returns without a FatalExit.
inline int ExitCodeOf(const std::function<void()>& body) {
  const int code = FatalCodeOf(body);
  return code < 0 ? code : code & 0xFF;
}

}  // namespace zab::test
