// A tmux server of a test's own (its own socket), for smoke tests that run a
// program on a real terminal and read the pane back.
#pragma once

#include <string>
#include <vector>

namespace zab::test {

// The output of a shell command line.
std::string ShellOutput(const std::string& command);

class TmuxSession {
 public:
  // name is made unique with the process id; nothing starts yet.
  explicit TmuxSession(const std::string& name);
  // Kills the server and removes the socket it may leave behind.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Whether tmux is installed.
  static bool Available();

  // Starts a detached session of the given size running command; false when
  // tmux cannot (no pseudo-terminals here, say).
  bool Start(int columns, int rows, const std::string& command);

  // Runs a tmux command on this server and returns what it printed.
  std::string Tmux(const std::string& arguments);

  // The pane's lines (flags go to capture-pane, e.g. "-e" for colours).
  std::vector<std::string> Pane(const std::string& flags = "");

  // Waits (a few seconds at most) until the pane shows needle; returns the last pane read.
  std::vector<std::string> WaitFor(const std::string& needle);

  // Whether one of the lines holds needle.
  static bool Has(const std::vector<std::string>& lines, const std::string& needle);

  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
};

}  // namespace zab::test
