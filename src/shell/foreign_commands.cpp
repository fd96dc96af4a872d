// Commands on ZIP, ARJ and LHA archives through the host's archivers.
#include "shell/foreign_commands.h"

#include <cctype>
#include <cstdio>

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "console/windows.h"
#include "archive/cleanup.h"
#include "core/exit_codes.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "archive/program.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/os_shell.h"
#include "shell/shell_state.h"
#include "shell/viewer.h"

namespace zab {

namespace {

constexpr const char* kUnzip = "unzip";
constexpr const char* kZip = "zip";
constexpr const char* kUnzipSfx = "unzipsfx";
constexpr const char* kArj = "arj";
constexpr const char* kLha = "lha";

// A missing program's box stays until a key; a program that would not start, a while.
constexpr uint32_t kNotStartedMs = 3000;
constexpr int kTempTries = 100;
constexpr size_t kCopyBlock = 65536;

enum class Action {
  kNone,
  kView,
  kExtract,
  kExtractPaths,
  kTest,
  kDelete,
  kComment,
  kFileComments,
  kSfx
};

Action ActionOf(const std::string& command) {
  const char first = command.empty() ? 0 : command[0];
  const char second = command.size() > 1 ? command[1] : 0;
  switch (first) {
    case CMD_VIEW_EXTRACTED:
      return Action::kView;
    case 'E':
      return Action::kExtract;
    case 'X':
      return Action::kExtractPaths;
    case 'T':
      return Action::kTest;
    case 'D':
      return Action::kDelete;
    case 'C':
      if (second == 0) return Action::kComment;
      if (second == 'F') return Action::kFileComments;
      return Action::kNone;
    case 'S':
      return Action::kSfx;
    default:
      return Action::kNone;
  }
}

bool Extracts(Action action) {
  return action == Action::kView || action == Action::kExtract || action == Action::kExtractPaths;
}

// The commands that decode data, for which an encrypted entry needs its password.
bool Decodes(Action action) { return Extracts(action) || action == Action::kTest; }

// The commands that take names.
bool TakesNames(Action action) {
  return action != Action::kComment && action != Action::kSfx && action != Action::kNone;
}

// A path as an argument of its own that no program takes for a switch.
std::string PathArgument(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// An inner name as the host's programs write it: "/" separators, and the
// "*.*" that stands for a whole level as "*" (on this host "*.*" would only
// match names with a dot). wildcard tells the caller where that "*" begins.
std::string HostName(const std::string& name, size_t& wildcard) {
  std::string host = name;
  for (char& c : host)
    if (c == '\\') c = '/';
  wildcard = std::string::npos;
  const size_t length = host.size();
  if (length >= 3 && host.compare(length - 3, 3, "*.*") == 0 &&
      (length == 3 || host[length - 4] == '/')) {
    host.resize(length - 2);
    wildcard = length - 3;
  }
  return host;
}

// A name for zip and unzip, which match names as patterns: the wildcard
// characters of the name itself are put in brackets, which match them
// literally, and so is a leading '-', so that no name reads as a switch.
std::string ZipPattern(const std::string& name) {
  size_t wildcard = 0;
  const std::string host = HostName(name, wildcard);
  std::string pattern;
  for (size_t i = 0; i < host.size(); i++) {
    const char c = host[i];
    if (i == wildcard) {
      pattern += c;
    } else if (c == '*' || c == '?' || c == '[' || (i == 0 && c == '-')) {
      pattern += std::string("[") + c + "]";
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::string PlainHostName(const std::string& name) {
  size_t wildcard = 0;
  return HostName(name, wildcard);
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) !=
        std::tolower(static_cast<unsigned char>(end[i])))
      return false;
  }
  return true;
}

// The name of the self-extracting program made from a ZIP archive: the
// archive's name without ".zip", as an executable is named here.
std::string SfxNameOf(const std::string& archive) {
  if (EndsWithNoCase(archive, ".zip") && archive.size() > 4 && archive[archive.size() - 5] != '/')
    return archive.substr(0, archive.size() - 4);
  return archive + ".sfx";
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  platform::FileResult<std::string> here = platform::CurrentDirectory();
  if (!here.ok()) return path;
  return here.value + (here.value.size() > 1 ? "/" : "") + path;
}

// Temporary files and directories of one command, removed on every way out
// (a fatal error or a break unwinds through here too).
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    for (const std::string& path : paths_) platform::RemoveTree(path);
  }
  void Add(const std::string& path) { paths_.push_back(path); }
  // The path was put in its final place: no longer temporary.
  void Forget(const std::string& path) {
    for (std::string& item : paths_)
      if (item == path) item.clear();
  }

 private:
  std::vector<std::string> paths_;
};

// A fresh directory of the temporary-name pattern in directory that only
// this user can enter. When none can be made the command ends as a file
// that cannot be created ends it.
std::string MakeTempDirectory(Program& program, const std::string& directory) {
  std::string name;
  for (int attempt = 0; attempt < kTempTries; attempt++) {
    name = MakeTempName(directory);
    if (platform::MakePrivateDirectory(name).ok()) return name;
    if (!platform::Exists(name)) break;  // not taken meanwhile: it cannot be made
  }
  ErrorBox(program, "ERROR", "Cannot create " + name, kBoxError);
  FatalError(program, FatalMessage::kNone, EXIT_FATAL);
}

void CopyInto(Program& program, int output, const std::string& path) {
  const int input = OpenOrDie(program, path, kOpenRead);
  std::vector<uint8_t> buffer(kCopyBlock);
  while (size_t got = ReadOrDie(program, input, buffer.data(), buffer.size()))
    WriteOrDie(program, output, buffer.data(), got);
  CloseOrDie(program, input);
}

// The screen the program starts on: cleared, light grey on black, the
// normal cursor; the terminal in its own modes.
void GiveTerminalAway(Program& program) {
  MouseHide(program);
  SelectWindow(program, kWindowScreen);
  SetColours(program.console, 7, 0);
  ClearWindow(program.console);
  GotoWindowXY(program.console, 1, 1);
  program.console.screen.SetShape(platform::CursorShape::Normal);
  SuspendTerminal(program.console);
}

void TakeTerminalBack(Program& program) {
  ResumeTerminal(program.console, true);
  program.console.screen.SetShape(platform::CursorShape::Hidden);
}

// Runs args with the terminal given to the program; false when it could not
// be started (the box has said so).
bool RunOnTerminal(Program& program, const std::vector<std::string>& args,
                   const std::string& directory = {}) {
  platform::ChildSetup setup;
  setup.directory = directory;
  setup.inputFd = program.console.ownedInputFd;
  GiveTerminalAway(program);
  const platform::ChildResult result = platform::RunProgram(args, setup);
  TakeTerminalBack(program);
  if (result.started) return true;
  TimedBox(program, "ERROR", "Cannot run " + args[0], kBoxError, kNotStartedMs);
  return false;
}

void CommandUnknown(Program& program) {
  SelectWindow(program, kWindowScreen);
  SetDefaultColours(program);
  ClearWindow(program.console);
  FatalError(program, FatalMessage::kNone, EXIT_USAGE);
}

// Joins unzipsfx and the archive under a temporary name beside the program to
// be made, lets zip adjust the offsets, and gives it its name.
void MakeZipSfx(Program& program, ForeignRequest& request, Scratch& scratch) {
  std::string target = SfxNameOf(request.archive);
  const int choice = ChooseOutputName(program, target, kOverwriteAsk);
  if (choice == kCreateSkipped) return;
  std::string joined;
  const int output = CreateTempFile(program, joined, DirectoryOf(target));
  scratch.Add(joined);
  CopyInto(program, output, platform::FindProgram(kUnzipSfx));
  CopyInto(program, output, request.archive);
  platform::SetHandlePermissions(output, 0755);
  CloseOrDie(program, output);
  request.archive = joined;
  if (!RunOnTerminal(program, ForeignArguments(request))) return;
  if (!platform::IsRegularFile(joined)) return;  // zip failed; it has said why
  const platform::FileStatus renamed = choice == kOutputReplace
                                           ? platform::RenameFile(joined, target)
                                           : platform::RenameNoReplace(joined, target);
  if (renamed.ok()) scratch.Forget(joined);
}

// Shows the extracted file, in the external viewer when Command[1] is 1.
void ShowExtracted(Program& program, ShellState& shell) {
  const ViewerFiles& viewer = program.viewer;
  if (!platform::IsRegularFile(viewer.ViewerTempFile)) {
    // The extraction failed: its messages stay until a key.
    WaitKey(program, 0);
    return;
  }
  const std::string& command = program.options.Command;
  if (command.size() > 1 && command[1] == 1 && !program.options.ExternalViewer.empty()) {
    RunExternalViewer(program, viewer.ViewerTempFile);
  } else {
    ViewDiskFile(program, shell, viewer.ViewerTempFile);
  }
}

}  // namespace

std::string ForeignProgramName(int kind, const std::string& command) {
  const Action action = ActionOf(command);
  if (action == Action::kNone) return {};
  if (kind == kForeignZip) {
    if (Decodes(action)) return kUnzip;
    return kZip;
  }
  if (kind == kForeignArj) return kArj;
  if (kind == kForeignLha && Decodes(action)) return kLha;
  return {};
}

std::string ForeignPackageName(const std::string& program) {
  if (program == kUnzip || program == kUnzipSfx) return "unzip";
  if (program == kLha) return "lhasa";
  return program;
}

std::vector<std::string> ForeignArguments(const ForeignRequest& request) {
  const Action action = ActionOf(request.command);
  const std::string program = ForeignProgramName(request.kind, request.command);
  if (program.empty()) return {};
  std::vector<std::string> args = {program};
  const std::string archive = PathArgument(request.archive);
  const bool names = TakesNames(action) && !request.names.empty();
  if (request.kind == kForeignZip) {
    switch (action) {
      case Action::kView:
      case Action::kExtract:
        args.push_back("-j");
        break;
      case Action::kTest:
        args.push_back("-t");
        break;
      case Action::kDelete:
        args.push_back("-d");
        break;
      case Action::kComment:
        args.push_back("-z");
        break;
      case Action::kFileComments:
        args.push_back("-c");
        break;
      case Action::kSfx:
        args.push_back("-A");
        break;
      default:
        break;
    }
    if (Extracts(action) && !request.destination.empty()) {
      args.push_back("-d");
      args.push_back(PathArgument(request.destination));
    }
    args.push_back(archive);
    if (names)
      for (const std::string& name : request.names) args.push_back(ZipPattern(name));
    return args;
  }
  if (request.kind == kForeignArj) {
    switch (action) {
      case Action::kView:
      case Action::kExtract:
        args.push_back("e");
        break;
      case Action::kExtractPaths:
        args.push_back("x");
        break;
      case Action::kTest:
        args.push_back("t");
        break;
      case Action::kDelete:
        args.push_back("d");
        break;
      case Action::kComment:
        args.push_back("c");
        args.push_back("-z");
        break;
      case Action::kFileComments:
        args.push_back("c");
        args.push_back("-jz");
        break;
      case Action::kSfx:
        args.push_back("y");
        args.push_back("-je");
        break;
      default:
        break;
    }
    // Names with their paths, a directory standing for all below it.
    if (names && !request.allFiles) args.push_back("-p1");
    // Directories are made as unzip and lha make them, without a question.
    if (Extracts(action)) args.push_back("-jyc");
    if (request.askPassword && Decodes(action)) args.push_back("-g?");
    if (!request.workDir.empty()) args.push_back("-w" + request.workDir);
    if (Extracts(action) && !request.destination.empty()) {
      std::string destination = request.destination;
      if (destination.back() != '/') destination += '/';
      args.push_back("-ht" + destination);
    }
    args.push_back(archive);
    if (names) args.push_back("!" + request.listFile);
    return args;
  }
  // LHA: the command letters, "i" for no paths, "w=" for the destination.
  std::string letters = action == Action::kTest           ? "t"
                        : action == Action::kExtractPaths ? "x"
                                                          : "ei";
  if (Extracts(action) && !request.destination.empty()) letters += "w=" + request.destination;
  args.push_back(letters);
  args.push_back(archive);
  if (names)
    for (const std::string& name : request.names) args.push_back(PlainHostName(name));
  return args;
}

std::string ForeignListText(const ForeignRequest& request) {
  std::string text;
  for (const std::string& name : request.names) {
    // A line end inside a name would make it two names.
    if (name.find_first_of("\r\n") != std::string::npos) continue;
    text += PlainHostName(name) + "\n";
  }
  return text;
}

bool ForeignCommandPending(const Program& program, const ShellState& shell) {
  return program.options.ShellMode && shell.InArchive &&
         program.archive.ArchiveKind == kNotArchive && program.archive.ForeignKind != kForeignNone;
}

void RunForeignCommand(Program& program, ShellState& shell) {
  Options& options = program.options;
  ViewerFiles& viewer = program.viewer;
  const Action action = ActionOf(options.Command);
  if (action == Action::kNone) CommandUnknown(program);
  ForeignRequest request;
  request.kind = program.archive.ForeignKind;
  request.command = options.Command;
  const std::string programName = ForeignProgramName(request.kind, request.command);
  if (programName.empty()) return;  // the keys do not offer it

  std::vector<std::string> needed = {programName};
  if (request.kind == kForeignZip && action == Action::kSfx) needed.push_back(kUnzipSfx);
  for (const std::string& name : needed) {
    if (platform::FindProgram(name).empty()) {
      TimedBox(program, "ERROR",
               "Program " + name + " not found: install the package " + ForeignPackageName(name),
               kBoxError, 0);
      return;
    }
  }

  request.archive = options.ArchiveName;
  request.allFiles = shell.AllFiles;
  request.askPassword = !options.Password.empty() || shell.totals.encrypted;
  request.workDir = options.WorkDir;
  request.destination = options.ExtractPath;
  RewindNames(program);
  while (NextName(program)) request.names.push_back(program.names.CurrentName);

  Scratch scratch;
  std::string directory;  // the program's working directory
  if (request.kind == kForeignArj && TakesNames(action) && !request.names.empty()) {
    const int list = CreateTempFile(program, request.listFile, options.WorkDir);
    scratch.Add(request.listFile);
    const std::string text = ForeignListText(request);
    WriteOrDie(program, list, text.data(), text.size());
    CloseOrDie(program, list);
  }
  if (action == Action::kView) {
    viewer.ViewerTempDir = MakeTempDirectory(program, options.WorkDir);
    scratch.Add(viewer.ViewerTempDir);
    viewer.ViewerTempFile = viewer.ViewerTempDir + "/" + viewer.PanelFileName;
    viewer.ViewerTempActive = 1;
    request.destination = viewer.ViewerTempDir + "/";
  }
  if (request.kind == kForeignZip && action == Action::kFileComments) {
    // zip -c takes a name that is also a file here for one to add: it runs
    // in an empty directory, so that it only comments the archive's entries.
    directory = MakeTempDirectory(program, options.WorkDir);
    scratch.Add(directory);
    request.archive = AbsolutePath(request.archive);
  }

  if (request.kind == kForeignZip && action == Action::kSfx) {
    MakeZipSfx(program, request, scratch);
  } else if (RunOnTerminal(program, ForeignArguments(request), directory) &&
             action == Action::kView) {
    ShowExtracted(program, shell);
  }
  if (action == Action::kView) viewer.ViewerTempActive = 0;
}

}  // namespace zab
