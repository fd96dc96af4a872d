// The terminal: raw input, mouse reporting, the renderer and its restore guards.
//
// Restoring the terminal must work from a signal handler, so the state it
// needs (the descriptor, its original termios, what was switched on) lives in
// plain static storage, and the restore uses only write() and tcsetattr().
#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/signals.h"

namespace zab::platform {

namespace {

// How long an Esc waits for the rest of a sequence before it counts alone.
constexpr int kEscDelayMs = 50;

// Sequences.
constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l\x1b[?1000l";
constexpr char kProtocolQuery[] = "\x1b[?u";
// Alt (Meta) sends Esc before the key, where the terminal leaves that to the
// program (xterm); the terminal's own settings are saved and put back.
constexpr char kAltEscapeOn[] = "\x1b[?1036s\x1b[?1039s\x1b[?1036h\x1b[?1039h";
constexpr char kAltEscapeOff[] = "\x1b[?1039r\x1b[?1036r";
// Keyboard protocol flags: disambiguate (1), event types (2), all keys as
// sequences (8), associated text (16).
constexpr char kProtocolPush[] = "\x1b[>27u";
constexpr char kProtocolPop[] = "\x1b[<u";
constexpr char kScreenReset[] = "\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char kCursorStyleReset[] = "\x1b[0 q";

// What the restore handler needs, in async-signal-safe storage.
struct RestoreState {
  volatile sig_atomic_t haveTermios = 0;
  volatile sig_atomic_t mouseOn = 0;
  volatile sig_atomic_t protocolOn = 0;
  volatile sig_atomic_t altEscapeOn = 0;
  volatile sig_atomic_t cursorStyled = 0;
  volatile sig_atomic_t screenActive = 0;
  int inputFd = -1;
  int outputFd = -1;
  termios original{};
};
RestoreState gRestore;

volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gContinued = 0;

bool RawWrite(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void RawWrite(int fd, const char* text) { RawWrite(fd, text, std::strlen(text)); }

// Puts the terminal back; async-signal-safe.
void RestoreTerminalNow() {
  int out = gRestore.outputFd;
  if (out >= 0) {
    if (gRestore.mouseOn) RawWrite(out, kMouseOff);
    if (gRestore.protocolOn) RawWrite(out, kProtocolPop);
    if (gRestore.altEscapeOn) RawWrite(out, kAltEscapeOff);
    if (gRestore.screenActive) RawWrite(out, kScreenReset);
    if (gRestore.screenActive && gRestore.cursorStyled) RawWrite(out, kCursorStyleReset);
  }
  if (gRestore.haveTermios) tcsetattr(gRestore.inputFd, TCSANOW, &gRestore.original);
}

void FatalSignalHandler(int signalNumber) {
  RestoreTerminalNow();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void ResizeHandler(int) { gResized = 1; }

void ContinueHandler(int) {
  gContinued = 1;
  gResized = 1;  // repaint what the shell drew over
}

// Ctrl-Z or a stop sent from outside: put the terminal back before stopping;
// SIGCONT then takes it over again and repaints.
void StopHandler(int) {
  int saved = errno;
  RestoreTerminalNow();
  // Stop now with the default action: the signal is blocked inside its own
  // handler, so it is unblocked first.
  struct sigaction action {};
  struct sigaction ours {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &action, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued.
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved;
}

void AtExitRestore() { RestoreTerminalNow(); }

// A terminal that is not the controlling one has no foreground group to keep to.
bool InForeground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// Applies the raw input modes to fd: no line editing, no echo; Ctrl-C still
// raises SIGINT and Ctrl-Z still suspends (the stop handler puts the terminal
// back first); the quit character is off, Ctrl-\ is a key of the shell.
bool MakeRaw(int fd, const termios& original) {
  termios raw = original;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  return tcsetattr(fd, TCSANOW, &raw) == 0;
}

// Key sources that have the terminal in raw mode. The modes saved by the
// first one are the ones put back when the last one lets go, so that a
// second source made while the first still exists does not save the raw
// modes as the ones to restore.
int gRawUsers = 0;

bool EnterRaw(int fd) {
  if (gRawUsers == 0 || !gRestore.haveTermios) {
    termios original{};
    if (tcgetattr(fd, &original) != 0) return false;
    gRestore.inputFd = fd;
    gRestore.original = original;
    gRestore.haveTermios = 1;
  }
  if (!MakeRaw(fd, gRestore.original)) return false;
  gRawUsers++;
  return true;
}

void LeaveRaw(int fd) {
  if (gRawUsers > 0) gRawUsers--;
  if (gRawUsers == 0 && gRestore.haveTermios) {
    tcsetattr(fd, TCSANOW, &gRestore.original);
    gRestore.haveTermios = 0;
  }
}

// PC colour numbers to ANSI colour numbers (the PC puts blue at bit 0, ANSI red).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int value) {
  char digits[12];
  int length = 0;
  if (value == 0) digits[length++] = '0';
  while (value > 0) {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (length > 0) out.push_back(digits[--length]);
}

void AppendMove(std::string& out, int column, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out.push_back(';');
  AppendNumber(out, column);
  out.push_back('H');
}

void AppendAttribute(std::string& out, int attribute) {
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 7;
  out += "\x1b[0;";
  AppendNumber(out, (foreground & 8 ? 90 : 30) + kAnsiColour[foreground & 7]);
  out.push_back(';');
  AppendNumber(out, 40 + kAnsiColour[background]);
  if (attribute & 0x80) out += ";5";
  out.push_back('m');
}

}  // namespace

TerminalSize QueryTerminalSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int OpenControllingTerminal() { return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }

void CloseTerminal(int fd) {
  if (fd >= 0) ::close(fd);
}

bool WriteAll(int fd, std::string_view data) { return RawWrite(fd, data.data(), data.size()); }

void InstallTerminalGuards() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = FatalSignalHandler;
  action.sa_flags = SA_RESETHAND;
  for (int signalNumber : {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigaction(signalNumber, &action, nullptr);
  }
  // Restarted system calls elsewhere; a wait for input (poll) still ends at
  // once, so the screen follows a resize immediately.
  action.sa_flags = SA_RESTART;
  action.sa_handler = ResizeHandler;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = ContinueHandler;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = StopHandler;
  sigaction(SIGTSTP, &action, nullptr);
  std::atexit(AtExitRestore);
}

bool TakeResize() {
  if (!gResized) return false;
  gResized = 0;
  return true;
}

// ---------------------------------------------------------------------------
// TerminalKeys

TerminalKeys::TerminalKeys(int inputFd, int outputFd)
    : inputFd_(inputFd), outputFd_(outputFd), decoder_(!IsTerminal(inputFd)) {
  if (IsTerminal(inputFd_)) {
    if (!InForeground(inputFd_)) {
      // A job in the background may not read the terminal (it would be stopped).
      ended_ = true;
      return;
    }
    raw_ = EnterRaw(inputFd_);
    if (raw_ && outputFd_ >= 0) {
      gRestore.outputFd = outputFd_;
      StartKeyModes();
    }
  }
}

void TerminalKeys::StartKeyModes() {
  RawWrite(outputFd_, kAltEscapeOn);
  gRestore.altEscapeOn = 1;
  altEscapeOn_ = true;
  RawWrite(outputFd_, kProtocolQuery);
}

TerminalKeys::~TerminalKeys() { Restore(); }

void TerminalKeys::Restore() {
  EnableMouse(false);
  if (protocolOn_ && outputFd_ >= 0) {
    RawWrite(outputFd_, kProtocolPop);
    protocolOn_ = false;
    gRestore.protocolOn = 0;
  }
  if (altEscapeOn_ && outputFd_ >= 0) {
    RawWrite(outputFd_, kAltEscapeOff);
    altEscapeOn_ = false;
    gRestore.altEscapeOn = 0;
  }
  if (raw_) LeaveRaw(inputFd_);
  raw_ = false;
}

void TerminalKeys::Resume() {
  if (raw_ || !IsTerminal(inputFd_) || !InForeground(inputFd_)) return;
  raw_ = EnterRaw(inputFd_);
  if (raw_ && outputFd_ >= 0) StartKeyModes();
}

void TerminalKeys::AfterContinue() {
  if (!gContinued) return;
  // Back from a stop: the shell put the terminal in its own modes.
  gContinued = 0;
  if (raw_ && gRestore.haveTermios) MakeRaw(inputFd_, gRestore.original);
  if (mouseOn_ && outputFd_ >= 0) RawWrite(outputFd_, kMouseOn);
  if (protocolOn_ && outputFd_ >= 0) RawWrite(outputFd_, kProtocolPush);
  if (altEscapeOn_ && outputFd_ >= 0) RawWrite(outputFd_, kAltEscapeOn);
}

void TerminalKeys::Pump(int timeoutMs) {
  AfterContinue();
  if (!ended_) {
    int wait = timeoutMs;
    uint64_t now = MonotonicMilliseconds();
    if (decoder_.Pending()) {
      int left = kEscDelayMs - static_cast<int>(now - pendingSince_);
      left = std::max(left, 0);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    // The wake-up pipe of the break signals is watched beside the input: a
    // signal that came before the wait began ends it as one during it does.
    pollfd fds[2] = {{inputFd_, POLLIN, 0}, {BreakWakeFd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, wait);
    bool interrupted = ready < 0 && errno == EINTR;
    if (ready > 0 && fds[1].revents != 0) {
      DrainBreakWake();
      interrupted = true;
    }
    if (interrupted) {
      AfterContinue();
      if (resizeHook) resizeHook();
      if (interruptHook) interruptHook();
    }
    if (ready > 0 && fds[0].revents != 0) {
      char buffer[4096];
      ssize_t got = ::read(inputFd_, buffer, sizeof buffer);
      if (got > 0) {
        bool wasPending = decoder_.Pending();
        decoder_.Feed(std::string_view(buffer, static_cast<size_t>(got)));
        if (decoder_.Pending() && !wasPending) pendingSince_ = MonotonicMilliseconds();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ended_ = true;
      }
    }
    if (decoder_.Pending() &&
        static_cast<int>(MonotonicMilliseconds() - pendingSince_) >= kEscDelayMs) {
      decoder_.Expire();
    }
  }
  if (ended_ && decoder_.Pending()) decoder_.Expire();
  if (decoder_.ProtocolReplySeen() && !protocolOn_ && raw_ && outputFd_ >= 0) {
    // The terminal speaks the keyboard protocol: bare Alt presses are reported.
    RawWrite(outputFd_, kProtocolPush);
    protocolOn_ = true;
    gRestore.protocolOn = 1;
  }
  InputEvent event;
  while (decoder_.Next(event)) {
    switch (event.kind) {
      case InputEvent::Kind::Key:
        if (event.key == key::kCtrlC && protocolOn_) {
          // With the protocol Ctrl-C comes as a key; it is still the break.
          raise(SIGINT);
          break;
        }
        keys_.push_back(event.key);
        break;
      case InputEvent::Kind::Mouse:
        mouse_.Apply(event.mouse);
        break;
      case InputEvent::Kind::AltState:
        (event.rightAlt ? rightAltDown_ : leftAltDown_) = event.altHeld;
        altHeld_ = leftAltDown_ || rightAltDown_;
        break;
      case InputEvent::Kind::Resize:
        break;  // the terminal's size is asked with TerminalRows
    }
  }
}

bool TerminalKeys::KeyWaiting() {
  if (keys_.empty()) Pump(0);
  return !keys_.empty();
}

KeyCode TerminalKeys::ReadKey() {
  while (keys_.empty()) {
    if (ended_ && !decoder_.Pending()) return key::kEsc;
    Pump(-1);
  }
  KeyCode code = keys_.front();
  keys_.pop_front();
  // Without modifier reports, an Alt key counts as Alt held until the next key.
  if (!protocolOn_) altHeld_ = IsAltKey(code);
  return code;
}

void TerminalKeys::WaitInput(int timeoutMs) {
  if (!keys_.empty()) return;
  if (ended_) return;
  Pump(timeoutMs);
}

bool TerminalKeys::AltHeld() {
  if (protocolOn_) Pump(0);
  return altHeld_;
}

// Without modifier reports the two Alt keys cannot be told apart.
bool TerminalKeys::RightAltHeld() {
  if (!protocolOn_) return altHeld_;
  Pump(0);
  return rightAltDown_;
}

void TerminalKeys::ForgetAltKey() {
  if (!protocolOn_) altHeld_ = false;
}

int TerminalKeys::TerminalRows() { return outputFd_ >= 0 ? QueryTerminalSize(outputFd_).rows : 0; }

bool TerminalKeys::MousePresent() { return raw_ && outputFd_ >= 0; }

MouseTracker& TerminalKeys::Mouse() {
  Pump(0);
  return mouse_;
}

void TerminalKeys::EnableMouse(bool on) {
  if (on == mouseOn_ || outputFd_ < 0) return;
  if (on && !raw_) return;
  RawWrite(outputFd_, on ? kMouseOn : kMouseOff);
  mouseOn_ = on;
  gRestore.mouseOn = on ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TerminalRenderer

TerminalRenderer::TerminalRenderer(int outputFd) : outputFd_(outputFd) {
  // The Linux console does not know the cursor-style sequence (older kernels
  // would show part of it): leave its cursor as it is.
  const char* term = std::getenv("TERM");
  cursorShapes_ = !(term && std::strncmp(term, "linux", 5) == 0);
}

TerminalRenderer::~TerminalRenderer() { End(); }

void TerminalRenderer::Begin(int rows) {
  size_ = QueryTerminalSize(outputFd_);
  gRestore.outputFd = outputFd_;
  gRestore.screenActive = 1;
  // Scroll what the terminal shows into its history, then start blank.
  std::string out = "\x1b[0m";
  int height = std::max(size_.rows, rows);
  AppendMove(out, 1, std::max(size_.rows, 1));
  out.append(static_cast<size_t>(height), '\n');
  out += "\x1b[H\x1b[2J";
  RawWrite(outputFd_, out.data(), out.size());
  shown_.clear();
  shownRows_ = 0;
  lastAttribute_ = -1;
  shownCursorColumn_ = shownCursorRow_ = -1;
  begun_ = true;
}

std::string TerminalRenderer::Diff(const Screen& screen, std::vector<Cell>& previous,
                                   int previousRows, TerminalSize size, int& lastAttribute) {
  std::string out;
  const std::vector<Cell>& cells = screen.Cells();
  const int rows = screen.Rows();
  const bool full = previous.size() != cells.size() || previousRows != rows;
  const bool tooSmall = size.columns < kScreenColumns || size.rows < std::min(rows, kMinScreenRows);
  // Rows and columns that fit; a small terminal keeps its last row for the note.
  int drawRows = std::min(rows, size.rows - (tooSmall ? 1 : 0));
  int drawColumns = std::min(kScreenColumns, size.columns);
  if (full) {
    previous.assign(cells.size(), Cell{0, 0xFF});  // matches nothing
    lastAttribute = -1;
  }
  int atColumn = -1, atRow = -1;  // where the terminal's cursor is, when known
  for (int row = 1; row <= drawRows; row++) {
    for (int column = 1; column <= drawColumns; column++) {
      size_t index = static_cast<size_t>(row - 1) * kScreenColumns + (column - 1);
      const Cell& cell = cells[index];
      if (previous[index] == cell) continue;
      if (atRow != row || atColumn != column) AppendMove(out, column, row);
      if (cell.attribute != lastAttribute) {
        AppendAttribute(out, cell.attribute);
        lastAttribute = cell.attribute;
      }
      out += Cp437ToUtf8(cell.character);
      previous[index] = cell;
      atColumn = column + 1;
      atRow = row;
      if (atColumn > drawColumns) atRow = -1;  // the cursor stays at the edge
      // Some terminals draw the glyphs of the control characters (smileys,
      // card suits) two columns wide: place the next cell explicitly.
      if (cell.character > 0 && cell.character < 0x20) atRow = -1;
    }
  }
  if (tooSmall && size.rows > 0 && size.columns > 0) {
    std::string note = "Terminal too small: ZAB needs 80 x " + std::to_string(kMinScreenRows) +
                       ", this one is " + std::to_string(size.columns) + " x " +
                       std::to_string(size.rows);
    note.resize(static_cast<size_t>(size.columns), ' ');
    AppendMove(out, 1, size.rows);
    out += "\x1b[0;30;47m";
    out += note;
    lastAttribute = -1;
    // The row under the note must be drawn again once the terminal is larger.
    if (size.rows <= rows) {
      for (int column = 1; column <= kScreenColumns; column++) {
        previous[static_cast<size_t>(size.rows - 1) * kScreenColumns + (column - 1)] = {0, 0xFF};
      }
    }
  }
  return out;
}

void TerminalRenderer::Render(const Screen& screen) {
  if (!begun_) Begin(screen.Rows());
  if (TakeResize()) {
    size_ = QueryTerminalSize(outputFd_);
    shown_.clear();  // repaint everything
  }
  if (size_.rows <= 0 || size_.columns <= 0) size_ = QueryTerminalSize(outputFd_);
  bool repaint = shown_.empty();
  std::string body = Diff(screen, shown_, shownRows_, size_, lastAttribute_);
  shownRows_ = screen.Rows();
  CursorShape shape = screen.Shape();
  int column = screen.CursorColumn();
  int row = screen.CursorRow();
  bool cursorVisible = shape != CursorShape::Hidden && row <= size_.rows && column <= size_.columns;
  if (body.empty() && column == shownCursorColumn_ && row == shownCursorRow_ &&
      shape == shownShape_) {
    return;
  }
  std::string out = "\x1b[?25l\x1b[?7l";
  if (repaint) out += "\x1b[0m\x1b[2J";
  out += body;
  if (cursorVisible) {
    AppendMove(out, column, row);
    if (cursorShapes_) {
      out += shape == CursorShape::Block ? "\x1b[1 q" : "\x1b[3 q";
      gRestore.cursorStyled = 1;
    }
    out += "\x1b[?25h";
  }
  RawWrite(outputFd_, out.data(), out.size());
  shownCursorColumn_ = column;
  shownCursorRow_ = row;
  shownShape_ = shape;
}

void TerminalRenderer::Bell() { RawWrite(outputFd_, "\a"); }

void TerminalRenderer::End() {
  if (!begun_) return;
  begun_ = false;
  std::string out = kScreenReset;
  if (gRestore.cursorStyled) out += kCursorStyleReset;
  gRestore.cursorStyled = 0;
  const bool tooSmall = size_.rows > 0 && size_.columns > 0 &&
                        (size_.columns < kScreenColumns ||
                         size_.rows < std::min(shownRows_, kMinScreenRows));
  if (tooSmall) {
    // The "too small" note goes; the shell's next output starts on its row.
    AppendMove(out, 1, size_.rows);
    out += "\x1b[2K";
    if (shownCursorRow_ > 0 && shownCursorRow_ < size_.rows && shownCursorColumn_ > 0)
      AppendMove(out, shownCursorColumn_, shownCursorRow_);
  } else if (shownCursorRow_ > 0 && shownCursorColumn_ > 0) {
    AppendMove(out, shownCursorColumn_, shownCursorRow_);
  }
  RawWrite(outputFd_, out.data(), out.size());
  gRestore.screenActive = 0;
}

}  // namespace zab::platform
