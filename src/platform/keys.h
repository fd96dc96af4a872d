// Key codes, the terminal byte-sequence decoder, mouse tracking and key sources.
//
// A key is one KeyCode: the character code (1..255) for an ordinary key, and
// 500 + the PC keyboard scan code for an extended key (function keys, cursor
// keys, Alt combinations). KeyDecoder turns the bytes a terminal sends (xterm,
// tmux, the Linux console, VT220-style) into these codes and into mouse
// reports (SGR 1006 and the older X10 form). MouseTracker keeps the button
// state, press counts and last press cells the way the PC mouse driver does.
// KeySource is what the console reads; ScriptedKeySource feeds tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zab::platform {

using KeyCode = int;

namespace key {

constexpr KeyCode kExtended = 500;  // added to the scan code of an extended key

constexpr KeyCode kCtrlC = 3;
constexpr KeyCode kBackspace = 8;
constexpr KeyCode kTab = 9;
constexpr KeyCode kCtrlEnter = 10;
constexpr KeyCode kEnter = 13;
constexpr KeyCode kEsc = 27;
constexpr KeyCode kCtrlBackslash = 28;
constexpr KeyCode kSpace = 32;
constexpr KeyCode kCtrlBackspace = 127;

constexpr KeyCode kAltEsc = 501;
constexpr KeyCode kAltBackspace = 514;
constexpr KeyCode kShiftTab = 515;
constexpr KeyCode kAltEnter = 528;
constexpr KeyCode kAltJ = 536;

constexpr KeyCode kF1 = 559;  // F1..F10 = 559..568
constexpr KeyCode kF10 = 568;
constexpr KeyCode kHome = 571;
constexpr KeyCode kUp = 572;
constexpr KeyCode kPgUp = 573;
constexpr KeyCode kLeft = 575;
constexpr KeyCode kCentre = 576;  // keypad 5
constexpr KeyCode kRight = 577;
constexpr KeyCode kEnd = 579;
constexpr KeyCode kDown = 580;
constexpr KeyCode kPgDn = 581;
constexpr KeyCode kIns = 582;
constexpr KeyCode kDel = 583;
constexpr KeyCode kShiftF1 = 584;  // Shift-F1..F10 = 584..593
constexpr KeyCode kCtrlF1 = 594;   // Ctrl-F1..F10 = 594..603
constexpr KeyCode kAltF1 = 604;    // Alt-F1..F10 = 604..613
constexpr KeyCode kCtrlLeft = 615;
constexpr KeyCode kCtrlRight = 616;
constexpr KeyCode kCtrlEnd = 617;
constexpr KeyCode kCtrlPgDn = 618;
constexpr KeyCode kCtrlHome = 619;
constexpr KeyCode kCtrlPgUp = 632;
constexpr KeyCode kF11 = 633;
constexpr KeyCode kF12 = 634;
constexpr KeyCode kShiftF11 = 635;
constexpr KeyCode kShiftF12 = 636;
constexpr KeyCode kCtrlF11 = 637;
constexpr KeyCode kCtrlF12 = 638;
constexpr KeyCode kAltF11 = 639;
constexpr KeyCode kAltF12 = 640;
constexpr KeyCode kCtrlUp = 641;
constexpr KeyCode kCtrlDown = 645;
constexpr KeyCode kCtrlIns = 646;
constexpr KeyCode kCtrlDel = 647;
constexpr KeyCode kCtrlTab = 648;
constexpr KeyCode kAltHome = 651;
constexpr KeyCode kAltUp = 652;
constexpr KeyCode kAltPgUp = 653;
constexpr KeyCode kAltLeft = 655;
constexpr KeyCode kAltRight = 657;
constexpr KeyCode kAltEnd = 659;
constexpr KeyCode kAltDown = 660;
constexpr KeyCode kAltPgDn = 661;
constexpr KeyCode kAltIns = 662;
constexpr KeyCode kAltDel = 663;

// The mouse wheel (no PC key has these codes).
constexpr KeyCode kWheelUp = 700;
constexpr KeyCode kWheelDown = 701;

}  // namespace key

// F1..F10 for n = 1..10 (F11, F12 for 11, 12).
KeyCode FunctionKey(int n);
KeyCode ShiftFunctionKey(int n);
KeyCode CtrlFunctionKey(int n);
KeyCode AltFunctionKey(int n);

// Alt with a letter (a..z, either case), a digit, '-' or '='; 0 for other characters.
KeyCode AltCharacter(char c);

// Mouse button bits, as the PC mouse driver reports them.
constexpr int kMouseLeft = 1;
constexpr int kMouseRight = 2;
constexpr int kMouseMiddle = 4;

// One mouse report from the terminal: the buttons held after it and the cell
// (0-based) it happened at.
struct MouseReport {
  int buttons = 0;
  int column = 0;
  int row = 0;
  bool operator==(const MouseReport&) const = default;
};

// One decoded input event.
struct InputEvent {
  enum class Kind { Key, Mouse, AltState, Resize };
  Kind kind = Kind::Key;
  KeyCode key = 0;        // Kind::Key
  MouseReport mouse;      // Kind::Mouse
  bool altHeld = false;   // Kind::AltState (terminals that report bare modifier keys)
  bool rightAlt = false;  // Kind::AltState: the report is about the right Alt key
  int rows = 0;           // Kind::Resize (scripted sources): the terminal's new row count
};

// True for the codes of Alt combinations (Alt with a letter, digit, function
// key, cursor key, Esc, Backspace, Enter or Tab).
bool IsAltKey(KeyCode code);

// Decodes terminal input bytes into key and mouse events.
//
// Feed bytes as they arrive; take events with Next. An Esc that may begin a
// sequence stays pending until more bytes come; when none come within the
// caller's short timeout, call Expire to take the pending bytes as keys (a lone
// Esc, or Alt with the character after it). Unknown sequences are dropped.
// UTF-8 characters become their code-page-437 codes (dropped when it has none).
class KeyDecoder {
 public:
  // lineFeedIsEnter: a line feed is Enter (input from a pipe or file) rather
  // than Ctrl-Enter (a terminal in raw mode, where Enter sends a carriage return).
  explicit KeyDecoder(bool lineFeedIsEnter = false) : lineFeedIsEnter_(lineFeedIsEnter) {}

  void Feed(std::string_view bytes);
  // True when bytes wait for the rest of a sequence.
  bool Pending() const { return !buffer_.empty(); }
  // Takes the pending bytes as they stand.
  void Expire();
  bool Next(InputEvent& event);

  // Set once the terminal answered the keyboard-protocol query (CSI ? flags u).
  bool ProtocolReplySeen() const { return protocolReply_; }

 private:
  // Decodes one item from the front of buffer_; returns false when more bytes
  // are needed (and final is false).
  bool DecodeOne(bool final);
  bool DecodeEscape(bool final);
  bool DecodeUtf8(bool final);
  size_t DecodeCsi(size_t start, bool final, bool& needMore);
  void CsiKey(char marker, const std::string& params, char intermediate, char finalByte);
  // The finals ~ ^ $ @: a key by its number (and xterm's modifyOtherKeys form).
  void TildeSequence(char finalByte, const int* values, int count, int modifiers);
  // The final u: a key of the progressive keyboard protocol.
  void ProtocolKey(const int* values, const int* subs, int count);
  // Enter, Tab, Esc or Backspace by their character codes, with modifiers; false for
  // any other code.
  bool PushControlCharacter(int code, int modifierBits);
  void PushKey(KeyCode code);
  void PushModified(int logicalKey, int modifiers);
  void PushMouse(int code, int x, int y, bool release);

  bool lineFeedIsEnter_;
  std::string buffer_;
  std::deque<InputEvent> events_;
  bool altPrefix_ = false;  // an Esc before an Esc sequence: Alt with that key
  int mouseButtons_ = 0;    // buttons held, as PC bits
  bool protocolReply_ = false;
};

// Button state, press counts and last press cells of the three buttons, kept
// from mouse reports the way the PC mouse driver keeps them.
class MouseTracker {
 public:
  void Apply(const MouseReport& report);
  int Buttons() const { return buttons_; }
  int Column() const { return column_; }
  int Row() const { return row_; }
  void SetPosition(int column, int row);
  // Presses of button (0 left, 1 right, 2 middle) since the last call, with the
  // cell of the last one; resets that count.
  int TakePresses(int button, int& column, int& row);
  // True once any report was seen.
  bool Seen() const { return seen_; }

 private:
  int buttons_ = 0;
  int column_ = 0;
  int row_ = 0;
  int presses_[3] = {};
  int pressColumn_[3] = {};
  int pressRow_[3] = {};
  bool seen_ = false;
};

// Where the console reads keys and the mouse from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // True when a key can be read at once. Never blocks.
  virtual bool KeyWaiting() = 0;
  // Waits for a key. A source whose input has ended returns Esc.
  virtual KeyCode ReadKey() = 0;
  // Waits up to timeoutMs for input of any kind (negative: no limit).
  virtual void WaitInput(int timeoutMs) = 0;
  // True when the input can never give another key.
  virtual bool InputEnded() { return false; }

  // Mouse: present once the terminal has reported it (or always, when mouse
  // reporting was switched on); positions are 0-based cells.
  virtual bool MousePresent() = 0;
  virtual MouseTracker& Mouse() = 0;
  // Alt held on its own (only terminals that report modifier keys).
  virtual bool AltHeld() { return false; }
  // The right Alt key alone held (terminals that report modifier keys).
  virtual bool RightAltHeld() { return false; }
  // Mouse reporting on or off (the shown/hidden pointer of the driver).
  virtual void EnableMouse(bool) {}
  // Where Alt counts as held from an Alt key until the next key (terminals
  // that report no bare modifier keys): the Alt key's function has run, so
  // Alt no longer counts as held.
  virtual void ForgetAltKey() {}
  // The terminal's row count now (0: unknown, the screen keeps its size).
  virtual int TerminalRows() { return 0; }

  // Called when a signal interrupts a wait for input, or a break signal came
  // since the last wait, so that a pending break (Ctrl-C, SIGTERM) can end the
  // wait by throwing; may be empty.
  std::function<void()> interruptHook;
  // Called first in the same case; the console repaints a resized terminal here.
  std::function<void()> resizeHook;
};

// A key source for tests: a queue of keys and mouse reports.
//
// Keys are read in order. A mouse report at the head of the queue is applied
// when the mouse is polled (Mouse(), through the console's MouseState), one
// report per poll, or when ReadKey passes it. When the queue runs dry ReadKey
// returns Esc and Exhausted() becomes true, and a poll of the mouse releases
// its buttons, so a test never hangs.
class ScriptedKeySource : public KeySource {
 public:
  void PushKey(KeyCode code) { queue_.push_back({InputEvent::Kind::Key, code, {}, false}); }
  void PushKeys(std::initializer_list<KeyCode> codes);
  void PushText(std::string_view text);
  // Decodes raw terminal bytes into the queue (a lone Esc at the end is taken as Esc).
  void PushBytes(std::string_view bytes);
  void PushMouse(int buttons, int column, int row);
  void PushAlt(bool held, bool right = false) {
    queue_.push_back({InputEvent::Kind::AltState, 0, {}, held, right});
  }
  // The terminal changes to rows rows when the script reaches this point
  // (TerminalRows answers it from then on; the KeyWaiting that reaches it
  // answers false once, as a wait that a resize ended).
  void PushResize(int rows) {
    InputEvent event;
    event.kind = InputEvent::Kind::Resize;
    event.rows = rows;
    queue_.push_back(event);
  }
  void SetMousePresent(bool present) { mousePresent_ = present; }
  // As a terminal without modifier reports: Alt counts as held from an Alt
  // key read until the next key (or ForgetAltKey).
  void SetAltFromKeys(bool on) { altFromKeys_ = on; }

  bool KeyWaiting() override;
  KeyCode ReadKey() override;
  void WaitInput(int) override {}
  bool InputEnded() override { return queue_.empty(); }
  bool MousePresent() override { return mousePresent_; }
  MouseTracker& Mouse() override;
  bool AltHeld() override;
  bool RightAltHeld() override { return AltHeld() && rightAltHeld_; }
  void ForgetAltKey() override {
    if (altFromKeys_) altHeld_ = false;
  }
  int TerminalRows() override;

  bool Exhausted() const { return exhausted_; }
  size_t Remaining() const { return queue_.size(); }

 private:
  void ApplyHeadState();

  std::deque<InputEvent> queue_;
  MouseTracker mouse_;
  bool mousePresent_ = true;
  bool altHeld_ = false;
  bool rightAltHeld_ = false;
  bool altFromKeys_ = false;
  int rows_ = 0;
  bool exhausted_ = false;
};

}  // namespace zab::platform
