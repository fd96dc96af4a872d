// The dispatcher: one command from the command line or the shell.
#include "app/dispatch.h"

#include <cctype>
#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "app/work_block.h"
#include "archive/name_link.h"
#include "archive/program.h"
#include "codec/data_paths.h"
#include "commands/commands.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "app/command_line.h"
#include "archive/cleanup.h"
#include "archive/name_link.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "core/run_state.h"
#include "platform/files.h"
#include "shell/foreign_commands.h"
#include "shell/os_shell.h"

namespace zab {
namespace {

constexpr uint32_t kLongCommandMs = 5000;
// How long the CRC failure of a viewed file waits for a key.
constexpr uint32_t kViewCrcBoxMs = 20000;

void RunCommand(Program& program) {
  Options& options = program.options;
  const std::string& command = options.Command;
  char first = command.empty() ? 0 : command[0];
  char second = command.size() > 1 ? command[1] : 0;
  switch (first) {
    case 'A':
    case 'M':
      AddFiles(program);
      break;
    case 'F':
    case 'U':
      options.Freshen = 0;
      options.Update = 0;
      AddFiles(program);
      break;
    case 'C':
      if (second == 0 || second == 'F' || second == 'W') CommentCommand(program);
      break;
    case 'D':
      DeleteFiles(program);
      break;
    case 'E':
      options.ExtractPaths = 0;
      ExtractCommand(program);
      break;
    case 'P':
      options.StdoutMode = 1;
      // The file's bytes go straight to standard output: the messages must too,
      // in their order, not through the screen.
      if (!options.ShellMode && TerminalAttached(program.console)) DetachTerminal(program.console);
      options.ExtractPaths = 1;
      ExtractCommand(program);
      break;
    case 'X':
    case 'T':
      options.ExtractPaths = 1;
      ExtractCommand(program);
      break;
    case CMD_VIEW_EXTRACTED:
      options.ExtractPaths = 1;
      program.viewer.viewCrcFailure.clear();
      ExtractCommand(program);
      if (second == 0 && program.progress.viewer) {
        // The built-in viewer's hook: the extraction is over, the rest is browsed whole.
        program.progress.viewer(UINT32_MAX, UINT32_MAX);
      }
      program.progress.viewer = nullptr;
      if (second == 1 && !options.ExternalViewer.empty())
        RunExternalViewer(program, program.viewer.ViewerTempFile);
      if (!program.viewer.viewCrcFailure.empty()) {
        // The viewer covered the message: it is told now that the view has closed.
        TimedBox(program, "ERROR", program.viewer.viewCrcFailure, kBoxError, kViewCrcBoxMs);
        program.viewer.viewCrcFailure.clear();
      }
      if (program.viewer.ViewerTempActive) {
        platform::SetAttributes(program.viewer.ViewerTempFile, 0);
        platform::DeleteFile(program.viewer.ViewerTempFile);
        platform::RemoveDirectory(program.viewer.ViewerTempDir);
      }
      break;
    case CMD_VIEW_FILE:
      if (!options.ExternalViewer.empty()) RunExternalViewer(program, program.viewer.PanelFileName);
      break;
    case 'K':
      LockArchive(program);
      break;
    case 'L':
    case 'V':
      ListCommand(program);
      break;
    case 'R':
      if (second == 'R') {
        // The count is this command's: the setting (shell, ZAB.CFG) is put back after it,
        // also when the command ends through a fatal error.
        struct RestoreSetting {
          uint8_t& setting;
          uint8_t saved;
          ~RestoreSetting() { setting = saved; }
        } restore{options.RecoverySectors, options.RecoverySectors};
        char count = command.size() > 2 ? command[2] : 0;
        options.RecoverySectors = std::isdigit(static_cast<unsigned char>(count))
                                      ? static_cast<uint8_t>(count - '0')
                                      : 255;
        AddRecoveryRecord(program);
      } else {
        RepairArchive(program);
      }
      break;
    case 'S':
      ConvertToSfx(program);
      break;
    default:
      if (options.ShellMode) {
        SelectWindow(program, kWindowScreen);
        SetDefaultColours(program);
        ClearWindow(program.console);
      } else {
        DiscardNameList(program);
        StderrCopy copy(program, true);  // what a script sees with 2>
        PrintBanner(program, true);
      }
      FatalError(program, FatalMessage::kNone, EXIT_USAGE);
  }
}

}  // namespace

void DispatchCommand(Program& program, ShellState* shell) {
  uint32_t start = Milliseconds(program);
  MouseHide(program);
  ResetPackState(program.codec, false);
  if (shell != nullptr && ForeignCommandPending(program, *shell)) {
    RunForeignCommand(program, *shell);
  } else {
    RunCommand(program);
  }
  DiscardNameList(program);
  program.viewer.ViewerTempActive = 0;
  char first = program.options.Command.empty() ? 0 : program.options.Command[0];
  if (first > CMD_VIEW_EXTRACTED && Milliseconds(program) - start > kLongCommandMs)
    Beep(program, 0);
}

}  // namespace zab
