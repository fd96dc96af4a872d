// The message printer against the Screen buffer and the stdout-mode sink.
#include "console/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "console/console_program.h"
#include "console/screen_io.h"

namespace zab {
namespace {

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.console.output = [this](std::string_view text) { out_ += text; };
    SelectWindow(program_, kWindowScreen);
  }

  uint8_t Char(int column, int row) const { return Screen().Get(column, row).character; }
  uint8_t Attr(int column, int row) const { return Screen().Get(column, row).attribute; }
  std::string Row(int row) const { return Screen().RowText(row); }
  const platform::Screen& Screen() const { return program_.console.screen; }
  void Home() { program_.console.screen.SetCursor(1, 1); }

  ConsoleProgram program_;
  std::string out_;
};

TEST_F(PrinterTest, ColourPairsInColourAndBlackAndWhiteMode) {
  struct {
    char letter;
    uint8_t colour;
    uint8_t blackWhite;
  } cases[] = {
      {'I', 0x30, 0x70}, {'b', 0x07, 0x07}, {'e', 0x4F, 0x0F}, {'g', 0x1A, 0x07}, {'h', 0x1E, 0x0F},
      {'i', 0x30, 0x07}, {'n', 0x1B, 0x07}, {'r', 0x70, 0x07}, {'w', 0x1C, 0x0F},
  };
  for (const auto& c : cases) {
    std::string format = std::string("%#") + c.letter + "A";
    for (int colour : {1, 0}) {
      program_.options.ColourMode = static_cast<uint8_t>(colour);
      Home();
      PrintMessage(program_, format.c_str());
      EXPECT_EQ(Char(1, 1), 'A');
      EXPECT_EQ(Attr(1, 1), colour ? c.colour : c.blackWhite)
          << c.letter << (colour ? " colour" : " black and white");
    }
  }
}

TEST_F(PrinterTest, UnknownPairLetterKeepsTheLastColoursOfTheCall) {
  Home();
  PrintMessage(program_, "%#zA");  // none before: black on black
  EXPECT_EQ(Attr(1, 1), 0x00);
  Home();
  PrintMessage(program_, "%#hA%#eB%#?C");
  EXPECT_EQ(Attr(3, 1), 0x4F);
  program_.options.ColourMode = 0;
  Home();
  PrintMessage(program_, "%#zA");  // mapped like any pair
  EXPECT_EQ(Attr(1, 1), 0x07);
}

TEST_F(PrinterTest, ExplicitColoursAreMappedLikePairs) {
  struct {
    int foreground, background;
    uint8_t colour, blackWhite;
  } cases[] = {
      {14, 1, 0x1E, 0x0F}, {12, 4, 0x4C, 0x0F}, {2, 5, 0x52, 0x07},
      {0, 15, 0xF0, 0x70}, {15, 3, 0x3F, 0x0F},
  };
  for (const auto& c : cases) {
    for (int colour : {1, 0}) {
      program_.options.ColourMode = static_cast<uint8_t>(colour);
      Home();
      PrintMessage(program_, "%~X", c.foreground, c.background);
      EXPECT_EQ(Attr(1, 1), colour ? c.colour : c.blackWhite)
          << c.foreground << "/" << c.background;
    }
  }
}

TEST_F(PrinterTest, EachCallStartsFromTheDefaultColours) {
  Home();
  PrintMessage(program_, "%#eA");
  PrintMessage(program_, "B");
  EXPECT_EQ(Attr(1, 1), 0x4F);
  EXPECT_EQ(Attr(2, 1), 0x1B);  // light cyan on blue
  program_.options.ColourMode = 0;
  PrintMessage(program_, "C");
  EXPECT_EQ(Attr(3, 1), 0x07);
}

TEST_F(PrinterTest, LongNumbersInYellowOnBlue) {
  Home();
  PrintMessage(program_, "%#h%ld,%03ld", 1L, 5L);
  EXPECT_EQ(Row(1), "1,005");
  for (int column = 1; column <= 5; column++) EXPECT_EQ(Attr(column, 1), 0x1E);
  program_.options.ColourMode = 0;
  Home();
  PrintMessage(program_, "%#h%ld,%03ld", 1L, 5L);
  EXPECT_EQ(Attr(1, 1), 0x0F);
}

TEST_F(PrinterTest, CentringCountsOnlyVisibleCharacters) {
  program_.console.screen.SetCursor(1, 10);
  PrintMessage(program_, "%^%#rPlease wait\n");
  EXPECT_EQ(Row(10), std::string(35, ' ') + "Please wait");
  EXPECT_EQ(Attr(36, 10), 0x70);
  // Only the last piece is centred; the text before a colour code stays put.
  program_.console.screen.SetCursor(1, 12);
  PrintMessage(program_, "%^ab%#rcdef");
  EXPECT_EQ(Char(1, 12), 'a');
  EXPECT_EQ(Char(39, 12), 'c');  // 41 - 4/2
}

TEST_F(PrinterTest, PositionCodeRowsCountFromBottomAndMiddle) {
  struct {
    int rows, y, row;
  } cases[] = {
      {25, 1, 1},    {25, 0, 25},   {25, -1, 24}, {25, 200, 12}, {25, 201, 13},
      {25, 199, 11}, {50, 200, 25}, {50, 0, 50},  {50, -4, 46},  {43, 200, 21},
  };
  for (const auto& c : cases) {
    SetScreenRows(program_.console, c.rows);
    PrintMessage(program_, "%`X", 7, c.y);
    EXPECT_EQ(Char(7, c.row), 'X') << c.rows << " rows, y " << c.y;
    program_.console.screen.Fill(1, 1, 80, c.rows, {});
  }
}

TEST_F(PrinterTest, PositionCodeIsRelativeToTheWindow) {
  SelectWindow(program_, kWindowTotal);  // 43, R-7 .. 79, R-5
  PrintMessage(program_, "%`T", 2, 1);
  EXPECT_EQ(Char(44, 18), 'T');
}

TEST_F(PrinterTest, RepeatedCharacterDrawsASeparator) {
  PrintMessage(program_, "%`%c%$%c", 3, 5, 0xC7, 196, 37, 0xB6);
  std::string row = Screen().RowBytes(5);
  EXPECT_EQ(row.substr(2, 39), "\xC7" + std::string(37, '\xC4') + "\xB6");
  EXPECT_EQ(row[1], ' ');
  EXPECT_EQ(row[41], ' ');
  Home();
  PrintMessage(program_, "a%$b%$c", '-', 0, '-', -3);
  EXPECT_EQ(Row(1), "abc");
}

TEST_F(PrinterTest, BellCharacterIsStoredAsItsGlyph) {
  Home();
  PrintMessage(program_, "%#ea%cb", 7);
  EXPECT_EQ(Char(1, 1), 'a');
  EXPECT_EQ(Char(2, 1), 7);
  EXPECT_EQ(Attr(2, 1), 0x4F);
  EXPECT_EQ(Char(3, 1), 'b');
  program_.options.StdoutMode = 1;
  PrintMessage(program_, "x%cy", 7);
  EXPECT_EQ(out_, "xy");  // no bell byte in the output
}

TEST_F(PrinterTest, LineEndsInTheConsoleStartAtTheWindowsLeftColumn) {
  SelectWindow(program_, kWindowFiles);  // 3, 3 .. 79, R-9; cursor at 3, R-9
  program_.console.screen.SetCursor(3, 5);
  PrintMessage(program_, "ab\ncd");
  EXPECT_EQ(Char(3, 5), 'a');
  EXPECT_EQ(Char(3, 6), 'c');
  // A line feed that comes from outside text is not expanded ...
  program_.console.screen.SetCursor(3, 8);
  PrintPlainText(program_, "x\ny");
  EXPECT_EQ(Char(3, 8), 'x');
  EXPECT_EQ(Char(4, 9), 'y');
  // ... and one in a %s argument (a name) does not move the cursor at all.
  program_.console.screen.SetCursor(3, 12);
  PrintMessage(program_, "x%sy", "\n");
  EXPECT_EQ(Char(3, 12), 'x');
  EXPECT_EQ(Char(4, 12), '?');
  EXPECT_EQ(Char(5, 12), 'y');
}

TEST_F(PrinterTest, StdoutModeWritesPlainTextWithLineFeeds) {
  program_.options.StdoutMode = 1;
  std::vector<platform::Cell> before = Screen().Cells();
  PrintMessage(program_, "%#hA%`B%^C%wfD%wsE%~F%wxG\n%%%d\n", 5, 6, 14, 1, 42);
  EXPECT_EQ(out_, "ABCDEFG\n%42\n");
  EXPECT_EQ(Screen().Cells(), before);
  EXPECT_EQ(program_.options.StdoutMode, 1);
}

TEST_F(PrinterTest, StdoutFlagIsRestoredAfterTheCall) {
  program_.options.StdoutMode = 0;
  PrintMessage(program_, "x");
  EXPECT_EQ(program_.options.StdoutMode, 0);
}

TEST_F(PrinterTest, PrintfConversions) {
  program_.options.StdoutMode = 1;
  PrintMessage(program_, "[%5d|%-5d|%x|%X|%04x|%lu|%ld|%5.2s|%-4s|%c|%u]", 42, -7, 255, 255, 10,
               4000000000UL, -123456789L, "abcdef", "ab", 'Q', 65535u);
  EXPECT_EQ(out_, "[   42|-7   |ff|FF|000a|4000000000|-123456789|   ab|ab  |Q|65535]");
}

TEST_F(PrinterTest, FileAndStatusWindowCodes) {
  PrintMessage(program_, "%wfF");
  EXPECT_EQ(program_.console.window, (TextWindow{3, 3, 79, 16}));
  EXPECT_EQ(Char(3, 16), 'F');
  PrintMessage(program_, "%wsS");
  EXPECT_EQ(program_.console.window, (TextWindow{3, 22, 39, 24}));
  EXPECT_EQ(Char(3, 24), 'S');
}

TEST_F(PrinterTest, WindowLayouts) {
  struct {
    const char* command;
    int rows, layout;
    TextWindow window;
  } cases[] = {
      {"A", 25, 0, {1, 1, 80, 25}},   {"A", 25, 1, {3, 22, 39, 24}},
      {"A", 25, 2, {3, 3, 79, 16}},   {"D", 25, 2, {3, 3, 79, 20}},
      {"K", 25, 2, {3, 3, 79, 20}},   {"X", 50, 2, {3, 3, 79, 41}},
      {"A", 25, 3, {2, 18, 39, 20}},  {"A", 25, 4, {43, 18, 79, 20}},
      {"A", 25, 5, {43, 22, 80, 24}}, {"A", 50, 5, {43, 47, 80, 49}},
      {"", 25, 2, {3, 3, 79, 16}},
  };
  for (const auto& c : cases) {
    SetScreenRows(program_.console, c.rows);
    program_.options.Command = c.command;
    SelectWindow(program_, c.layout);
    EXPECT_EQ(program_.console.window, c.window) << c.command << " layout " << c.layout;
  }
  // Stdout mode leaves the window alone.
  program_.options.StdoutMode = 1;
  SelectWindow(program_, 1);
  EXPECT_EQ(program_.console.window, (TextWindow{3, 3, 79, 16}));
}

TEST_F(PrinterTest, StatusWindowScrollsInsideItself) {
  program_.console.screen.Fill(1, 1, 80, 25, {'.', 0x07});
  for (const char* line : {"one", "two", "three", "four"}) PrintMessage(program_, "%ws\n%s", line);
  EXPECT_EQ(Screen().RowBytes(22).substr(2, 5), "two  ");
  EXPECT_EQ(Screen().RowBytes(23).substr(2, 5), "three");
  EXPECT_EQ(Screen().RowBytes(24).substr(2, 5), "four ");
  EXPECT_EQ(Char(2, 22), '.');  // outside the window: untouched
  EXPECT_EQ(Char(40, 23), '.');
  EXPECT_EQ(Screen().RowBytes(21), std::string(80, '.'));
}

TEST_F(PrinterTest, TextWrapsAtTheWindowsRightEdgeAndLongTextIsKept) {
  SelectWindow(program_, kWindowCurrent);  // 2 .. 39
  program_.console.screen.SetCursor(2, 18);
  PrintMessage(program_, "%s", std::string(40, 'x').c_str());
  EXPECT_EQ(Char(39, 18), 'x');
  EXPECT_EQ(Char(40, 18), ' ');
  EXPECT_EQ(Char(2, 19), 'x');
  EXPECT_EQ(Char(3, 19), 'x');
  EXPECT_EQ(Char(4, 19), ' ');
  // More than 150 characters between two flush points are all written.
  SelectWindow(program_, kWindowScreen);
  Home();
  PrintMessage(program_, "%s", std::string(200, 'y').c_str());
  EXPECT_EQ(Row(2), std::string(80, 'y'));
  EXPECT_EQ(Row(3), std::string(40, 'y'));
}

TEST_F(PrinterTest, DefaultColours) {
  SetDefaultColours(program_);
  EXPECT_EQ(program_.console.foreground, 11);
  EXPECT_EQ(program_.console.background, 1);
  program_.options.StdoutMode = 1;
  SetDefaultColours(program_);
  EXPECT_EQ(program_.console.foreground, 7);
  EXPECT_EQ(program_.console.background, 0);
  program_.options.StdoutMode = 0;
  program_.options.ColourMode = 0;
  SetDefaultColours(program_);
  EXPECT_EQ(program_.console.foreground, 7);
}

// Names and comments come from outside: in stdout mode (a terminal, a pipe or
// a file alike) none of their control bytes is written, and no C1 control
// either; UTF-8 text passes whole.
TEST_F(PrinterTest, OutsideTextLosesItsControlBytesInStdoutMode) {
  program_.options.StdoutMode = 1;
  struct {
    const char* text;
    const char* asName;   // as a %s argument
    const char* asLines;  // through PrintPlainText
  } cases[] = {
      {"a\x1b]0;title\x07z", "a?]0;title?z", "a?]0;title?z"},
      {"a\x1b]52;c;SGk=\x1b\\z", "a?]52;c;SGk=?\\z", "a?]52;c;SGk=?\\z"},
      {"one\ntwo\tthree", "one?two?three", "one\ntwo\tthree"},
      {"cr\rbs\bdel\x7f\x01", "cr?bs?del??", "cr?bs?del??"},
      {"csi\x9b" "2J osc\x9d" "0;t", "csi?2J osc?0;t", "csi?2J osc?0;t"},  // lone C1 bytes
      {"utf8 csi \xc2\x9b" "2J", "utf8 csi ?2J", "utf8 csi ?2J"},        // U+009B
      {"\xc5\x9b \xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80", "\xc5\x9b \xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80",
       "\xc5\x9b \xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80"},  // \x9b inside UTF-8 is no control
      {"latin \xe9 cut \xc2", "latin \xe9 cut \xc2", "latin \xe9 cut \xc2"},
  };
  for (const auto& c : cases) {
    out_.clear();
    PrintMessage(program_, "[%s]", c.text);
    EXPECT_EQ(out_, std::string("[") + c.asName + "]") << c.text;
    out_.clear();
    PrintPlainText(program_, c.text);
    EXPECT_EQ(out_, c.asLines) << c.text;
    EXPECT_EQ(PrintableName(c.text), c.asName) << c.text;
  }
  // The format's own control characters are the program's and stay.
  out_.clear();
  PrintMessage(program_, "\b\b%s\n", "x");
  EXPECT_EQ(out_, "\b\bx\n");
  // A name put into markup keeps its per cent signs and loses its controls.
  EXPECT_EQ(MarkupName("50%\x1b[2J"), "50%%?[2J");
}

// On the screen grid a byte is a glyph, so only the control bytes of a name,
// which would move the cursor or ring the bell, are replaced.
TEST_F(PrinterTest, OutsideTextInAWindowKeepsItsGlyphs) {
  Home();
  PrintMessage(program_, "%s", "a\x1b\x07\r\x9b\x81z");
  EXPECT_EQ(Row(1).substr(0, 7), "a???\x9b\x81" "z");
}

TEST_F(PrinterTest, ATrailingPercentSignAndUnknownConversionsAreShownAsText) {
  program_.options.StdoutMode = 1;
  PrintMessage(program_, "100%");
  PrintMessage(program_, "|%q|");
  EXPECT_EQ(out_, "100%|%q|");
}

// Control characters in a %s argument (a name from an archive) must not reach
// a terminal as escape sequences; the format's own control characters do.
TEST(PrinterTerminalTest, ArgumentControlCharactersAreNotSentToATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slaveName = ptsname(master);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
    tcsetattr(slave, TCSANOW, &modes);
    dup2(slave, 1);
    ConsoleProgram program;
    program.options.StdoutMode = 1;
    PrintMessage(program, "\b%s|%s\n",
                 "a\x1b]0;x\x07"
                 "b\x9b",
                 "tab\there");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string got;
  char buffer[256];
  pollfd fds{master, POLLIN, 0};
  while (poll(&fds, 1, 200) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  EXPECT_EQ(got, "\ba?]0;x?b?|tab?here\n");
}

// With standard output not a terminal, the messages that say why a command fails
// are copied to standard error, a line each: the error colours, StderrCopy, and the
// last line when nothing else went there. Ordinary text stays on standard output.
TEST_F(PrinterTest, ErrorMessagesAreCopiedToStandardErrorWhenStdoutIsNoTerminal) {
  std::string err;
  program_.console.errorOutput = [&](std::string_view text) { err += text; };
  program_.options.StdoutMode = 1;
  for (int redirected : {0, 1}) {
    SCOPED_TRACE(redirected ? "redirected" : "a terminal");
    program_.options.OutputRedirected = static_cast<uint16_t>(redirected);
    err.clear();
    out_.clear();
    program_.console.lastStderrCopy.clear();
    PrintMessage(program_, "%wf\n Adding    %-10s", "a.txt");
    PrintMessage(program_, "%#w%wf\n Cannot open %s", "b.txt: Permission denied");
    PrintMessage(program_, "%~%s", 15, 4, " Bad archive c.zab ");  // an error box's text
    PrintMessage(program_, "%#g\n All OK");
    {
      StderrCopy copy(program_);
      PrintMessage(program_, "\n Warning:  no files");
    }
    EXPECT_EQ(out_,
              "\n Adding    a.txt     \n Cannot open b.txt: Permission denied Bad archive c.zab "
              "\n All OK\n Warning:  no files");
    EXPECT_EQ(err, redirected ? "Cannot open b.txt: Permission denied\nBad archive c.zab\n"
                                "Warning:  no files\n"
                              : "");
  }
  // The last line of a command that ends badly, when nothing went there before.
  err.clear();
  program_.console.lastStderrCopy.clear();
  PrintMessage(program_, "\n Extracting from arc.zab\n");
  PrintMessage(program_, "\n No files");
  CopyLastLineToStderr(program_);
  EXPECT_EQ(err, "No files\n");
  CopyLastLineToStderr(program_);  // once
  EXPECT_EQ(err, "No files\n");
}

// p: standard output holds the file's bytes; every message goes to standard error.
TEST_F(PrinterTest, MessagesOfPrintGoToStandardError) {
  std::string err;
  program_.console.errorOutput = [&](std::string_view text) { err += text; };
  program_.options.StdoutMode = 1;
  program_.options.OutputRedirected = 1;
  program_.console.messagesToStderr = true;
  PrintMessage(program_, "\n ------ Printing %s\n\n", "a.txt");
  PrintMessage(program_, "%#w\n Total errors: %ld", 1L);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err, "\n ------ Printing a.txt\n\n\n Total errors: 1");  // once, as printed
}

}  // namespace
}  // namespace zab

namespace zab {
namespace {

TEST(NameGlyphsTest, Utf8NamesBecomeOneCodePage437CellPerCharacter) {
  struct {
    const char* name;
    const char* cells;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9.txt", "caf\x82.txt"},                // é
      {"\xC3\xBC\xC3\xB1\xE2\x94\x80", "\x81\xA4\xC4"},  // ü ñ and a box line
      {"euro\xE2\x82\xAC", "euro?"},                     // no glyph: "?"
      {"\xF0\x9F\x98\x80x", "?x"},                       // four bytes, one cell
      {"dos\x82name", "dos\x82name"},                    // not UTF-8: a DOS name's byte stays
      {"bell\x07", "bell?"},                             // control bytes "?"
      {"\xC3", "\xC3"},                                  // a cut sequence stays a byte
  };
  for (const auto& c : cases) EXPECT_EQ(NameGlyphs(c.name), c.cells) << c.name;
}

// %s with widths, precisions and "-" gives what printf gives (the printer pads
// these itself), other flags too.
TEST_F(PrinterTest, ConversionsPadAsPrintfDoes) {
  program_.options.StdoutMode = 1;
  const auto compare = [this](const char* conversion, auto value) {
    SCOPED_TRACE(std::string(conversion) + " of " + std::to_string(value));
    char expected[64];
    std::snprintf(expected, sizeof expected, conversion, value);
    out_.clear();
    PrintMessage(program_, conversion, value);
    EXPECT_EQ(out_, expected);
  };
  for (const char* conversion : {"%d", "%5d", "%-5d", "%1d", "%05d", "%+4d", "% d", "%.3d"})
    for (int value : {0, 7, -42, 123456, -2147483647}) compare(conversion, value);
  for (const char* conversion : {"%ld", "%16ld", "%-8ld"})
    for (long value : {0L, 4294967296L, -9000000000L}) compare(conversion, value);
}

TEST_F(PrinterTest, StringConversionsPadAsPrintfDoes) {
  program_.options.StdoutMode = 1;
  const char* conversions[] = {"%s",   "%12s",  "%-12s", "%-s",  "%2.2s", "%.0s",
                         "%-3.1s", "%.10s", "%1s",  "%+5s", "% 5s"};
  for (const char* conversion : conversions) {
    for (const char* text : {"", "ab", "a name longer than twelve"}) {
      SCOPED_TRACE(std::string(conversion) + " of '" + text + "'");
      char expected[128];
      std::snprintf(expected, sizeof expected, conversion, text);
      out_.clear();
      PrintMessage(program_, conversion, text);
      EXPECT_EQ(out_, expected);
    }
  }
}

}  // namespace
}  // namespace zab
