// The Screen cell buffer and the code-page-437 glyph table.
#include "platform/screen.h"

#include <gtest/gtest.h>

namespace zab::platform {
namespace {

// Checks an 80-column grid of character and attribute cells, then the table that turns code page
// 437 bytes into UTF-8 and back. Positions count from 1; writes outside are dropped, rectangles
// are clipped and the cursor is pulled to the nearest edge. The tests write cells and read them
// back as rows of text or raw bytes.
TEST(ScreenTest, CellsOutsideTheScreenAreIgnored) {
  Screen screen(25);
  screen.Set(0, 1, {'x', 0x1E});
  screen.Set(81, 1, {'x', 0x1E});
  screen.Set(1, 26, {'x', 0x1E});
  for (int row = 1; row <= 25; row++) EXPECT_EQ(screen.RowText(row), "");
  EXPECT_EQ(screen.Get(0, 0), Cell{});
  screen.Fill(-5, -5, 200, 200, {'#', 0x70});
  EXPECT_EQ(screen.RowBytes(25), std::string(80, '#'));
}

TEST(ScreenTest, ScrollUpMovesOnlyTheRectangle) {
  Screen screen(25);
  for (int row = 1; row <= 25; row++) {
    // Row 1 is all A, row 2 all B and so on, so a letter tells which row a cell came from.
    screen.Fill(1, row, 80, row, {static_cast<uint8_t>('A' + row - 1), 0x07});
  }
  // Columns 3 to 10 of rows 2 to 4 move up by one: row 2 takes the C cells of row 3 there, and row
  // 4 is refilled with the given blank.
  screen.ScrollUp(3, 2, 10, 4, 1, {' ', 0x1B});
  EXPECT_EQ(screen.RowBytes(2).substr(0, 11), "BBCCCCCCCCB");
  EXPECT_EQ(screen.RowBytes(3).substr(0, 11), "CCDDDDDDDDC");
  EXPECT_EQ(screen.RowBytes(4).substr(0, 11), "DD        D");
  EXPECT_EQ(screen.Get(3, 4).attribute, 0x1B);
  EXPECT_EQ(screen.RowBytes(5), std::string(80, 'E'));
  EXPECT_EQ(screen.RowBytes(1), std::string(80, 'A'));
}

TEST(ScreenTest, ResizeKeepsTheRowsThatStay) {
  Screen screen(25);
  screen.Fill(1, 1, 80, 25, {'z', 0x07});
  screen.SetCursor(5, 25);
  screen.Resize(50);
  EXPECT_EQ(screen.Rows(), 50);
  EXPECT_EQ(screen.RowBytes(25), std::string(80, 'z'));
  EXPECT_EQ(screen.RowText(26), "");
  screen.Resize(20);
  // The cursor was on row 25, which is gone, so it moves up to the last row left.
  EXPECT_EQ(screen.CursorRow(), 20);
  screen.Resize(99);
  EXPECT_EQ(screen.Rows(), kMaxScreenRows);
}

TEST(ScreenTest, CursorStaysOnTheScreen) {
  Screen screen(25);
  screen.SetCursor(90, 0);
  EXPECT_EQ(screen.CursorColumn(), 80);
  EXPECT_EQ(screen.CursorRow(), 1);
}

TEST(Cp437Test, GlyphsAsUtf8) {
  struct {
    uint8_t character;
    const char* utf8;
  } cases[] = {
      {'A', "A"},       {0x00, " "},      {0x07, "\u2022"}, {0x7F, "\u2302"}, {0x82, "\u00e9"},
      {0xB0, "\u2591"}, {0xB1, "\u2592"}, {0xB3, "\u2502"}, {0xBA, "\u2551"}, {0xBB, "\u2557"},
      {0xC4, "\u2500"}, {0xC7, "\u255f"}, {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xCF, "\u2567"},
      {0xDB, "\u2588"}, {0xE1, "\u00df"}, {0xFE, "\u25a0"}, {0xFF, "\u00a0"}, {0x10, "\u25ba"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.character), c.utf8) << int(c.character);
}

TEST(Cp437Test, EveryUpperCharacterRoundTrips) {
  for (int character = 0x80; character < 256; character++) {
    std::string_view utf8 = Cp437ToUtf8(static_cast<uint8_t>(character));
    char32_t codePoint = 0;
    auto lead = static_cast<uint8_t>(utf8[0]);
    if (utf8.size() == 2) {
      // For 0x82 the bytes are C3 A9: 3 shifted left by 6 is 192, plus 41 gives 233, the code
      // point E9.
      codePoint = ((lead & 0x1F) << 6) | (utf8[1] & 0x3F);
    } else {
      ASSERT_EQ(utf8.size(), 3u);
      codePoint = ((lead & 0x0F) << 12) | ((utf8[1] & 0x3F) << 6) | (utf8[2] & 0x3F);
    }
    EXPECT_EQ(UnicodeToCp437(codePoint), character);
  }
  // A character that the code page lacks gives -1, which no byte value can be.
  EXPECT_EQ(UnicodeToCp437(U'\u4e00'), -1);
}

}  // namespace
}  // namespace zab::platform
