// Runs the console demo on a real terminal inside tmux and reads the pane back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_session.h"

namespace {

// The code points of a UTF-8 line, so that columns can be counted.
std::u32string Decode(const std::string& line) {
  std::u32string out;
  for (size_t i = 0; i < line.size();) {
    auto lead = static_cast<unsigned char>(line[i]);
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < line.size(); k++) cp = (cp << 6) | (line[i + k] & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(length);
  }
  return out;
}

std::u32string U32(const std::string& text) { return Decode(text); }

class TmuxSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zab::test::TmuxSession::Available())
      GTEST_SKIP() << "tmux is not installed: smoke test skipped";
    dir_ = std::filesystem::temp_directory_path() / session_.socket();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Tmux(const std::string& arguments) { return session_.Tmux(arguments); }
  bool NewSession(int columns, int rows, const std::string& command) {
    return session_.Start(columns, rows, command);
  }
  bool Start(int columns, int rows) {
    return NewSession(columns, rows,
                      std::string(CONSOLE_DEMO_PATH) + " " + (dir_ / "key").string());
  }
  std::vector<std::string> Pane(const std::string& flags = "") { return session_.Pane(flags); }
  std::vector<std::string> WaitFor(const std::string& needle) { return session_.WaitFor(needle); }
  std::string KeyFile() {
    for (int attempt = 0; attempt < 100; attempt++) {
      std::ifstream in(dir_ / "key");
      std::string code;
      if (in >> code) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  zab::test::TmuxSession session_{"zab-smoke"};
  std::filesystem::path dir_;
};

TEST_F(TmuxSmokeTest, StatusLayoutZeroWithMessagesShowsInThePane) {
  if (!Start(80, 25)) GTEST_SKIP() << "tmux cannot start a session here";
  std::vector<std::string> pane = WaitFor("Waiting for a key");
  ASSERT_GE(pane.size(), 25u) << "the demo did not draw";
  std::vector<std::u32string> rows;
  for (const std::string& line : pane) rows.push_back(Decode(line));

  EXPECT_EQ(rows[0].substr(0, 11), U32("\u2554\u2550\u2550 Files \u2550"));
  EXPECT_EQ(rows[0].size(), 80u);
  EXPECT_EQ(rows[0][79], U'\u2557');
  EXPECT_EQ(rows[1].substr(15, 4), U32("Name"));
  // The file window starts at column 3; its last row is R-9 = 16.
  EXPECT_EQ(rows[14].substr(0, 23), U32("\u2551  Adding    readme.txt"));
  EXPECT_NE(pane[15].find("notes.doc"), std::string::npos);
  EXPECT_NE(pane[15].find("CRC failed"), std::string::npos);
  // Separators, panel titles and the bars.
  EXPECT_EQ(rows[16].substr(0, 13), U32("\u255f\u2500\u2500 Current \u2500"));
  EXPECT_EQ(rows[16][40], U'\u252c');
  EXPECT_EQ(rows[16].substr(44, 7), U32(" Total "));
  EXPECT_EQ(rows[19].substr(3, 35), std::u32string(35, U'\u2592'));
  EXPECT_EQ(rows[19].substr(43, 34), std::u32string(34, U'\u2592'));
  EXPECT_EQ(rows[20][40], U'\u253c');
  EXPECT_EQ(rows[20].substr(44, 12), U32(" Statistics "));
  EXPECT_EQ(rows[21].substr(43, 15), U32("Files         2"));
  EXPECT_EQ(rows[23].substr(62, 15), U32("Ratio       54%"));
  EXPECT_EQ(rows[23].substr(2, 18), U32(" Waiting for a key"));
  EXPECT_EQ(rows[24][40], U'\u2567');
  EXPECT_EQ(rows[24][0], U'\u255a');

  // Colours: the frame is light cyan on blue, the bar yellow on blue.
  std::vector<std::string> coloured = Pane("-e");
  ASSERT_GE(coloured.size(), 1u);
  EXPECT_NE(coloured[0].find("44m"), std::string::npos) << coloured[0].substr(0, 60);

  // A key goes through tmux and our decoder.
  Tmux("send-keys F3");
  EXPECT_EQ(KeyFile(), "561");
}

// Ctrl-Z gives the terminal back to the shell in its own modes; fg takes it
// over again and draws the whole screen.
TEST_F(TmuxSmokeTest, SuspendAndResumeFromTheShell) {
  if (!NewSession(80, 25, "env PS1=\"$ \" bash --norc --noprofile -i")) {
    GTEST_SKIP() << "tmux cannot start a session here";
  }
  Tmux("send-keys '" + std::string(CONSOLE_DEMO_PATH) + " " + (dir_ / "key").string() + "' Enter");
  ASSERT_FALSE(WaitFor("Waiting for a key").empty());
  EXPECT_EQ(Tmux("display -p '#{mouse_any_flag}'"), "1\n");
  Tmux("send-keys C-z");
  std::vector<std::string> pane = WaitFor("Stopped");
  // Mouse reporting was switched off for the shell...
  EXPECT_EQ(Tmux("display -p '#{mouse_any_flag}'"), "0\n");
  Tmux("send-keys fg Enter");
  bool repainted = false;
  for (int attempt = 0; attempt < 100 && !repainted; attempt++) {
    pane = Pane();
    repainted = !pane.empty() && pane[0].find(" Files ") != std::string::npos &&
                pane.back().find("\u255a") != std::string::npos;
    if (!repainted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(repainted);
  // ...and is on again.
  EXPECT_EQ(Tmux("display -p '#{mouse_any_flag}'"), "1\n");
  Tmux("send-keys M-j");  // Alt-J, sent by tmux as Esc and "j"
  EXPECT_EQ(KeyFile(), "536");
}

TEST_F(TmuxSmokeTest, SmallTerminalSaysSoOnItsLastRow) {
  if (!Start(60, 20)) GTEST_SKIP() << "tmux cannot start a session here";
  std::vector<std::string> pane = WaitFor("Terminal too small");
  ASSERT_EQ(pane.size(), 20u);
  EXPECT_NE(pane[19].find("Terminal too small"), std::string::npos);
  EXPECT_NE(pane[0].find(" Files "), std::string::npos);
  // Grown to full size, the screen follows at once, without a key.
  Tmux("resize-window -x 80 -y 25");
  bool whole = false;
  for (int attempt = 0; attempt < 100 && !whole; attempt++) {
    pane = Pane();
    whole = pane.size() == 25 && pane[24].find("\u255a") == 0 &&
            pane[24].find("Terminal too small") == std::string::npos;
    if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(whole);
  Tmux("send-keys Enter");
  EXPECT_EQ(KeyFile(), "13");
}

}  // namespace
