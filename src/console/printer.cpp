// The message printer and its markup.
#include "console/printer.h"

#include "frame/program.h"

namespace zab {

void PrintMessage(Program& program, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintMessageV(program, format, args);
  va_end(args);
}
void PrintMessageV(Program&, const char*, va_list) {}
void SelectWindow(Program&, int) {}
void SetDefaultColours(Program&) {}
void SetColours(Program&, int, int) {}
void SetTextWindow(Program&, int, int, int, int) {}
void GotoWindowXY(Program&, int, int) {}
void WriteWindowText(Program&, std::string_view) {}
void ClearWindow(Program&) {}

}  // namespace zab
