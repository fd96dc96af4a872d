// Start-up, the choice between one command and the shell, and the end of the process.
#include "app/main_flow.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/config.h"
#include "app/dispatch.h"
#include "app/work_block.h"
#include "archive/cleanup.h"
#include "archive/program.h"
#include "codec/crc.h"
#include "commands/error_log.h"
#include "commands/password_entry.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "core/break_handler.h"
#include "core/exit_codes.h"
#include "core/memory.h"
#include "platform/host_env.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "shell/os_shell.h"
#include "shell/shell.h"
#include "shell/shell_state.h"

namespace zab {
namespace {

// Below this much usable memory expanded memory would be looked for.
constexpr uint32_t kEmsThreshold = 5 * 65536 + 16544;
constexpr uint32_t kShellOutputPauseMs = 1000;

// A signal that arrives while the program waits for input ends the wait
// through the break check.
void HookBreak(Program& program) {
  program.console.keys->interruptHook = [&program] { CheckBreak(program); };
}

// A password given as -p<password>, on the command line or in the ZAB
// variable, is in memory from the start (the arguments, the environment).
bool MayCarryPassword(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (arg.size() > 2 && arg[0] == '-' && (arg[1] == 'p' || arg[1] == 'P')) return true;
  }
  const std::string variable = platform::GetEnvironment("ZAB");
  return variable.find("-p") != std::string::npos || variable.find("-P") != std::string::npos;
}

// Puts the terminal back on every way out of Run.
class DetachOnExit {
 public:
  explicit DetachOnExit(Program& program) : program_(program) {}
  ~DetachOnExit() { DetachTerminal(program_.console); }
  DetachOnExit(const DetachOnExit&) = delete;
  DetachOnExit& operator=(const DetachOnExit&) = delete;

 private:
  Program& program_;
};

void RunShell(Program& program) {
  RunState& run = program.run;
  MouseHide(program);
  run.ShellRestartSet = 1;
  // The shell's state lives from one call to the next, for the whole run.
  Shell shell;
  shell.saveSetup = WriteConfiguration;
  while (true) {
    try {
      if (!ShellNextCommand(program, shell)) break;
      DispatchCommand(program, &shell.state);
      ResetCommandState(program);
      char first = program.options.Command.empty() ? 0 : program.options.Command[0];
      if (first > CMD_VIEW_FILE) WaitKey(program, kShellOutputPauseMs);
    } catch (const FatalExit& fatal) {
      if (fatal.code & kExitFinalBit) throw;
      ResetCommandState(program);  // back to the top of the loop
    }
  }
}

// After a failure no command expected: the command's temporary and partly
// written files are removed all the same.
void EmergencyCleanup(Program& program) {
  try {
    Cleanup(program, CLEAN_FILES);
  } catch (...) {
  }
}

// The text of -p<password> arguments is overwritten in the process's own
// argument strings, which ps and /proc/<pid>/cmdline show.
void HidePasswordArguments(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    char* arg = argv[i];
    if (arg[0] != '-' || (arg[1] != 'p' && arg[1] != 'P') || arg[2] == 0) continue;
    for (char* c = arg + 2; *c; c++) *c = '*';
  }
}

int Run(Program& program, std::vector<std::string>& args) {
  Options& options = program.options;
  RunState& run = program.run;
  options.OutputRedirected = platform::IsTerminal(1) ? 0 : 1;
  if (!options.OutputRedirected) {
    platform::TerminalSize size = platform::QueryTerminalSize(1);
    if (size.rows > 0) program.console.ScreenRows = std::min(size.rows, platform::kMaxScreenRows);
  }
  InitCrcTable();
  ReserveMemory(program);
  ResetCommandState(program);
  platform::InstallBreakHandlers();
  if (MayCarryPassword(args)) GuardPassword(program);

  // Until the terminal is attached, questions (-p, the usage pause) read
  // standard input.
  program.console.keys = std::make_unique<platform::TerminalKeys>(0, -1);
  HookBreak(program);
  ParseStartup(program, args);
  for (size_t i = 1; i < args.size(); i++) {
    std::string& arg = args[i];
    if (arg.size() > 2 && arg[0] == '-' && (arg[1] == 'p' || arg[1] == 'P'))
      std::fill(arg.begin(), arg.end(), '\0');  // the password is in Options now
  }
  ComputeBudget(program);
  if (program.memory.UsableSize < kEmsThreshold) DecideEms(program);

  if (options.ShellMode && (!ShellAvailable() || options.OutputRedirected)) {
    // The shell needs a terminal to draw on: with standard output redirected
    // the usage is printed as plain text instead; a command line that named
    // an archive for the shell cannot be carried out.
    bool namedArchive = !options.ArchiveName.empty();
    options.ShellMode = 0;
    {
      std::optional<StderrCopy> copy;
      if (namedArchive) copy.emplace(program, true);
      PrintBanner(program, true);
    }
    Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
    return namedArchive ? EXIT_USAGE : EXIT_OK;
  }

  // Window mode takes the terminal over. In stdout mode the keys stay those
  // of standard input read so far, so that no typed-ahead answer is lost.
  DetachOnExit terminal(program);
  // Alt-J during a command of the command line: the guard against a second one.
  ShellState commandLineShell;
  if (!options.StdoutMode) {
    program.console.keys = std::make_unique<platform::ScriptedKeySource>();
    AttachTerminal(program);
    HookBreak(program);
    program.console.osShellHook = [&program, &commandLineShell] {
      RunOsShell(program, commandLineShell);
    };
  }

  if (!options.ShellMode) {
    DispatchCommand(program);
    // A script that reads standard error learns why the command ended so.
    if (run.ExitStatus != EXIT_OK && run.ExitStatus != EXIT_BREAK) CopyLastLineToStderr(program);
  } else {
    RunShell(program);
  }
  Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY);
  return run.ExitStatus & 0xFF;
}

}  // namespace

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  HidePasswordArguments(argc, argv);
  Program program;
  ErrorLogReporter damageLog(program);
  program.damageReporter = &damageLog;
  try {
    return Run(program, args);
  } catch (const FatalExit& fatal) {
    return fatal.code & 0xFF;
  } catch (const std::bad_alloc&) {
    EmergencyCleanup(program);
    return EXIT_MEMORY;
  } catch (const std::exception&) {
    EmergencyCleanup(program);
    return EXIT_FATAL;
  }
}

}  // namespace zab
