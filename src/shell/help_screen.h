// F1: the two pages of key help.
#pragma once

#include "console/console.h"

namespace zab {

struct Program;

class HelpScreen {
 public:
  // Draws the frame and the page in use.
  void Draw(Program& program) const;
  // F1, Up, PgUp, Down and PgDn turn the page (true); any other key ends (false).
  bool HandleKey(KeyCode key);
  int Page() const { return page_; }

 private:
  int page_ = 1;
};

// Saves the screen, shows the help until a key ends it, restores the screen.
void ShowHelp(Program& program);

}  // namespace zab
