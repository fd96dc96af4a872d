// Output steps shared by the commands.
#include "commands/command_output.h"

#include <string>

#include "archive/names.h"
#include "archive/program.h"
#include "console/printer.h"

namespace zab {
namespace {

constexpr const char* kPanelName = "%#h%`%-12s";
constexpr int kPanelColumn = 3;
constexpr int kPanelRow = 2;
constexpr size_t kPanelNameWidth = 12;

}  // namespace

void ShowPanelName(Program& program, std::string_view name) {
  if (program.options.StdoutMode) return;
  std::string shown = NameGlyphs(NamePart(name)).substr(0, kPanelNameWidth);
  SelectWindow(program, kWindowStatus);
  // The status lines scroll through this row: it is cleared before the name is written.
  const TextWindow& window = program.console.window;
  platform::Screen& screen = program.console.screen;
  const int row = window.top + kPanelRow - 1;
  for (int column = window.left; column <= window.right; column++)
    screen.Set(column, row, {' ', screen.Get(column, row).attribute});
  PrintMessage(program, kPanelName, kPanelColumn, kPanelRow, shown.c_str());
  SelectWindow(program, kWindowFiles);
}

void PrintAtColumn(Program& program, const char* format, int column) {
  // Progress may have left another panel selected; the line is the file window's last.
  if (program.console.layout != kWindowFiles) SelectWindow(program, kWindowFiles);
  const TextWindow& window = program.console.window;
  int row = program.console.screen.CursorRow() - window.top + 1;
  PrintMessage(program, format, column, row);
}

std::string FitName(const Program& program, std::string_view name, size_t width) {
  if (program.options.StdoutMode) return std::string(name);
  // On the screen: one cell per character of the name.
  const std::string shown = NameGlyphs(name);
  if (shown.size() <= width || width < 4) return shown;
  return "..." + shown.substr(shown.size() - (width - 3));
}

}  // namespace zab
