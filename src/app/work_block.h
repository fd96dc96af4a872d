// Taking the work block: at start-up, and again after an external program ran.
#pragma once

namespace zab {

struct Program;

// Takes the work block (the size from ZAB_WORKBLOCK) and works out the budget.
// A block that cannot be had: FatalError "Not enough memory", exit code 0x8008.
// A ZAB_WORKBLOCK value that is not a size: a message and exit code 7.
void ReserveMemory(Program& program);

}  // namespace zab
