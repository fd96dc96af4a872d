// The clean-up routine, the per-command reset, the beep, WaitKey and the clock.
#include "frame/cleanup.h"

#include <algorithm>
#include <vector>

#include "archive/file_access.h"
#include "codec/cipher.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "frame/memory.h"
#include "frame/name_link.h"
#include "frame/program.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace zab {
namespace {

constexpr int kWaitSliceMs = 50;

void WipePassword(Options& options) {
  std::fill(options.Password.begin(), options.Password.end(), '\0');
  options.Password.clear();
}

// Removes the files a broken-off command leaves, in the documented order.
void CleanFiles(Program& program) {
  RunState& run = program.run;
  Options& options = program.options;
  CloseAllFiles(program);
  if (run.ViewerTempActive) {
    platform::SetAttributes(run.ViewerTempFile, 0);
    platform::DeleteFile(run.ViewerTempFile);
    platform::RemoveDirectory(run.ViewerTempDir);
    run.ViewerTempActive = 0;
  }
  DiscardNameList(program);
  char command = options.Command.empty() ? 0 : options.Command[0];
  if (!run.ExtractingFile.empty() && (command == 'X' || command == 'E'))
    platform::DeleteFile(run.ExtractingFile);
  run.ExtractingFile.clear();
  if (!run.HiddenArchiveName.empty()) {
    platform::RenameFile(run.HiddenArchiveName, options.ArchiveName);
    run.HiddenArchiveName.clear();
  }
  // A new or temporary archive that has a name is removed (an unnamed one
  // went with its handle); a name that holds a finished archive is never
  // touched: nothing is put under an archive's name before it is complete.
  if (!run.TempArchiveName.empty()) platform::DeleteFile(run.TempArchiveName);
  run.TempArchiveName.clear();
}

// Leaves the last screen scrolled up by one line so that the shell's prompt
// appears below it, with the top rows kept.
void CleanScreen(Program& program) {
  if (program.options.StdoutMode) {
    PrintMessage(program, "\n");
    return;
  }
  platform::Screen& screen = program.console.screen;
  int rows = screen.Rows();
  MouseHide(program);
  SelectWindow(program, kWindowScreen);
  SetColours(program, 7, 0);
  screen.SetShape(platform::CursorShape::Normal);
  std::vector<platform::Cell> top;
  for (int row = 1; row <= 2; row++)
    for (int column = 1; column <= platform::kScreenColumns; column++)
      top.push_back(screen.Get(column, row));
  GotoWindowXY(program, platform::kScreenColumns, rows);
  WriteWindowText(program, "\n");
  size_t index = 0;
  for (int row = 3; row <= 4; row++)
    for (int column = 1; column <= platform::kScreenColumns; column++)
      screen.Set(column, row, top[index++]);
  platform::Cell blank{' ', 0x07};
  screen.Fill(1, 1, platform::kScreenColumns, 2, blank);
  screen.Fill(1, rows, platform::kScreenColumns, rows, blank);
  screen.SetCursor(1, rows);
}

}  // namespace

void Cleanup(Program& program, int flags) {
  WipePassword(program.options);
  WipeCipherState(program.codec.cipher);  // the keys made from it
  if (flags & CLEAN_FILES) CleanFiles(program);
  if (flags & CLEAN_SCREEN) CleanScreen(program);
  if (flags & CLEAN_MEMORY) {
    WipePassword(program.options);
    ReleaseMemory(program);
    ReleaseEms(program);
  }
}

void ResetCommandState(Program& program) {
  RunState& run = program.run;
  run.HiddenArchiveName.clear();
  run.TempArchiveName.clear();
  run.ExtractingFile.clear();
  FileTable& files = program.files;
  files.ArchiveHandle = files.NewArchiveHandle = files.ListFileHandle = files.OutputHandle =
      kNoHandle;
  files.OverwriteAll = 0;
  program.options.AssumeYes = 0;
}

void Beep(Program& program, int kind) {
  RunState& run = program.run;
  if (!program.options.SoundEnabled) return;
  uint32_t now = Milliseconds(program);
  // A terminal bell has no pitch or length: both kinds ring it once. A
  // repeated attention beep within a second stays short (one bell as well).
  Bell(program);
  run.LastBeepKind = static_cast<uint16_t>(kind);
  run.LastBeepTime = now;
}

int WaitKey(Program& program, uint32_t timeoutMs) {
  uint32_t start = Milliseconds(program);
  while (true) {
    if (timeoutMs > 0) {
      if (program.options.OutputRedirected) return 1;
      if (Milliseconds(program) - start > timeoutMs) return 1;
    }
    int column = 0, row = 0;
    if (MouseState(program, column, row) & (platform::kMouseLeft | platform::kMouseRight)) {
      MouseWaitRelease(program);
      return 2;
    }
    if (KeyWaiting(program)) {
      KeyCode code = ReadKey(program);
      if (code == key::kAltJ && program.console.osShellHook) program.console.osShellHook();
      return 2;
    }
    if (program.console.keys->InputEnded()) return timeoutMs > 0 ? 1 : 2;
    int slice = kWaitSliceMs;
    if (timeoutMs > 0) {
      uint32_t passed = Milliseconds(program) - start;
      slice = static_cast<int>(
          std::min<uint32_t>(kWaitSliceMs, timeoutMs - std::min(passed, timeoutMs) + 1));
    }
    WaitInput(program, slice);
  }
}

uint32_t Milliseconds(Program& program) {
  RunState& run = program.run;
  platform::TimeOfDay now = platform::LocalTimeOfDay();
  if (run.ClockLastHour == 23 && now.hours == 0) run.ClockDays++;
  run.ClockLastHour = now.hours;
  uint64_t minutes = uint64_t{run.ClockDays} * 1440 + uint64_t(now.hours) * 60 + now.minutes;
  uint64_t value = minutes * 60000 + uint64_t(now.seconds) * 1000 + uint64_t(now.hundredths) * 10;
  return static_cast<uint32_t>(value);
}

}  // namespace zab
