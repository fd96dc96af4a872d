// Names without wildcards and the case of their letters.
//
// On this host README and readme are two files, while archives made on DOS
// hold upper-case names. A name of the name list without wildcards therefore
// matches the entries equal to it in case when the archive holds any, and
// only otherwise the entries equal to it without regard to case. Which of the
// two a name does is decided per archive, before a command walks it, by
// PrepareNameCase: a quiet pass over the file headers that follow. The same
// pass tells how many entries the names select, so that AllNamesFound does not
// end the walk before the last of them (say, src\readme after src\README).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zab {

struct Program;

// A file entry of the archive as the header pass sees it.
struct ScannedEntry {
  std::string name;    // as ReadBlock gives FileName ("\" separators, at most 79 bytes)
  uint16_t flags = 0;  // HeadFlags of the header
};

// The file entries of the open archive (program.files.ArchiveHandle) from the
// block at `start` to the end, read without any report or log line: the
// command's own walk reports the damage it meets. A header that cannot be
// one ends the pass. The archive's position is put back.
std::vector<ScannedEntry> ScanFileEntries(Program& program, int64_t start);

// Decides for every name of the name list whether it matches by exact case
// in the open archive, whose next block is at the current position; listMode
// as for MatchesNameList. Also counts the entries the names select (entries
// continued from a previous volume aside) for AllNamesFound. Without a name
// that has letters and no wildcards nothing is read.
void PrepareNameCase(Program& program, int listMode);

// The exact-case form of MatchesNameList's rule for a name without wildcards:
// the file-name parts are equal byte for byte, and so are the directories
// ("\" and "/" alike), or, in list mode 1, the list name has no directory.
bool SameNameInCase(std::string_view listName, std::string_view fileName, int listMode);

}  // namespace zab
