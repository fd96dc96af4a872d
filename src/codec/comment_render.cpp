// The screen-code renderer for comments.
//
// The main loop takes one byte at a time. ESC "[" starts a sequence: up to
// nine decimal parameters separated by ";" (each taken modulo 256; further
// ones are read and dropped), then one command letter. TAB writes spaces to
// the next multiple of 8. Other control bytes go to the teletype unchanged.
// A printable byte first gives the cell at the cursor the current attribute
// (teletype output keeps a cell's attribute) and is then written by the
// teletype, which advances the cursor.
#include "codec/comment_render.h"

#include <algorithm>
#include <array>

namespace zab {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kNormalAttribute = 0x07;  // light grey on black
constexpr int kMaxParams = 9;
constexpr int kTabStop = 8;

// ANSI colour numbers 0..7 (black, red, green, yellow, blue, magenta, cyan,
// white) as PC foreground colours, and as PC background bits.
constexpr std::array<uint8_t, 8> kForegroundMap = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<uint8_t, 8> kBackgroundMap = {0x00, 0x40, 0x20, 0x60,
                                                   0x10, 0x50, 0x30, 0x70};

constexpr uint8_t kForegroundBits = 0x07;
constexpr uint8_t kBrightBit = 0x08;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr uint8_t kBlinkBit = 0x80;

// White on black keeping bright and blink; a black foreground becomes normal.
uint8_t Monochrome(uint8_t attribute) {
  if ((attribute & kForegroundBits) == 0) return kNormalAttribute;
  return static_cast<uint8_t>((attribute & (kBrightBit | kBlinkBit)) | kNormalAttribute);
}

bool IsDigit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

// One "m" parameter applied to the attribute.
uint8_t ApplyGraphicRendition(uint8_t attribute, int value) {
  if (value == 0) return kNormalAttribute;
  if (value == 1) return static_cast<uint8_t>(attribute | kBrightBit);
  if (value == 4) return 0x01;  // underline: blue on a colour screen, underlined on mono
  if (value == 5) return static_cast<uint8_t>(attribute | kBlinkBit);
  if (value == 7) return 0x70;  // reverse
  if (value == 8) {
    // Concealed: the foreground takes the value of bits 5..7.
    return static_cast<uint8_t>((attribute & ~kForegroundBits) | ((attribute >> 5) & 7));
  }
  if (value >= 30 && value <= 37) {
    return static_cast<uint8_t>((attribute & ~kForegroundBits) | kForegroundMap[value - 30]);
  }
  if (value >= 40 && value <= 47) {
    return static_cast<uint8_t>((attribute & ~kBackgroundBits) | kBackgroundMap[value - 40]);
  }
  if (value < 30) return kNormalAttribute;
  return attribute;  // 38, 39 and above 47
}

class Renderer {
 public:
  Renderer(std::string_view text, bool colour, CommentScreen& screen)
      : text_(text), colour_(colour), screen_(screen) {}

  void Run() {
    while (position_ < text_.size()) {
      auto byte = static_cast<uint8_t>(text_[position_++]);
      if (byte == kEscape && position_ < text_.size() && text_[position_] == '[') {
        position_++;
        Sequence();
      } else if (byte == kTab) {
        do {
          WriteCharacter(' ');
        } while (screen_.CursorColumn() % kTabStop != 0);
      } else if (byte < 0x20) {
        screen_.Teletype(byte);
      } else {
        WriteCharacter(byte);
      }
    }
  }

 private:
  void WriteCharacter(uint8_t byte) {
    screen_.PaintCursorCell(Shown(attribute_));
    screen_.Teletype(byte);
  }

  uint8_t Shown(uint8_t attribute) const { return colour_ ? attribute : Monochrome(attribute); }

  bool AtEnd() const { return position_ >= text_.size(); }
  uint8_t Peek() const { return static_cast<uint8_t>(text_[position_]); }

  // Reads the parameters; returns how many were stored.
  int ReadParameters(std::array<int, kMaxParams>& params) {
    int count = 0;
    if (AtEnd() || !IsDigit(Peek())) return 0;
    for (;;) {
      int value = 0;
      while (!AtEnd() && IsDigit(Peek())) {
        value = (value * 10 + (Peek() - '0')) % 256;
        position_++;
      }
      if (count < kMaxParams) params[count++] = value;
      if (AtEnd() || Peek() != ';') return count;
      position_++;
    }
  }

  void Sequence() {
    std::array<int, kMaxParams> params{};
    params[0] = params[1] = 1;
    const int count = ReadParameters(params);
    if (AtEnd()) return;
    const auto letter = static_cast<char>(text_[position_++]);
    const int row = screen_.CursorRow();
    const int column = screen_.CursorColumn();
    switch (letter) {
      case 'H':
      case 'f':
        screen_.SetCursor(params[0] - 1, params[1] - 1);
        break;
      case 'A':
        screen_.SetCursor(row - params[0], column);
        break;
      case 'B':
        screen_.SetCursor(row + params[0], column);
        break;
      case 'C':
        screen_.SetCursor(row, std::min(column + params[0], screen_.Columns() - 1));
        break;
      case 'D':
        screen_.SetCursor(row, std::max(column - params[0], 0));
        break;
      case 'J':
        if (params[0] == 2) screen_.Clear(kNormalAttribute);
        break;
      case 'K':
        screen_.ClearToEndOfRow(Shown(attribute_));
        break;
      case 's':
        savedRow_ = row;
        savedColumn_ = column;
        break;
      case 'u':
        screen_.SetCursor(savedRow_, savedColumn_);
        break;
      case 'm':
        for (int i = 0; i < count; i++) attribute_ = ApplyGraphicRendition(attribute_, params[i]);
        break;
      default:
        break;  // any other letter: the sequence is dropped
    }
  }

  std::string_view text_;
  size_t position_ = 0;
  const bool colour_;
  CommentScreen& screen_;
  uint8_t attribute_ = kNormalAttribute;
  int savedRow_ = 0;
  int savedColumn_ = 0;
};

}  // namespace

CommentScreen::CommentScreen(int columns, int rows, bool keepScrolled)
    : columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      keepScrolled_(keepScrolled),
      cells_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_)) {}

void CommentScreen::SetCursor(int row, int column) {
  row_ = std::clamp(row, 0, rows_ - 1);
  column_ = std::clamp(column, 0, columns_ - 1);
}

const CommentCell& CommentScreen::At(int row, int column) const {
  row = std::clamp(row, 0, rows_ - 1);
  column = std::clamp(column, 0, columns_ - 1);
  return cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_) +
                static_cast<size_t>(column)];
}

CommentCell& CommentScreen::CellAt(int row, int column) {
  return const_cast<CommentCell&>(static_cast<const CommentScreen&>(*this).At(row, column));
}

void CommentScreen::PaintCursorCell(uint8_t attribute) {
  CommentCell& cell = CellAt(row_, column_);
  cell.character = ' ';
  cell.attribute = attribute;
}

void CommentScreen::ClearToEndOfRow(uint8_t attribute) {
  for (int column = column_; column < columns_; column++) {
    CommentCell& cell = CellAt(row_, column);
    cell.character = ' ';
    cell.attribute = attribute;
  }
}

void CommentScreen::Clear(uint8_t attribute) {
  std::fill(cells_.begin(), cells_.end(), CommentCell{' ', attribute});
  row_ = column_ = 0;
  lowestRowUsed_ = -1;
}

void CommentScreen::LineFeed() {
  if (row_ + 1 < rows_) {
    row_++;
    return;
  }
  // Scroll the grid up by one row; the new bottom row is blank.
  auto first = cells_.begin();
  auto second = first + columns_;
  if (keepScrolled_) scrolled_.emplace_back(first, second);
  std::copy(second, cells_.end(), first);
  std::fill(cells_.end() - columns_, cells_.end(), CommentCell{});
  if (lowestRowUsed_ >= 0) lowestRowUsed_--;
}

void CommentScreen::Teletype(uint8_t byte) {
  switch (byte) {
    case kBell:
      bells_++;
      return;
    case kBackspace:
      if (column_ > 0) column_--;
      return;
    case kLineFeed:
      LineFeed();
      return;
    case kCarriageReturn:
      column_ = 0;
      return;
    default:
      break;
  }
  CellAt(row_, column_).character = byte;
  lowestRowUsed_ = std::max(lowestRowUsed_, row_);
  if (++column_ >= columns_) {
    column_ = 0;
    LineFeed();
  }
}

std::string CommentScreen::PlainText() const {
  std::string text;
  auto appendRow = [&text](const CommentCell* row, size_t length) {
    while (length > 0 && row[length - 1].character == ' ') length--;
    for (size_t i = 0; i < length; i++) {
      uint8_t character = row[i].character;
      if (character == 0) character = ' ';
      if (character < 0x20 || character == 0x7F) character = '?';
      text.push_back(static_cast<char>(character));
    }
    text.push_back('\n');
  };
  for (const auto& row : scrolled_) appendRow(row.data(), row.size());
  for (int row = 0; row <= lowestRowUsed_; row++) {
    appendRow(&cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_)],
              static_cast<size_t>(columns_));
  }
  return text;
}

bool HasScreenCodes(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); i++) {
    if (static_cast<uint8_t>(text[i]) == kEscape && text[i + 1] == '[') return true;
  }
  return false;
}

void RenderScreenCodes(std::string_view text, bool colour, CommentScreen& screen) {
  Renderer(text, colour, screen).Run();
}

}  // namespace zab
