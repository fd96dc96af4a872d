// The error log (entries are accepted and dropped until the log is written).
#include "commands/error_log.h"

namespace zab {

void LogError(Program& program, int kind, const std::string& message) {
  (void)program;
  (void)kind;
  (void)message;
}

}  // namespace zab
