// Key codes, the terminal input decoder, mouse tracking and the scripted source.
#include "platform/keys.h"

namespace zab::platform {

KeyCode FunctionKey(int n) { return n <= 10 ? 558 + n : 622 + n; }
KeyCode ShiftFunctionKey(int n) { return n <= 10 ? 583 + n : 624 + n; }
KeyCode CtrlFunctionKey(int n) { return n <= 10 ? 593 + n : 626 + n; }
KeyCode AltFunctionKey(int n) { return n <= 10 ? 603 + n : 628 + n; }
KeyCode AltCharacter(char) { return 0; }

void KeyDecoder::Feed(std::string_view bytes) { buffer_ += bytes; }
void KeyDecoder::Expire() {}
bool KeyDecoder::Next(InputEvent&) { return false; }

void MouseTracker::Apply(const MouseReport& report) {
  buttons_ = report.buttons;
  column_ = report.column;
  row_ = report.row;
  seen_ = true;
}
void MouseTracker::SetPosition(int column, int row) {
  column_ = column;
  row_ = row;
}
int MouseTracker::TakePresses(int, int& column, int& row) {
  column = column_;
  row = row_;
  return 0;
}

void ScriptedKeySource::PushKeys(std::initializer_list<KeyCode> codes) {
  for (KeyCode code : codes) PushKey(code);
}
void ScriptedKeySource::PushText(std::string_view text) {
  for (char c : text) PushKey(static_cast<unsigned char>(c));
}
void ScriptedKeySource::PushBytes(std::string_view) {}
void ScriptedKeySource::PushMouse(int buttons, int column, int row) {
  InputEvent event;
  event.kind = InputEvent::Kind::Mouse;
  event.mouse = {buttons, column, row};
  queue_.push_back(event);
}
bool ScriptedKeySource::KeyWaiting() { return false; }
KeyCode ScriptedKeySource::ReadKey() {
  exhausted_ = true;
  return key::kEsc;
}
MouseTracker& ScriptedKeySource::Mouse() { return mouse_; }
bool ScriptedKeySource::AltHeld() { return altHeld_; }
void ScriptedKeySource::ApplyHeadState() {}

}  // namespace zab::platform
