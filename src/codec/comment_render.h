// The screen-code renderer for comments: ANSI cursor and colour sequences
// drawn onto a text screen of character + attribute cells.
//
// Comments may carry pictures made with the escape sequences of a PC console
// driver (ESC "[" ... letter). RenderScreenCodes interprets them onto a
// CommentScreen, a plain cell grid with a cursor that follows the rules of
// the PC's teletype output (carriage return, line feed, backspace, the bell,
// wrapping at the right edge and scrolling at the bottom). It does no I/O:
// the commands copy the finished cells onto the real screen, or print the
// characters as lines of text when there is no screen.
//
// Attributes are PC text attributes: foreground in bits 0..2, bright in bit
// 3, background in bits 4..6, blink in bit 7. Nothing in the input can move
// the cursor outside the grid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zab {

struct CommentCell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const CommentCell&) const = default;
};

class CommentScreen {
 public:
  // columns and rows are at least 1. With keepScrolled, rows that scroll off
  // the top are kept (ScrolledRows) instead of being lost.
  CommentScreen(int columns, int rows, bool keepScrolled = false);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  // Moves the cursor; positions outside the grid are brought to its edge.
  void SetCursor(int row, int column);

  const CommentCell& At(int row, int column) const;
  // The cell at the cursor gets the attribute; its character is a space.
  void PaintCursorCell(uint8_t attribute);
  // Spaces with the attribute from the cursor to the end of its row.
  void ClearToEndOfRow(uint8_t attribute);
  // Every cell a space with the attribute; the cursor to 0, 0.
  void Clear(uint8_t attribute);
  // Teletype output: 7 counts a bell, 8 steps left (not past column 0), 10
  // moves down, 13 to column 0; any other byte is written at the cursor with
  // the cell's attribute kept, and the cursor advances, wrapping and scrolling.
  void Teletype(uint8_t byte);

  int Bells() const { return bells_; }
  const std::vector<std::vector<CommentCell>>& ScrolledRows() const { return scrolled_; }

  // What the screen shows as plain text: the scrolled rows and the rows of the
  // grid up to the last one written or holding the cursor, each without its
  // trailing blanks, every row ended by "\n". Control-code glyphs (bytes below
  // 0x20 and 0x7F) come out as "?", so the text is safe for any terminal.
  std::string PlainText() const;

 private:
  void LineFeed();
  CommentCell& CellAt(int row, int column);

  int columns_;
  int rows_;
  bool keepScrolled_;
  int row_ = 0;
  int column_ = 0;
  int bells_ = 0;
  int lowestRowUsed_ = -1;
  std::vector<CommentCell> cells_;
  std::vector<std::vector<CommentCell>> scrolled_;
};

// True when the text holds ESC followed by "[": it is drawn with the renderer.
bool HasScreenCodes(std::string_view text);

// Draws the text from the screen's cursor on. colour off (the black-and-white
// setting or a monochrome screen) writes every attribute in its monochrome form.
void RenderScreenCodes(std::string_view text, bool colour, CommentScreen& screen);

}  // namespace zab
