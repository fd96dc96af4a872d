// Keys, the mouse calls and the direct cell operations of the console.
#include "console/screen_io.h"

#include <gtest/gtest.h>

#include "console/console_program.h"

namespace zab {
namespace {

// '{' comes directly after 'z' in ASCII, so it catches a letter range that is one too wide. 0xA0
// and the key constants must come back unchanged, which lets a caller pass in a key code without
// first testing whether it is a character.
TEST(KeyUpperTest, OnlyLettersBelow0x82Change) {
  struct {
    KeyCode in, out;
  } cases[] = {
      {'y', 'Y'},           {'a', 'A'},
      {'z', 'Z'},           {'Y', 'Y'},
      {'1', '1'},           {'{', '{'},
      {0x81, 0x81},         {0x82, 0x82},
      {0xA0, 0xA0},         {key::kAltJ, key::kAltJ},
      {key::kF1, key::kF1}, {key::kEsc, key::kEsc},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyUpper(c.in), c.out) << c.in;
}

TEST(ScreenIoTest, KeysComeFromTheScriptedSource) {
  ConsoleProgram program;
  platform::ScriptedKeySource& keys = UseScriptedKeys(program.console);
  EXPECT_FALSE(KeyWaiting(program));
  keys.PushKeys({key::kF1, 'y'});
  // Two raw bytes, Esc and 'j', must be decoded into one key, 536 (Alt-J). That is why three reads
  // empty a script made of two keys and two bytes.
  keys.PushBytes("\x1bj");
  EXPECT_TRUE(KeyWaiting(program));
  EXPECT_EQ(ReadKey(program), 559);
  EXPECT_EQ(KeyUpper(ReadKey(program)), 'Y');
  EXPECT_EQ(ReadKey(program), 536);
  EXPECT_FALSE(KeyWaiting(program));
}

// Each write moves the current cell on by one. Starting at column 79 of row 3, 'a' and 'b' fill
// columns 79 and 80, and 'c' lands in column 1 of row 4.
TEST(ScreenIoTest, CellsAdvanceAndRunOnIntoTheNextRow) {
  ConsoleProgram program;
  SetCell(program.console, 79, 3);
  PutCell(program, 'a', 0x1E);
  PutCell(program, 'b', 0x1E);
  PutCell(program, 'c', 0x4F);
  EXPECT_EQ(program.console.screen.Get(79, 3), (platform::Cell{'a', 0x1E}));
  EXPECT_EQ(program.console.screen.Get(80, 3), (platform::Cell{'b', 0x1E}));
  EXPECT_EQ(program.console.screen.Get(1, 4), (platform::Cell{'c', 0x4F}));
  // The writes have moved the position on, so it must be set again before GetCell can read 'b'
  // back.
  SetCell(program.console, 80, 3);
  EXPECT_EQ(GetCell(program.console), (platform::Cell{'b', 0x1E}));
  SetCell(program.console, 4, 20);
  FillCells(program, 0xDB, 0x13, 5);
  for (int column = 4; column <= 8; column++) {
    EXPECT_EQ(program.console.screen.Get(column, 20), (platform::Cell{0xDB, 0x13}));
  }
  EXPECT_EQ(program.console.screen.Get(9, 20).character, ' ');
  // The fill of 5 from column 4 ended at column 8, so the position is now column 9. A zero count
  // that still wrote one cell would show up there.
  FillCells(program, 'x', 0x07, 0);  // a count of 0 writes nothing
  EXPECT_EQ(program.console.screen.Get(9, 20).character, ' ');
}

// With ColourMode at 0, 0x13 and 0x1E are both stored as 0x07, while 0x70 is kept so that
// highlighted text still stands out. FillCells must map attributes just as PutCell does.
TEST(ScreenIoTest, MonochromeAttributesBecomeGreyExceptReverse) {
  ConsoleProgram program;
  program.options.ColourMode = 0;
  SetCell(program.console, 1, 1);
  PutCell(program, 0xDB, 0x13);
  PutCell(program, 'r', 0x70);
  FillCells(program, 0xB1, 0x1E, 2);
  EXPECT_EQ(program.console.screen.Get(1, 1).attribute, 0x07);
  EXPECT_EQ(program.console.screen.Get(2, 1).attribute, 0x70);
  EXPECT_EQ(program.console.screen.Get(3, 1).attribute, 0x07);
  EXPECT_EQ(program.console.screen.Get(4, 1).attribute, 0x07);
}

// Each variant turns the mouse off in a different way, on a fresh program so that no setting
// carries over. The scripted press has no release after it, so MouseWaitRelease has to return
// without waiting for one.
TEST(ScreenIoTest, WithoutAMouseEveryCallReturnsZero) {
  for (int variant = 0; variant < 3; variant++) {
    ConsoleProgram program;
    platform::ScriptedKeySource& keys = UseScriptedKeys(program.console);
    keys.PushMouse(platform::kMouseLeft, 3, 4);
    if (variant == 0) keys.SetMousePresent(false);
    if (variant == 1) program.options.MouseEnabled = 0;
    if (variant == 2) program.options.StdoutMode = 1;
    EXPECT_FALSE(MouseInit(program));
    MouseShow(program);
    EXPECT_FALSE(program.console.mouseShown);
    // Starting at -1 proves that MouseState writes zeros to the position even when there is no
    // mouse.
    int column = -1, row = -1, button = 0;
    EXPECT_EQ(MouseState(program, column, row), 0);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(MousePresses(program, button, column, row), 0);
    EXPECT_EQ(button, 0);
    MouseWaitRelease(program);
    EXPECT_EQ(keys.Remaining(), 1u) << variant;  // nothing was taken from the script
  }
}

TEST(ScreenIoTest, MouseStatePressesAndRelease) {
  ConsoleProgram program;
  platform::ScriptedKeySource& keys = UseScriptedKeys(program.console);
  EXPECT_TRUE(MouseInit(program));
  EXPECT_FALSE(program.console.mouseShown);
  MouseShow(program);
  EXPECT_TRUE(program.console.mouseShown);
  keys.PushMouse(platform::kMouseLeft, 10, 2);
  keys.PushMouse(0, 10, 2);
  keys.PushMouse(platform::kMouseLeft, 12, 3);
  keys.PushMouse(platform::kMouseLeft | platform::kMouseRight, 12, 3);
  keys.PushMouse(0, 13, 3);
  int column, row;
  // Each MouseState call here takes one scripted event: the press at (10, 2), its release, then
  // the press at (12, 3).
  EXPECT_EQ(MouseState(program, column, row), platform::kMouseLeft);
  EXPECT_EQ(column, 10);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(MouseState(program, column, row), 0);
  EXPECT_EQ(MouseState(program, column, row), platform::kMouseLeft);
  int button = 0;
  // On entry button selects which button to count, 0 for left; on return it holds the buttons now
  // down. This call also takes the event that adds the right button. Left stays down through it,
  // so the count is 2, not 3, and the position is that of the last left press.
  EXPECT_EQ(MousePresses(program, button, column, row), 2);
  EXPECT_EQ(column, 12);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(button, platform::kMouseLeft | platform::kMouseRight);
  MouseWaitRelease(program);
  EXPECT_EQ(keys.Remaining(), 0u);
  // 1 selects the right button, pressed once. The release has been taken by now, so the returned
  // state is 0.
  button = 1;
  EXPECT_EQ(MousePresses(program, button, column, row), 1);
  EXPECT_EQ(button, 0);
  MouseSetPosition(program, 40, 12);
  EXPECT_EQ(MouseState(program, column, row), 0);
  EXPECT_EQ(column, 40);
  EXPECT_EQ(row, 12);
  MouseHide(program);
  EXPECT_FALSE(program.console.mouseShown);
}

TEST(ScreenIoTest, AltHeldHonoursRightAltOnly) {
  ConsoleProgram program;
  platform::ScriptedKeySource& keys = UseScriptedKeys(program.console);
  keys.PushAlt(true, false);
  EXPECT_TRUE(AltHeld(program));
  program.options.RightAltOnly = 1;
  // No new Alt state was pushed; only the option changed. With it set, both flags of PushAlt must
  // be true, as the next two cases show.
  EXPECT_FALSE(AltHeld(program));
  keys.PushAlt(true, true);
  EXPECT_TRUE(AltHeld(program));
  keys.PushAlt(false, true);
  EXPECT_FALSE(AltHeld(program));
}

// One call must keep three values in step: the cell grid, ScreenRows and the window's bottom row,
// which is counted from 1 and inclusive.
TEST(ScreenIoTest, ScreenRowsFollowSetScreenRows) {
  ConsoleProgram program;
  SetScreenRows(program.console, 50);
  EXPECT_EQ(program.console.screen.Rows(), 50);
  EXPECT_EQ(program.console.ScreenRows, 50);
  EXPECT_EQ(program.console.window.bottom, 50);
}

}  // namespace
}  // namespace zab
