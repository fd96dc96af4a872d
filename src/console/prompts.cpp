// Prompts and choices: the question box, the button row and the user-break poll.
//
// The button row in window mode: with n buttons, button k (from 0) takes the
// ten columns from 42 - 5n + 10k of the cursor's row: "[", the name centred in
// six columns, "]" and two blanks. The cursor rests at column 50 - 5n + 10h
// under the highlighted button h. In stdout mode the names are printed once as
// "   Yes/No/All" and only their initial letters answer.
#include "console/prompts.h"

#include <string>
#include <vector>

#include "console/colours.h"
#include "console/console_program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/break_handler.h"
#include "core/fatal.h"
#include "core/run_state.h"

namespace zab {
namespace {

constexpr size_t kMaxButtons = 5;
constexpr int kButtonColumns = 10;
constexpr uint32_t kUnansweredBeepMs = 5000;
constexpr int kPollSliceMs = 50;
constexpr size_t kBoxTextLimit = 70;  // the widest text of a one-line box

// Attributes of the button row.
constexpr uint8_t kHighlightColour = 0x30;  // black on cyan
constexpr uint8_t kHighlightMono = 0x70;    // black on light grey (reverse)
constexpr uint8_t kButtonColour = 0x70;     // black on light grey
constexpr uint8_t kButtonMono = 0x07;       // light grey on black

std::vector<std::string> SplitButtons(const std::string& buttons) {
  std::vector<std::string> names;
  for (size_t at = buttons.find('_'); at != std::string::npos && names.size() < kMaxButtons;) {
    size_t next = buttons.find('_', at + 1);
    names.push_back(
        buttons.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return names;
}

// The visible part of a line: after its last markup code.
std::string VisibleText(const std::string& line) {
  size_t percent = line.rfind('%');
  if (percent == std::string::npos) return line;
  return percent + 2 <= line.size() ? line.substr(percent + 2) : std::string();
}

bool IsButtonLine(const std::string& line) {
  std::string visible = VisibleText(line);
  return !visible.empty() && visible[0] == '_';
}

int LineWidth(const std::string& line) {
  if (IsButtonLine(line)) return kButtonColumns * static_cast<int>(SplitButtons(line).size());
  size_t percent = line.rfind('%');
  if (percent == std::string::npos) return static_cast<int>(line.size());
  return static_cast<int>(line.size() - percent - 1) - 1;
}

// Question lines are already formatted (a file name may be part of them): a
// "%" that would start a conversion or a code taking arguments is shown as a
// per cent sign, so that no text can make the printer read arguments.
std::string SafeMarkup(const std::string& line) {
  std::string safe;
  for (size_t i = 0; i < line.size(); i++) {
    safe += line[i];
    if (line[i] != '%') continue;
    char next = i + 1 < line.size() ? line[i + 1] : 0;
    if (next == '%') {
      safe += line[++i];
    } else if (next != '#' && next != '^' && next != 'w') {
      safe += '%';
    }
  }
  return safe;
}

void DrawButtons(ConsoleProgram& program, const std::vector<std::string>& names, int row,
                 int highlight, uint8_t boxAttribute) {
  bool colour = program.options.ColourMode != 0;
  int n = static_cast<int>(names.size());
  for (int k = 0; k < n; k++) {
    const std::string& name = names[k];
    std::string cell = "[";
    if (name.size() >= 6) {
      cell += name;
    } else {
      size_t free = 6 - name.size();
      cell += std::string(free / 2, ' ') + name + std::string(free - free / 2, ' ');
    }
    cell += "]";
    uint8_t attribute = k == highlight ? (colour ? kHighlightColour : kHighlightMono)
                                       : (colour ? kButtonColour : kButtonMono);
    SetCell(program.console, 42 - 5 * n + kButtonColumns * k, row);
    for (char c : cell) PutCell(program, static_cast<uint8_t>(c), attribute);
    PutCell(program, ' ', boxAttribute);
    PutCell(program, ' ', boxAttribute);
  }
  program.console.screen.SetCursor(50 - 5 * n + kButtonColumns * highlight, row);
}

// The button under a left click on the button row, or -1.
int ClickedButton(int n, int clickColumn, int clickRow, int row) {
  if (clickRow != row) return -1;
  for (int k = 0; k < n; k++) {
    if (clickColumn >= 41 - 5 * n + kButtonColumns * k &&
        clickColumn <= 50 - 5 * n + kButtonColumns * k)
      return k;
  }
  return -1;
}

}  // namespace

int ChooseButton(ConsoleProgram& program, const std::string& buttons) {
  Options& options = program.options;
  MouseWaitRelease(program);
  uint32_t start = Milliseconds(program);
  program.console.LastAnswer = 0;
  std::vector<std::string> names = SplitButtons(buttons);
  int n = static_cast<int>(names.size());
  if (options.AssumeYes) {
    for (int k = 0; k < n; k++) {
      if (names[k] == "Yes") {
        program.console.LastAnswer = k + 1;
        return k + 1;
      }
    }
  }
  bool stdoutMode = options.StdoutMode != 0;
  int row = program.console.screen.CursorRow();
  if (stdoutMode) {
    std::string row = "   ";
    for (int k = 0; k < n; k++) row += (k ? "/" : "") + names[k];
    PrintMessage(program, "%s", row.c_str());
  }
  MouseInit(program);
  bool mouseWasShown = program.console.mouseShown;
  MouseShow(program);
  uint8_t boxAttribute = program.console.screen.Get(42 - 5 * n, row).attribute;

  int highlight = 0;
  int answer = 0;
  bool beeped = false;
  while (answer == 0) {
    if (!stdoutMode) DrawButtons(program, names, row, highlight, boxAttribute);
    // Wait for a key or a click.
    KeyCode code = -1;
    while (code < 0 && answer == 0) {
      if (!stdoutMode && FollowTerminalSize(program)) {
        // The question's box was drawn anew; the cursor stands on its button line.
        row = program.console.screen.CursorRow();
        DrawButtons(program, names, row, highlight, boxAttribute);
      }
      if (KeyWaiting(program) || program.console.keys->InputEnded()) {
        code = ReadKey(program);
        break;
      }
      int button = 0, column = 0, clickRow = 0;
      if (MousePresses(program, button, column, clickRow) > 0 &&
          (button & (platform::kMouseLeft | platform::kMouseRight | platform::kMouseMiddle)) ==
              platform::kMouseLeft &&
          !stdoutMode) {
        int clicked = ClickedButton(n, column + 1, clickRow + 1, row);
        if (clicked >= 0) {
          highlight = clicked;
          answer = clicked + 1;
        }
      }
      if (!beeped && Milliseconds(program) - start > kUnansweredBeepMs) {
        Beep(program, 0);
        beeped = true;
      }
      if (answer == 0) WaitInput(program.console, kPollSliceMs);
    }
    if (answer) break;
    switch (code) {
      case key::kEsc:
      case key::kCtrlC:
        answer = kAnswerCancelled;
        break;
      case key::kEnter:
        if (!stdoutMode) answer = highlight + 1;
        break;
      case key::kTab:
      case key::kRight:
        highlight = (highlight + 1) % n;
        break;
      case key::kShiftTab:
      case key::kLeft:
        highlight = (highlight + n - 1) % n;
        break;
      case key::kAltJ:
        break;  // the operating-system shell is started from the shell's own keys
      default: {
        KeyCode upper = KeyUpper(code);
        for (int k = 0; k < n; k++)
          if (!names[k].empty() && upper == static_cast<unsigned char>(names[k][0])) answer = k + 1;
      }
    }
  }
  if (!stdoutMode && answer > 0) DrawButtons(program, names, row, answer - 1, boxAttribute);
  MouseWaitRelease(program);
  if (!mouseWasShown) MouseHide(program);
  program.console.LastAnswer = answer;
  return answer;
}

int Prompt(ConsoleProgram& program, int type, const std::string& title,
           std::initializer_list<std::string> lines) {
  int width = static_cast<int>(title.size()) + 4;
  for (const std::string& line : lines) width = std::max(width, LineWidth(line));
  width += 5;
  const int height = static_cast<int>(lines.size()) + 1;
  const std::vector<std::string> texts(lines);
  // The box and its text lines, up to the button line (the cursor stays on it).
  auto draw = [&program, &texts, width, height, type, &title](bool drawn) {
    int rows = program.console.screen.Rows() | 1;
    Box(program, 41 - width / 2, (rows - height) / 2, 40 + width / 2, (rows + height) / 2, type,
        title);
    for (const std::string& line : texts) {
      if (IsButtonLine(line)) {
        if (!program.options.StdoutMode) PrintMessage(program, "\n");
        return;
      }
      if (!line.empty() && (!drawn || !program.options.StdoutMode))
        PrintMessage(program, SafeMarkup(line).c_str());
    }
  };
  draw(false);
  ScreenLayerGuard layer(
      program, [&draw]() { draw(true); }, true);
  int answer = 0;
  for (const std::string& line : texts)
    if (IsButtonLine(line)) answer = ChooseButton(program, VisibleText(line));
  return answer;
}

int LastAnswer(const Console& console) { return console.LastAnswer; }

void PollUserBreak(ConsoleProgram& program) {
  CheckBreak(program);
  if (!KeyWaiting(program)) return;
  KeyCode last = 0;
  while (KeyWaiting(program) && !program.console.keys->InputEnded()) {
    last = ReadKey(program);
    if (last == key::kAltJ) {
      while (KeyWaiting(program) && !program.console.keys->InputEnded()) ReadKey(program);
      if (program.console.osShellHook) program.console.osShellHook();
      return;
    }
  }
  if (last != key::kEsc || program.options.StdoutMode) return;
  SaveScreen(program);
  int answer =
      Prompt(program, 7, "", {"%^%#rZAB interrupted by user. Continue ?", kButtonsYesAbort});
  if (answer == 2) {
    ErrorBox(program, "", "User break", 3);
    FatalError(program, FatalMessage::kNone, EXIT_BREAK);
  }
  RestoreScreen(program);
}

void ErrorBox(ConsoleProgram& program, const std::string& title, const std::string& text,
              int type) {
  // A box holds at most 70 characters (Box keeps to columns 4..77): a longer
  // text, such as a deep path, loses its middle on the screen.
  // On the screen a name in the text shows its characters, one cell each.
  std::string shown = program.options.StdoutMode ? text : NameGlyphs(text);
  if (!program.options.StdoutMode && shown.size() > kBoxTextLimit) {
    size_t head = (kBoxTextLimit - 3) / 2;
    shown = shown.substr(0, head) + "..." + shown.substr(shown.size() - (kBoxTextLimit - 3 - head));
  }
  int length = static_cast<int>(shown.size());
  int width = (length & ~1) + 6;
  CentredBox(program, width, 2, type, title);
  PrintMessage(program, "%~%`%s", kBoxTextColour[type & 7], type, 41 - length / 2, 200,
               shown.c_str());
}

int TimedBox(ConsoleProgram& program, const std::string& title, const std::string& text, int type,
             uint32_t ms) {
  bool saved = type < 1000;
  if (saved) SaveScreen(program);
  const int boxType = type >= 1000 ? type - 1000 : type;
  ErrorBox(program, title, text, boxType);
  ScreenLayerGuard layer(
      program, [&]() { ErrorBox(program, title, text, boxType); }, saved);
  int result = WaitKey(program, ms);
  if (saved) RestoreScreen(program);
  return result;
}

}  // namespace zab
