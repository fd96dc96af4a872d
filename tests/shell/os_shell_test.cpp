// Alt-J: the user's command shell from wherever the program waits for keys,
// and the screen, cursor, console state and directory exactly as they were
// when it comes back.
//
// The "shell" is a script named by $SHELL that leaves a mark (and changes
// its own directory), so that a test can tell whether it ran.
#include "app/work_block.h"
#include "shell/os_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "archive/cleanup.h"
#include "core/memory.h"
#include "archive/program.h"
#include "shell/shell.h"
#include "shell/snapshot_keys.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

namespace fs = std::filesystem;
using platform::Screen;

class OsShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = fs::current_path();
    dir_ = scratch_.dir();
    fs::create_directories(dir_ / "work");
    fs::current_path(dir_ / "work");
    // Each run appends a line to the mark, moves to / and makes a file.
    shell_ = dir_ / "fake-shell";
    std::ofstream(shell_) << "#!/bin/sh\necho ran >> '" << Mark().string() << "'\ncd /\ntouch '"
                          << (dir_ / "work" / "made.txt").string() << "'\n";
    fs::permissions(shell_, fs::perms::owner_all);
    const char* old = std::getenv("SHELL");
    hadShell_ = old != nullptr;
    if (old) oldShell_ = old;
    setenv("SHELL", shell_.c_str(), 1);

    program_ = std::make_unique<Program>();
    program_->options.ShellMode = 1;
    program_->run.ShellRestartSet = 1;
    program_->console.output = [](std::string_view) {};
    ReserveMemory(*program_);
    auto keys = std::make_unique<test::SnapshotKeys>(program_->console.screen);
    keys_ = keys.get();
    program_->console.keys = std::move(keys);
  }
  void TearDown() override {
    program_.reset();
    if (hadShell_) {
      setenv("SHELL", oldShell_.c_str(), 1);
    } else {
      unsetenv("SHELL");
    }
    fs::current_path(oldDir_);
  }
  fs::path Mark() const { return dir_ / "mark"; }
  int Runs() const {
    std::ifstream in(Mark());
    int count = 0;
    for (std::string line; std::getline(in, line);) count++;
    return count;
  }

  // A screen with a window, colours and a cursor of its own, as a command's
  // status layout leaves them.
  void DrawSomething() {
    SelectWindow(*program_, kWindowScreen);
    SetColours(program_->console, 14, 1);
    ClearWindow(program_->console);
    CentredBox(*program_, 40, 4, kBoxMessage, "Status");
    SetTextWindow(program_->console, 5, 3, 60, 20);
    SetColours(program_->console, 10, 4);
    PrintMessage(*program_, "some output\nand more");
    program_->console.screen.SetShape(platform::CursorShape::Hidden);
  }

  struct State {
    std::vector<platform::Cell> cells;
    int cursorColumn, cursorRow;
    platform::CursorShape shape;
    TextWindow window;
    uint8_t foreground, background;
    int cellColumn, cellRow;
    bool operator==(const State&) const = default;
  };
  State Now() const {
    const Console& console = program_->console;
    return {console.screen.Cells(), console.screen.CursorColumn(), console.screen.CursorRow(),
            console.screen.Shape(),  console.window,                console.foreground,
            console.background,      console.cellColumn,            console.cellRow};
  }

  test::ScratchDir scratch_{"osshell"};  // removed with all in it after TearDown
  fs::path oldDir_;
  fs::path dir_;
  fs::path shell_;
  bool hadShell_ = false;
  std::string oldShell_;
  std::unique_ptr<Program> program_;
  Shell browser_;  // the shell's state between the calls, as the main flow keeps it
  test::SnapshotKeys* keys_ = nullptr;
};

TEST_F(OsShellTest, TheScreenAndTheConsoleComeBackExactly) {
  DrawSomething();
  const State before = Now();
  EXPECT_EQ(RunOsShell(*program_, browser_.state), 0);
  EXPECT_EQ(Runs(), 1);
  EXPECT_TRUE(Now() == before);
  // The shell's "cd /" does not move the program.
  EXPECT_EQ(fs::current_path(), dir_ / "work");
  EXPECT_TRUE(browser_.state.pendingRefresh);
  EXPECT_FALSE(browser_.state.ShellActive);
}

TEST_F(OsShellTest, AltJInTheWaitAfterACommandAndInTheBreakPoll) {
  ShellNextCommand(*program_, browser_);  // the shell's first call sets the Alt-J hook (no keys: it quits)
  DrawSomething();
  const State before = Now();
  // The wait after a command: Alt-J runs the shell and ends the wait.
  keys_->PushKey(key::kAltJ);
  EXPECT_EQ(WaitKey(*program_, 0), 2);
  EXPECT_EQ(Runs(), 1);
  EXPECT_TRUE(Now() == before);
  // The break poll of long work: the work goes on afterwards (no question).
  keys_->PushKey(key::kAltJ);
  keys_->WaitInput(0);
  PollUserBreak(*program_);
  EXPECT_EQ(Runs(), 2);
  EXPECT_TRUE(Now() == before);
}

TEST_F(OsShellTest, ASecondAltJWhileTheShellRunsDoesNothing) {
  browser_.state.ShellActive = true;
  EXPECT_EQ(RunOsShell(*program_, browser_.state), 0);
  EXPECT_EQ(Runs(), 0);
  browser_.state.ShellActive = false;
}

TEST_F(OsShellTest, AShellThatCannotRunSaysSoAndLeavesNoBox) {
  setenv("SHELL", "/nonexistent/zsh", 1);
  DrawSomething();
  const State before = Now();
  keys_->PushKey(key::kCentre);  // the box waits a second or for a key
  EXPECT_EQ(RunOsShell(*program_, browser_.state), 0);
  ASSERT_EQ(keys_->shots.size(), 1u);
  const Screen& box = keys_->shots[0];
  bool shown = false;
  for (int row = 1; row <= box.Rows(); row++)
    if (box.RowText(row).find("Cannot run /nonexistent/zsh") != std::string::npos) shown = true;
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Now() == before);
}

TEST_F(OsShellTest, AltJInTheViewerGivesItsScreenBackAndThePanelIsReadAgain) {
  {
    std::ofstream text("a.txt");
    for (int line = 1; line <= 60; line++) text << "line " << line << "\n";
  }
  // "..", a.txt: Down, F3; in the viewer Down, Alt-J, a key that does
  // nothing, Esc; back in the panel a key, F10.
  keys_->PushKeys({key::kDown, key::kF1 + 2, key::kDown, key::kAltJ, key::kCentre, key::kEsc,
                   key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, browser_), 0);
  EXPECT_EQ(Runs(), 1);
  ASSERT_EQ(keys_->shots.size(), 8u);
  const Screen& beforeShell = keys_->shots[3];
  const Screen& afterShell = keys_->shots[4];
  EXPECT_EQ(beforeShell.RowText(2), "line 2");  // the position in the file
  EXPECT_TRUE(afterShell.Cells() == beforeShell.Cells());
  EXPECT_EQ(afterShell.CursorColumn(), beforeShell.CursorColumn());
  EXPECT_EQ(afterShell.CursorRow(), beforeShell.CursorRow());
  // The file the shell made is listed once the viewer is left.
  const Screen& panel = keys_->shots[6];
  bool listed = false;
  for (int row = 4; row < panel.Rows() - 4; row++)
    if (panel.RowText(row).find("made     txt") != std::string::npos) listed = true;
  EXPECT_TRUE(listed);
  EXPECT_EQ(fs::current_path(), dir_ / "work");
}

}  // namespace
}  // namespace zab
