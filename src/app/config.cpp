// ZAB.CFG: reading and writing the saved setup.
#include "app/config.h"

#include <algorithm>
#include <cstring>

#include "archive/program.h"
#include "codec/multimedia_detect.h"
#include "console/prompts.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "platform/files.h"
#include "platform/host_env.h"

namespace zab {
namespace {

// Field offsets and sizes of the image.
constexpr size_t kOffColour = 10;
constexpr size_t kOffMethod = 11;
constexpr size_t kOffWorkDir = 12;
constexpr size_t kSizeWorkDir = 65;
// 77 is 12 + 65, the first byte after the WorkDir field. Changing a size means moving every later
// offset, and setup files already saved would then be read wrongly.
constexpr size_t kOffMouse = 77;
constexpr size_t kOffAttributes = 79;
constexpr size_t kOffSkipEmptyDirs = 80;
constexpr size_t kOffSortOrder = 81;
constexpr size_t kOffBackup = 82;
constexpr size_t kOffDefaultStdout = 84;
constexpr size_t kOffSound = 85;
constexpr size_t kOffLogErrors = 86;
constexpr size_t kOffAlwaysSolid = 87;
constexpr size_t kOffUseEms = 88;
constexpr size_t kOffUse386 = 89;
constexpr size_t kOffRecovery = 90;
constexpr size_t kOffMultimedia = 91;
constexpr size_t kOffCommentFile = 100;
constexpr size_t kOffViewer = 180;
constexpr size_t kSizeText = 80;
// The two 80-byte texts end here: 100 + 80 = 180 for the viewer, 180 + 80 = 260 for this flag.
constexpr size_t kOffAuthenticity = 260;
constexpr size_t kOffTail = 261;
// The tail covers bytes 261 to 360, so ConfigImage must hold at least 361 bytes.
constexpr size_t kSizeTail = 100;
constexpr size_t kSignatureSize = 10;

// Copies no terminator of its own: it relies on the image being zeroed beforehand. A 70-character
// WorkDir is cut to 64 characters, and the zero already in the field's 65th byte ends it. A size
// of 0 would wrap in size - 1.
void PutText(ConfigImage& image, size_t offset, size_t size, const std::string& text) {
  size_t length = std::min(text.size(), size - 1);  // the NUL always fits
  std::memcpy(image.data() + offset, text.data(), length);
}

// The field may come from a file that lacks the NUL, so strnlen stops at the field's end; such a
// field gives all size characters.
std::string GetText(const ConfigImage& image, size_t offset, size_t size) {
  const char* start = reinterpret_cast<const char*>(image.data() + offset);
  return std::string(start, strnlen(start, size));
}

}  // namespace

std::string ProgramDirectory() {
  // Tests for presence, not content: a ZAB_HOME that is set but empty still wins and returns an
  // empty string.
  if (platform::HasEnvironment("ZAB_HOME")) {
    std::string home = platform::GetEnvironment("ZAB_HOME");
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
  }
  std::string xdg = platform::GetEnvironment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/zab";
  std::string home = platform::GetEnvironment("HOME");
  if (!home.empty()) return home + "/.config/zab";
  return "";
}

ConfigImage EncodeConfig(const ConfigRecord& record) {
  // Zeroing does two jobs: it supplies the NULs PutText leaves out, and it gives the bytes without
  // a field (78, 83 and 92 to 99) a fixed value.
  ConfigImage image{};
  std::memcpy(image.data(), kConfigSignature, kSignatureSize);
  image[kOffColour] = record.ColourMode;
  image[kOffMethod] = record.Method;
  PutText(image, kOffWorkDir, kSizeWorkDir, record.WorkDir);
  image[kOffMouse] = record.MouseEnabled;
  image[kOffAttributes] = record.IncludeAttributes;
  image[kOffSkipEmptyDirs] = record.SkipEmptyDirs;
  image[kOffSortOrder] = record.SortOrder;
  image[kOffBackup] = record.Backup;
  image[kOffDefaultStdout] = record.DefaultStdout;
  image[kOffSound] = record.SoundEnabled;
  image[kOffLogErrors] = record.LogErrors;
  image[kOffAlwaysSolid] = record.AlwaysSolid;
  image[kOffUseEms] = record.UseEms;
  image[kOffUse386] = record.Use386;
  image[kOffRecovery] = record.RecoverySectors;
  image[kOffMultimedia] = record.Multimedia;
  PutText(image, kOffCommentFile, kSizeText, record.DefaultCommentFile);
  PutText(image, kOffViewer, kSizeText, record.ExternalViewer);
  image[kOffAuthenticity] = record.AddAuthenticity;
  // The tail is carried as raw bytes both ways, so what DecodeConfig took from a file goes back
  // unchanged.
  std::memcpy(image.data() + kOffTail, record.Tail, kSizeTail);
  return image;
}

// Does not look at the signature; ReadConfiguration checks it before calling.
void DecodeConfig(const ConfigImage& image, ConfigRecord& record) {
  record.ColourMode = image[kOffColour];
  // A level, sort order or multimedia mode out of range would index past the
  // tables that use it: such a value keeps the setting it had.
  if (image[kOffMethod] <= 5) record.Method = image[kOffMethod];
  record.WorkDir = GetText(image, kOffWorkDir, kSizeWorkDir);
  record.MouseEnabled = image[kOffMouse];
  record.IncludeAttributes = image[kOffAttributes];
  record.SkipEmptyDirs = image[kOffSkipEmptyDirs];
  if (image[kOffSortOrder] <= 3) record.SortOrder = image[kOffSortOrder];
  record.Backup = 0;  // only -b turns backups on
  record.DefaultStdout = image[kOffDefaultStdout];
  record.SoundEnabled = image[kOffSound];
  record.LogErrors = image[kOffLogErrors];
  record.AlwaysSolid = image[kOffAlwaysSolid];
  record.UseEms = image[kOffUseEms];
  record.Use386 = image[kOffUse386];
  record.RecoverySectors = image[kOffRecovery];
  if (image[kOffMultimedia] <= kMultimediaForced) record.Multimedia = image[kOffMultimedia];
  record.DefaultCommentFile = GetText(image, kOffCommentFile, kSizeText);
  record.ExternalViewer = GetText(image, kOffViewer, kSizeText);
  record.AddAuthenticity = image[kOffAuthenticity];
  std::memcpy(record.Tail, image.data() + kOffTail, kSizeTail);
}

// Returns 1 for a valid setup file and 0 otherwise, in which case the options stay as they were.
// With skipSettings the file is still checked, but nothing is taken from it.
int ReadConfiguration(Program& program, bool skipSettings) {
  Options& options = program.options;
  auto opened = platform::OpenFile(options.ConfigPath, platform::OpenMode::Read,
                                   platform::Sharing::DenyWrite);
  if (!opened.ok()) return 0;
  // An accepted file may be shorter than kConfigSize; the bytes it lacks are then decoded as zero.
  ConfigImage image{};
  size_t total = 0;
  // One read may deliver only part of the file, so reading goes on until the image is full. An
  // error ends the loop like the end of the file, and the length check below decides.
  while (total < kConfigSize) {
    auto got = platform::ReadFile(opened.value, image.data() + total, kConfigSize - total);
    if (!got.ok() || got.value == 0) break;
    total += got.value;
  }
  platform::CloseFile(opened.value);
  if (total < kConfigMinSize || std::memcmp(image.data(), kConfigSignature, kSignatureSize) != 0)
    return 0;
  if (!skipSettings) {
    DecodeConfig(image, options);
    // Must follow DecodeConfig, which loads the two defaults. EncodeConfig writes the defaults and
    // not these working values, so changing StdoutMode or Solid later does not alter the saved
    // setup.
    options.StdoutMode = options.DefaultStdout;
    options.Solid = options.AlwaysSolid;
  }
  return 1;
}

// Returns 0 only when the user declines and 1 once the new file is in place; failures end in
// FatalError.
int WriteConfiguration(Program& program, bool ask) {
  Options& options = program.options;
  if (ask) {
    SaveScreen(program);
    int answer =
        Prompt(program, kBoxQuestion, "Setup", {"%^%#rSave current setup", kButtonsSaveCancel});
    // Restored before the answer is tested, so both outcomes get the screen back.
    RestoreScreen(program);
    if (answer != 1) return 0;
  }
  ConfigImage image = EncodeConfig(options);
  std::string directory = ProgramDirectory();
  // The result is not tested here: if the directory is missing, CreateFile below fails and reports
  // it.
  platform::MakeDirectoryPath(directory);  // ~/.config may not exist yet
  // Written under a temporary name and renamed, so that a failure never leaves
  // a cut setup file behind.
  std::string temporary = options.ConfigPath + ".$ZAB$_";
  // The host's reason follows the message on its line.
  auto reason = [](int sysError) {
    return sysError != 0 ? ": " + platform::SystemErrorText(sysError) : std::string();
  };
  auto created = platform::CreateFile(temporary);
  if (!created.ok()) {
    ErrorBox(program, "ERROR", "Cannot create " + options.ConfigPath + reason(created.sysError), 4);
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  auto written = platform::WriteFile(created.value, image.data(), image.size());
  // Closed even after a failed write, to release the handle before the delete. Its result counts
  // too, since a system may report a write failure only at close.
  auto closed = platform::CloseFile(created.value);
  if (!written.ok() || !closed.ok()) {
    platform::DeleteFile(temporary);
    // When both calls failed, the write's error is reported, as it came first.
    FatalError(program, FatalMessage::kWriteError, EXIT_WRITE,
               written.ok() ? closed.sysError : written.sysError);
  }
  // The temporary name is ConfigPath plus a suffix, so both lie in the same directory and the
  // rename does not cross file systems.
  platform::FileStatus renamed = platform::RenameFile(temporary, options.ConfigPath);
  if (!renamed.ok()) {
    platform::DeleteFile(temporary);
    ErrorBox(program, "ERROR", "Cannot create " + options.ConfigPath + reason(renamed.sysError), 4);
    // kNone, because the box above has already shown the message.
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  return 1;
}

}  // namespace zab
