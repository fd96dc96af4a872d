// Output steps shared by the commands.
#include "commands/command_output.h"

#include <string>

#include "archive/names.h"
#include "console/printer.h"
#include "frame/program.h"

namespace zab {
namespace {

constexpr const char* kPanelName = "%#h%`%-12s";
constexpr int kPanelColumn = 3;
constexpr int kPanelRow = 2;

}  // namespace

void ShowPanelName(Program& program, std::string_view name) {
  if (program.options.StdoutMode) return;
  SelectWindow(program, kWindowStatus);
  PrintMessage(program, kPanelName, kPanelColumn, kPanelRow, std::string(NamePart(name)).c_str());
  SelectWindow(program, kWindowFiles);
}

void PrintAtColumn(Program& program, const char* format, int column) {
  const TextWindow& window = program.console.window;
  int row = program.console.screen.CursorRow() - window.top + 1;
  PrintMessage(program, format, column, row);
}

}  // namespace zab
