// The name of the next volume of a multi-volume archive.
//
// The extension is counted on as three characters, from the right: NAME.ZAB is
// followed by NAME.Z00, NAME.Z01, ..., NAME.Z99, NAME.[00 (name.z99 by
// name.{00); NAME.exe (the self-extracting first volume) by NAME.z00; NAME.123
// by NAME.124 and NAME.999 by NAME.A00. The case of the extension's letters is
// kept. The counting ends where the first character of the extension would
// become one that is not printable, a path separator or a wildcard: no volume
// follows NAME.[99 (a backslash would be next) or name.~99 (DEL).
#pragma once

#include <string>
#include <string_view>

namespace zab {

struct Program;

// The name that follows archiveName, or "" when none can follow it. arjStyle
// (the shell browsing an ARJ archive) starts the numbered extensions at "01"
// instead of "00".
std::string NextVolumeName(std::string_view archiveName, bool arjStyle = false);

// Changes Options.ArchiveName in place to the next volume's name; ARJ style
// when the open archive is an ARJ archive (the shell browsing one). False, and
// the name unchanged, when no volume can follow it.
bool NextVolumeName(Program& program);

}  // namespace zab
