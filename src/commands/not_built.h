// The ending of a command that is not built yet.
#pragma once

namespace zab {

struct Program;

// Prints "Command not available yet" and ends the command with exit code 7.
[[noreturn]] void CommandNotAvailable(Program& program);

}  // namespace zab
