// The interactive shell (not built yet).
#include "shell/shell.h"

namespace zab {

int ShellNextCommand(Program&) { return 0; }
bool ShellAvailable() { return false; }

}  // namespace zab
