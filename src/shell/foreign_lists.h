// Listing ZIP, ARJ and LHA archives for the archive panel.
//
// Only the header layouts are read (the ZIP central directory, ARJ local
// headers whatever the size of their fixed part, LHA level 0 and 1 headers); the
// data is never looked at. Every length in the headers is untrusted: a
// reading that fails or runs past the end simply ends the list, and every
// step moves forward, so no input makes the reader loop.
#pragma once

#include <vector>

#include "shell/shell_state.h"

namespace zab {

// Reads the headers of the archive open on handle, of ForeignKind kind (1
// ZIP, 2 ARJ, 3 LHA), into headers and the totals. commentPresent is set when
// the archive has a comment.
void ReadForeignHeaders(int handle, int kind, std::vector<CachedHeader>& headers,
                        ArchiveTotals& totals, bool& commentPresent);

}  // namespace zab
