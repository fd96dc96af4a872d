// The terminal is taken over and put back on every way out: a normal end, an
// exception through the guard, exit() and a fatal signal. Each case runs in a
// child process whose standard input and output are a pseudo-terminal.
#include "console/terminal_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/console_program.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/windows.h"

namespace zab {
namespace {

enum class WayOut { Normal, Exception, Exit, Abort, SuspendResume, Reattach };

// Whether fd is in line mode (what the terminal is given back in).
bool LineMode(int fd) {
  termios modes{};
  return tcgetattr(fd, &modes) == 0 && (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
}

struct Outcome {
  std::string output;  // everything the child sent to the terminal
  int status = 0;
  termios modes{};  // the terminal's modes after the child ended
};

void DrawSomething(ConsoleProgram& program) {
  program.options.Command.assign(1, 'A');
  DrawStatusScreen(program, kStatusAddExtract);
  PrintMessage(program, "%wf\n Adding    %s", "file.txt");
  FlushScreen(program.console);
}

Outcome RunChild(WayOut way) {
  Outcome outcome;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return outcome;
  grantpt(master);
  unlockpt(master);
  std::string slaveName = ptsname(master);
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ioctl(slave, TIOCSWINSZ, &size);
  pid_t child = fork();
  if (child == 0) {
    dup2(slave, 0);
    dup2(slave, 1);
    ConsoleProgram program;
    if (way == WayOut::Normal) {
      TerminalGuard guard(program);
      DrawSomething(program);
    } else if (way == WayOut::SuspendResume) {
      // Around another program: the terminal is given back, then taken again.
      TerminalGuard guard(program);
      DrawSomething(program);
      if (LineMode(0)) _exit(10);
      SuspendTerminal(program.console);
      if (!LineMode(0)) _exit(11);
      ResumeTerminal(program.console);
      if (LineMode(0)) _exit(12);
    } else if (way == WayOut::Reattach) {
      // Detached and attached again (another program ran in between): the
      // screen is drawn again from its cells, the break hook is kept.
      TerminalGuard guard(program);
      bool hooked = false;
      program.console.keys->interruptHook = [&hooked] { hooked = true; };
      DrawSomething(program);
      DetachTerminal(program.console);
      if (!LineMode(0)) _exit(13);
      AttachTerminal(program);
      program.console.keys->interruptHook();
      if (!hooked) _exit(14);
    } else if (way == WayOut::Exception) {
      try {
        TerminalGuard guard(program);
        DrawSomething(program);
        throw std::runtime_error("stop");
      } catch (const std::exception&) {
      }
    } else {
      AttachTerminal(program);
      DrawSomething(program);
      if (way == WayOut::Exit) std::exit(3);
      abort();
    }
    _exit(0);
  }
  // Drain the terminal while the child runs.
  char buffer[8192];
  while (true) {
    pollfd fds{master, POLLIN, 0};
    int ready = poll(&fds, 1, 100);
    if (ready > 0) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        outcome.output.append(buffer, static_cast<size_t>(got));
        continue;
      }
    }
    if (waitpid(child, &outcome.status, WNOHANG) == child) break;
  }
  pollfd fds{master, POLLIN, 0};
  while (poll(&fds, 1, 50) > 0) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(got));
  }
  tcgetattr(slave, &outcome.modes);
  close(slave);
  close(master);
  return outcome;
}

TEST(TerminalLinkTest, TerminalIsPutBackOnEveryWayOut) {
  struct {
    WayOut way;
    const char* name;
  } cases[] = {{WayOut::Normal, "normal end"},
               {WayOut::Exception, "exception"},
               {WayOut::Exit, "exit()"},
               {WayOut::Abort, "abort signal"},
               {WayOut::SuspendResume, "suspend and resume"},
               {WayOut::Reattach, "detach and attach again"}};
  int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
  close(probe);
  for (const auto& c : cases) {
    Outcome outcome = RunChild(c.way);
    // The screen was drawn on the normal screen...
    EXPECT_NE(outcome.output.find(" Files "), std::string::npos) << c.name;
    EXPECT_NE(outcome.output.find("file.txt"), std::string::npos) << c.name;
    EXPECT_EQ(outcome.output.find("\x1b[?1049h"), std::string::npos) << c.name;
    // ...and the terminal is back in its line mode with echo, colours reset,
    // the cursor shown.
    EXPECT_TRUE(outcome.modes.c_lflag & ICANON) << c.name;
    EXPECT_TRUE(outcome.modes.c_lflag & ECHO) << c.name;
    EXPECT_TRUE(outcome.modes.c_iflag & ICRNL) << c.name;
    size_t reset = outcome.output.rfind("\x1b[0m\x1b[?7h\x1b[?25h");
    EXPECT_NE(reset, std::string::npos) << c.name;
    if (c.way == WayOut::Abort) {
      EXPECT_TRUE(WIFSIGNALED(outcome.status)) << c.name;
      EXPECT_EQ(WTERMSIG(outcome.status), SIGABRT);
    } else if (c.way == WayOut::Exit) {
      EXPECT_EQ(WEXITSTATUS(outcome.status), 3);
    } else {
      EXPECT_TRUE(WIFEXITED(outcome.status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << c.name;
    }
    if (c.way == WayOut::SuspendResume || c.way == WayOut::Reattach) {
      // Taken over again: the whole screen is drawn a second time.
      size_t first = outcome.output.find(" Files ");
      EXPECT_NE(outcome.output.find(" Files ", first + 1), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zab
