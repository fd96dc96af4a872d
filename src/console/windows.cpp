// Windows and status panels.
#include "console/windows.h"

#include "frame/program.h"

namespace zab {

void DrawStatusScreen(Program&, int) {}
void ClearPanel(Program&, int) {}
void DrawFrame(Program&, int, int, int, int, int, int, bool) {}
void Box(Program&, int, int, int, int, int, const std::string&) {}
void CentredBox(Program&, int, int, int, const std::string&) {}
void SaveScreen(Program&) {}
void RestoreScreen(Program&) {}
void ShowStatistics(Program&, int, long, long, long, long, long) {}
int Ratio(long, long, int) { return 0; }

}  // namespace zab
