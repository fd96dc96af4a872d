// The command line, the switches and the ZAB variable.
//
// Order of the sources: built-in defaults (the Options initialisers), ZAB.CFG,
// the switches of ZAB, the switches of the command line; -cfg- among the
// command-line switches skips the file and the variable. Only "-" starts a
// switch: a leading "/" is an absolute path on this host.
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <set>

#include "app/config.h"
#include "archive/cleanup.h"
#include "archive/file_access.h"
#include "archive/name_link.h"
#include "archive/program.h"
#include "codec/multimedia_detect.h"
#include "commands/password_entry.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/host_env.h"

namespace zab {
namespace {

constexpr char kReleaseDate[] = "24 Dec 2026";
constexpr size_t kCommandLimit = 80;
constexpr size_t kPasswordLimit = 77;
constexpr size_t kListWordLimit = 79;
constexpr size_t kListLineLimit = 4096;  // a longer line goes on as the next one (PATH_MAX)
constexpr size_t kEnvironmentSwitchLimit = 80;
constexpr int kUsagePauseEntry = 18;  // index of the pause among the usage entries
constexpr int kPauseRowLimit = 50;

// The usage entries; the empty one is the pause.
const char* const kUsage[] = {
    "\nUsage:     ZAB <command> -<switch 1> -<switch N> <archive> <files...>",
    "\n               <@listfiles...> <path_to_extract\\>",
    "\n       or  ZAB\n",
    "\n<Commands>",
    "\n  a     Add files to archive          u    Update files in archive",
    "\n  f     Freshen files in archive      m[f] Move to archive [files only]",
    "\n  x     Extract files with full path  e    Extract files to current directory",
    "\n  d     Delete files from archive     v    Verbosely list contents of archive",
    "\n  r     Repair archive                l    List contents of archive",
    "\n  p     Print file to stdout          s    Convert archive to SFX",
    "\n  t     Test archive files            c    Add archive comment",
    "\n  en    Enter to archive              cf   Add files comment",
    "\n  k     Lock archive                  cw   Write archive comment to file",
    "\n  rr[N] Add data recovery record",
    "\n\n<Switches>",
    "\n  r     Recurse subdirectories        y     Assume Yes on all queries",
    "\n  rr[N] Add data recovery record      mm[f] Multimedia compression [force]",
    "\n  o+    Overwrite existing files      o-    Do not overwrite existing files",
    "",
    "\n  bw    Black & white mode            col   Color mode",
    "\n  s     Create solid archive          sfx   Create SFX archives",
    "\n  std   Stdout mode                   b     Enable backup archives",
    "\n  f     Freshen files                 u     Update files",
    "\n  c-    Disable comments show         ed    Do not add empty directories",
    "\n  ep    Exclude paths from names      ep1   Exclude base dir from names",
    "\n  tk    Keep original archive time    tl    Set archive time to latest file",
    "\n  cfg-  Disable read configuration    ems-  Disable expanded memory usage",
    "\n  z<file>       Read archive comment from file",
    "\n  x<file>       Exclude specified file",
    "\n  x@<list>      Exclude files in specified list file",
    "\n  v             Create volumes with size autodetection",
    "\n  v<size>[k,b]  Create volumes with size=<size>*1000 [*1024, *1]",
    "\n  vd            Erase disk contents before creating volume",
    "\n  p<password>   Set password",
    "\n  w<path>       Assign work directory",
    "\n  m<0..5>       Set compression level (0-store...3-default...5-maximal)",
    "\n  e<s,h,a,r>    Set file exclude attributes",
    "\n  av            Put authenticity verification",
    "\n  av-           Disable AV check",
    "\n  ds            Disable name sort for solid archive",
    "\n  $[drive]      Add/extract volume label",
    "\n  dh            Disable file sharing",
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsSwitch(const std::string& argument) { return !argument.empty() && argument[0] == '-'; }

// The argument after which no argument is a switch.
constexpr char kEndOfSwitches[] = "--";

// Backslashes given as separators on the command line become "/".
std::string HostPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

size_t NamePartStart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The decimal number at the start of text, with an optional sign; saturates
// instead of wrapping.
int64_t LeadingNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); i++) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) value = int64_t{INT32_MAX} + 1;
  }
  return negative ? -value : value;
}

// -v<size>[k,m,b]: thousands of bytes, KiB, MiB or bytes. Any other suffix is
// a usage error (a -v1x or -v1kb that went on silently could give volumes of a
// size nobody asked for). A size beyond the 32-bit range is taken as the
// largest one rather than wrapped to a negative number.
void SetVolumeSize(Program& program, const std::string& value) {
  Options& options = program.options;
  size_t digits = value[0] == '+' || value[0] == '-' ? 1 : 0;
  size_t end = std::min(value.find_first_not_of("0123456789", digits), value.size());
  if (end == digits || value.size() - end > 1) UsageError(program);
  int64_t size = LeadingNumber(value);
  char suffix = end < value.size() ? value[end] : 0;
  switch (suffix) {
    case 0:
      size *= 1000;
      break;
    case 'k':
    case 'K':
      size *= 1024;
      break;
    case 'm':
    case 'M':
      size *= 1024 * 1024;
      break;
    case 'b':
    case 'B':
      break;
    default:
      UsageError(program);
  }
  size = std::clamp<int64_t>(size, INT32_MIN, INT32_MAX);
  if (size == 0) {
    options.VolumeAutoSize = 1;
    options.Volumes = 1;
    options.VolumeSize = 0;
    return;
  }
  options.VolumeSize = static_cast<int32_t>(size);
  options.VolumeAutoSize = 0;
  if (size >= 1000) options.Volumes = 1;
}

// -sfx<name> and s<name>: a bare name that is not in the current directory is
// looked for in the program directory.
void SetSfxModule(Options& options, const std::string& name) {
  if (name.find_first_of("/\\:") == std::string::npos && !platform::Exists(name)) {
    std::string directory = ProgramDirectory();
    options.SfxModule = directory.empty() ? name : directory + "/" + name;
  } else {
    options.SfxModule = HostPath(name);
  }
}

// Overwrites a copy of text that may hold a password (a switch) before it goes.
void WipeText(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

// -p without a password: asked on the console twice, without echo, until both
// entries agree (an empty or cancelled entry leaves no password).
void AskPassword(Program& program) {
  Options& options = program.options;
  bool savedStdout = options.StdoutMode;
  options.StdoutMode = 1;
  while (AskPasswordTwice(program) == 0) {
  }
  if (options.OutputRedirected)
    platform::WriteToStderr("\n");
  else
    PrintMessage(program, "\n");
  options.StdoutMode = savedStdout;
}

// One switch as ParseOneSwitch hands it to the handler of its first letter: the
// text without "-", the same in upper case, and what follows the first letter.
// The handlers wipe upper and rest where they held a password.
struct SwitchText {
  Program& program;
  Options& options;
  const std::string& text;
  std::string& upper;
  std::string& rest;
};

// -$[drive]: label the volumes.
void SwitchDollar(SwitchText& s) {
  s.options.VolumeLabel = 1;
  s.options.LabelDrive = s.rest.empty() ? 0 : static_cast<uint16_t>(s.upper[1]);
}

// -?: the usage, and the program ends with exit code 0.
void SwitchQuestion(SwitchText& s) {
  PrintBanner(s.program, true);
  Cleanup(s.program, CLEAN_SCREEN | CLEAN_MEMORY | CLEAN_FILES);
  throw FatalExit{EXIT_OK};
}

// -av, -av-: authenticity records added, or neither added nor checked.
void SwitchA(SwitchText& s) {
  if (StartsWith(s.upper, "AV-")) {
    s.options.AddAuthenticity = 0;
    s.options.NoAuthCheck = 1;
  } else if (StartsWith(s.upper, "AV")) {
    s.options.AddAuthenticity = 1;
    s.options.NoAuthCheck = 0;
  }
}

// -bw: black and white; -b: backup.
void SwitchB(SwitchText& s) {
  if (StartsWith(s.upper, "BW"))
    s.options.ColourMode = 0;
  else
    s.options.Backup = 1;
}

// -col: colours; -c-: no comments shown.
void SwitchC(SwitchText& s) {
  if (StartsWith(s.upper, "COL"))
    s.options.ColourMode = 1;
  else if (StartsWith(s.upper, "C-"))
    s.options.NoCommentDisplay = 1;
  // -cfg- was looked at before; other forms are ignored
}

// -ds: no solid sort; -dh: no sharing locks.
void SwitchD(SwitchText& s) {
  if (StartsWith(s.upper, "DS"))
    s.options.NoSolidSort = 1;
  else if (StartsWith(s.upper, "DH"))
    s.options.NoSharing = 1;
}

// -ems-: no expanded memory; -ep, -ep1: paths left out; -e<ahrsd>: attributes and
// empty directories excluded.
void SwitchE(SwitchText& s) {
  Options& options = s.options;
  const std::string& upper = s.upper;
  if (StartsWith(upper, "EMS-")) {
    options.UseEms = 0;
  } else if (StartsWith(upper, "EP")) {
    options.ExcludePaths = upper.size() == 2 ? 1 : 2;
  } else {
    for (size_t i = 1; i < upper.size() && i <= 9; i++) {
      switch (upper[i]) {
        case 'A':
          options.IncludeAttributes &= ~0x20;
          break;
        case 'H':
          options.IncludeAttributes &= ~0x02;
          break;
        case 'R':
          options.IncludeAttributes &= ~0x01;
          break;
        case 'S':
          options.IncludeAttributes &= ~0x04;
          break;
        case 'D':
          options.SkipEmptyDirs = 1;
          break;
        default:
          UsageError(s.program);
      }
    }
  }
}

// -f: freshen.
void SwitchF(SwitchText& s) {
  if (s.rest.empty()) s.options.Freshen = 1;
}

// -ialt: only the right Alt key.
void SwitchI(SwitchText& s) {
  if (StartsWith(s.upper, "IALT")) s.options.RightAltOnly = 1;
}

// -m<0..5>: the method; -mm, -mmf, -mm-: multimedia compression; -mt<n>: threads.
void SwitchM(SwitchText& s) {
  const std::string& upper = s.upper;
  if (upper.size() >= 3 && upper[1] == 'T') {
    constexpr int kThreadsLimit = 64;
    int threads = 0;
    for (size_t i = 2; i < upper.size(); ++i) {
      if (upper[i] < '0' || upper[i] > '9') UsageError(s.program);
      threads = std::min(threads * 10 + (upper[i] - '0'), kThreadsLimit);
    }
    s.options.threads = threads;
  } else if (upper.size() >= 2 && upper[1] >= '0' && upper[1] <= '5') {
    s.options.Method = static_cast<uint8_t>(upper[1] - '0');
  } else if (upper.size() >= 2 && upper[1] == 'M') {
    char mode = upper.size() >= 3 ? upper[2] : 0;
    s.options.Multimedia = mode == 'F'   ? kMultimediaForced
                           : mode == '-' ? kMultimediaOff
                                         : kMultimediaAuto;
  } else {
    UsageError(s.program);
  }
}

// -o+, -o-: overwrite always or never.
void SwitchO(SwitchText& s) {
  if (StartsWith(s.upper, "O+"))
    s.options.OverwriteMode = 1;
  else if (StartsWith(s.upper, "O-"))
    s.options.OverwriteMode = 2;
  else
    UsageError(s.program);
}

// -p<password>, or -p alone: asked for.
void SwitchP(SwitchText& s) {
  GuardPassword(s.program);
  if (s.rest.empty()) {
    AskPassword(s.program);
  } else {
    s.options.Password.assign(s.rest, 0, kPasswordLimit);  // into the guarded buffer
    std::fill(s.rest.begin(), s.rest.end(), '\0');
    std::fill(s.upper.begin(), s.upper.end(), '\0');
  }
}

// -r: recurse; -rr[N]: a recovery record.
void SwitchR(SwitchText& s) {
  const std::string& upper = s.upper;
  if (s.rest.empty()) {
    s.options.Recurse = 1;
  } else if (StartsWith(upper, "RR")) {
    // -rr<digit>; anything after a complete -rr is ignored like other trailing text.
    bool digit = upper.size() >= 3 && std::isdigit(static_cast<unsigned char>(upper[2]));
    s.options.RecoverySectors = digit ? static_cast<uint8_t>(upper[2] - '0') : 255;
  }
}

// -std: plain text on standard output; -sfx[module]: self-extracting; -s: solid.
void SwitchS(SwitchText& s) {
  if (StartsWith(s.upper, "STD")) {
    s.options.StdoutMode = 1;
    s.program.run.StdoutSwitch = 1;
  } else if (StartsWith(s.upper, "SFX")) {
    s.options.MakeSfx = 1;
    if (s.text.size() > 3) SetSfxModule(s.options, s.text.substr(3));
  } else if (s.rest.empty()) {
    s.options.Solid = 1;
  }
}

// -tk, -tl: keep the archive time, or set it to the latest file's.
void SwitchT(SwitchText& s) {
  if (StartsWith(s.upper, "TK"))
    s.options.ArchiveTime = 1;
  else if (StartsWith(s.upper, "TL"))
    s.options.ArchiveTime = 2;
  else
    UsageError(s.program);
}

// -u: update.
void SwitchU(SwitchText& s) {
  if (s.rest.empty()) s.options.Update = 1;
}

// -vd: erase the disk; -v: volumes of the disk's size; -v<size>: of that size.
void SwitchV(SwitchText& s) {
  if (StartsWith(s.upper, "VD")) {
    s.options.EraseDisk = 1;
  } else if (s.rest.empty()) {
    s.options.VolumeAutoSize = 1;
    s.options.Volumes = 1;
  } else {
    SetVolumeSize(s.program, s.rest);
  }
}

// -w<path>: the work directory.
void SwitchW(SwitchText& s) { s.options.WorkDir = HostPath(s.rest); }

// -x<mask>, -x@<list>: exclusions.
void SwitchX(SwitchText& s) {
  if (!s.rest.empty()) {
    AddExclusion(s.program, s.rest);
    ComputeBudget(s.program);
  }
}

// -y: assume Yes.
void SwitchY(SwitchText& s) { s.options.AssumeYes = 1; }

// -z[file]: the comment from a file, or from standard input.
void SwitchZ(SwitchText& s) {
  s.options.CommentFile = s.rest.empty() ? std::string(1, '\x01') : s.rest;
}

// The handler of each first letter (upper case); any other is a usage error.
struct SwitchHandler {
  char letter;
  void (*handle)(SwitchText& s);
};
constexpr SwitchHandler kSwitchHandlers[] = {
    {'$', SwitchDollar}, {'?', SwitchQuestion}, {'A', SwitchA}, {'B', SwitchB}, {'C', SwitchC},
    {'D', SwitchD},      {'E', SwitchE},        {'F', SwitchF}, {'I', SwitchI}, {'M', SwitchM},
    {'O', SwitchO},      {'P', SwitchP},        {'R', SwitchR}, {'S', SwitchS}, {'T', SwitchT},
    {'U', SwitchU},      {'V', SwitchV},        {'W', SwitchW}, {'X', SwitchX}, {'Y', SwitchY},
    {'Z', SwitchZ},
};

void ParseOneSwitch(Program& program, const std::string& text) {
  if (text.empty()) UsageError(program);
  std::string upper = Upper(text);
  std::string rest = text.substr(1);
  SwitchText parts{program, program.options, text, upper, rest};
  for (const SwitchHandler& handler : kSwitchHandlers) {
    if (handler.letter == upper[0]) {
      handler.handle(parts);
      return;
    }
  }
  UsageError(program);
}

void AddExclusionFrom(Program& program, const std::string& mask, std::set<std::string>& reading) {
  if (!mask.empty() && mask[0] == '@') {
    std::string path = HostPath(mask.substr(1));
    if (reading.count(path)) return;  // a list that names itself (or a list above it)
    reading.insert(path);
    ListFileReader reader(program, path);
    std::string word;
    while (reader.ReadListWord(word)) AddExclusionFrom(program, word, reading);
    reading.erase(path);
    return;
  }
  WorkMemory& memory = program.memory;
  uint64_t needed = uint64_t{memory.ExclusionBytes} + mask.size() + 1;
  if (uint64_t{memory.WorkBlockSize} < kExclusionFloor + kWorkBlockTopReserve + needed)
    FatalError(program, FatalMessage::kNoMemory, EXIT_MEMORY);
  memory.ExclusionBytes = static_cast<uint32_t>(needed);
  program.options.Exclusions.push_back(mask);
}

// Free argument 2: the archive name, its default extension and TempDir.
void SetArchiveName(Program& program, const std::string& argument) {
  Options& options = program.options;
  options.ArchiveName = HostPath(argument);
  if (options.ArchiveName.find('.', NamePartStart(options.ArchiveName)) == std::string::npos)
    options.ArchiveName += ".zab";
  if (options.WorkDir.empty()) {
    // The archive's own directory: the finished temporary archive then
    // replaces the old one by a rename on the same file system.
    options.TempDir = options.ArchiveName.substr(0, NamePartStart(options.ArchiveName));
  } else {
    if (options.WorkDir.back() != '/') options.WorkDir += '/';
    options.TempDir = options.WorkDir;
  }
  PrepareArchiveNames(program);
}

// The commands for which an argument ending in a separator is a mask rather
// than the extraction path: the writers, and d, for which a directory's name is
// what to delete (taken as a path it would leave d without a mask, and d would
// take "*.*" and empty the archive).
bool SeparatorArgumentIsMask(char command) {
  return command == 'A' || command == 'F' || command == 'U' || command == 'M' || command == 'D';
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

}  // namespace

ListFileReader::ListFileReader(Program& program, const std::string& path)
    : program_(program), handle_(OpenOrDie(program, path, kOpenRead | kDenyWrite)) {}

ListFileReader::~ListFileReader() {
  // Closed at the end of the file; after a fatal error the clean-up closed it.
  if (handle_ >= 0 && program_.files.open.count(handle_)) {
    platform::CloseFile(handle_);
    program_.files.open.erase(handle_);
  }
}

bool ListFileReader::NextByte(unsigned char& byte) {
  if (position_ == filled_) {
    if (ended_) return false;
    filled_ = ReadOrDie(program_, handle_, buffer_, sizeof buffer_);
    position_ = 0;
    if (filled_ == 0) {
      ended_ = true;
      CloseOrDie(program_, handle_);
      handle_ = kNoHandle;
      return false;
    }
  }
  byte = buffer_[position_++];
  return true;
}

bool ListFileReader::ReadListLine(std::string& line) {
  line.clear();
  unsigned char byte = 0;
  bool any = false;
  while (line.size() < kListLineLimit && NextByte(byte)) {
    any = true;
    if (byte == '\n' || byte == '\r' || byte == '\0') return true;
    line.push_back(static_cast<char>(byte));
  }
  return any;
}

bool ListFileReader::ReadListWord(std::string& word) {
  while (pending_.empty()) {
    std::string line;
    if (!ReadListLine(line)) return false;
    std::vector<std::string> names = SplitListLine(line);
    pending_.assign(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  word = std::move(pending_.front());
  pending_.pop_front();
  return true;
}

std::vector<std::string> SplitListLine(const std::string& line) {
  std::vector<std::string> names;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t first = 0;
  size_t last = line.size();
  while (first < last && blank(line[first])) first++;
  while (last > first && blank(line[last - 1])) last--;
  if (first == last) return names;
  // A line that names something on disk is that one name, blanks and length
  // as they are (the output of find); so is the line without its outer blanks.
  const std::string trimmed = line.substr(first, last - first);
  for (const std::string* whole : {&line, &trimmed}) {
    if (platform::Exists(HostPath(*whole))) {
      names.push_back(*whole);
      return names;
    }
  }
  // Otherwise words between blanks, each of at most 79 characters (the rest of
  // a longer one is the next word); a name in double quotes may hold blanks.
  for (size_t i = 0; i < trimmed.size();) {
    if (blank(trimmed[i])) {
      i++;
    } else if (trimmed[i] == '"') {
      size_t close = trimmed.find('"', i + 1);
      if (close == std::string::npos) close = trimmed.size();
      if (close > i + 1) names.push_back(trimmed.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t end = i;
      while (end < trimmed.size() && !blank(trimmed[end]) && end - i < kListWordLimit) end++;
      names.push_back(trimmed.substr(i, end - i));
      i = end;
    }
  }
  return names;
}

std::vector<std::string> ReadListFile(Program& program, const std::string& path) {
  std::vector<std::string> words;
  ListFileReader reader(program, path);
  std::string word;
  while (reader.ReadListWord(word)) words.push_back(word);
  return words;
}

void AddExclusion(Program& program, const std::string& mask) {
  std::set<std::string> reading;
  AddExclusionFrom(program, mask, reading);
}

void ParseSwitch(Program& program, const std::string& text, bool fromEnvironment) {
  if (!fromEnvironment) {
    ParseOneSwitch(program, text);
    return;
  }
  size_t i = 0;
  while (true) {
    while (i < text.size() && text[i] != '-') i++;
    if (i >= text.size()) break;
    size_t start = ++i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' &&
           i - start < kEnvironmentSwitchLimit)
      i++;
    std::string one = text.substr(start, i - start);
    ParseOneSwitch(program, one);
    WipeText(one);
  }
}

void PrintBanner(Program& program, bool withUsage) {
  program.options.StdoutMode = 1;
  PrintMessage(program, "\n  ZAB %s  %s\n", kVersion, kReleaseDate);
  if (!withUsage) return;
  int index = 0;
  for (const char* entry : kUsage) {
    if (index++ == kUsagePauseEntry) {
      if (!program.options.OutputRedirected && program.run.ScreenRows < kPauseRowLimit) {
        PrintMessage(program, "\n\n  Press any key for continue ...");
        WaitKey(program, 0);
        // Two rows up, first column: the next lines overwrite the prompt.
        PrintMessage(program, "\r\x1b[2A");
      }
      continue;
    }
    PrintMessage(program, entry);
  }
  PrintMessage(program, "\n");
}

void UsageError(Program& program) {
  DiscardNameList(program);
  {
    StderrCopy copy(program, true);  // what a script sees with 2>
    PrintBanner(program, true);
  }
  FatalError(program, FatalMessage::kNone, EXIT_USAGE);
}

void ParseStartup(Program& program, const std::vector<std::string>& args) {
  Options& options = program.options;
  options.ExcludePaths = 0;
  options.CommentFile.clear();
  options.ExtractPath.clear();
  options.MakeSfx = 0;
  options.Exclusions.clear();
  program.memory.ExclusionBytes = 0;
  options.Command.clear();

  options.ProgramPath = args.empty() ? std::string("zab") : args[0];
  std::string directory = ProgramDirectory();
  std::string prefix = directory.empty() ? std::string() : directory + "/";
  options.ConfigPath = prefix + kConfigFileName;
  options.LogPath = prefix + kLogFileName;

  // Empty arguments say nothing; they are dropped. "--" ends the switches: what
  // follows it is a free argument even when it begins with "-".
  std::vector<std::string> arguments;
  std::vector<bool> switches;
  arguments.reserve(args.size());  // never moved: no copy of a switch is left behind
  bool switchesEnded = false;
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i].empty()) continue;
    if (!switchesEnded && args[i] == kEndOfSwitches) {
      switchesEnded = true;
      continue;
    }
    arguments.push_back(args[i]);
    switches.push_back(!switchesEnded && IsSwitch(args[i]));
  }
  // An existing file with a dot as the first of several arguments: the shell
  // opens it; the rest is not looked at.
  if (arguments.size() > 1 && arguments[0].find('.') != std::string::npos && !switches[0] &&
      platform::Exists(arguments[0]) && !platform::IsDirectory(arguments[0])) {
    arguments.resize(1);
    switches.resize(1);
  }

  size_t freeCount = 0;
  bool skipConfig = false;
  for (size_t i = 0; i < arguments.size(); i++) {
    const std::string& argument = arguments[i];
    if (!switches[i])
      freeCount++;
    else if (argument.size() == 5 && Upper(argument.substr(1)) == "CFG-")
      skipConfig = true;
  }
  // p writes the file's bytes to standard output and nothing else: its messages,
  // the banner first, go to standard error.
  for (size_t i = 0; i < arguments.size() && freeCount >= 2; i++) {
    if (switches[i]) continue;
    program.console.messagesToStderr = Upper(arguments[i]) == "P";
    break;
  }
  // Messages of the start-up (a bad switch, a missing list file) are plain
  // text: no screen is shown yet. The mode the settings ask for is applied at
  // the end.
  bool wantStdout = options.StdoutMode;
  options.StdoutMode = 1;
  program.run.StdoutSwitch = 0;
  if (!skipConfig) {
    if (ReadConfiguration(program, false)) wantStdout = options.StdoutMode;
    options.StdoutMode = 1;
    std::string variable = platform::GetEnvironment("ZAB");
    ParseSwitch(program, variable, true);
    WipeText(variable);
  }
  for (size_t i = 0; i < arguments.size(); i++) {
    if (!switches[i]) continue;
    const std::string& argument = arguments[i];
    // What was asked for goes to standard output, whatever the command.
    if (argument == "--help" || argument == "-h" || argument == "--version")
      program.console.messagesToStderr = false;
    if (argument == "--help" || argument == "-h") {
      ParseSwitch(program, "?", false);  // the usage, exit code 0
    } else if (argument == "--version") {
      PrintMessage(program, "zab %s\n", kVersion);
      Cleanup(program, CLEAN_MEMORY | CLEAN_FILES);
      throw FatalExit{EXIT_OK};
    }
    std::string text = argument.substr(1);
    ParseSwitch(program, text, false);
    WipeText(text);
  }
  if (options.OutputRedirected || program.run.StdoutSwitch) wantStdout = 1;

  size_t masks = 0;
  for (size_t i = 0; i < arguments.size(); i++) {
    if (switches[i]) continue;
    const std::string& argument = arguments[i];
    char command = options.Command.empty() ? 0 : options.Command[0];
    if (options.Command.empty() && freeCount >= 2) {
      options.Command = Upper(argument).substr(0, kCommandLimit);
      if (options.Command.size() > 1 && options.Command[0] == 'S') {
        SetSfxModule(options, argument.substr(1));
        options.Command.resize(1);
      }
    } else if (options.ArchiveName.empty()) {
      SetArchiveName(program, argument);
    } else if (argument[0] == '=') {
      options.CommentFile = argument.substr(1);
    } else if (argument[0] == '@' && !platform::Exists(argument)) {
      for (const std::string& word : ReadListFile(program, HostPath(argument.substr(1)))) {
        AddToNameList(program, word);
        masks++;
      }
    } else if ((argument.back() == ':' || argument.back() == '\\' || argument.back() == '/') &&
               !SeparatorArgumentIsMask(command)) {
      std::string path = HostPath(argument);
      if (path.back() == ':') path.back() = '/';
      options.ExtractPath = path;
    } else if ((command == 'X' || command == 'E') && !HasWildcard(argument) &&
               platform::IsDirectory(argument)) {
      options.ExtractPath = HostPath(argument) + "/";
    } else {
      AddToNameList(program, argument);
      masks++;
    }
  }

  if (!options.ArchiveName.empty() && (options.Command == "EN" || freeCount == 1)) {
    options.ShellMode = 1;
    options.EnterArchive = 1;
  } else if (freeCount == 0) {
    options.ShellMode = 1;
  }
  if (masks == 0 && !options.ShellMode && !options.ArchiveName.empty())
    AddToNameList(program, "*.*");

  char first = options.Command.empty() ? 0 : options.Command[0];
  if (first == 'L' || first == 'V' || StartsWith(options.Command, "CW")) wantStdout = 1;
  // p sends the file's bytes to standard output: no screen is drawn there, not even
  // for a moment.
  if (options.Command == "P") wantStdout = 1;
  if (options.ShellMode) wantStdout = 0;
  options.StdoutMode = wantStdout;
  if (options.StdoutMode) options.MouseEnabled = 0;
  if (options.StdoutMode && !((first == 'L' || first == 'V') && options.Command.size() > 1))
    PrintBanner(program, false);
  for (std::string& argument : arguments) WipeText(argument);
}

}  // namespace zab
