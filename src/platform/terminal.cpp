// The terminal: raw input, mouse reporting, the renderer and its restore guards.
#include "platform/terminal.h"

namespace zab::platform {

TerminalSize QueryTerminalSize(int) { return {}; }
bool IsTerminal(int) { return false; }

TerminalKeys::TerminalKeys(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {}
TerminalKeys::~TerminalKeys() { Restore(); }
bool TerminalKeys::KeyWaiting() { return false; }
KeyCode TerminalKeys::ReadKey() { return key::kEsc; }
void TerminalKeys::WaitInput(int) {}
bool TerminalKeys::MousePresent() { return false; }
MouseTracker& TerminalKeys::Mouse() { return mouse_; }
void TerminalKeys::EnableMouse(bool) {}
void TerminalKeys::Restore() {}
void TerminalKeys::Pump(int) {}

TerminalRenderer::TerminalRenderer(int outputFd) : outputFd_(outputFd) {}
TerminalRenderer::~TerminalRenderer() { End(); }
void TerminalRenderer::Begin(int) {}
void TerminalRenderer::Render(const Screen&) {}
void TerminalRenderer::Bell() {}
void TerminalRenderer::End() {}
std::string TerminalRenderer::Diff(const Screen&, std::vector<Cell>&, int, TerminalSize, int&) {
  return {};
}

void InstallTerminalGuards() {}
bool TakeResize() { return false; }

}  // namespace zab::platform
