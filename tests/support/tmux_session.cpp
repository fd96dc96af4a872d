// A tmux server of a test's own.
#include "support/tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace zab::test {

// Runs tmux through the shell and reads back what it prints. Every tmux call goes through Tmux(),
// which adds this object's socket name and hands the line to ShellOutput(); that returns standard
// output only, drops the exit status, and gives an empty string if the pipe cannot open.
std::string ShellOutput(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
  }
  return output;
}

TmuxSession::TmuxSession(const std::string& name)
    : socket_(name + "-" + std::to_string(getpid())) {}

TmuxSession::~TmuxSession() {
  Tmux("kill-server 2>/dev/null");
  const char* base = std::getenv("TMUX_TMPDIR");
  // Rebuilds the path tmux derives from -L: with TMUX_TMPDIR unset or empty, user id 1000 and
  // socket_ "smoke-42", it is /tmp/tmux-1000/smoke-42.
  std::filesystem::path socketPath = std::filesystem::path(base && *base ? base : "/tmp") /
                                     ("tmux-" + std::to_string(getuid())) / socket_;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(socketPath, ignored);
}

bool TmuxSession::Available() { return !ShellOutput("command -v tmux").empty(); }

bool TmuxSession::Start(int columns, int rows, const std::string& command) {
  // The echo after && stands in for the lost exit status. The command sits in single quotes, so it
  // must not contain one itself.
  return Tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
              " '" + command + "' && echo started") == "started\n";
}

std::string TmuxSession::Tmux(const std::string& arguments) {
  // -f /dev/null keeps the user's own tmux configuration out of the tests.
  return ShellOutput("tmux -L " + socket_ + " -f /dev/null " + arguments);
}

std::vector<std::string> TmuxSession::Pane(const std::string& flags) {
  std::istringstream text(Tmux("capture-pane -p " + flags));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> TmuxSession::WaitFor(const std::string& needle) {
  std::vector<std::string> lines;
  // 100 tries 50 ms apart give about 5 seconds plus the capture time. A timeout returns lines too,
  // so callers must check them with Has().
  for (int attempt = 0; attempt < 100; attempt++) {
    lines = Pane();
    if (Has(lines, needle)) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return lines;
}

bool TmuxSession::Has(const std::vector<std::string>& lines, const std::string& needle) {
  for (const std::string& line : lines)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace zab::test
