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
  std::string shown(NamePart(name).substr(0, kPanelNameWidth));
  SelectWindow(program, kWindowStatus);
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
  if (program.options.StdoutMode || name.size() <= width || width < 4) return std::string(name);
  return "..." + std::string(name.substr(name.size() - (width - 3)));
}

}  // namespace zab
