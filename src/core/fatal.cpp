// FatalError: show the error, undo the command's file work, end the command.
#include "core/fatal.h"

#include "core/program.h"

namespace zab {

void FatalError(CoreProgram& program, FatalMessage message, int exitCode, int sysError) {
  throw FatalExit{program.FatalEnd(message, exitCode, sysError)};
}

}  // namespace zab
