// The name list: the names and masks a command acts on.
//
// Names are kept in memory, one after the other with their NULs, up to the
// share of the work memory the command leaves for them (SizeNameList). When
// that is used up, or when the memory is needed elsewhere (SpillNames), the
// whole list moves to a "$ZAB$_" temporary file in the work directory and
// grows there; the file is closed and deleted by ResetNames. Each record of
// the file is a 4-byte little-endian length and the name's bytes, so names of
// any length come back whole.
//
// The list is iterated with RewindNames/NextName; CurrentName holds the name
// returned last. Failures of the temporary file end the command through
// FatalError with the file layer's messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zab {

struct Program;

struct MaskList {
  std::vector<char> ListBase;     // the names in memory, each NUL-terminated
  uint32_t ListCapacity = 0;      // bytes the names may take in memory
  uint32_t ListUsed = 0;          // bytes used in memory
  uint32_t ListCount = 0;         // number of names
  uint32_t ListIndex = 0;         // index of the next name NextName returns
  uint32_t ListOffset = 0;        // byte offset of that name in memory
  bool ListSpilled = false;       // the list lives in the temporary file
  std::string ListFile;           // the temporary file's path
  int ListHandle = -1;            // the open temporary file
  bool ListHasWildcards = false;  // some name holds "*" or "?"
  uint32_t NamesFound = 0;        // names found so far (AllNamesFound)
  // Set per archive by PrepareNameCase (archive/name_case.h): per name, 1 when
  // only entries equal to it in case match; and how many entries the names
  // select there (0: not known, ListCount is taken).
  std::vector<uint8_t> exactCase;
  uint32_t matchesExpected = 0;
  std::string CurrentName;        // the name returned by the last NextName
  bool listSized = false;         // SizeNameList has run since the list was made

  uint32_t LatestTime = 0;  // newest file time seen by the writing commands (-tl)
};

// The in-memory share for the command in Options.Command[0], from the usable
// size of the work memory; the list is emptied (its file closed and deleted).
void SizeNameList(Program& program);

// The capacity SizeNameList gives for a command letter (upper case).
uint32_t NameListCapacity(char command, bool shellMode, uint32_t usableSize);

// Appends a name. The list is sized first when SizeNameList has not run.
void AddName(Program& program, const std::string& name);

// Moves the list into its temporary file now (the memory is needed).
void SpillNames(Program& program);

// Back to the first name.
void RewindNames(Program& program);

// The next name into CurrentName: true; at the end CurrentName is "" and false.
bool NextName(Program& program);

// Rewinds, closes and deletes the temporary file, and empties the list.
void ResetNames(Program& program);

// Called once for each file a command has found and processed: true when no
// further file can match (every name was explicit and each has been found, as
// often as PrepareNameCase counted it in the archive).
bool AllNamesFound(Program& program);

}  // namespace zab
