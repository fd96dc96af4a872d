// Status screens, frames, boxes, shadows, the save slot and the statistics panel.
#include "console/windows.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_program.h"
#include "console/printer.h"
#include "console/screen_io.h"

namespace zab {
namespace {

// Each test draws into the in-memory screen of its own ConsoleProgram and then reads cells back,
// while text that goes to the output callback collects in out_. Columns and rows count from 1.
// Char and Attr take the column first, but Cells takes the row first.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.console.output = [this](std::string_view text) { out_ += text; };
  }

  const platform::Screen& Screen() const { return program_.console.screen; }
  uint8_t Char(int column, int row) const { return Screen().Get(column, row).character; }
  uint8_t Attr(int column, int row) const { return Screen().Get(column, row).attribute; }
  // Columns from..to (inclusive) of a row as bytes.
  std::string Cells(int row, int from, int to) const {
    // Column 1 is byte 0 of the row and both ends count, so Cells(2, 16, 19) takes 4 bytes from
    // offset 15.
    return Screen().RowBytes(row).substr(static_cast<size_t>(from - 1),
                                         static_cast<size_t>(to - from + 1));
  }
  // Gives every cell a known character and attribute, so a test can tell cells that were drawn or
  // blanked from cells left alone.
  void FillScreen(uint8_t character, uint8_t attribute) {
    program_.console.screen.Fill(1, 1, 80, Screen().Rows(), {character, attribute});
  }

  ConsoleProgram program_;
  std::string out_;
};

// The double frame rows with the panel titles of layouts 0 and 1 at R rows.
std::string Separator(char junction) {
  // The row is 80 bytes long: one edge, 78 line characters, one edge. Index 40 is column 41, where
  // the divider between the two lower panels meets the row.
  std::string row = "\xC7" + std::string(78, '\xC4') + "\xB6";
  row[40] = junction;
  return row;
}

TEST_F(WindowsTest, StatusScreenLayoutZero) {
  // The lower panels hang from the bottom row, so the same offsets must hold at both heights: the
  // separators are on rows 17 and 21 of 25, and on rows 42 and 46 of 50.
  for (int rows : {25, 50}) {
    SetScreenRows(program_.console, rows);
    DrawStatusScreen(program_, kStatusAddExtract);
    const int r = rows;
    std::string top = "\xC9" + std::string(78, '\xCD') + "\xBB";
    // Index 3 is column 4. A title overwrites exactly as many bytes as it has, so the row stays 80
    // long.
    top.replace(3, 7, " Files ");
    EXPECT_EQ(Screen().RowBytes(1), top);
    EXPECT_EQ(Char(1, 2), 0xBA);
    EXPECT_EQ(Char(80, 2), 0xBA);
    EXPECT_EQ(Cells(2, 16, 19), "Name");
    // The high four bits of an attribute are the background and the low four the foreground: 0x1E
    // is yellow (14) on blue (1).
    EXPECT_EQ(Attr(16, 2), 0x1E);

    // The divider begins at the upper separator, so its junction only points down. It passes
    // through the lower separator, which therefore has a full cross.
    std::string upper = Separator('\xC2');
    upper.replace(3, 9, " Current ");
    upper.replace(44, 7, " Total ");
    EXPECT_EQ(Screen().RowBytes(r - 8), upper);
    std::string lower = Separator('\xC5');
    lower.replace(3, 8, " Status ");
    lower.replace(44, 12, " Statistics ");
    EXPECT_EQ(Screen().RowBytes(r - 4), lower);

    std::string bottom = "\xC8" + std::string(78, '\xCD') + "\xBC";
    bottom[40] = '\xCF';
    EXPECT_EQ(Screen().RowBytes(r), bottom);

    // Row r - 4 is skipped because column 41 holds the cross there, already checked as part of the
    // lower separator.
    for (int row = r - 7; row <= r - 1; row++) {
      if (row == r - 4) continue;
      EXPECT_EQ(Char(41, row), 0xB3) << row;
      EXPECT_EQ(Attr(41, row), 0x1B) << row;
    }
    // The two empty bars.
    EXPECT_EQ(Cells(r - 5, 4, 38), std::string(35, '\xB1'));
    EXPECT_EQ(Attr(4, r - 5), 0x1E);
    EXPECT_EQ(Attr(38, r - 5), 0x1E);
    // The blank after each bar pins its length: 35 cells on the left, 34 on the right.
    EXPECT_EQ(Char(39, r - 5), ' ');
    EXPECT_EQ(Cells(r - 5, 44, 77), std::string(34, '\xB1'));
    EXPECT_EQ(Attr(77, r - 5), 0x1E);
    EXPECT_EQ(Char(78, r - 5), ' ');

    // Colours: frame light cyan on blue, titles light green on blue, inside cleared.
    EXPECT_EQ(Attr(1, 1), 0x1B);
    EXPECT_EQ(Attr(5, 1), 0x1A);
    EXPECT_EQ(Attr(40, 10), 0x1B);
    EXPECT_EQ(Char(40, 10), ' ');
  }
}

TEST_F(WindowsTest, StatusScreenLayoutOneHasNoTotalBar) {
  DrawStatusScreen(program_, kStatusNoTotal);
  EXPECT_EQ(Cells(20, 4, 38), std::string(35, '\xB1'));
  EXPECT_EQ(Cells(20, 44, 77), std::string(34, ' '));
  EXPECT_EQ(Char(41, 17), 0xC2);
}

TEST_F(WindowsTest, StatusScreenLayoutTwo) {
  // Without this fill, the blanks expected below could be cells that were never drawn.
  FillScreen('#', 0x47);
  DrawStatusScreen(program_, kStatusMaintenance);
  // With no upper separator there is no divider above this row, so the junction points down
  // instead of crossing.
  std::string lower = Separator('\xC2');
  lower.replace(3, 8, " Status ");
  lower.replace(44, 12, " Statistics ");
  EXPECT_EQ(Screen().RowBytes(21), lower);
  EXPECT_EQ(Cells(2, 14, 17), "Name");
  // The heading starts at column 14 here, not 16 as in layout 0, so column 16 holds its third
  // letter.
  EXPECT_EQ(Char(16, 2), 'm');
  // No upper separator and no bars.
  EXPECT_EQ(Char(1, 17), 0xBA);
  EXPECT_EQ(Cells(17, 2, 79), std::string(78, ' '));
  EXPECT_EQ(Cells(20, 4, 38), std::string(35, ' '));
  for (int row = 22; row <= 24; row++) EXPECT_EQ(Char(41, row), 0xB3);
  EXPECT_EQ(Char(41, 20), ' ');
  EXPECT_EQ(Char(41, 25), 0xCF);
}

TEST_F(WindowsTest, StatusScreenInBlackAndWhite) {
  program_.options.ColourMode = 0;
  DrawStatusScreen(program_, kStatusAddExtract);
  for (auto [column, row] :
       {std::pair{1, 1}, {41, 22}, {4, 20}, {44, 20}, {5, 1}, {16, 2}, {40, 10}, {41, 25}}) {
    // Only the heading at (16, 2) and the right bar at (44, 20) are expected in bright white. The
    // left bar at (4, 20) stays in normal 0x07.
    EXPECT_EQ(Attr(column, row), column == 16 || column == 44 ? 0x0F : 0x07)
        << column << "," << row;
  }
}

TEST_F(WindowsTest, StatusScreenDrawsNothingInStdoutMode) {
  program_.options.StdoutMode = 1;
  FillScreen('#', 0x47);
  DrawStatusScreen(program_, 0);
  // ClearPanel must respect stdout mode as well: neither call may touch a cell or print a byte.
  ClearPanel(program_, 0);
  EXPECT_EQ(Screen().RowBytes(1), std::string(80, '#'));
  EXPECT_EQ(out_, "");
}

TEST_F(WindowsTest, ClearPanelThreeSelectsCurrentAndDrawsItsBar) {
  ClearPanel(program_, 3);
  // The panel stays selected as the text window after the call. It lies inside the frame, below
  // the separator on row 17, and the bar takes its last row.
  EXPECT_EQ(program_.console.window, (TextWindow{2, 18, 39, 20}));
  EXPECT_EQ(Cells(20, 4, 38), std::string(35, '\xB1'));
}

TEST_F(WindowsTest, FramesSingleAndDoubleWithRowsFromTheBottom) {
  DrawFrame(program_, 5, 3, 10, 6, 14, 4, false);
  EXPECT_EQ(Cells(3, 5, 10), "\xDA\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(Cells(4, 5, 10), "\xB3    \xB3");
  EXPECT_EQ(Cells(6, 5, 10), "\xC0\xC4\xC4\xC4\xC4\xD9");
  // Foreground 14 on background 4 gives 4 * 16 + 14 = 0x4E.
  EXPECT_EQ(Attr(5, 3), 0x4E);
  // A row of zero or less counts from the bottom row: on 25 rows, -3 is row 22 and 0 is row 25.
  DrawFrame(program_, 20, -3, 24, 0, 11, 1, true);  // rows R-3 .. R
  EXPECT_EQ(Cells(22, 20, 24), "\xC9\xCD\xCD\xCD\xBB");
  EXPECT_EQ(Cells(23, 20, 24), "\xBA   \xBA");
  EXPECT_EQ(Cells(25, 20, 24), "\xC8\xCD\xCD\xCD\xBC");
}

TEST_F(WindowsTest, BoxWithShadowOnAColourScreen) {
  FillScreen('.', 0x1B);
  // The frame takes columns 20..40 and rows 5..8. The cleared area goes three columns and one row
  // beyond it on each side.
  Box(program_, 20, 5, 40, 8, kBoxQuestion, "T");
  // Cleared area 17..43 x 4..9 in black on light grey.
  EXPECT_EQ(Cells(4, 16, 44), "." + std::string(27, ' ') + ".");
  EXPECT_EQ(Attr(17, 4), 0x70);
  EXPECT_EQ(Attr(43, 9), 0x70);
  EXPECT_EQ(Char(17, 10), '.');
  // The frame with its title at left + (right - left - 1) / 2 = 29.
  EXPECT_EQ(Cells(5, 20, 40),
            "\xC9" + std::string(8, '\xCD') + " T " + std::string(8, '\xCD') + "\xBB");
  EXPECT_EQ(Cells(8, 20, 40), "\xC8" + std::string(19, '\xCD') + "\xBC");
  EXPECT_EQ(Attr(20, 5), 0x70);
  // Shadow: row bottom + 2 from left to right + 5, columns right + 4 and + 5
  // from top to bottom + 1; characters kept.
  for (int column = 20; column <= 45; column++) {
    EXPECT_EQ(Attr(column, 10), 0x08) << column;
    EXPECT_EQ(Char(column, 10), '.');
  }
  EXPECT_EQ(Attr(19, 10), 0x1B);
  EXPECT_EQ(Attr(46, 10), 0x1B);
  for (int row = 5; row <= 9; row++) {
    EXPECT_EQ(Attr(44, row), 0x08) << row;
    EXPECT_EQ(Attr(45, row), 0x08) << row;
    EXPECT_EQ(Char(44, row), '.');
  }
  // The shadow starts level with the frame's top at row 5, not with the cleared area's top at row
  // 4, so this cell keeps its colour.
  EXPECT_EQ(Attr(44, 4), 0x1B);
  EXPECT_EQ(Attr(46, 6), 0x1B);
  // Cursor at (left, top + 1), full-screen window, default colours.
  EXPECT_EQ(Screen().CursorColumn(), 20);
  EXPECT_EQ(Screen().CursorRow(), 6);
  EXPECT_EQ(program_.console.window, (TextWindow{1, 1, 80, 25}));
  EXPECT_EQ(program_.console.foreground, 11);
  EXPECT_EQ(program_.console.background, 1);
}

TEST_F(WindowsTest, BoxOnBlackAndWhiteHasNoShadowAndBlackBackground) {
  program_.options.ColourMode = 0;
  FillScreen('.', 0x07);
  Box(program_, 20, 5, 40, 8, kBoxError, "");
  // Column 19 would be blank on a colour screen. Here the margin around the frame is left alone
  // too, not just the shadow.
  EXPECT_EQ(Char(19, 6), '.');
  EXPECT_EQ(Char(21, 6), ' ');
  EXPECT_EQ(Attr(21, 6), 0x0F);  // white on black
  EXPECT_EQ(Attr(20, 5), 0x0F);
  EXPECT_EQ(Char(30, 5), 0xCD);  // no title
  for (int column = 20; column <= 45; column++) EXPECT_EQ(Attr(column, 10), 0x07);
}

TEST_F(WindowsTest, BoxIsLimitedToColumnsFourTo77) {
  // Columns 1..80 are cut to 4..77, so a margin of three columns on each side still ends at
  // columns 1 and 80.
  Box(program_, 1, 10, 80, 12, kBoxMessage, "");
  EXPECT_EQ(Char(4, 10), 0xC9);
  EXPECT_EQ(Char(77, 10), 0xBB);
  EXPECT_EQ(Attr(5, 11), 0x30);  // black on cyan
  EXPECT_EQ(Char(78, 11), ' ');
}

TEST_F(WindowsTest, BoxInStdoutModePrintsANewline) {
  program_.options.StdoutMode = 1;
  Box(program_, 10, 10, 30, 12, kBoxQuestion, "Title");
  // The title is not printed either, and the frame corner on the screen stays blank.
  EXPECT_EQ(out_, "\n");
  EXPECT_EQ(Char(10, 10), ' ');
}

TEST_F(WindowsTest, CentredBoxCoordinates) {
  struct {
    int rows, width, height, left, top, right, bottom;
  } cases[] = {
      {25, 30, 5, 26, 10, 55, 15},
      {25, 31, 4, 26, 10, 55, 14},
      {50, 30, 5, 26, 23, 55, 28},  // 50 rows count as 51
      {43, 70, 6, 6, 18, 75, 24},
  };
  // The expected columns follow 41 - width / 2 and 40 + width / 2 in whole numbers, so widths 30
  // and 31 both give 26..55. The top is (rows - height) / 2, for example (51 - 5) / 2 = 23, and
  // the bottom is top + height, which makes the box height + 1 rows tall.
  for (const auto& c : cases) {
    SetScreenRows(program_.console, c.rows);
    // With the shadow off the margin is not cleared, so the dots right beside the corners must
    // survive.
    program_.console.shadowOn = false;
    FillScreen('.', 0x07);
    CentredBox(program_, c.width, c.height, kBoxQuestion, "");
    EXPECT_EQ(Char(c.left, c.top), 0xC9) << c.rows << " " << c.width;
    EXPECT_EQ(Char(c.right, c.bottom), 0xBC) << c.rows << " " << c.width;
    EXPECT_EQ(Char(c.left - 1, c.top), '.');
    EXPECT_EQ(Char(c.right + 1, c.bottom), '.');
  }
}

TEST_F(WindowsTest, SaveAndRestoreTheScreenWindowAndCursor) {
  FillScreen('1', 0x07);
  SaveScreen(program_);
  FillScreen('2', 0x1E);
  // The window and cursor are set before the second save and changed again after it, so the
  // restore has to bring back all three: cells, window and cursor.
  SelectWindow(program_, kWindowStatistics);
  program_.console.screen.SetCursor(50, 23);
  SaveScreen(program_);  // the second save replaces the first
  FillScreen('3', 0x70);
  SelectWindow(program_, kWindowScreen);
  program_.console.screen.SetCursor(1, 1);
  RestoreScreen(program_);
  EXPECT_EQ(Screen().RowBytes(1), std::string(80, '2'));
  EXPECT_EQ(Attr(80, 25), 0x1E);
  EXPECT_EQ(program_.console.window, (TextWindow{43, 22, 80, 24}));
  EXPECT_EQ(Screen().CursorColumn(), 50);
  EXPECT_EQ(Screen().CursorRow(), 23);
}

TEST_F(WindowsTest, StatisticsPanel) {
  // The ratio is packed against size: 40000 of 50000 is 80%.
  ShowStatistics(program_,
                 {.files = 3, .directories = 1, .archives = 2, .size = 50000, .packed = 40000});
  // Window 43..80 x 22..24.
  // Files at (2, 1) and size at (21, 1) of the window: columns 44 and 63.
  EXPECT_EQ(Cells(22, 44, 80),
            "Files         3"
            "    "
            "Size      50000"
            "   ");
  EXPECT_EQ(Cells(23, 44, 80),
            "Directories   1"
            "    "
            "Packed    40000"
            "   ");
  EXPECT_EQ(Cells(24, 44, 80),
            "Archives      2"
            "    "
            "Ratio       80%"
            "   ");
  // Packed data larger than the original is shown as 100%, not 125%.
  ShowStatistics(program_, {.size = 40000, .packed = 50000});
  EXPECT_EQ(Cells(24, 63, 77), "Ratio      100%");
  // A size of zero gives 0% instead of a division by zero.
  ShowStatistics(program_, {});
  EXPECT_EQ(Cells(24, 63, 77), "Ratio        0%");
}

TEST_F(WindowsTest, StatisticsPanelForConversionAndComments) {
  ShowStatistics(program_, {.kind = Statistics::Kind::kConverted, .total = 4, .marked = 3});
  EXPECT_EQ(Cells(22, 43, 72), "  Total 4          Converted 3");
  // Wipes the first panel, so the second check sees only what its own call wrote. The total is
  // padded, so the second label starts at column 62 for one digit or two.
  FillScreen(' ', 0x07);
  ShowStatistics(program_, {.kind = Statistics::Kind::kCommented, .total = 12, .marked = 7});
  EXPECT_EQ(Cells(22, 43, 72), "  Total 12         Commented 7");
}

TEST(RatioTest, ListingRule) {
  struct {
    long packed, unpacked;
    int scale, expected;
  } cases[] = {
      {0, 0, 100, 0},
      {150, 100, 100, 100},
      {20000, 40000, 100, 50},
      {50000, 40000, 100, 100},
      {1, 3, 100, 33},
      {10000, 20000, 35, 17},
      {2000000000L, 2100000000L, 100, 95},
      {5, 0, 100, 0},
      {50, 100, 34, 17},
  };
  // The result is packed * scale / unpacked rounded down, so 10000 of 20000 on 35 gives 17. It is
  // capped at scale, but an unpacked size of 0 gives 0 even when packed is not 0. The case with
  // 2000000000 needs a product wider than 32 bits.
  for (const auto& c : cases) {
    EXPECT_EQ(Ratio(c.packed, c.unpacked, c.scale), c.expected)
        << c.packed << "/" << c.unpacked << " on " << c.scale;
  }
}

}  // namespace
}  // namespace zab
