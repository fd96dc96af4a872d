// Command r: repair a damaged archive without touching it.
//
// First the archive is copied to "_RECOVER.ZAB" with its damaged sectors
// rebuilt from the recovery record (commands/recovery.h). When there is no
// record, or it could not mend everything and the user wants more, the
// archive's structure is reconstructed into "_RECONST.ZAB": the input is
// scanned byte by byte for anything that looks like a file header, each
// candidate is checked for plausibility (the user is asked about those whose
// header checksum is wrong), and every accepted entry is written with its data
// into a fresh archive. Both outputs go to the current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/blocks.h"

namespace zab {

struct Program;

// Output names.
constexpr const char* kRecoverName = "_RECOVER.ZAB";
constexpr const char* kReconstructName = "_RECONST.ZAB";

// The plausibility rules for a candidate file header found by the scan (the
// header's checksum is not among them): header size 32 + name size unless it
// has a file comment, and never below 32; unpack version 15 to 30; method
// '0' to '8'; name size 1 to 80; host system at most 10.
bool PlausibleFileHeader(const FileHeader& header);

// How a candidate is decided.
enum class CandidateAnswer {
  kReject,  // passed over
  kAccept,  // taken into the reconstructed archive
};

// Decides on a plausible candidate: a right header checksum over the stored
// name bytes, or an earlier All answer, accepts it; otherwise the user is
// asked ("Suspicious entry"), and All accepts this one and all later ones.
// acceptAll is the command's All answer.
CandidateAnswer CheckCandidate(Program& program, const FileHeader& header,
                               const std::string& storedName, const std::string& shownName,
                               bool& acceptAll);

// The scan itself: reads the archive on FileTable::ArchiveHandle (from its
// first byte to its end) and writes the reconstructed archive to output from
// its current position (a fresh file): the marker, the main header (kept when
// the input's reads correctly, else built anew), then every accepted entry
// with its data. Returns the number of entries written, or -1 for an archive
// of the oldest format (nothing written then). Neither file is closed.
int ReconstructArchive(Program& program, int output, bool& acceptAll);

}  // namespace zab
