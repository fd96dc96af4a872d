// A small program for the terminal smoke test: draws status layout 0 with a
// few messages on the real terminal, waits for one key and writes its code to
// the file named by the first argument.
#include <cstdio>

#include "console/console_program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "console/windows.h"

int main(int argc, char** argv) {
  zab::ConsoleProgram program;
  program.options.Command.assign(1, 'A');  // an add command: the short file window
  zab::KeyCode code = 0;
  {
    zab::TerminalGuard terminal(program);
    zab::MouseInit(program);
    zab::MouseShow(program);
    zab::DrawStatusScreen(program, zab::kStatusAddExtract);
    zab::PrintMessage(program, "%wf\n Adding    %-30s", "readme.txt");
    zab::PrintMessage(program, "%#g  OK");
    zab::PrintMessage(program, "%wf\n Adding    %-30s", "notes.doc");
    zab::PrintMessage(program, "%#w  CRC failed");
    zab::ShowStatistics(program, {.files = 2, .archives = 1, .size = 12345, .packed = 6789});
    zab::PrintMessage(program, "%ws\n Waiting for a key");
    code = zab::ReadKey(program);
  }
  if (argc > 1) {
    if (std::FILE* out = std::fopen(argv[1], "w")) {
      std::fprintf(out, "%d\n", code);
      std::fclose(out);
    }
  }
  return 0;
}
