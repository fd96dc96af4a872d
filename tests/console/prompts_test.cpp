// Questions: the box, the button row, keys and clicks, -y, stdout mode, the
// user-break poll, and the error and notice boxes.
#include "console/prompts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/program.h"
#include "console/screen_io.h"
#include "core/fatal.h"
#include "platform/terminal.h"
#include "support/fatal_exit.h"

namespace zab {
namespace {

using platform::ScriptedKeySource;
using test::ExitCodeOf;

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.console.output = [this](std::string_view text) { out_.append(text); };
  }
  ScriptedKeySource& Keys() { return UseScriptedKeys(program_.console); }
  int Ask(const std::string& buttons) {
    return Prompt(program_, 7, "File already exists", {"%^%#rOverwrite a.txt ?", buttons});
  }
  // The row holding the buttons, as text.
  std::string ButtonRow() {
    for (int row = 1; row <= program_.console.screen.Rows(); row++) {
      std::string text = program_.console.screen.RowText(row);
      if (text.find("[") != std::string::npos) return text;
    }
    return "";
  }
  int ButtonRowNumber() {
    for (int row = 1; row <= program_.console.screen.Rows(); row++)
      if (program_.console.screen.RowText(row).find("[") != std::string::npos) return row;
    return 0;
  }

  Program program_;
  std::string out_;
};

struct KeyCase {
  std::vector<KeyCode> keys;
  int answer;
};

TEST_F(PromptTest, WindowModeKeys) {
  const std::vector<KeyCase> cases = {
      {{'a'}, 3},
      {{'N'}, 2},
      {{key::kEnter}, 1},
      {{key::kRight, key::kRight, key::kEnter}, 3},
      {{key::kTab, key::kEnter}, 2},
      {{key::kLeft, key::kEnter}, 5},  // from the first to the last
      {{key::kLeft, key::kRight, key::kEnter}, 1},
      {{key::kShiftTab, key::kShiftTab, key::kEnter}, 4},
      {{'z', 'q'}, 5},  // other keys are ignored
      {{key::kEsc}, kAnswerCancelled},
      {{key::kCtrlC}, kAnswerCancelled},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    ScriptedKeySource& keys = Keys();
    for (KeyCode k : c.keys) keys.PushKey(k);
    EXPECT_EQ(Ask(kButtonsOverwrite), c.answer);
    EXPECT_EQ(LastAnswer(program_.console), c.answer);
    EXPECT_FALSE(keys.Exhausted());
  }
}

TEST_F(PromptTest, RightOnTheLastWrapsToTheFirst) {
  Keys().PushKeys({key::kRight, key::kRight, key::kEnter});
  EXPECT_EQ(Ask(kButtonsYesNo), 1);
}

TEST_F(PromptTest, ButtonRowColumnsAndHighlight) {
  Keys().PushKeys({key::kRight, 'y'});
  Ask(kButtonsYesNoAll);
  // n = 3: buttons start at columns 27, 37 and 47 of the row.
  std::string row = ButtonRow();
  ASSERT_GE(row.size(), 55u);
  EXPECT_EQ(row.substr(26, 8), "[ Yes  ]");
  EXPECT_EQ(row.substr(36, 8), "[  No  ]");
  EXPECT_EQ(row.substr(46, 8), "[ All  ]");
  int y = ButtonRowNumber();
  // The answer is shown highlighted: black on cyan.
  EXPECT_EQ(program_.console.screen.Get(27, y).attribute, 0x30);
  EXPECT_EQ(program_.console.screen.Get(37, y).attribute, 0x70);
  // The box holds the title in its frame.
  bool titled = false;
  for (int r = 1; r <= 25; r++)
    titled |= program_.console.screen.RowText(r).find(" File already exists ") != std::string::npos;
  EXPECT_TRUE(titled);
}

TEST_F(PromptTest, MouseClickOnAButton) {
  // Draw once to learn the row, then click on "No" (columns 36..45 for n = 3).
  Keys().PushKey(key::kEsc);
  Ask(kButtonsYesNoAll);
  int y = ButtonRowNumber();
  ScriptedKeySource& keys = Keys();
  keys.PushKey('z');  // ignored; the click comes while the row is shown
  keys.PushMouse(platform::kMouseLeft, 40, y - 1);  // 0-based cell of column 41
  keys.PushMouse(0, 40, y - 1);
  EXPECT_EQ(Ask(kButtonsYesNoAll), 2);
}

TEST_F(PromptTest, AssumeYesAnswersOnlyAYesButton) {
  program_.options.AssumeYes = 1;
  ScriptedKeySource& keys = Keys();
  keys.PushKey('c');
  EXPECT_EQ(Prompt(program_, 7, "Next volume", {"%^%#rCreate next volume ?", kButtonsYesNoAll}), 1);
  EXPECT_EQ(keys.Remaining(), 1u);  // no key was read
  EXPECT_EQ(Prompt(program_, 7, "Disk full", {"%^%#rDisk full. Insert next", kButtonsOkCancel}), 2);
  EXPECT_EQ(keys.Remaining(), 0u);
}

TEST_F(PromptTest, StdoutModeLettersOnly) {
  program_.options.StdoutMode = 1;
  Keys().PushKeys({key::kEnter, key::kRight, 'x', 'r'});
  EXPECT_EQ(Ask(kButtonsOverwrite), 4);
  EXPECT_EQ(out_, "\nOverwrite a.txt ?   Yes/No/All/Rename/Quit");
}

TEST_F(PromptTest, StdoutModeReadsStandardInput) {
  // Answers typed as lines on standard input (a pipe): the line ends are ignored.
  program_.options.StdoutMode = 1;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "\nq\n", 3), 3);
  close(fds[1]);
  program_.console.keys = std::make_unique<platform::TerminalKeys>(fds[0], -1);
  EXPECT_EQ(Ask(kButtonsOverwrite), 5);
  EXPECT_EQ(Ask(kButtonsYesNo), kAnswerCancelled);  // the input has ended
  program_.console.keys.reset();
  close(fds[0]);
}

TEST_F(PromptTest, TextIsNeverTakenForConversions) {
  // A name with per cent signs inside an already formatted question.
  program_.options.StdoutMode = 1;
  Keys().PushKey('n');
  EXPECT_EQ(Prompt(program_, 7, "", {"%^%#rOverwrite 100%s %d %n.txt ?", kButtonsYesNo}), 2);
  EXPECT_NE(out_.find("Overwrite 100%s %d %n.txt ?"), std::string::npos);
}

TEST_F(PromptTest, BoxWithoutButtons) {
  EXPECT_EQ(Prompt(program_, 4, "ERROR", {"%^%#eWrite error\n", "%^%#eProgram aborted\n"}), 0);
  bool shown = false;
  for (int r = 1; r <= 25; r++)
    shown |= program_.console.screen.RowText(r).find("Program aborted") != std::string::npos;
  EXPECT_TRUE(shown);
}

// Keys typed ahead, then (after a pause in the typing) the answer to the question.
class TypedAheadKeys : public ScriptedKeySource {
 public:
  explicit TypedAheadKeys(size_t typedAhead) : typedAhead_(typedAhead) {}
  bool KeyWaiting() override {
    if (read_ == typedAhead_ && !paused_) {
      paused_ = true;
      return false;
    }
    return ScriptedKeySource::KeyWaiting();
  }
  KeyCode ReadKey() override {
    read_++;
    return ScriptedKeySource::ReadKey();
  }

 private:
  size_t typedAhead_;
  size_t read_ = 0;
  bool paused_ = false;
};

TEST_F(PromptTest, UserBreakQuestion) {
  struct Case {
    std::vector<KeyCode> typed;
    KeyCode answer;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{'x', key::kEsc}, 'y', -1},
      {{key::kEsc}, key::kEsc, -1},
      {{'q', key::kEsc}, 'a', 255},
      {{key::kEsc}, key::kEnter, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed) + " then " + std::to_string(c.answer));
    auto keys = std::make_unique<TypedAheadKeys>(c.typed.size());
    for (KeyCode k : c.typed) keys->PushKey(k);
    keys->PushKey(c.answer);
    TypedAheadKeys& source = *keys;
    program_.console.keys = std::move(keys);
    std::vector<platform::Cell> before = program_.console.screen.Cells();
    EXPECT_EQ(ExitCodeOf([&] { PollUserBreak(program_); }), c.exitCode);
    EXPECT_EQ(source.Remaining(), 0u);
    if (c.exitCode == -1) {
      EXPECT_EQ(program_.console.screen.Cells(), before);
    }
  }
}

TEST_F(PromptTest, UserBreakOnlyTheLastKeyCounts) {
  ScriptedKeySource& keys = Keys();
  keys.PushKeys({key::kEsc, 'x'});
  EXPECT_EQ(ExitCodeOf([&] { PollUserBreak(program_); }), -1);
  EXPECT_EQ(keys.Remaining(), 0u);
  EXPECT_EQ(LastAnswer(program_.console), 0);  // no question was asked
}

TEST_F(PromptTest, UserBreakWithAssumeYesGoesOn) {
  program_.options.AssumeYes = 1;
  Keys().PushKey(key::kEsc);
  std::vector<platform::Cell> before = program_.console.screen.Cells();
  EXPECT_EQ(ExitCodeOf([&] { PollUserBreak(program_); }), -1);
  EXPECT_EQ(LastAnswer(program_.console), 1);
  EXPECT_EQ(program_.console.screen.Cells(), before);
}

TEST_F(PromptTest, UserBreakIgnoresEscInStdoutMode) {
  program_.options.StdoutMode = 1;
  Keys().PushKeys({key::kEsc, 'a'});
  EXPECT_EQ(ExitCodeOf([&] { PollUserBreak(program_); }), -1);
  EXPECT_TRUE(out_.empty());
}

TEST_F(PromptTest, ErrorBoxInStdoutModeIsALineOfText) {
  program_.options.StdoutMode = 1;
  ErrorBox(program_, "ERROR", "Bad archive X.ZAB", 4);
  EXPECT_NE(out_.find("\nBad archive X.ZAB"), std::string::npos) << out_;
}

TEST_F(PromptTest, ErrorBoxOnTheScreen) {
  std::string text = "Cannot open A.ZAB";  // 17 characters: a box 22 wide
  ErrorBox(program_, "ERROR", text, 4);
  // 25 rows: R' = 25, rows 11..13, columns 41 - 11 = 30 to 40 + 11 = 51; the
  // text on the middle row 12 from column 41 - 17/2 = 33.
  const platform::Screen& screen = program_.console.screen;
  EXPECT_EQ(screen.RowText(12).find(text), 32u) << screen.RowText(12);
  EXPECT_EQ(screen.Get(33, 12).attribute, 0x4F);  // white on red
  EXPECT_EQ(screen.Get(30, 11).character, 0xC9);  // the double frame's corners
  EXPECT_EQ(screen.Get(51, 13).character, 0xBC);
  EXPECT_NE(screen.RowText(11).find(" ERROR "), std::string::npos);
}

TEST_F(PromptTest, ErrorBoxShortensAPathTooLongForTheScreen) {
  std::string text = "Cannot open /" + std::string(80, 'd') + "/end.zab";
  ErrorBox(program_, "ERROR", text, 4);
  std::string row = program_.console.screen.RowText(12);
  EXPECT_NE(row.find("Cannot open /ddd"), std::string::npos) << row;
  EXPECT_NE(row.find("d...d"), std::string::npos) << row;
  EXPECT_EQ(row.find("/end.zab"), 67u) << row;  // 70 characters from column 6
}

TEST_F(PromptTest, TimedBoxRestoresTheScreenUnlessTypeIsAbove1000) {
  std::string before = program_.console.screen.RowText(12);
  Keys().PushKey('x');  // ends the wait at once
  EXPECT_EQ(TimedBox(program_, "ERROR", "Notice", 4, 5000), 2);
  EXPECT_EQ(program_.console.screen.RowText(12), before);
  Keys().PushKey('x');
  TimedBox(program_, "ERROR", "Notice", 1004, 5000);
  EXPECT_NE(program_.console.screen.RowText(12).find("Notice"), std::string::npos);
}

}  // namespace
}  // namespace zab
