// The console's layer of the program record: the core's parts, the console
// state and the progress display (see core/program.h for the layers).
#pragma once

#include "console/console.h"
#include "console/progress.h"
#include "core/program.h"

namespace zab {

struct ConsoleProgram : CoreProgram {
  Console console;
  ProgressState progress;  // progress display of the running command
};

}  // namespace zab
