// The settings record filled from ZAB.CFG, the ZAB variable and the command line.
//
// Text fields are std::string; their widths are limits applied where the
// values are set (ArchiveName 79, Password 77, WorkDir 64, ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zab {

// The settings that ZAB.CFG holds (361 bytes on disk, see app/config.h).
struct ConfigRecord {
  uint8_t ColourMode = 1;
  uint8_t Method = 3;
  std::string WorkDir;            // 64 characters used
  uint8_t MouseEnabled = 1;
  uint8_t IncludeAttributes = 0x27;
  uint8_t SkipEmptyDirs = 0;
  uint8_t SortOrder = 1;          // shell panels: 0 unsorted, 1 name, 2 extension, 3 size
  uint8_t Backup = 0;
  uint8_t DefaultStdout = 0;
  uint8_t SoundEnabled = 0;
  uint8_t LogErrors = 0;
  uint8_t AlwaysSolid = 1;
  uint8_t UseEms = 1;
  uint8_t Use386 = 1;
  uint8_t RecoverySectors = 0;
  uint8_t Multimedia = 0;         // 0 off, 1 automatic, 2 forced
  std::string DefaultCommentFile;
  std::string ExternalViewer;
  uint8_t AddAuthenticity = 0;
  uint8_t Tail[100] = {};         // bytes 261..360, written back as read
};

struct Options : ConfigRecord {
  // Command word (upper case); [0] may also be CMD_VIEW_EXTRACTED or CMD_VIEW_FILE.
  std::string Command;
  std::string ArchiveName;
  std::string ExtractPath;
  std::string CommentFile;        // "\x01" = read the comment from standard input
  std::string Password;           // wiped by every Cleanup
  std::string SfxModule;
  std::string ProgramPath;
  std::string ConfigPath;
  std::string LogPath;
  std::string TempDir;

  bool Solid = false;
  bool Recurse = false;
  bool AssumeYes = false;
  uint16_t OverwriteMode = 0;     // 0 ask, 1 overwrite, 2 never
  bool Freshen = false;
  bool Update = false;
  uint16_t ExcludePaths = 0;      // 1 -ep, 2 -ep1
  bool StdoutMode = false;
  bool OutputRedirected = false;
  bool NoCommentDisplay = false;
  bool NoSolidSort = false;
  bool NoSharing = false;
  bool NoAuthCheck = false;
  bool MakeSfx = false;
  uint16_t ArchiveTime = 0;       // 0 now, 1 keep (-tk), 2 latest file (-tl)
  bool Volumes = false;
  int32_t VolumeSize = 0;
  bool VolumeAutoSize = false;
  bool EraseDisk = false;
  bool VolumeLabel = false;
  uint16_t LabelDrive = 0;
  bool RightAltOnly = false;
  bool ExtractPaths = true;
  bool ShellMode = false;
  bool EnterArchive = false;
  // -mt<n>: the threads that pack or unpack files of a non-solid archive; 0 chooses
  // from the cores, 1 works on the calling thread alone.
  int threads = 0;

  // Masks of -x, in the order given (the work-block placement is not kept).
  std::vector<std::string> Exclusions;
};

// Internal command codes the shell puts into Command[0].
constexpr char CMD_VIEW_EXTRACTED = 1;
constexpr char CMD_VIEW_FILE = 2;

}  // namespace zab
