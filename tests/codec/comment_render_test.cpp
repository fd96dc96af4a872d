// The comment renderer on cell grids: screen codes, attributes, teletype rules.
#include "codec/comment_render.h"

#include <gtest/gtest.h>

#include <string>

namespace zab {
namespace {

// Renders text with screen codes onto CommentScreen grids and checks the cursor, the cells, the
// bell count and the rows scrolled away. The cursor and attribute tests are tables in which each
// run gets a new screen, so no state passes from one case to the next. Positions inside the
// sequences count from 1, while SetCursor, CursorRow, CursorColumn and At count from 0. The second
// argument of RenderScreenCodes chooses colour or mono attributes; only the attribute table passes
// false.
constexpr char kEsc = '\x1B';

// The ESC character is made a std::string first, because a char plus a literal would be pointer
// arithmetic.
std::string Esc(const std::string& rest) { return std::string(1, kEsc) + "[" + rest; }

// Where the cursor ends and which attribute the last written character got.
struct CursorCase {
  const char* name;
  std::string text;
  // The start position is set before the text is rendered; row and column are the expected end.
  int startRow;
  int startColumn;
  int row;
  int column;
};

TEST(CommentRender, CursorMovesTable) {
  const CursorCase cases[] = {
      {"HomeWithoutParams", Esc("H"), 5, 5, 0, 0},
      {"RowAndColumn", Esc("3;7H"), 0, 0, 2, 6},
      {"fLikeH", Esc("10;20f"), 0, 0, 9, 19},
      {"RowOnlyTakesColumnOne", Esc("4H"), 0, 9, 3, 0},
      {"Up", Esc("2A"), 5, 3, 3, 3},
      {"UpDefaultOne", Esc("A"), 5, 3, 4, 3},
      {"Down", Esc("3B"), 5, 3, 8, 3},
      {"RightStopsAtLastColumn", Esc("5C"), 0, 78, 0, 79},
      {"LeftStopsAtZero", Esc("9D"), 0, 4, 0, 0},
      {"SaveAndRestore", Esc("3;4H") + Esc("s") + Esc("H") + Esc("u"), 0, 0, 2, 3},
      {"TabAtEightToSixteen", "\t", 0, 8, 0, 16},
      {"TabAtZeroToEight", "\t", 0, 0, 0, 8},
      {"TabAtSevenToEight", "\t", 0, 7, 0, 8},
      {"UnknownLetterDropped", Esc("5z") + "x", 0, 0, 0, 1},
      // ";" is the sequence's letter (dropped); "5H" is then plain text.
      {"SemicolonFirstHasNoParams", Esc(";5H"), 4, 4, 4, 6},
      // Moves past the edge are held at the edge: nothing draws outside the grid.
      {"UpPastTopHeld", Esc("99A"), 2, 0, 0, 0},
      {"DownPastBottomHeld", Esc("99B"), 2, 0, 24, 0},
      {"HomePastEdgeHeld", Esc("99;250H"), 0, 0, 24, 79},
      {"ZeroRowHeld", Esc("0;0H"), 3, 3, 0, 0},
      {"CarriageReturn", "ab\rc", 0, 0, 0, 1},
      {"BackspaceStopsAtZero", "\b\ba", 0, 0, 0, 1},
      {"WrapAtRightEdge", "ab", 0, 79, 1, 1},
  };
  // WrapAtRightEdge, for example: "a" fills column 79 of row 0, "b" lands in column 0 of row 1,
  // and the cursor ends at row 1, column 1.
  for (const CursorCase& c : cases) {
    CommentScreen screen(80, 25);
    screen.SetCursor(c.startRow, c.startColumn);
    RenderScreenCodes(c.text, true, screen);
    EXPECT_EQ(screen.CursorRow(), c.row) << c.name;
    EXPECT_EQ(screen.CursorColumn(), c.column) << c.name;
  }
}

struct AttributeCase {
  const char* name;
  std::string codes;  // written before the character "X"
  // Low four bits are the foreground, the next three the background, the top bit blink. The colour
  // order differs from the parameters: 31 (red) gives 4 and 34 (blue) gives 1, so 1;31 is 4 plus
  // the bright bit 8, 0x0C.
  uint8_t colourAttribute;
  // In mono only bright (0x0F) and blink (0x87) show; the other cases stay 0x07.
  uint8_t monoAttribute;
};

TEST(CommentRender, AttributesTable) {
  const AttributeCase cases[] = {
      {"Default", "", 0x07, 0x07},
      {"EmptyMDoesNothing", Esc("31m") + Esc("m"), 0x04, 0x07},
      {"ResetWithZero", Esc("31m") + Esc("0m"), 0x07, 0x07},
      {"BrightRed", Esc("1;31m"), 0x0C, 0x0F},
      {"Underline", Esc("4m"), 0x01, 0x07},
      {"Blink", Esc("5m"), 0x87, 0x87},
      {"Reverse", Esc("7m"), 0x70, 0x07},
      {"ConcealTakesBitsFiveToSeven", Esc("44m") + Esc("8m"), 0x10, 0x07},
      {"ForegroundMap", Esc("33m"), 0x06, 0x07},
      {"BackgroundMap", Esc("41m"), 0x47, 0x07},
      {"BackgroundThenForeground", Esc("46;32m"), 0x32, 0x07},
      {"BlackForegroundMono", Esc("30;47m"), 0x70, 0x07},
      {"OtherBelowThirtyResets", Esc("1;31;22m"), 0x07, 0x07},
      {"ThirtyEightIgnored", Esc("32;38m"), 0x02, 0x07},
      {"AboveFortySevenIgnored", Esc("32;99m"), 0x02, 0x07},
      {"ValuesModulo256", Esc("287m"), 0x04, 0x07},  // 287 % 256 = 31: red
      {"TenthParameterDropped", Esc("0;0;0;0;0;0;0;0;34;31m"), 0x01, 0x07},
  };
  for (const AttributeCase& c : cases) {
    for (bool colour : {true, false}) {
      CommentScreen screen(80, 25);
      // An attribute shows only in a cell written after it was set, hence the "X".
      RenderScreenCodes(c.codes + "X", colour, screen);
      const CommentCell& cell = screen.At(0, 0);
      EXPECT_EQ(cell.character, 'X') << c.name;
      EXPECT_EQ(cell.attribute, colour ? c.colourAttribute : c.monoAttribute)
          << c.name << (colour ? " colour" : " mono");
    }
  }
}

TEST(CommentRender, ClearScreenOnlyWithTwo) {
  CommentScreen screen(80, 25);
  RenderScreenCodes("abc" + Esc("J"), true, screen);
  EXPECT_EQ(screen.At(0, 0).character, 'a');
  EXPECT_EQ(screen.CursorColumn(), 3);
  // "d" goes to column 3 with attribute 0x47. The clear must use 0x07 all the same, not the red
  // background in force.
  RenderScreenCodes(Esc("41m") + "d" + Esc("2J"), true, screen);
  EXPECT_EQ(screen.At(0, 0), (CommentCell{' ', 0x07}));
  EXPECT_EQ(screen.At(0, 3), (CommentCell{' ', 0x07}));
  EXPECT_EQ(screen.CursorRow(), 0);
  EXPECT_EQ(screen.CursorColumn(), 0);
}

TEST(CommentRender, EraseLineUsesAttributeAndKeepsCursor) {
  CommentScreen screen(80, 25);
  // 1;3H is column 2 counted from 0, so "b" in column 1 survives and columns 2 to 79 become blanks
  // with 0x17.
  RenderScreenCodes("abcdef" + Esc("1;3H") + Esc("44m") + Esc("K"), true, screen);
  EXPECT_EQ(screen.At(0, 1), (CommentCell{'b', 0x07}));
  EXPECT_EQ(screen.At(0, 2), (CommentCell{' ', 0x17}));
  EXPECT_EQ(screen.At(0, 79), (CommentCell{' ', 0x17}));
  EXPECT_EQ(screen.CursorColumn(), 2);
}

TEST(CommentRender, ControlBytesGoToTeletype) {
  CommentScreen screen(80, 25);
  // ESC without "[" is an ordinary control byte: written as its glyph.
  RenderScreenCodes(std::string("a\x1B" "b\x07\n\x01"), true, screen);
  EXPECT_EQ(screen.At(0, 1).character, 0x1B);
  EXPECT_EQ(screen.At(0, 2).character, 'b');
  EXPECT_EQ(screen.Bells(), 1);
  // "a", ESC and "b" fill columns 0 to 2 and the bell takes no cell, so after the line feed the
  // next byte lands in column 3.
  EXPECT_EQ(screen.At(1, 3).character, 0x01);  // line feed keeps the column
  // The literal is split because "\x1Bb" would be read as one longer hex number.
  EXPECT_FALSE(HasScreenCodes("a\x1B" "b"));
  EXPECT_TRUE(HasScreenCodes(Esc("m")));
  EXPECT_FALSE(HasScreenCodes(std::string(1, kEsc)));
}

TEST(CommentRender, SequenceCutShortAtEndOfText) {
  for (const std::string& text : {Esc(""), Esc("1;3"), Esc("12")}) {
    CommentScreen screen(80, 25);
    // The unfinished sequence is swallowed: neither its digits nor its "[" reach the grid.
    RenderScreenCodes("x" + text, true, screen);
    EXPECT_EQ(screen.CursorColumn(), 1);
    EXPECT_EQ(screen.At(0, 1).character, ' ');
  }
}

TEST(CommentRender, ScrollsAtBottomAndKeepsScrolledRows) {
  CommentScreen screen(10, 3, true);
  // Four lines on three rows push "one" off the top; the third constructor argument makes the
  // screen keep it for ScrolledRows and PlainText.
  RenderScreenCodes("one\r\ntwo\r\nthree\r\nfour", true, screen);
  ASSERT_EQ(screen.ScrolledRows().size(), 1u);
  EXPECT_EQ(screen.ScrolledRows()[0][0].character, 'o');
  EXPECT_EQ(screen.At(0, 0).character, 't');
  EXPECT_EQ(screen.At(2, 0).character, 'f');
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.PlainText(), "one\ntwo\nthree\nfour\n");
}

TEST(CommentRender, PlainTextOfPictureIsSafe) {
  CommentScreen screen(80, 25, true);
  RenderScreenCodes(Esc("2J") + Esc("1;31m") + "Hi" + Esc("3;5H") + "there\x01" + Esc("0m\r\n"),
                    true, screen);
  // 3;5H is row 2, column 4, hence one empty line and four spaces. The control glyph 0x01 comes
  // out as "?", and the empty rows below add no lines.
  EXPECT_EQ(screen.PlainText(), "Hi\n\n    there?\n");
  CommentScreen empty(80, 25, true);
  RenderScreenCodes(Esc("2J"), true, empty);
  EXPECT_EQ(empty.PlainText(), "");
}

}  // namespace
}  // namespace zab
