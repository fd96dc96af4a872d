// Taking the work block: at start-up, and again after an external program ran.
#include "app/work_block.h"

#include <new>
#include <string>

#include "archive/program.h"
#include "console/printer.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "platform/host_env.h"

namespace zab {

void ReserveMemory(Program& program) {
  WorkMemory& memory = program.memory;
  uint32_t size = kDefaultWorkBlockSize;
  std::string value = platform::GetEnvironment("ZAB_WORKBLOCK");
  // An unset or empty variable skips the parser, so the default size stands.
  if (!value.empty() && !ParseWorkBlockSize(value.c_str(), size)) {
    program.options.StdoutMode = 1;
    PrintMessage(program, "\nZAB_WORKBLOCK is not a size in bytes: %s\n", value.c_str());
    // The final bit makes the shell loop rethrow the exit instead of going on to its next command;
    // Main masks it off the exit status.
    FatalError(program, FatalMessage::kNone, EXIT_USAGE | kExitFinalBit);
  }
  // A size of 0 still allocates one byte, so a null pointer here means only that the allocation
  // failed.
  memory.WorkBlock.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!memory.WorkBlock) {
    memory.WorkBlockSize = 0;
    FatalError(program, FatalMessage::kNoMemory, EXIT_MEMORY | kExitFinalBit);
  }
  memory.WorkBlockSize = size;
  ComputeBudget(program);
}

}  // namespace zab
