// Runs zab without arguments on a real terminal inside tmux: the shell shows
// the file panel, keys move and add, F10 gives the terminal back; SIGTERM and
// SIGHUP end it with exit code 255 and give the terminal back as well.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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

// A solid archive named on the command line: End and F3 view its last file
// (the files before it are unpacked and thrown away), Esc goes back to the
// panel, F10 quits. No text cursor shows while browsing.
TEST_F(ShellTmuxTest, SolidArchiveViewsItsLastFileAndQuits) {
  const std::filesystem::path work = dir_ / "work";
  const std::string env = "ZAB_HOME=" + (dir_ / "home").string() + " ";
  for (int file = 1; file <= 3; file++) {
    std::ofstream out(work / ("t" + std::to_string(file) + ".txt"));
    for (int line = 1; line <= 40; line++)
      out << "file " << file << " line " << line << " of the solid stream\n";
  }
  zab::test::ShellOutput("cd " + work.string() + " && " + env + ZAB_PATH +
                         " a -s solid t1.txt t2.txt t3.txt >/dev/null 2>&1");
  ASSERT_TRUE(std::filesystem::exists(work / "solid.zab"));
  std::string command =
      "cd " + work.string() + " && " + env + ZAB_PATH + " solid.zab; echo shell-exit=$?; sleep 60";
  if (!session_.Start(80, 25, command)) GTEST_SKIP() << "tmux cannot start a session here";
  std::vector<std::string> pane = WaitFor("Archive solid.zab");
  ASSERT_TRUE(Has(pane, "Archive solid.zab"));
  EXPECT_EQ(Tmux("display -p '#{cursor_flag}'"), "0\n");
  Tmux("send-keys End F3");
  pane = WaitFor("file 3 line 1 of the solid stream");
  EXPECT_TRUE(Has(pane, "View solid.zab:t3.txt")) << pane[0];
  EXPECT_TRUE(Has(pane, "file 3 line 1 of the solid stream"));
  EXPECT_FALSE(Has(pane, "file 2 line"));
  Tmux("send-keys Escape");
  pane = WaitFor("10Quit");
  EXPECT_TRUE(Has(pane, "Archive solid.zab"));
  Tmux("send-keys F10");
  pane = WaitFor("shell-exit=");
  EXPECT_TRUE(Has(pane, "shell-exit=0"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "solid.zab", "t1.txt", "t2.txt", "t3.txt"}));
}

// A ZIP archive opened in the shell, a file extracted by unzip: its output
// stays on the terminal for the wait after the command, then the panel comes
// back.
TEST_F(ShellTmuxTest, ZipArchiveOpensAndAFileIsExtracted) {
  if (zab::test::ShellOutput("command -v zip && command -v unzip").empty())
    GTEST_SKIP() << "zip or unzip is not installed";
  const std::filesystem::path work = dir_ / "work";
  std::filesystem::create_directories(dir_ / "source");
  std::ofstream(dir_ / "source" / "b c;d.txt") << "zipped text\n";
  zab::test::ShellOutput("cd " + (dir_ / "source").string() + " && zip -q " +
                         (work / "t.zip").string() + " 'b c;d.txt'");
  ASSERT_TRUE(std::filesystem::exists(work / "t.zip"));
  std::string command = "cd " + work.string() + " && ZAB_HOME=" + (dir_ / "home").string() + " " +
                        ZAB_PATH + "; echo shell-exit=$?; sleep 60";
  if (!session_.Start(80, 25, command)) GTEST_SKIP() << "tmux cannot start a session here";
  ASSERT_TRUE(Has(WaitFor("10Quit"), "10Quit"));
  // "..", a.txt, t.zip: Down Down Enter opens it.
  Tmux("send-keys Down Down Enter");
  std::vector<std::string> pane = WaitFor("ZIP archive t.zip");
  ASSERT_TRUE(Has(pane, "ZIP archive t.zip")) << pane[0];
  EXPECT_TRUE(Has(pane, "4Extr")) << pane[24];
  // Down to the file, F4: unzip extracts it.
  Tmux("send-keys Down F4");
  pane = WaitFor("extracting: b c;d.txt");
  EXPECT_TRUE(Has(pane, "Archive:  t.zip")) << pane[0];
  for (int attempt = 0; attempt < 100 && !std::filesystem::exists(work / "b c;d.txt"); attempt++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream extracted(work / "b c;d.txt");
  std::stringstream text;
  text << extracted.rdbuf();
  EXPECT_EQ(text.str(), "zipped text\n");
  // A key (or a second) brings the archive panel back.
  Tmux("send-keys Space");
  pane = WaitFor("ZIP archive t.zip");
  EXPECT_TRUE(Has(pane, "ZIP archive t.zip"));
  EXPECT_FALSE(Has(pane, "extracting:"));
  Tmux("send-keys F10");
  EXPECT_TRUE(Has(WaitFor("shell-exit="), "shell-exit=0"));
}

// Whether the SGR sequences in text (as capture-pane -e writes them) only set
// the default colours.
bool DefaultColours(const std::string& text) {
  for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    size_t end = text.find('m', at);
    if (end == std::string::npos) return false;
    std::istringstream parameters(text.substr(at + 2, end - at - 2));
    for (std::string p; std::getline(parameters, p, ';');)
      if (p != "" && p != "0" && p != "39" && p != "49") return false;
  }
  return true;
}

// The pid of the zab process that the pane's shell started, 0 when there is none.
int ZabPidIn(zab::test::TmuxSession& session) {
  const std::string pane = session.Tmux("display -p '#{pane_pid}'");
  const int shell = std::atoi(pane.c_str());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    size_t close = line.rfind(')');
    size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == shell && line.substr(open + 1, close - open - 1) == "zab")
      return std::atoi(line.c_str());
  }
  return 0;
}

// SIGTERM and SIGHUP end the shell from wherever it is (waiting for a key in a
// panel, in the viewer of an archived file, at a question of a command): the
// clean-up runs, the exit code is 255, the terminal is put back and no
// temporary file is left.
TEST_F(ShellTmuxTest, TerminationEndsTheShellAndGivesTheTerminalBack) {
  const std::filesystem::path work = dir_ / "work";
  const std::string env = "ZAB_HOME=" + (dir_ / "home").string() + " ";
  zab::test::ShellOutput("cd " + work.string() + " && " + env + ZAB_PATH +
                         " a arc a.txt >/dev/null 2>&1");
  ASSERT_TRUE(std::filesystem::exists(work / "arc.zab"));
  struct Case {
    const char* what;
    const char* argument;  // for zab
    const char* keys;      // tmux send-keys, before the signal
    const char* shows;     // what the pane shows when the signal is sent
    int signalNumber;
  };
  const Case cases[] = {
      {"file panel", "", "", "10Quit", SIGTERM},
      {"archive panel", "arc.zab", "", "Archive arc.zab", SIGHUP},
      {"viewer", "arc.zab", "Down F3", "View arc.zab:a.txt", SIGTERM},
      {"overwrite question", "arc.zab", "Down F4", "Overwrite a.txt ?", SIGTERM},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zab::test::TmuxSession session("zab-shell-end-" + std::to_string(index++));
    std::string command = "cd " + work.string() + " && " + env + ZAB_PATH + " " + c.argument +
                          "; echo shell-exit=$?; sleep 60";
    if (!session.Start(80, 25, command)) GTEST_SKIP() << "tmux cannot start a session here";
    ASSERT_TRUE(session.Has(session.WaitFor("1Help"), "1Help"));
    if (*c.keys) session.Tmux(std::string("send-keys ") + c.keys);
    std::vector<std::string> pane = session.WaitFor(c.shows);
    ASSERT_TRUE(session.Has(pane, c.shows));
    EXPECT_EQ(session.Tmux("display -p '#{mouse_any_flag}'"), "1\n");
    const int pid = ZabPidIn(session);
    ASSERT_GT(pid, 0);
    kill(pid, c.signalNumber);
    pane = session.WaitFor("shell-exit=");
    EXPECT_TRUE(session.Has(pane, "shell-exit=255"));
    // Mouse reporting off, the cursor shown, the normal screen, default colours
    // for what the shell prints after.
    EXPECT_EQ(session.Tmux("display -p '#{mouse_any_flag}'"), "0\n");
    EXPECT_EQ(session.Tmux("display -p '#{cursor_flag}'"), "1\n");
    EXPECT_EQ(session.Tmux("display -p '#{alternate_on}'"), "0\n");
    for (const std::string& line : session.Pane("-e")) {
      size_t at = line.find("shell-exit=");
      if (at != std::string::npos) {
        EXPECT_TRUE(DefaultColours(line.substr(0, at))) << line;
      }
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "arc.zab"}));
    std::ifstream kept(work / "a.txt");
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "hello, shell\n");
  }
}

}  // namespace
