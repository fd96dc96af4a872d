// The message printer and its markup.
//
// One call walks the format once, collecting text in a pending buffer. Codes
// that change colour, place or window first write out (flush) the pending
// text, so that it keeps the old colour and place. The text written at the end
// of the call is the piece that %^ centres. Window-mode text is written into
// the Screen through WriteWindowText, which scrolls the current window;
// stdout-mode text goes to the console's output sink.
#include "console/printer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "console/colours.h"
#include "console/console_program.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "platform/clock.h"
#include "platform/host_env.h"
#include "platform/terminal.h"

namespace zab {

void StdoutBuffer::Append(std::string_view text) {
  if (pending.empty()) since = platform::MonotonicMilliseconds();
  pending.append(text);
  // The time is looked at where the program waits (FlushScreenSoon), not here.
  if (pending.size() >= kStdoutHoldBytes) Flush();
}

bool StdoutBuffer::Flush() {
  if (pending.empty()) return true;
  const bool written = platform::WriteAll(1, pending);
  pending.clear();
  if (!written) failed = true;
  return written;
}

bool StdoutBuffer::FlushWhenDue() {
  if (pending.empty() || platform::MonotonicMilliseconds() - since < kStdoutHoldMs) return true;
  return Flush();
}

namespace {

// The colour pairs of %#X by letter; %#I has a pair of its own in colour mode.
struct LetterPair {
  char letter;
  ColourPair pair;
};
constexpr LetterPair kLetterPairs[] = {
    {'I', {0, 15}}, {'b', {7, 0}},  {'e', {15, 4}}, {'g', {10, 1}}, {'h', {14, 1}},
    {'i', {0, 3}},  {'n', {11, 1}}, {'r', {0, 7}},  {'w', {12, 1}},
};
constexpr ColourPair kColourModeInput{0, 3};

// The pair of %#letter; none when the letter names no pair.
std::optional<ColourPair> PairOfLetter(char letter, bool colourMode) {
  if (letter == 'I' && colourMode) return kColourModeInput;
  for (const LetterPair& entry : kLetterPairs) {
    if (entry.letter == letter) return entry.pair;
  }
  return std::nullopt;
}

bool UsesBlackWhite(const ConsoleProgram& program) {
  return !program.options.ColourMode || program.options.StdoutMode;
}

bool IsControlByte(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// Control bytes shown as "?"; with keepLines line feeds and tabs stay.
std::string ControlBytesShown(std::string_view text, bool keepLines) {
  std::string shown(text);
  for (char& c : shown) {
    if (keepLines && (c == '\n' || c == '\t')) continue;
    if (IsControlByte(static_cast<uint8_t>(c))) c = '?';
  }
  return shown;
}

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = at(i);
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; k++) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

// C1 controls shown as "?": a byte 0x80-0x9F outside a UTF-8 sequence, and
// the two-byte UTF-8 forms of U+0080..U+009F (lead byte 0xC2).
std::string C1ControlsShown(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) i++;
  if (i == text.size()) return std::string(text);  // plain ASCII, the usual case
  std::string shown;
  shown.reserve(text.size());
  shown.append(text.substr(0, i));
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      shown.push_back(text[i++]);
      continue;
    }
    size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      shown.push_back(byte <= 0x9F ? '?' : text[i]);
      i++;
    } else if (byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
      shown.push_back('?');
      i += length;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

// The colour pairs of error texts: 'e' (white on red, also the error boxes)
// and 'w' (light red on blue, the warnings).
bool IsErrorPair(ColourPair pair) {
  return (pair.foreground == 15 && pair.background == 4) ||
         (pair.foreground == 12 && pair.background == 1);
}

void WriteStderr(Console& console, std::string_view text) {
  // Standard error often goes where standard output goes: the order holds.
  if (!console.stdoutBuffer.Flush()) console.outputFailed = true;
  if (console.errorOutput) {
    console.errorOutput(text);
  } else {
    platform::WriteToStderr(std::string(text));
  }
}

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \r\t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \r\t");
  return std::string(text.substr(first, last - first + 1));
}

// The copy of one call's messages on standard error, each line ended there (the
// message texts begin their lines with "\n"): without the blanks around each
// line, or with its indent (a table such as the usage).
void WriteStderrCopy(Console& console, std::string_view raw, bool trimBlanks) {
  const std::string text = C1ControlsShown(raw);
  std::string copy;
  if (trimBlanks) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = std::min(text.find('\n', start), text.size());
      size_t first = text.find_first_not_of(" \r", start);
      size_t last = text.find_last_not_of(" \r", end == 0 ? 0 : end - 1);
      if (first != std::string::npos && first < end && last != std::string::npos && last >= first)
        copy += text.substr(first, last - first + 1) + "\n";
      start = end + 1;
    }
  } else {
    size_t first = text.find_first_not_of('\n');
    size_t last = text.find_last_not_of(" \n");
    if (first != std::string::npos && last != std::string::npos && last >= first)
      copy = text.substr(first, last - first + 1) + "\n";
  }
  if (copy.empty()) return;
  WriteStderr(console, copy);
  std::string_view last(copy);
  last.remove_suffix(1);
  console.lastStderrCopy = Trimmed(last.substr(last.rfind('\n') + 1));
}

// Keeps the last line of stdout-mode text that held more than blanks.
void TrackStdoutLines(Console& console, std::string_view text) {
  for (;;) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      console.stdoutLine.append(text);
      return;
    }
    console.stdoutLine.append(text.substr(0, end));
    std::string line = Trimmed(console.stdoutLine);
    if (!line.empty()) console.lastStdoutLine = line;
    console.stdoutLine.clear();
    text.remove_prefix(end + 1);
  }
}

void WriteStdout(ConsoleProgram& program, std::string_view raw) {
  if (raw.empty()) return;
  const std::string safe = C1ControlsShown(raw);
  const std::string_view text = safe;
  Console& console = program.console;
  if (console.messagesToStderr) {
    WriteStderr(program.console, text);
    return;
  }
  if (PlainStdout(program)) TrackStdoutLines(console, text);
  if (console.output) {
    console.output(text);
  } else if (console.renderer) {
    // Standard output is the terminal being drawn: it shows at the cursor,
    // with the text-mode line end.
    std::string lines;
    for (char c : text) {
      lines.push_back(c);
      if (c == '\n') lines.push_back('\r');
    }
    WriteWindowText(program, lines);
  } else if (program.options.OutputRedirected) {
    // A file or a pipe: the lines go out in larger writes.
    console.stdoutBuffer.Append(text);
    if (console.stdoutBuffer.failed) console.outputFailed = true;
  } else if (!console.stdoutBuffer.Flush() || !platform::WriteAll(1, text)) {
    console.outputFailed = true;
  }
}

// Shared state of one PrintMessage call.
class MessageWriter {
 public:
  explicit MessageWriter(ConsoleProgram& program)
      : program_(program),
        copyToStderr_(PlainStdout(program) && !program.console.messagesToStderr) {}

  bool StdoutMode() const { return program_.options.StdoutMode != 0; }

  void Flush() {
    if (pending_.empty()) return;
    if (StdoutMode()) {
      if (copyToStderr_ && (errorColours_ || program_.console.mirrorAll > 0)) copy_ += pending_;
      WriteStdout(program_, pending_);
    } else {
      WriteWindowText(program_, pending_);
    }
    pending_.clear();
  }

  // The end of the call: the last piece, centred when %^ was met.
  void Finish() {
    if (!StdoutMode() && centre_) {
      int visible = 0;
      for (char c : pending_) {
        if (static_cast<uint8_t>(c) >= 32) visible++;
      }
      platform::Screen& screen = program_.console.screen;
      int column = 41 - visible / 2;
      const TextWindow& window = program_.console.window;
      column = std::clamp(column, window.left, std::max(window.left, window.right));
      screen.SetCursor(column, screen.CursorRow());
    }
    Flush();
    if (!copy_.empty())
      WriteStderrCopy(program_.console, copy_, program_.console.mirrorIndent == 0);
    copy_.clear();
  }

  void Append(std::string_view text) { pending_.append(text); }
  void Append(char c) { pending_.push_back(c); }
  void Centre() { centre_ = true; }

  // Sets the text colours, mapped in black-and-white mode.
  void SetPair(ColourPair pair) {
    errorColours_ = IsErrorPair(pair);
    if (UsesBlackWhite(program_)) pair = BlackWhite(pair);
    program_.console.foreground = pair.foreground;
    program_.console.background = pair.background;
  }
  bool HadPair() const { return hadPair_; }
  void MarkPair(ColourPair raw) {
    lastRaw_ = raw;
    hadPair_ = true;
  }
  ColourPair LastRaw() const { return lastRaw_; }

 private:
  ConsoleProgram& program_;
  const bool copyToStderr_;
  std::string pending_;
  std::string copy_;  // what goes to standard error as well, at the end of the call
  bool errorColours_ = false;
  bool centre_ = false;
  bool hadPair_ = false;
  ColourPair lastRaw_{0, 0};
};

// The row of the position code: above 180 counts from the middle row (200),
// 0 or less from the last row.
int PositionRow(int y, int rows) {
  if (y > 180) y = y + rows / 2 - 200;
  if (y <= 0) y = rows + y;
  return y;
}

bool IsConversion(char c) { return std::strchr("duixXoscp", c) != nullptr && c; }

// One walk over a message format: plain text, the markup codes and the printf
// conversions with the arguments they take.
class FormatWalk {
 public:
  FormatWalk(ConsoleProgram& program, MessageWriter& writer, const char* format, va_list args)
      : program_(program), writer_(writer), p_(format) {
    va_copy(args_, args);
  }
  ~FormatWalk() { va_end(args_); }
  FormatWalk(const FormatWalk&) = delete;
  FormatWalk& operator=(const FormatWalk&) = delete;

  void Run() {
    while (*p_) {
      char c = *p_++;
      if (c != '%') {
        if (c == '\n' && !writer_.StdoutMode()) {
          writer_.Append("\n\r");
        } else {
          // The plain run up to the next code or line end goes in one piece.
          const char* end = p_;
          while (*end != 0 && *end != '%' && *end != '\n') end++;
          writer_.Append(std::string_view(p_ - 1, static_cast<size_t>(end - (p_ - 1))));
          p_ = end;
        }
        continue;
      }
      char code = *p_;
      if (code == 0) {
        writer_.Append('%');
        break;
      }
      if (!MarkupCode(code)) Conversion();
    }
  }

 private:
  // The codes of the markup (colours, place, centring, repeats, windows);
  // false when code is none of them.
  bool MarkupCode(char code) {
    if (code == 0 || std::strchr("#~`^$%w", code) == nullptr) return false;
    p_++;
    switch (code) {
      case '#':
        ColourByLetter();
        break;
      case '~':
        ColourByArguments();
        break;
      case '`':
        MoveCursor();
        break;
      case '^':
        if (!writer_.StdoutMode()) writer_.Centre();
        break;
      case '$':
        Repeat();
        break;
      case '%':
        writer_.Append('%');
        break;
      case 'w':
        ChooseWindow();
        break;
    }
    return true;
  }

  // %#X: the pair of the letter X; another letter goes back to the last pair set.
  void ColourByLetter() {
    writer_.Flush();
    char letter = *p_;
    if (letter) p_++;
    ColourPair pair;
    const bool colourMode = program_.options.ColourMode != 0;
    if (std::optional<ColourPair> named = PairOfLetter(letter, colourMode)) {
      pair = *named;
      writer_.MarkPair(pair);
    } else {
      pair = writer_.HadPair() ? writer_.LastRaw() : ColourPair{0, 0};
    }
    writer_.SetPair(pair);
  }

  // %~: the foreground and background given as arguments.
  void ColourByArguments() {
    writer_.Flush();
    int foreground = va_arg(args_, int);
    int background = va_arg(args_, int);
    ColourPair pair{static_cast<uint8_t>(foreground & 15), static_cast<uint8_t>(background & 15)};
    writer_.MarkPair(pair);
    writer_.SetPair(pair);
  }

  // %`: the cursor to the column and row given as arguments (window mode only).
  void MoveCursor() {
    writer_.Flush();
    int x = va_arg(args_, int);
    int y = va_arg(args_, int);
    if (!writer_.StdoutMode()) {
      GotoWindowXY(program_.console, x, PositionRow(y, program_.console.screen.Rows()));
    }
  }

  // %$: a character repeated, both given as arguments.
  void Repeat() {
    int character = va_arg(args_, int);
    int count = std::min(va_arg(args_, int), 0xFFFF);  // a 16-bit count
    if (count > 0)
      writer_.Append(std::string(static_cast<size_t>(count), static_cast<char>(character)));
  }

  // %wf, %ws: the files or the status window.
  void ChooseWindow() {
    char which = *p_;
    if (which) p_++;
    if (which == 'f' || which == 's') {
      writer_.Flush();
      SelectWindow(program_, which == 'f' ? kWindowFiles : kWindowStatus);
    }
  }

  // A printf conversion: copy the conversion up to its letter.
  void Conversion() {
    std::string conversionText = "%";
    while (*p_ && !IsConversion(*p_) && conversionText.size() < 32) {
      char s = *p_;
      bool allowed = (s >= '0' && s <= '9') || std::strchr("-+ #.lh", s) != nullptr;
      if (!allowed) break;
      conversionText.push_back(s);
      p_++;
    }
    char conversion = *p_;
    if (!IsConversion(conversion)) {
      writer_.Append(conversionText);  // not a conversion: shown as written
      return;
    }
    p_++;
    bool isLong = conversionText.size() > 1 && conversionText.back() == 'l';
    // Remove length modifiers; they are added back as needed.
    while (conversionText.size() > 1 && (conversionText.back() == 'l' || conversionText.back() == 'h')) conversionText.pop_back();
    char buffer[512];
    switch (conversion) {
      case 'd':
      case 'i': {
        const long value = isLong ? va_arg(args_, long) : va_arg(args_, int);
        if (AppendDecimal(conversionText, value)) break;
        conversionText += "ld";
        std::snprintf(buffer, sizeof buffer, conversionText.c_str(), value);
        writer_.Append(buffer);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        conversionText += isLong ? "l" : "";
        conversionText.push_back(conversion);
        if (isLong) {
          std::snprintf(buffer, sizeof buffer, conversionText.c_str(),
                        va_arg(args_, unsigned long));
        } else {
          std::snprintf(buffer, sizeof buffer, conversionText.c_str(), va_arg(args_, unsigned int));
        }
        writer_.Append(buffer);
        break;
      }
      case 's':
        AppendString(conversionText);
        break;
      case 'c':
        AppendCharacter(conversionText);
        break;
      case 'p': {
        conversionText += "p";
        std::snprintf(buffer, sizeof buffer, conversionText.c_str(), va_arg(args_, void*));
        writer_.Append(buffer);
        break;
      }
      default:
        break;
    }
  }

  // What a conversion's text ("%-12", "%2.2", "%8") asks for when it holds no more
  // than "-", a width and a precision: blanks to the width, on the right with "-".
  struct Alignment {
    bool left = false;
    size_t width = 0;
    std::optional<size_t> precision;
  };
  // nullopt for other flags, which go to printf.
  static std::optional<Alignment> SimpleAlignment(std::string_view conversion) {
    Alignment alignment;
    size_t i = 1;  // after the "%"
    alignment.left = i < conversion.size() && conversion[i] == '-';
    if (alignment.left) i++;
    if (i < conversion.size() && conversion[i] == '0') return std::nullopt;
    auto number = [&] {
      size_t value = 0;
      while (i < conversion.size() && conversion[i] >= '0' && conversion[i] <= '9' && value < 4096)
        value = value * 10 + static_cast<size_t>(conversion[i++] - '0');
      return value;
    };
    alignment.width = number();
    if (i < conversion.size() && conversion[i] == '.') {
      i++;
      alignment.precision = number();
    }
    if (i != conversion.size()) return std::nullopt;
    return alignment;
  }

  void AppendAligned(const Alignment& alignment, std::string_view text) {
    const size_t pad = alignment.width > text.size() ? alignment.width - text.size() : 0;
    if (!alignment.left && pad > 0) writer_.Append(std::string(pad, ' '));
    writer_.Append(text);
    if (alignment.left && pad > 0) writer_.Append(std::string(pad, ' '));
  }

  // %s as printf does it, without printf where the alignment is simple: the text
  // cut to the precision, then padded. False when printf must do it.
  bool AppendPadded(std::string_view conversion, std::string_view text) {
    const std::optional<Alignment> alignment = SimpleAlignment(conversion);
    if (!alignment) return false;
    if (alignment->precision) text = text.substr(0, std::min(*alignment->precision, text.size()));
    AppendAligned(*alignment, text);
    return true;
  }

  // %d as printf does it, without printf for "-" and a width; a precision and the
  // other flags go to printf (false).
  bool AppendDecimal(std::string_view conversion, long value) {
    const std::optional<Alignment> alignment = SimpleAlignment(conversion);
    if (!alignment || alignment->precision) return false;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    AppendAligned(*alignment, std::string_view(digits, static_cast<size_t>(end - digits)));
    return true;
  }

  // %s: the argument with its control bytes shown as "?".
  void AppendString(std::string conversionText) {
    const char* argument = va_arg(args_, const char*);
    // Arguments are names and other outside text: no control byte of
    // theirs is written (nor moves the cursor in a window).
    const std::string safe = ControlBytesShown(argument ? argument : "", false);
    if (AppendPadded(conversionText, safe)) return;
    const char* text = safe.c_str();
    conversionText += "s";
    int length = std::snprintf(nullptr, 0, conversionText.c_str(), text);
    if (length > 0) {
      std::string formatted(static_cast<size_t>(length) + 1, '\0');
      std::snprintf(formatted.data(), formatted.size(), conversionText.c_str(), text);
      formatted.resize(static_cast<size_t>(length));
      writer_.Append(formatted);
    }
  }

  // %c: the bell's glyph goes straight into the screen, a NUL keeps its place.
  void AppendCharacter(std::string conversionText) {
    char buffer[512];
    int character = va_arg(args_, int) & 0xFF;
    if (character == 7) {
      // Shown as its glyph, never as the bell: straight into the screen.
      writer_.Flush();
      if (!writer_.StdoutMode()) {
        Console& console = program_.console;
        platform::Screen& screen = console.screen;
        uint8_t attribute = static_cast<uint8_t>(console.background * 16 + console.foreground);
        screen.Set(screen.CursorColumn(), screen.CursorRow(), {7, attribute});
        screen.SetCursor(screen.CursorColumn() + 1, screen.CursorRow());
      }
      return;
    }
    conversionText += "c";
    int length = std::snprintf(buffer, sizeof buffer, conversionText.c_str(), character);
    if (character == 0) {
      // A NUL character still takes its place (shown blank on the screen).
      writer_.Append(std::string_view(buffer, static_cast<size_t>(std::max(length, 0))));
    } else {
      writer_.Append(buffer);
    }
  }

  ConsoleProgram& program_;
  MessageWriter& writer_;
  const char* p_;
  va_list args_;
};

// What a print call keeps from its start: the output mode and the mouse pointer.
struct PrintEntry {
  bool stdoutMode;
  bool mouseShown;
};

// The start of a print call: the pointer hidden, the default colours.
PrintEntry BeginPrint(ConsoleProgram& program) {
  const PrintEntry entry{program.options.StdoutMode, program.console.mouseShown};
  if (entry.mouseShown) MouseHide(program);
  SetDefaultColours(program);
  return entry;
}

// The end of a print call: the pointer back, the output mode as it was at the
// start, the screen drawn soon.
void EndPrint(ConsoleProgram& program, const PrintEntry& entry) {
  if (entry.mouseShown) MouseShow(program);
  program.options.StdoutMode = entry.stdoutMode;
  if (program.console.renderer) FlushScreenSoon(program.console);
}

}  // namespace

void PrintMessage(ConsoleProgram& program, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintMessageV(program, format, args);
  va_end(args);
}

void PrintMessageV(ConsoleProgram& program, const char* format, va_list args) {
  if (!format) return;
  const PrintEntry entry = BeginPrint(program);
  MessageWriter writer(program);
  FormatWalk(program, writer, format, args).Run();
  writer.Finish();
  EndPrint(program, entry);
}

bool PlainStdout(const ConsoleProgram& program) {
  return program.options.StdoutMode && program.options.OutputRedirected;
}

void CopyLastLineToStderr(ConsoleProgram& program) {
  Console& console = program.console;
  // Where the command's messages went there already, they said why.
  if (!PlainStdout(program) || console.messagesToStderr || !console.lastStderrCopy.empty()) return;
  std::string line = Trimmed(console.stdoutLine);
  if (line.empty()) line = console.lastStdoutLine;
  if (line.empty() || line == console.lastStderrCopy) return;
  WriteStderr(program.console, line + "\n");
  console.lastStderrCopy = line;
}

StderrCopy::StderrCopy(ConsoleProgram& program, bool keepIndent)
    : program_(program), keepIndent_(keepIndent) {
  program_.console.mirrorAll++;
  if (keepIndent_) program_.console.mirrorIndent++;
}

StderrCopy::~StderrCopy() {
  program_.console.mirrorAll--;
  if (keepIndent_) program_.console.mirrorIndent--;
}

void PrintPlainText(ConsoleProgram& program, std::string_view text) {
  const PrintEntry entry = BeginPrint(program);
  MessageWriter writer(program);
  writer.Append(ControlBytesShown(text, true));
  writer.Finish();
  EndPrint(program, entry);
}

std::string PrintableName(std::string_view name) {
  return C1ControlsShown(ControlBytesShown(name, false));
}

std::string NameGlyphs(std::string_view name) {
  std::string cells;
  cells.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    const auto byte = static_cast<uint8_t>(name[i]);
    const size_t length = byte < 0x80 ? 0 : Utf8SequenceLength(name, i);
    if (length == 0) {
      cells.push_back(IsControlByte(byte) ? '?' : name[i]);
      i++;
      continue;
    }
    char32_t codePoint = byte & (0x7F >> length);
    for (size_t k = 1; k < length; k++)
      codePoint = (codePoint << 6) | (static_cast<uint8_t>(name[i + k]) & 0x3F);
    const int glyph = codePoint >= 0x80 ? platform::UnicodeToCp437(codePoint) : -1;
    cells.push_back(glyph > 0 ? static_cast<char>(glyph) : '?');
    i += length;
  }
  return cells;
}

std::string MarkupName(std::string_view name) {
  std::string markup;
  for (char c : ControlBytesShown(name, false)) {
    markup.push_back(c);
    if (c == '%') markup.push_back('%');
  }
  return markup;
}

void SelectWindow(ConsoleProgram& program, int layout) {
  if (program.options.StdoutMode) return;
  Console& console = program.console;
  platform::Screen& screen = console.screen;
  const int rows = screen.Rows();
  console.layout = layout;
  switch (layout) {
    case kWindowScreen:
      SetTextWindow(program.console, 1, 1, 80, rows);
      break;
    case kWindowStatus:
      SetTextWindow(program.console, 3, rows - 3, 39, rows - 1);
      screen.SetCursor(console.window.left, console.window.bottom);
      break;
    case kWindowFiles: {
      const std::string& command = program.options.Command;
      bool tall =
          !command.empty() && command[0] != 0 && std::strchr("DRSCKN", command[0]) != nullptr;
      SetTextWindow(program.console, 3, 3, 79, tall ? rows - 5 : rows - 9);
      screen.SetCursor(console.window.left, console.window.bottom);
      break;
    }
    case kWindowCurrent:
      SetTextWindow(program.console, 2, rows - 7, 39, rows - 5);
      break;
    case kWindowTotal:
      SetTextWindow(program.console, 43, rows - 7, 79, rows - 5);
      break;
    case kWindowStatistics:
      SetTextWindow(program.console, 43, rows - 3, 80, rows - 1);
      break;
    default:
      break;
  }
}

void SetDefaultColours(ConsoleProgram& program) {
  bool colour = program.options.ColourMode && !program.options.StdoutMode;
  program.console.foreground = colour ? 11 : 7;
  program.console.background = colour ? 1 : 0;
}

void SetColours(Console& console, int foreground, int background) {
  console.foreground = static_cast<uint8_t>(foreground & 15);
  console.background = static_cast<uint8_t>(background & 15);
}

void SetTextWindow(Console& console, int left, int top, int right, int bottom) {
  const int rows = console.screen.Rows();
  left = std::clamp(left, 1, 80);
  right = std::clamp(right, left, 80);
  top = std::clamp(top, 1, rows);
  bottom = std::clamp(bottom, top, rows);
  console.window = {left, top, right, bottom};
}

void GotoWindowXY(Console& console, int x, int y) {
  const TextWindow& window = console.window;
  int column = window.left + x - 1;
  int row = window.top + y - 1;
  // Outside the window the move is refused, as the PC console's gotoxy does.
  if (column < window.left || column > window.right || row < window.top || row > window.bottom) {
    return;
  }
  console.screen.SetCursor(column, row);
}

void WriteWindowText(ConsoleProgram& program, std::string_view text) {
  Console& console = program.console;
  platform::Screen& screen = console.screen;
  const TextWindow& window = console.window;
  const uint8_t attribute = static_cast<uint8_t>(console.background * 16 + console.foreground);
  const platform::Cell blank{' ', attribute};
  int column = screen.CursorColumn();
  int row = screen.CursorRow();
  auto lineFeed = [&]() {
    if (row >= window.bottom) {
      if (console.scrollEnabled) {
        screen.ScrollUp(window.left, window.top, window.right, window.bottom, 1, blank);
      }
      row = window.bottom;
    } else {
      row++;
    }
  };
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\n':
        lineFeed();
        break;
      case '\r':
        column = window.left;
        break;
      case '\b':
        if (column > window.left) column--;
        break;
      case 7:
        Bell(program.console);
        break;
      default:
        screen.Set(column, row, {byte, attribute});
        column++;
        if (column > window.right) {
          column = window.left;
          lineFeed();
        }
        break;
    }
  }
  screen.SetCursor(column, row);
}

void ClearWindow(Console& console) {
  const TextWindow& window = console.window;
  const uint8_t attribute = static_cast<uint8_t>(console.background * 16 + console.foreground);
  console.screen.Fill(window.left, window.top, window.right, window.bottom, {' ', attribute});
  console.screen.SetCursor(window.left, window.top);
}

}  // namespace zab
