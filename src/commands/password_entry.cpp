// The password question on the console.
#include "commands/password_entry.h"

#include <algorithm>

#include "archive/program.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "platform/host_env.h"
#include "platform/secrets.h"

namespace zab {
namespace {

constexpr size_t kPasswordLimit = 77;
// Room for any password (77 characters at most) and its NUL: a buffer of this
// capacity is never regrown, so no copy is left behind in freed memory.
constexpr size_t kPasswordCapacity = 128;

// Gives a string that will hold a password its own locked buffer.
void ReserveLocked(std::string& text) {
  if (text.capacity() < kPasswordCapacity) text.reserve(kPasswordCapacity);
  platform::LockInMemory(text.data(), text.capacity() + 1);
}

// The questions reach the user also when standard output goes to a file.
void Say(Program& program, const std::string& text) {
  if (program.options.OutputRedirected)
    platform::WriteToStderr(text);
  else
    PrintPlainText(program, text);
}

void Wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

void GuardPassword(Program& program) {
  platform::KeepSecretsOutOfCoreDumps();
  ReserveLocked(program.options.Password);
  platform::LockInMemory(&program.codec.cipher, sizeof program.codec.cipher);
}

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
    options.Password = first;
  }
  Wipe(first);
  Wipe(second);
  return result;
}

}  // namespace zab
