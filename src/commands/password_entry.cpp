// The password question on the console.
#include "commands/password_entry.h"

#include <algorithm>

#include "archive/program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "archive/program.h"
#include "platform/host_env.h"
#include "platform/secrets.h"

namespace zab {
namespace {

constexpr size_t kPasswordLimit = 77;
// The field of the password box, as the shell's input dialog has it.
constexpr int kBoxWidth = 64;
constexpr int kFieldColumn = 11;
constexpr size_t kFieldWidth = 60;
// Room for any password (77 characters at most) and its NUL: a buffer of this
// capacity is never regrown, so no copy is left behind in freed memory.
constexpr size_t kPasswordCapacity = 128;

// Gives a string that will hold a password its own locked buffer.
void ReserveLocked(std::string& text) {
  // A fresh string has less room than this, so it moves to a buffer of 128 here. On a later call
  // the room is there already and the buffer stays where it is.
  if (text.capacity() < kPasswordCapacity) text.reserve(kPasswordCapacity);
  // One byte more than the capacity, so that the terminating NUL is covered too.
  platform::LockInMemory(text.data(), text.capacity() + 1);
}

// The questions reach the user also when standard output goes to a file.
void Say(Program& program, const std::string& text) {
  if (program.options.OutputRedirected)
    platform::WriteToStderr(text);
  else
    PrintPlainText(program, text);
}

// Zeros go over the characters before clear, which by itself would only set the length to 0.
void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// Both readers below call this before they take a key, so Options::Password has its locked room
// before an answer is copied into it.
void GuardPassword(Program& program) {
  platform::KeepSecretsOutOfCoreDumps();
  ReserveLocked(program.options.Password);
  platform::LockInMemory(&program.codec.cipher, sizeof program.codec.cipher);
}

// Enter returns true even for an empty line, so the caller must test for that. Esc and Ctrl+C wipe
// what was typed and return false. Characters beyond the limit are ignored, and Enter is still
// needed to finish.
bool ReadHiddenLine(Program& program, std::string& line, size_t limit) {
  GuardPassword(program);
  line.clear();
  ReserveLocked(line);
  while (true) {
    KeyCode code = ReadKey(program);
    if (code == key::kEnter || code == key::kCtrlEnter) return true;
    if (code == key::kEsc || code == key::kCtrlC) {
      Wipe(line);
      return false;
    }
    if (code == key::kBackspace || code == key::kCtrlBackspace) {
      if (!line.empty()) line.pop_back();
    } else if (code >= 32 && code < 256 && line.size() < limit) {
      line.push_back(static_cast<char>(code));
    }
  }
}

bool ReadPasswordInBox(Program& program, const std::string& title, std::string& line,
                       size_t limit) {
  GuardPassword(program);
  line.clear();
  ReserveLocked(line);
  // One star is drawn for each character, so the field's width caps the password: a limit of 77
  // becomes 60 here.
  limit = std::min(limit, kFieldWidth);
  platform::Screen& screen = program.console.screen;
  const bool colour = program.options.ColourMode && !program.console.monoDisplay;
  const uint8_t field = colour ? 0x30 : 0x07;
  SaveScreen(program);
  auto draw = [&]() {
    const int row = screen.Rows() / 2;
    CentredBox(program, kBoxWidth, 2, kBoxQuestion, NameGlyphs(title));
    for (size_t i = 0; i < kFieldWidth; i++)
      screen.Set(kFieldColumn + static_cast<int>(i), row,
                 {static_cast<uint8_t>(i < line.size() ? '*' : ' '), field});
    // With all 60 places filled the cursor stays on the last one, column 11 + 59 = 70, not past
    // the field.
    screen.SetCursor(kFieldColumn + static_cast<int>(std::min(line.size(), kFieldWidth - 1)), row);
    screen.SetShape(platform::CursorShape::Normal);
  };
  ScreenLayerGuard layer(program, draw, true);
  bool confirmed = false;
  while (true) {
    draw();
    KeyCode code = ReadKey(program);
    if (code == key::kEnter || code == key::kCtrlEnter) {
      confirmed = true;
      break;
    }
    // Leaves by break, not return, so that the screen saved above is restored on this path too.
    if (code == key::kEsc || code == key::kCtrlC) break;
    if (code == key::kBackspace || code == key::kCtrlBackspace) {
      if (!line.empty()) line.pop_back();
    } else if (code >= 32 && code < 256 && line.size() < limit) {
      line.push_back(static_cast<char>(code));
    }
  }
  if (!confirmed) Wipe(line);
  screen.SetShape(platform::CursorShape::Hidden);
  RestoreScreen(program);
  return confirmed;
}

// Returns 1 when the password is set, 0 when the two entries differ, and -1 when either question
// is cancelled or the first answer is empty. The old password is wiped first, so after 0 or -1
// none is set.
int AskPasswordTwice(Program& program) {
  Options& options = program.options;
  Wipe(options.Password);
  Say(program, "\n Enter password: ");
  std::string first;
  if (!ReadHiddenLine(program, first, kPasswordLimit) || first.empty()) {
    Wipe(first);
    return -1;
  }
  Say(program, "\n Reenter password: ");
  std::string second;
  bool confirmed = ReadHiddenLine(program, second, kPasswordLimit);
  int result = 1;
  if (!confirmed) {
    result = -1;
  } else if (second != first) {
    if (program.options.OutputRedirected)
      Say(program, "\nPasswords do not match");
    else
      TimedBox(program, "ERROR", "Passwords do not match", 4, 1000);
    result = 0;
  } else {
    // At most 77 characters go into room for 128, so the copy stays in the locked buffer.
    options.Password = first;
  }
  Wipe(first);
  Wipe(second);
  return result;
}

}  // namespace zab
