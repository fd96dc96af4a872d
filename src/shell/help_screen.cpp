// F1: the two pages of key help.
#include "shell/help_screen.h"

#include <string>

#include "archive/program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/version.h"
#include "shell/dialogs.h"

namespace zab {

namespace {

// Shows the key help as a modal screen of two pages and returns when a key other than a paging key
// is pressed. ShowHelp saves the screen, then draws, waits for input and hands the key to
// HandleKey, until that refuses one; then it restores the screen. Draw repaints everything from
// the page number, the only state that a key changes, so a page turn and a resize take the same
// path.
constexpr const char* kFileKeys[] = {"F1   Help\n",
                                     "F2   Add files to archive\n",
                                     "F3   View files\n",
                                     "F4   Fresh files\n",
                                     "F5   Create volumes\n",
                                     "F6   Move files to archive\n",
                                     "F7   Update files\n",
                                     "F8   Delete files and directories\n",
                                     "F9   Change options\n",
                                     "F10  Quit\n",
                                     "Alt-F2   Create solid archive\n",
                                     "Alt-F4   Create SFX archive\n",
                                     "Alt-F5   Create SFX volumes\n",
                                     "Alt-F6   Create solid volumes\n",
                                     "Alt-F7   Create solid SFX volumes\n",
                                     "Alt-F8   Repair archive\n",
                                     "Alt-F9   Create solid SFX archive\n"};
constexpr const char* kArchiveKeys[] = {"F1   Help\n",
                                        "F2   Test archive files\n",
                                        "F3   View archive files\n",
                                        "F4   Extract with full path\n",
                                        "F5   Add archive comment\n",
                                        "F6   Extract to current directory\n",
                                        "F7   Convert archive to SFX\n",
                                        "F8   Delete from archive\n",
                                        "F9   Change options\n",
                                        "F10  Quit\n",
                                        "Alt-F4   Extract to path\n",
                                        "Alt-F5   Add files comment\n",
                                        "Alt-F6   Add recovery record\n",
                                        "Alt-F7   Lock archive\n"};
constexpr const char* kCommonKeys[] = {"Alt-C   toggle color\n",
                                       "Alt-D   change drive\n",
                                       "Alt-J   OS shell\n",
                                       "Alt-M   select compression level\n",
                                       "Alt-P   enter password\n",
                                       "Alt-S   save setup\n",
                                       "Alt-W   set working directory\n"};
constexpr const char* kPanelKeys[] = {
    "SPACE,INS   select file\n",         "'+'         select group\n",
    "'-'         unselect group\n",      "'*'         invert selection\n",
    "Enter       enter to archive\n",    " \x1B          go to previous volume\n",
    " \x1A          go to next volume\n"};

// Prints one list in a window of its own, whose left edge each new line returns to. The window of
// the left list reaches to column 79 as well, so its lines must stay below 40 characters to keep
// clear of column 45. Each line is also the format string, so a percent sign in it would be taken
// as a directive.
template <size_t N>
void Column(Program& program, int left, const char* const (&lines)[N]) {
  const int rows = program.console.screen.Rows();
  // Down to the bottom rule, so that the last line's new line does not scroll.
  SetTextWindow(program.console, left, 6, 79, rows - 1);
  GotoWindowXY(program.console, 1, 1);
  for (const char* line : lines) PrintMessage(program, line);
}

}  // namespace

void HelpScreen::Draw(Program& program) const {
  const int rows = program.console.screen.Rows();
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetColours(program.console, 0, 3);
  if (!program.options.ColourMode || program.console.monoDisplay) SetColours(program.console, 7, 0);
  ClearWindow(program.console);
  // Read back from the console, so that frame and rules follow whichever colour pair was chosen
  // above.
  const uint8_t fg = program.console.foreground, bg = program.console.background;
  DrawFrame(program, 1, 1, 80, rows, fg, bg, true);
  // The rules run inside the frame, at rows 3 and 23 of a 25-row screen. The attribute holds the
  // background in its high four bits: colours 0 on 3 give 48.
  for (int row : {3, rows - 2})
    for (int column = 2; column <= 79; column++)
      program.console.screen.Set(column, row, {0xC4, static_cast<uint8_t>(bg * 16 + fg)});
  const std::string banner = std::string("ZAB ") + kVersion + "  archiver";
  // Titles come after the frame because the first and the page number lie on its top and bottom
  // rows. The %` directive takes a column and a row from the arguments, as 9 and 4 do for the
  // first heading.
  PrintMessage(program, "%`%^ Help \n", 1, 1);
  PrintMessage(program, "%`%^%s", 1, 2, banner.c_str());
  PrintMessage(program, "%`%^Run ZAB -? for command-line help", 1, rows - 1);
  PrintMessage(program, "%`%^ Page %d of 2 ", 1, rows, page_);
  if (page_ == 1) {
    PrintMessage(program, "%`File functions", 9, 4);
    PrintMessage(program, "%`Archive functions", 49, 4);
    Column(program, 5, kFileKeys);
    Column(program, 45, kArchiveKeys);
  } else {
    PrintMessage(program, "%`%^Common functions", 1, 4);
    Column(program, 5, kCommonKeys);
    Column(program, 45, kPanelKeys);
  }
  // Column has left a small window behind; the full one is set again for whatever prints next.
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
}

bool HelpScreen::HandleKey(KeyCode key) {
  if (key == key::kF1 || key == key::kUp || key == key::kPgUp || key == key::kDown ||
      key == key::kPgDn) {
    // With two pages, forward and back are the same step, so all the paging keys simply swap 1 and
    // 2.
    page_ = page_ == 1 ? 2 : 1;
    return true;
  }
  return false;
}

void ShowHelp(Program& program) {
  SaveScreen(program);
  HelpScreen help;
  // The guard's callback refers to help, which is declared first and so outlives it.
  ScreenLayerGuard layer(
      program, [&]() { help.Draw(program); }, true);
  while (true) {
    help.Draw(program);
    DialogInput input = NextDialogInput(program);
    // A resize brings no key to act on; going round again draws the page for the new number of
    // rows.
    if (input.resized) continue;
    // Mouse buttons are turned into keys: click 1 acts as F1 and swaps the page, click 2 acts as
    // Esc, which HandleKey refuses, and so closes the help.
    KeyCode key = input.click == 1 ? key::kF1 : input.click == 2 ? key::kEsc : input.key;
    if (input.click) MouseWaitRelease(program);
    if (!help.HandleKey(key)) break;
  }
  RestoreScreen(program);
}

}  // namespace zab
