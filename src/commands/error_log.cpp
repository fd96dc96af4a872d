// The error log: ZAB.LOG, CR LF lines, only ever appended to.
//
// The file is opened and closed for every entry, so that the log survives an
// early end of the program. Entries are grouped under a heading per archive.
#include "commands/error_log.h"

#include <cstdio>
#include <string>

#include "archive/file_access.h"
#include "archive/program.h"
#include "console/printer.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace zab {
namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
  int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

}  // namespace

void LogError(Program& program, int kind, const std::string& message) {
  const Options& options = program.options;
  if (!options.LogErrors || options.LogPath.empty()) return;
  int handle = TryOpen(program, options.LogPath, kOpenReadWrite | kDenyWrite);
  if (handle == kNoHandle) {
    // The log lives in the program's directory, which is made on first write.
    size_t slash = options.LogPath.rfind('/');
    if (slash != std::string::npos) platform::MakeDirectoryPath(options.LogPath.substr(0, slash));
    handle = CreateOrDie(program, options.LogPath, 0);
  }
  SeekOrDie(program, handle, 0, SeekFrom::End);

  const platform::DosDateTime now = platform::SplitDosDateTime(platform::CurrentDosDateTime());
  std::string entry;
  if ((kind & kLogArchive) && options.ArchiveName != program.lastLoggedArchive) {
    entry += Format("\r\n\r\n--------  %2u %s %u, archive %s\r\n", now.day,
                    platform::MonthAbbreviation(now.month), now.year,
                    PrintableName(options.ArchiveName).c_str());
    program.lastLoggedArchive = options.ArchiveName;
  }
  entry += Format("\r\n%02u:%02u:%02u  ", now.hour, now.minute, now.second);
  // Names may hold any byte: the log is read with a pager or on a terminal.
  if (kind & kLogFile) entry += Format("%-12s ", PrintableName(program.archive.FileName).c_str());
  entry += message;
  WriteOrDie(program, handle, entry.data(), entry.size());
  CloseOrDie(program, handle);
}

void ErrorLogReporter::Corruption(const std::string& message, bool aboutFile) {
  LogError(program_, aboutFile ? kLogArchiveAndFile : kLogArchive, message);
}

}  // namespace zab
