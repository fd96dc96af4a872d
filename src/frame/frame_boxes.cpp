// The one-line message boxes of the frame.
#include "frame/frame_boxes.h"

#include "console/printer.h"
#include "console/windows.h"
#include "frame/cleanup.h"
#include "frame/program.h"

namespace zab {
namespace {

// Text colour of each window type.
constexpr int kTypeTextColour[8] = {7, 11, 11, 0, 15, 15, 11, 0};

}  // namespace

void FrameErrorBox(Program& program, const std::string& title, const std::string& text, int type) {
  int length = static_cast<int>(text.size());
  // An odd length is rounded down to even before the margin of 6 is added: 5 characters give width
  // 10, 6 give 12.
  int width = (length & ~1) + 6;
  CentredBox(program, width, 2, type, title);
  // The mask keeps the index inside the eight-entry colour table, so type 9 reads entry 1.
  PrintMessage(program, "%~%`%s", kTypeTextColour[type & 7], type & 7, 41 - length / 2, 200,
               text.c_str());
}

int FrameTimedBox(Program& program, const std::string& title, const std::string& text, int type,
                  uint32_t ms) {
  // The save has to come before the drawing, or the restore would bring back the box itself.
  SaveScreen(program);
  FrameErrorBox(program, title, text, type);
  int result = WaitKey(program, ms);
  RestoreScreen(program);
  return result;
}

}  // namespace zab
