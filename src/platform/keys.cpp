// Key codes, the terminal input decoder, mouse tracking and the scripted source.
//
// Terminals send a key either as its character, as Esc followed by the
// character (Alt held), or as a control sequence: CSI (Esc "[") with numeric
// parameters and a final byte, or SS3 (Esc "O") with one letter. The
// parameter after ";" is the xterm modifier: 1 + (1 shift, 2 alt, 4 ctrl).
// Each sequence names a logical key; the modifiers then choose among its PC
// codes (plain, Shift, Ctrl, Alt), as the BIOS keyboard service reports them.
#include "platform/keys.h"

#include <cstdlib>
#include <string>

#include "platform/screen.h"

namespace zab::platform {

namespace {

constexpr char kEscByte = 0x1B;

// Logical keys named by control sequences.
enum Logical : int {
  kLogUp,
  kLogDown,
  kLogRight,
  kLogLeft,
  kLogHome,
  kLogEnd,
  kLogPgUp,
  kLogPgDn,
  kLogIns,
  kLogDel,
  kLogCentre,
  kLogTab,
  kLogBackTab,
  kLogEnter,
  kLogEsc,
  kLogBackspace,
  kLogF1,  // kLogF1 + n - 1 for F1..F12
  kLogCount = kLogF1 + 12,
};

constexpr int kModShift = 1;
constexpr int kModAlt = 2;
constexpr int kModCtrl = 4;

struct Variants {
  KeyCode plain, shift, ctrl, alt;
};

// PC codes of each logical key (F keys are computed).
constexpr Variants kVariants[kLogF1] = {
    {key::kUp, key::kUp, key::kCtrlUp, key::kAltUp},
    {key::kDown, key::kDown, key::kCtrlDown, key::kAltDown},
    {key::kRight, key::kRight, key::kCtrlRight, key::kAltRight},
    {key::kLeft, key::kLeft, key::kCtrlLeft, key::kAltLeft},
    {key::kHome, key::kHome, key::kCtrlHome, key::kAltHome},
    {key::kEnd, key::kEnd, key::kCtrlEnd, key::kAltEnd},
    {key::kPgUp, key::kPgUp, key::kCtrlPgUp, key::kAltPgUp},
    {key::kPgDn, key::kPgDn, key::kCtrlPgDn, key::kAltPgDn},
    {key::kIns, key::kIns, key::kCtrlIns, key::kAltIns},
    {key::kDel, key::kDel, key::kCtrlDel, key::kAltDel},
    {key::kCentre, key::kCentre, 643, key::kCentre},
    {key::kTab, key::kShiftTab, key::kCtrlTab, 665},
    {key::kShiftTab, key::kShiftTab, key::kCtrlTab, 665},
    {key::kEnter, key::kEnter, key::kCtrlEnter, key::kAltEnter},
    {key::kEsc, key::kEsc, key::kEsc, key::kAltEsc},
    {key::kBackspace, key::kBackspace, key::kCtrlBackspace, key::kAltBackspace},
};

KeyCode ModifiedCode(int logical, int modifiers) {
  if (logical >= kLogF1) {
    int n = logical - kLogF1 + 1;
    if (modifiers & kModAlt) return AltFunctionKey(n);
    if (modifiers & kModCtrl) return CtrlFunctionKey(n);
    if (modifiers & kModShift) return ShiftFunctionKey(n);
    return FunctionKey(n);
  }
  const Variants& v = kVariants[logical];
  if (modifiers & kModAlt) return v.alt;
  if (modifiers & kModCtrl) return v.ctrl;
  if (modifiers & kModShift) return v.shift;
  return v.plain;
}

// Scan codes of the letters a..z, for Alt-letter codes.
constexpr int kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Logical key of a "CSI n ~" number, or -1.
int TildeKey(int number, int& extraModifiers) {
  extraModifiers = 0;
  switch (number) {
    case 1:
    case 7:
      return kLogHome;
    case 2:
      return kLogIns;
    case 3:
      return kLogDel;
    case 4:
    case 8:
      return kLogEnd;
    case 5:
      return kLogPgUp;
    case 6:
      return kLogPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kLogF1 + number - 11;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kLogF1 + 5 + number - 17;
    case 23:
    case 24:
      return kLogF1 + 10 + number - 23;
    // VT220 F13..F20, which the Linux console and rxvt send for Shift-F3..F10.
    case 25:
    case 26:
      extraModifiers = kModShift;
      return kLogF1 + 2 + number - 25;
    case 28:
    case 29:
      extraModifiers = kModShift;
      return kLogF1 + 4 + number - 28;
    case 31:
    case 32:
    case 33:
    case 34:
      extraModifiers = kModShift;
      return kLogF1 + 6 + number - 31;
    default:
      return -1;
  }
}

// Splits "a;b:c;d" into numbers; missing fields are 0. subs gets the first
// sub-field (after ":") of each field, or 0.
void ParseParams(const std::string& text, int* values, int* subs, int maxCount, int& count) {
  count = 0;
  for (int i = 0; i < maxCount; i++) values[i] = subs[i] = 0;
  if (text.empty()) return;
  count = 1;
  int sub = 0;
  for (char c : text) {
    if (c == ';') {
      if (count < maxCount) count++;
      sub = 0;
    } else if (c == ':') {
      sub++;
    } else if (c >= '0' && c <= '9') {
      int& target = sub == 0 ? values[count - 1] : subs[count - 1];
      if (sub <= 1 && target < 1000000) target = target * 10 + (c - '0');
    }
  }
}

// The xterm modifier parameter (1 + bits) as bits.
int ModifierBits(int parameter) { return parameter > 1 ? (parameter - 1) & 7 : 0; }

}  // namespace

KeyCode FunctionKey(int n) { return n <= 10 ? 558 + n : 622 + n; }
KeyCode ShiftFunctionKey(int n) { return n <= 10 ? 583 + n : 624 + n; }
KeyCode CtrlFunctionKey(int n) { return n <= 10 ? 593 + n : 626 + n; }
KeyCode AltFunctionKey(int n) { return n <= 10 ? 603 + n : 628 + n; }

KeyCode AltCharacter(char c) {
  if (c >= 'a' && c <= 'z') return key::kExtended + kLetterScan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return key::kExtended + kLetterScan[c - 'A'];
  if (c >= '1' && c <= '9') return 620 + (c - '1');
  switch (c) {
    case '0':
      return 629;
    case '-':
      return 630;
    case '=':
      return 631;
    case '[':
      return 526;
    case ']':
      return 527;
    case ';':
      return 539;
    case '\'':
      return 540;
    case '`':
      return 541;
    case '\\':
      return 543;
    case ',':
      return 551;
    case '.':
      return 552;
    case '/':
      return 553;
    default:
      return 0;
  }
}

bool IsAltKey(KeyCode code) {
  if (code == key::kAltEsc || code == key::kAltBackspace || code == key::kAltEnter) return true;
  if ((code >= 516 && code <= 527) || (code >= 530 && code <= 541) || code == 543 ||
      (code >= 544 && code <= 553)) {
    return true;
  }
  if (code >= key::kAltF1 && code <= key::kAltF1 + 9) return true;
  if (code >= 620 && code <= 631) return true;
  if (code == key::kAltF11 || code == key::kAltF12) return true;
  return code >= 651 && code <= 665 && code != 664;
}

// ---------------------------------------------------------------------------
// KeyDecoder

void KeyDecoder::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  while (!buffer_.empty() && DecodeOne(false)) {
  }
}

void KeyDecoder::Expire() {
  while (!buffer_.empty()) DecodeOne(true);
  if (altPrefix_) {
    altPrefix_ = false;
    PushKey(key::kEsc);
  }
}

bool KeyDecoder::Next(InputEvent& event) {
  if (events_.empty()) return false;
  event = events_.front();
  events_.pop_front();
  return true;
}

void KeyDecoder::PushKey(KeyCode code) {
  InputEvent event;
  event.kind = InputEvent::Kind::Key;
  event.key = code;
  events_.push_back(event);
}

void KeyDecoder::PushModified(int logical, int modifiers) {
  if (altPrefix_) {
    modifiers |= kModAlt;
    altPrefix_ = false;
  }
  PushKey(ModifiedCode(logical, modifiers));
}

bool KeyDecoder::DecodeOne(bool final) {
  auto byte = static_cast<uint8_t>(buffer_[0]);
  if (byte == kEscByte) return DecodeEscape(final);
  if (byte >= 0x80) return DecodeUtf8(final);
  buffer_.erase(0, 1);
  int logical = -1;
  KeyCode code = byte;
  switch (byte) {
    case 0x00:
      code = 503;
      break;  // Ctrl-@ (Ctrl-2 on the PC)
    case 0x7F:
    case 0x08:
      logical = kLogBackspace;
      break;
    case 0x09:
      logical = kLogTab;
      break;
    case 0x0D:
      logical = kLogEnter;
      break;
    case 0x0A:
      code = lineFeedIsEnter_ ? key::kEnter : key::kCtrlEnter;
      break;
    default:
      break;
  }
  if (logical >= 0) {
    PushModified(logical, 0);
    return true;
  }
  if (altPrefix_) {
    altPrefix_ = false;
    KeyCode alt = AltCharacter(static_cast<char>(byte));
    PushKey(alt ? alt : code);
    return true;
  }
  PushKey(code);
  return true;
}

bool KeyDecoder::DecodeUtf8(bool final) {
  auto lead = static_cast<uint8_t>(buffer_[0]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (length == 1 || lead >= 0xF8) {  // a stray continuation or invalid byte
    buffer_.erase(0, 1);
    return true;
  }
  size_t have = 1;
  while (have < length && have < buffer_.size() &&
         (static_cast<uint8_t>(buffer_[have]) & 0xC0) == 0x80) {
    have++;
  }
  if (have < length) {
    if (have == buffer_.size() && !final) return false;
    buffer_.erase(0, have);  // broken sequence
    return true;
  }
  char32_t codePoint = lead & (0x7F >> length);
  for (size_t i = 1; i < length; i++) {
    codePoint = (codePoint << 6) | (static_cast<uint8_t>(buffer_[i]) & 0x3F);
  }
  buffer_.erase(0, length);
  int character = UnicodeToCp437(codePoint);
  altPrefix_ = false;
  if (character > 0) PushKey(character);
  return true;
}

// Esc begins a sequence (CSI, SS3), or gives Alt with the next character, or
// stands alone. "Esc Esc sequence" is Alt with the key of the sequence; an
// Esc that forms nothing with what follows is the Esc key.
bool KeyDecoder::DecodeEscape(bool final) {
  if (buffer_.size() < 2) {
    if (!final) return false;
    buffer_.clear();
    if (altPrefix_) PushKey(key::kEsc);
    altPrefix_ = false;
    PushKey(key::kEsc);
    return true;
  }
  char next = buffer_[1];
  if (next == '[' || next == 'O') {
    bool needMore = false;
    size_t used = DecodeCsi(1, final, needMore);
    if (needMore) return false;
    if (used == 0) {
      // Timed out inside a sequence, or not a sequence: Alt with the character.
      buffer_.erase(0, 2);
      if (altPrefix_) PushKey(key::kEsc);
      altPrefix_ = false;
      PushKey(AltCharacter(next));
      return true;
    }
    buffer_.erase(0, used);
    return true;
  }
  buffer_.erase(0, 1);
  if (altPrefix_) PushKey(key::kEsc);  // the Esc before this one stood alone
  altPrefix_ = false;
  if (next == kEscByte) {
    altPrefix_ = true;  // Alt with whatever the next Esc begins
    return true;
  }
  // Esc and a character: Alt held with that key.
  auto byte = static_cast<uint8_t>(next);
  if (byte < 0x80 &&
      (AltCharacter(next) || byte == 0x0D || byte == 0x7F || byte == 0x08 || byte == 0x09)) {
    altPrefix_ = true;
    return true;
  }
  // No Alt code for it: a lone Esc followed by the character.
  PushKey(key::kEsc);
  return true;
}

// Decodes the sequence whose introducer ("[" or "O") is at buffer_[start].
// Returns the bytes used from buffer_[0], 0 when it is not a valid sequence;
// sets needMore when it is incomplete and more may come.
size_t KeyDecoder::DecodeCsi(size_t start, bool final, bool& needMore) {
  needMore = false;
  size_t i = start + 1;
  auto incomplete = [&]() -> size_t {
    if (!final) needMore = true;
    return 0;
  };
  if (buffer_[start] == 'O') {
    // SS3: an optional modifier digit (old xterm), then the key letter.
    if (i >= buffer_.size()) return incomplete();
    int modifiers = 0;
    if (buffer_[i] >= '2' && buffer_[i] <= '8') {
      modifiers = ModifierBits(buffer_[i] - '0');
      i++;
      if (i >= buffer_.size()) return incomplete();
    }
    char letter = buffer_[i];
    static constexpr char kKeypad[] = "*+,-./0123456789";  // SS3 j..y
    switch (letter) {
      case 'A':
        PushModified(kLogUp, modifiers);
        break;
      case 'B':
        PushModified(kLogDown, modifiers);
        break;
      case 'C':
        PushModified(kLogRight, modifiers);
        break;
      case 'D':
        PushModified(kLogLeft, modifiers);
        break;
      case 'H':
        PushModified(kLogHome, modifiers);
        break;
      case 'F':
        PushModified(kLogEnd, modifiers);
        break;
      case 'E':
        PushModified(kLogCentre, modifiers);
        break;
      case 'M':
        PushModified(kLogEnter, modifiers);
        break;
      case 'P':
      case 'Q':
      case 'R':
      case 'S':
        PushModified(kLogF1 + letter - 'P', modifiers);
        break;
      // rxvt: Ctrl with the arrows.
      case 'a':
        PushModified(kLogUp, kModCtrl);
        break;
      case 'b':
        PushModified(kLogDown, kModCtrl);
        break;
      case 'c':
        PushModified(kLogRight, kModCtrl);
        break;
      case 'd':
        PushModified(kLogLeft, kModCtrl);
        break;
      case 'X':
        altPrefix_ = false;
        PushKey('=');
        break;
      default:
        if (letter >= 'j' && letter <= 'y') {
          altPrefix_ = false;
          PushKey(kKeypad[letter - 'j']);
          break;
        }
        if (static_cast<uint8_t>(letter) < 0x40) return 0;
        break;  // unknown: dropped
    }
    return i + 1;
  }

  // CSI.
  if (i >= buffer_.size()) return incomplete();
  // The Linux console's F1..F5: CSI [ A..E.
  if (buffer_[i] == '[') {
    if (i + 1 >= buffer_.size()) return incomplete();
    char letter = buffer_[i + 1];
    if (letter >= 'A' && letter <= 'E') PushModified(kLogF1 + letter - 'A', 0);
    return i + 2;
  }
  // X10 mouse: CSI M and three bytes, each value + 32.
  if (buffer_[i] == 'M') {
    if (i + 3 >= buffer_.size()) return incomplete();
    int code = static_cast<uint8_t>(buffer_[i + 1]) - 32;
    int x = static_cast<uint8_t>(buffer_[i + 2]) - 32;
    int y = static_cast<uint8_t>(buffer_[i + 3]) - 32;
    PushMouse(code, x, y, (code & 3) == 3 && (code & 64) == 0);
    return i + 4;
  }
  char marker = 0;
  if (buffer_[i] == '<' || buffer_[i] == '?' || buffer_[i] == '>' || buffer_[i] == '=') {
    marker = buffer_[i];
    i++;
  }
  std::string params;
  while (i < buffer_.size() &&
         ((buffer_[i] >= '0' && buffer_[i] <= '9') || buffer_[i] == ';' || buffer_[i] == ':')) {
    if (params.size() < 64) params.push_back(buffer_[i]);
    i++;
  }
  char intermediate = 0;
  while (i < buffer_.size() && buffer_[i] >= 0x20 && buffer_[i] <= 0x2F) {
    intermediate = buffer_[i];
    i++;
  }
  if (i >= buffer_.size()) return incomplete();
  char finalByte = buffer_[i];
  if (static_cast<uint8_t>(finalByte) < 0x40 || static_cast<uint8_t>(finalByte) > 0x7E) {
    return 0;  // not a control sequence
  }
  CsiKey(marker, params, intermediate, finalByte);
  return i + 1;
}

void KeyDecoder::CsiKey(char marker, const std::string& params, char intermediate, char finalByte) {
  int values[4], subs[4], count;
  ParseParams(params, values, subs, 4, count);
  if (marker == '<') {  // SGR mouse
    if ((finalByte == 'M' || finalByte == 'm') && count >= 3) {
      PushMouse(values[0], values[1], values[2], finalByte == 'm');
    }
    return;
  }
  if (marker == '?') {
    if (finalByte == 'u') protocolReply_ = true;  // keyboard-protocol flags reply
    return;
  }
  if (marker != 0 || intermediate != 0) return;
  if (subs[1] == 3 && finalByte != 'u') return;  // a key release (keyboard protocol)
  int modifiers = count >= 2 ? ModifierBits(values[1]) : 0;
  switch (finalByte) {
    case 'A':
      PushModified(kLogUp, modifiers);
      return;
    case 'B':
      PushModified(kLogDown, modifiers);
      return;
    case 'C':
      PushModified(kLogRight, modifiers);
      return;
    case 'D':
      PushModified(kLogLeft, modifiers);
      return;
    case 'H':
      PushModified(kLogHome, modifiers);
      return;
    case 'F':
      PushModified(kLogEnd, modifiers);
      return;
    case 'E':
    case 'G':
      PushModified(kLogCentre, modifiers);
      return;
    case 'Z':
      PushModified(kLogBackTab, 0);
      return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      PushModified(kLogF1 + finalByte - 'P', modifiers);
      return;
    // rxvt: Shift with the arrows.
    case 'a':
      PushModified(kLogUp, kModShift);
      return;
    case 'b':
      PushModified(kLogDown, kModShift);
      return;
    case 'c':
      PushModified(kLogRight, kModShift);
      return;
    case 'd':
      PushModified(kLogLeft, kModShift);
      return;
    case 'M':
      // urxvt mouse: CSI code+32 ; x ; y M
      if (count >= 3) PushMouse(values[0] - 32, values[1], values[2], (values[0] & 3) == 3);
      return;
    case '~':
    case '^':
    case '$':
    case '@':
      TildeSequence(finalByte, values, count, modifiers);
      return;
    case 'u':
      ProtocolKey(values, subs, count);
      return;
    default:
      return;  // focus reports and everything else: dropped
  }
}

bool KeyDecoder::PushControlCharacter(int code, int modifierBits) {
  if (code == 13)
    PushModified(kLogEnter, modifierBits);
  else if (code == 9)
    PushModified(kLogTab, modifierBits);
  else if (code == 27)
    PushModified(kLogEsc, modifierBits);
  else if (code == 127 || code == 8)
    PushModified(kLogBackspace, modifierBits);
  else
    return false;
  return true;
}

void KeyDecoder::TildeSequence(char finalByte, const int* values, int count, int modifiers) {
  if (values[0] == 27 && count >= 3) {  // xterm modifyOtherKeys: CSI 27 ; mods ; char ~
    int bits = ModifierBits(values[1]);
    int character = values[2];
    if (PushControlCharacter(character, bits)) return;
    if (character > 0 && character < 128) {
      if (bits & kModAlt) {
        KeyCode alt = AltCharacter(static_cast<char>(character));
        if (alt) PushKey(alt);
      } else if ((bits & kModCtrl) && character >= 0x40) {
        PushKey(character & 0x1F);
      } else {
        PushKey(character);
      }
    }
    return;
  }
  int extra;
  int logical = TildeKey(values[0], extra);
  if (logical < 0) return;
  if (finalByte == '^') modifiers |= kModCtrl;
  if (finalByte == '$') modifiers |= kModShift;
  if (finalByte == '@') modifiers |= kModCtrl | kModShift;
  PushModified(logical, modifiers | extra);
}

void KeyDecoder::ProtocolKey(const int* values, const int* subs, int count) {
  // CSI code ; modifiers[:event] ; text u (the progressive keyboard protocol).
  int event = subs[1];  // 1 press, 2 repeat, 3 release
  int bits = ModifierBits(values[1]);
  int code = values[0];
  InputEvent alt;
  alt.kind = InputEvent::Kind::AltState;
  if (code == 57443 || code == 57449) {  // left or right Alt on its own
    alt.altHeld = event != 3;
    alt.rightAlt = code == 57449;
    events_.push_back(alt);
    return;
  }
  if (code >= 57441 && code <= 57452) return;  // other modifier keys
  if (event == 3) return;                      // releases of ordinary keys
  if (code >= 57399 && code <= 57427) {
    // Keypad keys reported by their own numbers.
    // 57414 Enter, 57415 '=', 57416 separator, then the cursor block.
    static constexpr int kKeypadLogical[] = {kLogEnter, -1,       -1,       kLogLeft,  kLogRight,
                                             kLogUp,    kLogDown, kLogPgUp, kLogPgDn,  kLogHome,
                                             kLogEnd,   kLogIns,  kLogDel,  kLogCentre};
    if (code >= 57414 && code != 57415 && code != 57416) {
      PushModified(kKeypadLogical[code - 57414], bits);
      return;
    }
    static constexpr char kKeypadText[] = "0123456789./*-+\r=,";
    char text = kKeypadText[code - 57399];
    if (count >= 3 && values[2]) text = static_cast<char>(values[2]);
    PushKey(static_cast<unsigned char>(text));
    return;
  }
  if (PushControlCharacter(code, bits)) return;
  if (bits & kModAlt) {
    KeyCode altCode = code < 128 ? AltCharacter(static_cast<char>(code)) : 0;
    if (altCode) PushKey(altCode);
  } else if ((bits & kModCtrl) && code >= 0x40 && code < 0x80) {
    PushKey(code & 0x1F);
  } else {
    char32_t text =
        count >= 3 && values[2] ? static_cast<char32_t>(values[2]) : static_cast<char32_t>(code);
    if ((bits & kModShift) && count < 3 && text >= 'a' && text <= 'z') text -= 32;
    int character = text < 0x80 ? static_cast<int>(text) : UnicodeToCp437(text);
    if (character > 0) PushKey(character);
  }
}

void KeyDecoder::PushMouse(int code, int x, int y, bool release) {
  altPrefix_ = false;
  if (code & 64) {
    // The wheel: a press of button 64 (up) or 65 (down) is a key of its own.
    if (!release && (code & 3) < 2) PushKey((code & 1) ? key::kWheelDown : key::kWheelUp);
    return;
  }
  int button = code & 3;
  bool motion = (code & 32) != 0;
  static constexpr int kPcBit[3] = {kMouseLeft, kMouseMiddle, kMouseRight};
  if (!motion) {
    if (button == 3) {
      mouseButtons_ = 0;  // X10 release: the form does not say which button
    } else if (release) {
      mouseButtons_ &= ~kPcBit[button];
    } else {
      mouseButtons_ |= kPcBit[button];
    }
  }
  InputEvent event;
  event.kind = InputEvent::Kind::Mouse;
  event.mouse.buttons = mouseButtons_;
  event.mouse.column = x > 0 ? x - 1 : 0;
  event.mouse.row = y > 0 ? y - 1 : 0;
  events_.push_back(event);
}

// ---------------------------------------------------------------------------
// MouseTracker

void MouseTracker::Apply(const MouseReport& report) {
  for (int i = 0; i < 3; i++) {
    int bit = 1 << i;
    if ((report.buttons & bit) && !(buttons_ & bit)) {
      presses_[i]++;
      pressColumn_[i] = report.column;
      pressRow_[i] = report.row;
    }
  }
  buttons_ = report.buttons;
  column_ = report.column;
  row_ = report.row;
  seen_ = true;
}

void MouseTracker::SetPosition(int column, int row) {
  column_ = column;
  row_ = row;
}

int MouseTracker::TakePresses(int button, int& column, int& row) {
  if (button < 0 || button > 2) {
    column = row = 0;
    return 0;
  }
  int count = presses_[button];
  presses_[button] = 0;
  column = pressColumn_[button];
  row = pressRow_[button];
  return count;
}

// ---------------------------------------------------------------------------
// ScriptedKeySource

void ScriptedKeySource::PushKeys(std::initializer_list<KeyCode> codes) {
  for (KeyCode code : codes) PushKey(code);
}

void ScriptedKeySource::PushText(std::string_view text) {
  for (char c : text) PushKey(static_cast<unsigned char>(c));
}

void ScriptedKeySource::PushBytes(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes);
  decoder.Expire();
  InputEvent event;
  while (decoder.Next(event)) queue_.push_back(event);
}

void ScriptedKeySource::PushMouse(int buttons, int column, int row) {
  InputEvent event;
  event.kind = InputEvent::Kind::Mouse;
  event.mouse = {buttons, column, row};
  queue_.push_back(event);
}

// Applies one mouse or Alt report standing at the head of the queue.
void ScriptedKeySource::ApplyHeadState() {
  if (queue_.empty()) {
    // The script is over: let go of the buttons, so that waits for a release end.
    if (mouse_.Buttons()) mouse_.Apply({0, mouse_.Column(), mouse_.Row()});
    return;
  }
  const InputEvent& head = queue_.front();
  if (head.kind == InputEvent::Kind::Mouse) {
    mouse_.Apply(head.mouse);
    queue_.pop_front();
  } else if (head.kind == InputEvent::Kind::AltState) {
    altHeld_ = head.altHeld;
    rightAltHeld_ = head.altHeld && head.rightAlt;
    queue_.pop_front();
  }
}

bool ScriptedKeySource::KeyWaiting() {
  // An Alt report in front of a key is taken here: it is state, not a key.
  while (!queue_.empty() && queue_.front().kind == InputEvent::Kind::AltState) ApplyHeadState();
  if (!queue_.empty() && queue_.front().kind == InputEvent::Kind::Resize) {
    // The terminal changed size: nothing to read this time (TerminalRows tells the rows).
    rows_ = queue_.front().rows;
    queue_.pop_front();
    return false;
  }
  return !queue_.empty() && queue_.front().kind == InputEvent::Kind::Key;
}

KeyCode ScriptedKeySource::ReadKey() {
  while (!queue_.empty()) {
    InputEvent event = queue_.front();
    queue_.pop_front();
    if (event.kind == InputEvent::Kind::Key) {
      if (altFromKeys_) altHeld_ = IsAltKey(event.key);
      return event.key;
    }
    if (event.kind == InputEvent::Kind::Mouse) mouse_.Apply(event.mouse);
    if (event.kind == InputEvent::Kind::AltState) {
      altHeld_ = event.altHeld;
      rightAltHeld_ = event.altHeld && event.rightAlt;
    }
    if (event.kind == InputEvent::Kind::Resize) rows_ = event.rows;
  }
  exhausted_ = true;
  return key::kEsc;
}

MouseTracker& ScriptedKeySource::Mouse() {
  ApplyHeadState();
  return mouse_;
}

int ScriptedKeySource::TerminalRows() {
  while (!queue_.empty() && queue_.front().kind == InputEvent::Kind::Resize) {
    rows_ = queue_.front().rows;
    queue_.pop_front();
  }
  return rows_;
}

bool ScriptedKeySource::AltHeld() {
  if (!queue_.empty() && queue_.front().kind == InputEvent::Kind::AltState) ApplyHeadState();
  return altHeld_;
}

}  // namespace zab::platform
