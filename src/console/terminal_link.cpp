// Attaching the real terminal to the console.
#include "console/terminal_link.h"

#include <algorithm>

#include "console/console_program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "platform/clock.h"

namespace zab {

namespace {

// Fast message streams draw at most this often.
constexpr uint64_t kRenderIntervalMs = 30;

// Gives null when the key source is of another kind, such as the scripted one, so callers test the
// result before using terminal modes.
platform::TerminalKeys* TerminalKeysOf(Console& console) {
  return dynamic_cast<platform::TerminalKeys*>(console.keys.get());
}

// Hooks a new key source: a resize repaints at once; then the break check
// runs, the console's own hook or the one the previous source carried.
void WireHooks(ConsoleProgram& program, std::function<void()> inherited) {
  Console& console = program.console;
  console.keys->resizeHook = [&program]() { FlushScreen(program.console); };
  // The console's hook is looked up when the break happens, so one set later still takes effect.
  // The inherited hook is held by value because the source it came from is destroyed.
  console.keys->interruptHook = [&program, inherited]() {
    if (program.console.interruptHook) {
      program.console.interruptHook();
    } else if (inherited) {
      inherited();
    }
  };
}

// Ends a hold of another program's output: the terminal starts a fresh page.
void ReleaseHeldOutput(Console& console) {
  if (!console.outputHeld) return;
  console.outputHeld = false;
  console.heldCells.clear();
  // ResumeTerminal skipped Begin to keep the other program's output visible; it is made up for
  // here, before the next drawing.
  if (console.renderer) console.renderer->Begin(console.screen.Rows());
}

}  // namespace

void AttachTerminal(ConsoleProgram& program) {
  Console& console = program.console;
  // A renderer means the window is already attached, so a second call must not take the terminal
  // over again.
  if (console.renderer) return;
  platform::InstallTerminalGuards();
  const bool window = !program.options.StdoutMode && platform::IsTerminal(1);
  int inputFd = 0;
  if (window && !platform::IsTerminal(0)) {
    // Keys come from the terminal even when standard input is redirected.
    int tty = platform::OpenControllingTerminal();
    if (tty >= 0) {
      inputFd = tty;
      console.ownedInputFd = tty;
    }
  }
  // Copied before the reset, since the hook is destroyed together with its key source.
  std::function<void()> inherited = console.keys ? console.keys->interruptHook : nullptr;
  console.keys.reset();  // an earlier source lets the terminal go first
  console.keys = std::make_unique<platform::TerminalKeys>(inputFd, window ? 1 : -1);
  console.mousePresent = false;
  console.mouseShown = false;
  WireHooks(program, inherited);
  // Stdout mode ends here without a renderer, so FlushScreen then only empties the output buffer.
  if (!window) return;

  // The screen keeps its cells: attached again (after another program ran),
  // the terminal shows what it showed before.
  platform::TerminalSize size = platform::QueryTerminalSize(1);
  int rows = std::clamp(size.rows, platform::kMinScreenRows, platform::kMaxScreenRows);
  // SetScreenRows resets the text window, so it is called only for a different row count;
  // otherwise the current window survives attaching again.
  if (rows != console.screen.Rows()) {
    SetScreenRows(console, rows);
  } else {
    console.ScreenRows = rows;
  }
  console.renderer = std::make_unique<platform::TerminalRenderer>(1);
  console.renderer->Begin(rows);
  // Zero makes the interval look long past, so the next FlushScreenSoon draws without delay.
  console.lastRenderMs = 0;
}

void DetachTerminal(Console& console) {
  ReleaseHeldOutput(console);
  if (console.renderer) {
    console.renderer->Render(console.screen);
    console.renderer->End();
    console.renderer.reset();
  }
  // The keyboard modes go back while the descriptor is still open; an owned descriptor is closed
  // only at the end, after the source using it has been replaced.
  if (platform::TerminalKeys* keys = TerminalKeysOf(console)) keys->Restore();
  std::function<void()> inherited = console.keys ? console.keys->interruptHook : nullptr;
  // A scripted source takes the place of the terminal's, because other calls use console.keys
  // without testing it. The break hook moves along, so a later AttachTerminal can inherit it.
  console.keys = std::make_unique<platform::ScriptedKeySource>();
  console.keys->interruptHook = inherited;
  console.mousePresent = false;
  console.mouseShown = false;
  if (console.ownedInputFd >= 0) {
    platform::CloseTerminal(console.ownedInputFd);
    console.ownedInputFd = -1;
  }
}

// Unlike DetachTerminal, this keeps the renderer, the key source and its descriptor, so that
// ResumeTerminal can go on with the same objects.
void SuspendTerminal(Console& console) {
  ReleaseHeldOutput(console);
  if (console.renderer) {
    console.renderer->Render(console.screen);
    console.renderer->End();
  }
  if (platform::TerminalKeys* keys = TerminalKeysOf(console)) keys->Restore();
}

void ResumeTerminal(Console& console, bool keepOutput) {
  if (platform::TerminalKeys* keys = TerminalKeysOf(console)) {
    keys->Resume();
    // Reporting is turned on again if the pointer was shown or a mouse had been found.
    if (console.mouseShown || console.mousePresent) keys->EnableMouse(true);
  }
  if (console.renderer && keepOutput) {
    console.outputHeld = true;
    // These cells are the mark FlushScreen compares with: as long as the screen equals them, the
    // other program's output stays.
    console.heldCells = console.screen.Cells();
  } else if (console.renderer) {
    console.renderer->Begin(console.screen.Rows());
    console.renderer->Render(console.screen);
    console.lastRenderMs = platform::MonotonicMilliseconds();
  }
}

void FlushScreen(Console& console) {
  // The buffer is flushed even without a renderer. A failure sets outputFailed, and a later
  // success doesn't clear it.
  if (!console.stdoutBuffer.Flush()) console.outputFailed = true;
  if (!console.renderer) return;
  if (console.outputHeld) {
    if (console.screen.Cells() == console.heldCells) return;
    ReleaseHeldOutput(console);
  }
  console.renderer->Render(console.screen);
  console.lastRenderMs = platform::MonotonicMilliseconds();
}

void FlushScreenSoon(Console& console) {
  if (!console.stdoutBuffer.FlushWhenDue()) console.outputFailed = true;
  if (!console.renderer) return;
  // With the last drawing at 1000 ms, a call at 1020 draws nothing and one at 1030 draws. A
  // skipped drawing isn't scheduled; it waits for the next flush, such as the one WaitInput makes.
  if (platform::MonotonicMilliseconds() - console.lastRenderMs >= kRenderIntervalMs) {
    FlushScreen(console);
  }
}

// Resizes without calling RedrawLayers, so the caller has to draw afterwards. A terminal row count
// of zero or less keeps the present size.
int UpdateScreenSize(ConsoleProgram& program) {
  Console& console = program.console;
  const int terminalRows = console.keys->TerminalRows();
  if (terminalRows > 0) {
    int rows = std::clamp(terminalRows, platform::kMinScreenRows, platform::kMaxScreenRows);
    if (rows != console.screen.Rows()) SetScreenRows(console, rows);
  }
  return console.screen.Rows();
}

TerminalGuard::~TerminalGuard() { DetachTerminal(program_.console); }

bool TerminalAttached(const Console& console) { return console.renderer != nullptr; }

}  // namespace zab
