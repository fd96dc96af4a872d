// Alt-J: the user's own command shell.
//
// Nothing needs to be swapped out here: the screen cells are kept, the
// terminal is given back for the time the shell runs, and the directory is
// made current again when the user comes back (a "cd" at the prompt does not
// move the panel).
#include "shell/os_shell.h"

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

int RunOsShell(Program& program, ShellState& shell) {
  if (shell.ShellActive) return 0;
  shell.ShellActive = true;
  platform::Screen& screen = program.console.screen;
  const std::vector<platform::Cell> cells = screen.Cells();
  const int rows = screen.Rows();
  const int cursorColumn = screen.CursorColumn(), cursorRow = screen.CursorRow();
  platform::FileResult<std::string> directory = platform::CurrentDirectory();

  MouseHide(program);
  CentredBox(program, 30, 2, kBoxQuestion, "");
  SetTextWindow(program, 1, 1, 80, rows);
  PrintMessage(program, "%`%^%#rSwapping to disk", 1, 200);
  FlushScreen(program);
  SetColours(program, 7, 0);
  ClearWindow(program);
  screen.SetShape(platform::CursorShape::Normal);
  FlushScreen(program);

  SuspendTerminal(program);
  const int status = platform::RunInteractiveShell();
  ResumeTerminal(program);

  if (!program.options.StdoutMode) screen.SetShape(platform::CursorShape::Hidden);
  if (screen.Rows() == rows) screen.SetCells(cells);
  screen.SetCursor(cursorColumn, cursorRow);
  SetDefaultColours(program);
  if (directory.ok()) platform::ChangeDirectory(directory.value);
  if (status < 0) TimedBox(program, "ERROR", "Not enough memory", 1000 + kBoxError, 1000);
  shell.ShellActive = false;
  return 0;
}

}  // namespace zab
