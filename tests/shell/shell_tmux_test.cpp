// Runs zab without arguments on a real terminal inside tmux: the shell shows
// the file panel, keys move and add, F10 gives the terminal back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_session.h"

namespace {

class ShellTmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zab::test::TmuxSession::Available())
      GTEST_SKIP() << "tmux is not installed: smoke test skipped";
    dir_ = std::filesystem::temp_directory_path() / session_.socket();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "work");
    std::ofstream(dir_ / "work" / "a.txt") << "hello, shell\n";
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string Tmux(const std::string& arguments) { return session_.Tmux(arguments); }
  std::vector<std::string> WaitFor(const std::string& needle) { return session_.WaitFor(needle); }
  static bool Has(const std::vector<std::string>& lines, const std::string& needle) {
    return zab::test::TmuxSession::Has(lines, needle);
  }

  zab::test::TmuxSession session_{"zab-shell-smoke"};
  std::filesystem::path dir_;
};

TEST_F(ShellTmuxTest, ShellStartsAddsAndQuits) {
  const std::filesystem::path work = dir_ / "work";
  std::string command = "cd " + work.string() + " && ZAB_HOME=" + (dir_ / "home").string() + " " +
                        ZAB_PATH + "; echo shell-exit=$?; sleep 60";
  if (!session_.Start(80, 25, command)) GTEST_SKIP() << "tmux cannot start a session here";
  std::vector<std::string> pane = WaitFor("10Quit");
  ASSERT_EQ(pane.size(), 25u);
  EXPECT_NE(pane[0].find(" " + work.string() + " "), std::string::npos) << pane[0];
  EXPECT_NE(pane[1].find("Name         Size      Date   Time"), std::string::npos);
  EXPECT_NE(pane[4].find("a        txt"), std::string::npos) << pane[4];
  EXPECT_NE(pane[24].find("1Help   2Add"), std::string::npos);

  // Down to a.txt, F2, accept the proposed a.zab.
  Tmux("send-keys Down F2");
  pane = WaitFor("Enter archive name");
  EXPECT_TRUE(Has(pane, "a.zab")) << pane[11];
  Tmux("send-keys Enter");
  for (int attempt = 0; attempt < 100 && !std::filesystem::exists(work / "a.zab"); attempt++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(work / "a.zab"));
  // Back in the panel (after the second of output, or a key) the archive is listed.
  Tmux("send-keys Space");
  pane = WaitFor("a        zab");
  EXPECT_TRUE(Has(pane, "a        zab"));

  Tmux("send-keys F10");
  pane = WaitFor("shell-exit=");
  EXPECT_TRUE(Has(pane, "shell-exit=0"));
  // The terminal is given back: no mouse reporting, the cursor shown.
  EXPECT_EQ(Tmux("display -p '#{mouse_any_flag}'"), "0\n");
  EXPECT_EQ(Tmux("display -p '#{cursor_flag}'"), "1\n");
}

}  // namespace
