// Command k (lock), and the rewrite it shares with command rr: the archive is
// copied into a temporary archive with new main header flags and replaces the
// old one.
#pragma once

#include <cstdint>

namespace zab {

struct Program;

// Opens the archive named by Options::ArchiveName, checks that it may be
// changed (volumes may; a locked or oldest-format archive ends the command
// with exit code 4), and rewrites it: the extractor module, the marker, the
// main header with flags 0x20 and 0x40 and AuthPos cleared and setFlags set,
// its inner blocks, then every block by the copy rule (authenticity and
// recovery blocks dropped). FinishArchive adds the records asked for and puts
// the copy in the archive's place.
void RewriteWithMainFlags(Program& program, uint16_t setFlags);

}  // namespace zab
