// Keyboard, mouse and direct screen cells.
#include "console/screen_io.h"

#include "frame/program.h"

namespace zab {

KeyCode ReadKey(Program& program) { return program.console.keys->ReadKey(); }
bool KeyWaiting(Program& program) { return program.console.keys->KeyWaiting(); }
KeyCode KeyUpper(KeyCode code) { return code; }
void WaitInput(Program&, int) {}
bool MouseInit(Program&) { return false; }
void MouseShow(Program&) {}
void MouseHide(Program&) {}
int MouseState(Program&, int& column, int& row) {
  column = row = 0;
  return 0;
}
void MouseSetPosition(Program&, int, int) {}
int MousePresses(Program&, int& button, int& column, int& row) {
  button = column = row = 0;
  return 0;
}
void MouseWaitRelease(Program&) {}
void SetCell(Program&, int, int) {}
void PutCell(Program&, uint8_t, uint8_t) {}
platform::Cell GetCell(Program&) { return {}; }
void FillCells(Program&, uint8_t, uint8_t, int) {}
void Bell(Program&) {}
platform::ScriptedKeySource& UseScriptedKeys(Program& program) {
  auto source = std::make_unique<platform::ScriptedKeySource>();
  auto& ref = *source;
  program.console.keys = std::move(source);
  return ref;
}
void SetScreenRows(Program& program, int rows) {
  program.console.screen.Resize(rows);
  program.run.ScreenRows = rows;
}

}  // namespace zab
