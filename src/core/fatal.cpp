// FatalError: show the error, undo the command's file work, end the command.
#include "core/fatal.h"

#include "core/program.h"

namespace zab {

void FatalError(CoreProgram& program, int messageType, int exitCode) {
  throw FatalExit{program.FatalEnd(messageType, exitCode)};
}

}  // namespace zab
