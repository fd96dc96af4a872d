// Archive names with wildcards: every archive a name such as "*.zab" matches.
//
// ExpandArchiveNames searches the archive name's directory (and, with -r on
// the command line, every directory below it) for the files whose names
// match its name part, and keeps their paths in program.archive; the reading
// and maintenance commands then take them one by one with NextArchiveName.
#pragma once

#include <cstdint>

namespace zab {

struct Program;

// Expands Options.ArchiveName into the list of archive names and returns how
// many there are. Does nothing (and returns 0) for the commands A, F, U, M and
// D, which take the archive name as it is. Hidden files are found too; names
// of the program's temporary files never are. A name without wildcards that
// names an existing file is taken as it is; when nothing matches, the name
// itself is the one entry, so that the command reports it cannot be opened.
// A list that outgrows the work memory ends with "Not enough memory", exit code 8.
uint32_t ExpandArchiveNames(Program& program);

// Copies the next expanded name into Options.ArchiveName and returns 1; 0
// when none is left.
int NextArchiveName(Program& program);

// How many expanded names NextArchiveName has still to give.
uint32_t ArchiveNamesLeft(const Program& program);

}  // namespace zab
