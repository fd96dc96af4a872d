// The renderer's output and the raw keyboard on a pseudo-terminal.
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/signals.h"

namespace zab::platform {
namespace {

std::string FullThenDiff(const Screen& before, const Screen& after, TerminalSize size) {
  std::vector<Cell> shown;
  int attribute = -1;
  TerminalRenderer::Diff(before, shown, before.Rows(), size, attribute);
  return TerminalRenderer::Diff(after, shown, after.Rows(), size, attribute);
}

TEST(TerminalRendererTest, FullPaintThenOnlyTheChanges) {
  Screen screen(25);
  screen.Set(1, 1, {'A', 0x1E});
  std::vector<Cell> shown;
  int attribute = -1;
  std::string full = TerminalRenderer::Diff(screen, shown, 25, {80, 25}, attribute);
  EXPECT_EQ(full.rfind("\x1b[1;1H\x1b[0;93;44mA\x1b[0;37;40m ", 0), 0u) << full.substr(0, 40);
  EXPECT_EQ(TerminalRenderer::Diff(screen, shown, 25, {80, 25}, attribute), "");

  screen.Set(10, 5, {'B', 0x1E});
  screen.Set(11, 5, {'C', 0x1E});
  screen.Set(30, 7, {0xC9, 0x1E});
  EXPECT_EQ(TerminalRenderer::Diff(screen, shown, 25, {80, 25}, attribute),
            "\x1b[5;10H\x1b[0;93;44mBC\x1b[7;30H\u2554");
}

TEST(TerminalRendererTest, ColoursBrightAndBlink) {
  struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"}, {0x1B, "\x1b[0;96;44m"}, {0x70, "\x1b[0;30;47m"},
      {0x08, "\x1b[0;90;40m"}, {0x4F, "\x1b[0;97;41m"}, {0x9F, "\x1b[0;97;44;5m"},
      {0x26, "\x1b[0;33;42m"}, {0x3C, "\x1b[0;91;46m"},
  };
  for (const auto& c : cases) {
    Screen before(25), after(25);
    after.Set(2, 2, {'x', c.attribute});
    std::string expected = std::string("\x1b[2;2H") + c.sgr + "x";
    if (c.attribute == 0x07) expected = "\x1b[2;2Hx";  // the attribute in force
    EXPECT_EQ(FullThenDiff(before, after, {80, 25}), expected) << int(c.attribute);
  }
}

TEST(TerminalRendererTest, CellAfterAControlCharacterGlyphIsPlacedExplicitly) {
  Screen before(25), after(25);
  after.Set(5, 3, {0x01, 0x07});
  after.Set(6, 3, {'x', 0x07});
  EXPECT_EQ(FullThenDiff(before, after, {80, 25}), "\x1b[3;5H\u263a\x1b[3;6Hx");
}

TEST(TerminalRendererTest, SmallTerminalDrawsWhatFitsAndSaysSo) {
  Screen screen(25);
  screen.Fill(1, 1, 80, 25, {'#', 0x07});
  std::vector<Cell> shown;
  int attribute = -1;
  std::string out = TerminalRenderer::Diff(screen, shown, 25, {40, 20}, attribute);
  EXPECT_NE(out.find("\x1b[20;1H"), std::string::npos);
  EXPECT_NE(out.find("Terminal too small"), std::string::npos);
  EXPECT_EQ(out.find(";41H"), std::string::npos);  // nothing beyond column 40
  EXPECT_EQ(out.find("\x1b[21;"), std::string::npos);
  // Grown back to full size, the hidden rows and the note's row are drawn.
  std::string grown = TerminalRenderer::Diff(screen, shown, 25, {80, 25}, attribute);
  EXPECT_NE(grown.find("\x1b[20;1H"), std::string::npos);
  EXPECT_NE(grown.find("\x1b[25;1H"), std::string::npos);
  EXPECT_EQ(grown.find("Terminal too small"), std::string::npos);
}

// A pseudo-terminal pair; the test plays the terminal on the master side.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // Sends bytes as the terminal would and waits until the program's side can read them.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd fds{slave_, POLLIN, 0};
    poll(&fds, 1, 1000);
  }
  // What the program sent to the terminal so far.
  std::string Sent() {
    std::string out;
    char buffer[4096];
    pollfd fds{master_, POLLIN, 0};
    while (poll(&fds, 1, 50) > 0) {
      ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(PtyTest, RawModeKeysAndRestore) {
  {
    TerminalKeys keys(slave_, slave_);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ECHO);
    EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl-C stays the break
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], original_.c_cc[VSUSP]);  // Ctrl-Z still suspends
    EXPECT_FALSE(raw.c_iflag & ICRNL);
    // Alt as an Esc prefix (saved first), then the keyboard-protocol query.
    EXPECT_EQ(Sent(), "\x1b[?1036s\x1b[?1039s\x1b[?1036h\x1b[?1039h\x1b[?u");

    EXPECT_FALSE(keys.KeyWaiting());
    Type(
        "\x1bOP\r"
        "a");
    EXPECT_EQ(keys.ReadKey(), 559);
    EXPECT_EQ(keys.ReadKey(), 13);
    EXPECT_TRUE(keys.KeyWaiting());
    EXPECT_EQ(keys.ReadKey(), 'a');
    Type("\x1b");
    EXPECT_EQ(keys.ReadKey(), 27);  // alone after the short wait
    Type("\x1bj");
    EXPECT_EQ(keys.ReadKey(), 536);
    EXPECT_TRUE(keys.AltHeld());  // until the next key, without modifier reports
    Type("b");
    EXPECT_EQ(keys.ReadKey(), 'b');
    EXPECT_FALSE(keys.AltHeld());

    EXPECT_TRUE(keys.MousePresent());
    keys.EnableMouse(true);
    EXPECT_EQ(Sent(), "\x1b[?1000h\x1b[?1002h\x1b[?1006h");
    Type("\x1b[<0;5;3M");
    EXPECT_EQ(keys.Mouse().Buttons(), kMouseLeft);
    EXPECT_EQ(keys.Mouse().Column(), 4);
    Type("\x1b[<0;5;3m");
    EXPECT_EQ(keys.Mouse().Buttons(), 0);
  }
  // Leaving the scope put everything back.
  EXPECT_EQ(Sent(), "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1039r\x1b[?1036r");
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_iflag, original_.c_iflag);
  EXPECT_EQ(after.c_cc[VQUIT], original_.c_cc[VQUIT]);
}

TEST_F(PtyTest, SecondSourceMadeBeforeTheFirstEndsKeepsTheOriginalModes) {
  auto first = std::make_unique<TerminalKeys>(slave_, -1);
  auto second = std::make_unique<TerminalKeys>(slave_, -1);  // sees the raw modes
  first.reset();
  termios during{};
  ASSERT_EQ(tcgetattr(slave_, &during), 0);
  EXPECT_FALSE(during.c_lflag & ECHO);  // the second still reads raw
  second.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
}

TEST_F(PtyTest, KeyboardProtocolIsTakenWhenTheTerminalAnswers) {
  {
    TerminalKeys keys(slave_, slave_);
    Sent();
    Type("\x1b[?0u");
    EXPECT_FALSE(keys.KeyWaiting());
    EXPECT_EQ(Sent(), "\x1b[>27u");
    Type("\x1b[57443u");
    EXPECT_FALSE(keys.KeyWaiting());
    EXPECT_TRUE(keys.AltHeld());
    Type("\x1b[57443;3:3u\x1b[100;3u");
    EXPECT_TRUE(keys.KeyWaiting());
    EXPECT_FALSE(keys.AltHeld());
    EXPECT_EQ(keys.ReadKey(), 532);  // Alt-D
    Type("\x1b[57449u");             // the right Alt key
    EXPECT_TRUE(keys.AltHeld());
    EXPECT_TRUE(keys.RightAltHeld());
    Type("\x1b[57443u\x1b[57449;3:3u");  // left down, right up
    EXPECT_TRUE(keys.AltHeld());
    EXPECT_FALSE(keys.RightAltHeld());
  }
  EXPECT_EQ(Sent(), "\x1b[<u\x1b[?1039r\x1b[?1036r");
}

TEST(TerminalKeysTest, EndOfPipedInputAnswersEsc) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "y\n", 2), 2);
  close(pipeFds[1]);
  TerminalKeys keys(pipeFds[0], -1);
  EXPECT_FALSE(keys.MousePresent());
  EXPECT_EQ(keys.ReadKey(), 'y');
  EXPECT_EQ(keys.ReadKey(), 13);  // a line feed from a pipe is Enter
  EXPECT_EQ(keys.ReadKey(), 27);
  EXPECT_TRUE(keys.InputEnded());
  EXPECT_FALSE(keys.KeyWaiting());
  close(pipeFds[0]);
}

// A break signal that arrives while no wait is running (between two polls of
// the shell's key loop, say) still ends the next wait for input, once.
TEST(TerminalKeysTest, ABreakNotedBeforeTheWaitEndsIt) {
  InstallBreakHandlers();
  ClearBreakRequest();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);  // held open: no key and no end of input
  {
    TerminalKeys keys(pipeFds[0], -1);
    int calls = 0;
    keys.interruptHook = [&calls] { calls++; };
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
      SCOPED_TRACE(signalNumber);
      calls = 0;
      raise(signalNumber);
      keys.WaitInput(5000);  // returns at once: the hook saw the break
      EXPECT_EQ(calls, 1);
      keys.WaitInput(0);  // the wake-up was taken: no second call
      EXPECT_EQ(calls, 1);
      ClearBreakRequest();
    }
    // A hook that ends the wait by throwing (as the break check does) leaves a
    // key read that would otherwise wait for ever (not tried when that is so).
    if (!::testing::Test::HasFailure()) {
      keys.interruptHook = [] { throw std::runtime_error("break"); };
      raise(SIGTERM);
      EXPECT_THROW(keys.ReadKey(), std::runtime_error);
      ClearBreakRequest();
    }
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(PtyTest, RendererDrawsOnTheNormalScreenAndLeavesItThere) {
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
  EXPECT_EQ(QueryTerminalSize(slave_).rows, 25);
  Screen screen(25);
  screen.Set(3, 4, {0xCD, 0x1B});
  screen.SetCursor(1, 25);
  {
    TerminalRenderer renderer(slave_);
    renderer.Begin(25);
    renderer.Render(screen);
    std::string out = Sent();
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // never the alternate screen
    EXPECT_NE(out.find("\x1b[4;1H  \x1b[0;96;44m\u2550\x1b[0;37;40m "), std::string::npos)
        << testing::PrintToString(out.substr(0, 300));
    renderer.Render(screen);
    EXPECT_EQ(Sent(), "");  // nothing changed, nothing sent
    renderer.End();
    std::string end = Sent();
    EXPECT_NE(end.find("\x1b[0m"), std::string::npos);
    EXPECT_NE(end.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(end.find("\x1b[25;1H"), std::string::npos);
  }
}

}  // namespace
}  // namespace zab::platform
