// The name of the next volume of a multi-volume archive.
//
// The extension is counted on as three characters, from the right: NAME.zab is
// followed by NAME.z00, NAME.z01, ..., NAME.z99, NAME.[00; NAME.exe (the
// self-extracting first volume) by NAME.z00; NAME.123 by NAME.124 and NAME.999
// by NAME.A00. The case of the extension's letters is kept.
#pragma once

#include <string>
#include <string_view>

namespace zab {

struct Program;

// The name that follows archiveName. arjStyle (the shell browsing an ARJ
// archive) starts the numbered extensions at "01" instead of "00".
std::string NextVolumeName(std::string_view archiveName, bool arjStyle = false);

// Changes Options.ArchiveName in place to the next volume's name; ARJ style
// when the open archive is an ARJ archive (the shell browsing one).
void NextVolumeName(Program& program);

}  // namespace zab
