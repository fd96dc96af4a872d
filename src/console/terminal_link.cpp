// Attaching the real terminal to the console.
#include "console/terminal_link.h"

#include "frame/program.h"

namespace zab {

void AttachTerminal(Program&) {}
void DetachTerminal(Program&) {}
void FlushScreen(Program&) {}
bool TerminalAttached(const Program& program) { return program.console.renderer != nullptr; }

}  // namespace zab
