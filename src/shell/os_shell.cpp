// Alt-J and the external viewer: other programs on the terminal.
//
// Nothing needs to be swapped out here: the screen cells and the console's
// state are kept, the terminal is given back for the time the shell runs,
// and the directory is made current again when the user comes back (a "cd"
// at the prompt does not move the panel).
#include "shell/os_shell.h"

#include <cerrno>
#include <string>
#include <vector>

#include "archive/program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "console/windows.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/shell_state.h"

namespace zab {

namespace {

constexpr uint32_t kNotStartedMs = 1000;
constexpr uint32_t kViewerFailureMs = 2000;

// The words of the external viewer setting, split at blanks and tabs.
std::vector<std::string> ViewerWords(const std::string& setting) {
  std::vector<std::string> words;
  std::string word;
  for (char c : setting) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

int RunOsShell(Program& program, ShellState& shell) {
  if (shell.ShellActive) return 0;
  shell.ShellActive = true;
  shell.pendingRefresh = true;
  Console& console = program.console;
  platform::Screen& screen = console.screen;
  // What comes back afterwards.
  const std::vector<platform::Cell> cells = screen.Cells();
  const int rows = screen.Rows();
  const int cursorColumn = screen.CursorColumn(), cursorRow = screen.CursorRow();
  const platform::CursorShape shape = screen.Shape();
  const TextWindow window = console.window;
  const int layout = console.layout;
  const uint8_t foreground = console.foreground, background = console.background;
  const int cellColumn = console.cellColumn, cellRow = console.cellRow;
  const bool mouseShown = console.mouseShown;
  platform::FileResult<std::string> directory = platform::CurrentDirectory();

  MouseHide(program);
  CentredBox(program, 30, 2, kBoxQuestion, "");
  SetTextWindow(program.console, 1, 1, 80, rows);
  PrintMessage(program, "%`%^%#rSwapping to disk", 1, 200);
  FlushScreen(program.console);
  SelectWindow(program, kWindowScreen);
  SetColours(program.console, 7, 0);
  ClearWindow(program.console);
  GotoWindowXY(program.console, 1, 1);
  screen.SetShape(platform::CursorShape::Normal);

  SuspendTerminal(program.console);
  const platform::ChildResult result = platform::RunInteractiveShell(console.ownedInputFd);
  ResumeTerminal(program.console);

  if (!result.started) {
    const bool memory = result.error == ENOMEM || result.error == EAGAIN;
    TimedBox(program, "ERROR",
             memory ? std::string("Not enough memory")
                    : "Cannot run " + platform::InteractiveShellPath(),
             1000 + kBoxError, kNotStartedMs);
  }
  if (screen.Rows() == rows) screen.SetCells(cells);
  screen.SetCursor(cursorColumn, cursorRow);
  screen.SetShape(shape);
  console.window = window;
  console.layout = layout;
  console.foreground = foreground;
  console.background = background;
  console.cellColumn = cellColumn;
  console.cellRow = cellRow;
  if (mouseShown) MouseShow(program);
  FlushScreen(program.console);
  if (directory.ok()) platform::ChangeDirectory(directory.value);
  shell.ShellActive = false;
  return 0;
}

void RunExternalViewer(Program& program, const std::string& path) {
  std::vector<std::string> args = ViewerWords(program.options.ExternalViewer);
  if (args.empty()) return;
  // The path is one argument of its own; one that begins with '-' is no switch.
  args.push_back(!path.empty() && path[0] == '-' ? "./" + path : path);
  SuspendTerminal(program.console);
  platform::ChildSetup setup;
  setup.inputFd = program.console.ownedInputFd;
  const platform::ChildResult result = platform::RunProgram(args, setup);
  ResumeTerminal(program.console);
  program.console.screen.SetShape(platform::CursorShape::Hidden);
  if (!result.started)
    TimedBox(program, "ERROR", "Cannot run " + args[0], kBoxError, kViewerFailureMs);
}

}  // namespace zab
