// Fuzz target: the comment renderer on any bytes, in colour and monochrome, on
// a small grid (so that wrapping and scrolling are reached) and a full one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/comment_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool colour : {true, false}) {
    zab::CommentScreen small(7, 3, true);
    zab::RenderScreenCodes(text, colour, small);
    if (small.CursorRow() < 0 || small.CursorRow() >= 3) __builtin_trap();
    if (small.CursorColumn() < 0 || small.CursorColumn() >= 7) __builtin_trap();
    (void)small.PlainText();
    zab::CommentScreen full(80, 25);
    zab::RenderScreenCodes(text, colour, full);
  }
  return 0;
}
