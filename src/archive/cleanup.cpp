// The clean-up routine and the per-command reset.
#include "archive/cleanup.h"

#include <algorithm>
#include <vector>

#include "archive/file_access.h"
#include "archive/name_link.h"
#include "archive/program.h"
#include "codec/cipher.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "core/memory.h"
#include "platform/files.h"

namespace zab {
namespace {

void WipePassword(Options& options) {
  std::fill(options.Password.begin(), options.Password.end(), '\0');
  options.Password.clear();
}

// Closes the command's files, then removes what a broken-off command leaves:
// the viewer's temporary file, the name list's file and a half-extracted file;
// puts a hidden archive back under its name and removes a temporary archive.
void CleanFiles(Program& program) {
  CleanupNames& names = program.cleanup;
  ViewerFiles& viewer = program.viewer;
  Options& options = program.options;
  CloseAllFiles(program);
  if (viewer.ViewerTempActive) {
    platform::SetAttributes(viewer.ViewerTempFile, 0);
    platform::DeleteFile(viewer.ViewerTempFile);
    platform::RemoveDirectory(viewer.ViewerTempDir);
    viewer.ViewerTempActive = 0;
  }
  DiscardNameList(program);
  char command = options.Command.empty() ? 0 : options.Command[0];
  if (!names.ExtractingFile.empty() && (command == 'X' || command == 'E'))
    platform::DeleteFile(names.ExtractingFile);
  names.ExtractingFile.clear();
  if (!names.hiddenArchiveName.empty()) {
    platform::RenameFile(names.hiddenArchiveName, options.ArchiveName);
    names.hiddenArchiveName.clear();
  }
  // A new or temporary archive that has a name is removed (an unnamed one
  // went with its handle); a name that holds a finished archive is never
  // touched: nothing is put under an archive's name before it is complete.
  if (!names.tempArchiveName.empty()) platform::DeleteFile(names.tempArchiveName);
  names.tempArchiveName.clear();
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
  SetColours(program.console, 7, 0);
  screen.SetShape(platform::CursorShape::Normal);
  std::vector<platform::Cell> top;
  for (int row = 1; row <= 2; row++)
    for (int column = 1; column <= platform::kScreenColumns; column++)
      top.push_back(screen.Get(column, row));
  GotoWindowXY(program.console, platform::kScreenColumns, rows);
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
  CleanupNames& names = program.cleanup;
  names.hiddenArchiveName.clear();
  names.tempArchiveName.clear();
  names.ExtractingFile.clear();
  FileTable& files = program.files;
  files.ArchiveHandle = files.newArchiveHandle = files.listFileHandle = files.OutputHandle =
      kNoHandle;
  files.OverwriteAll = 0;
  program.options.AssumeYes = 0;
  program.archive.VolumeNumber = 0;  // the Statistics panel counts the archives of one command
}

}  // namespace zab
