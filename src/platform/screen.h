// The text screen as a value: 80 x R cells of a code-page-437 character and an
// attribute byte, with the text cursor.
//
// The console writes the cells exactly as a PC program writes text-mode video
// memory; a Renderer draws them somewhere (the terminal, or nowhere in tests).
// Coordinates are 1-based: column 1..80, row 1..Rows(). Writes outside the
// screen are ignored and reads outside it give a blank cell.
//
// An attribute is background * 16 + foreground; bit 7 is blink (or a bright
// background), as on the PC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zab::platform {

constexpr int kScreenColumns = 80;
constexpr int kMinScreenRows = 25;
constexpr int kMaxScreenRows = 60;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

enum class CursorShape { Hidden, Normal, Block };

class Screen {
 public:
  explicit Screen(int rows = kMinScreenRows);

  int Rows() const { return rows_; }
  int Columns() const { return kScreenColumns; }
  // Changes the row count (clamped to 1..kMaxScreenRows); rows that stay keep their cells.
  void Resize(int rows);

  Cell Get(int column, int row) const;
  void Set(int column, int row, Cell cell);
  // Fills the rectangle left..right x top..bottom (inclusive, clipped).
  void Fill(int left, int top, int right, int bottom, Cell cell);
  // Moves the rectangle's rows up by lines, filling the freed rows with fill.
  void ScrollUp(int left, int top, int right, int bottom, int lines, Cell fill);

  int CursorColumn() const { return cursorColumn_; }
  int CursorRow() const { return cursorRow_; }
  void SetCursor(int column, int row);
  CursorShape Shape() const { return shape_; }
  void SetShape(CursorShape shape) { shape_ = shape; }

  // All cells, row by row.
  const std::vector<Cell>& Cells() const { return cells_; }
  void SetCells(const std::vector<Cell>& cells);

  // For tests and logs: the characters of one row (code page 437 bytes), and
  // the same with trailing blanks removed.
  std::string RowBytes(int row) const;
  std::string RowText(int row) const;
  // The row as UTF-8 (code-page-437 glyphs).
  std::string RowUtf8(int row) const;

  // Counts every change; a renderer can skip an unchanged screen.
  uint64_t Generation() const { return generation_; }

 private:
  int Index(int column, int row) const { return (row - 1) * kScreenColumns + (column - 1); }
  bool Inside(int column, int row) const {
    return column >= 1 && column <= kScreenColumns && row >= 1 && row <= rows_;
  }

  int rows_;
  std::vector<Cell> cells_;
  int cursorColumn_ = 1;
  int cursorRow_ = 1;
  CursorShape shape_ = CursorShape::Normal;
  uint64_t generation_ = 0;
};

// The UTF-8 form of a code-page-437 character (0..31 and 127 as their PC glyphs).
std::string_view Cp437ToUtf8(uint8_t character);

// The code-page-437 character of a Unicode code point, or -1 when it has none.
int UnicodeToCp437(char32_t codePoint);

// Draws a Screen somewhere.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Brings the display up to date with screen (may draw only the changes).
  virtual void Render(const Screen& screen) = 0;
  // The terminal bell.
  virtual void Bell() {}
};

}  // namespace zab::platform
