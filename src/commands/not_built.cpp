// Commands that are not built yet end honestly instead of pretending to work.
// Each entry leaves this file when its command family is written.
#include "commands/not_built.h"

#include "archive/program.h"
#include "commands/commands.h"
#include "console/printer.h"
#include "core/fatal.h"

namespace zab {

void CommandNotAvailable(Program& program) {
  PrintMessage(program, "\nCommand not available yet\n");
  FatalError(program, FatalMessage::kNone, EXIT_USAGE);
}

}  // namespace zab
