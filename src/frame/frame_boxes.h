// The one-line message boxes the frame shows (error, break, timed notices).
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;

// A centred box of window type `type` with `title` in its frame and `text` on
// its middle row. In stdout mode: a newline and the text.
void FrameErrorBox(Program& program, const std::string& title, const std::string& text,
                   int type = 4);

// FrameErrorBox, then WaitKey(ms); the screen under the box is saved and
// restored. Returns what WaitKey returned.
int FrameTimedBox(Program& program, const std::string& title, const std::string& text, int type,
                  uint32_t ms);

}  // namespace zab
