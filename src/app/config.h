// ZAB.CFG, the saved setup: a 361-byte image of ConfigRecord in the program
// directory ($ZAB_HOME, else $XDG_CONFIG_HOME/zab, else ~/.config/zab).
//
// Layout (offsets in bytes; strings NUL-terminated within their field):
//   0 "ZAB CONFIG" (10, no NUL)   10 ColourMode        11 Method
//  12 WorkDir (65)                77 MouseEnabled      78 reserved 0
//  79 IncludeAttributes           80 SkipEmptyDirs     81 SortOrder
//  82 Backup (written, always read as 0)               83 reserved 0
//  84 DefaultStdout               85 SoundEnabled      86 LogErrors
//  87 AlwaysSolid                 88 UseEms            89 Use386
//  90 RecoverySectors             91 Multimedia        92 reserved (8)
// 100 DefaultCommentFile (80)    180 ExternalViewer (80)
// 260 AddAuthenticity            261 not used (100), written back as read
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zab {

struct Program;
struct ConfigRecord;

constexpr size_t kConfigSize = 361;
constexpr size_t kConfigMinSize = 260;  // a shorter file is ignored
constexpr char kConfigSignature[] = "ZAB CONFIG";
constexpr char kConfigFileName[] = "ZAB.CFG";
constexpr char kLogFileName[] = "ZAB.LOG";

using ConfigImage = std::array<uint8_t, kConfigSize>;

// The program directory, without a trailing "/" (may be empty: the current one).
std::string ProgramDirectory();

// The image of record (with the signature).
ConfigImage EncodeConfig(const ConfigRecord& record);

// Takes every field of the image into record (byte 82 is taken as 0). Values
// out of their range (a level above 5, say) keep the record's value.
void DecodeConfig(const ConfigImage& image, ConfigRecord& record);

// Reads ConfigPath. Returns 1 when a valid file was found (at least 260 bytes,
// the signature), else 0 without a message. Unless skipSettings, the settings
// are loaded, and ColourMode, StdoutMode and Solid take the file's values.
int ReadConfiguration(Program& program, bool skipSettings);

// Writes ConfigPath (creating the program directory when needed); with ask set,
// asks "Save current setup" first and writes only on Save. Returns 1 when written.
// A file that cannot be written ends the command ("Cannot create %s", exit code
// 2, or "Write error", exit code 5).
int WriteConfiguration(Program& program, bool ask);

}  // namespace zab
