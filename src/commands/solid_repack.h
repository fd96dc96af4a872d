// Rebuilding solid archives: the analysis that runs the unpacker over the old
// archive's data, and the repack that feeds a kept file's unpacked data
// straight into the packer so that it continues the new solid stream.
//
// In a solid archive every file's packed data depend on all the files before
// it, so once anything before a kept file changed the file must be unpacked
// (with the unpacker's history built from everything before it) and packed
// again. The unpacker and the packer run together: the packer pulls its input
// through the capture mode of the data paths, which resumes the suspended
// unpacker whenever the packer needs more.
#pragma once

#include <cstdint>
#include <string>

namespace zab {

struct Program;
struct FileHeader;
class EntryOutput;

// Memory modes of AnalyzeSolid.
constexpr int kAnalyzeForDelete = 2;  // during d: silent
constexpr int kAnalyzeForUpdate = 3;  // during a solid update: the names are shown

// Refuses entries that cannot be unpacked for a rebuild (encrypted, unknown
// method, dictionaries above 64 KB): the message and FatalError.
void CheckSolidEntry(Program& program, const FileHeader& header, const std::string& name);

// A solid archive is only updated with the 64 KB dictionary (the unpacker that primes the
// packer has that window): any other dictionary code ends the program with the message.
void CheckSolidDictionary(Program& program, int dictionaryCode);

class SolidRepacker {
 public:
  SolidRepacker(Program& program, EntryOutput& output, bool deleting)
      : program_(program), output_(output), deleting_(deleting) {}

  // Runs the unpacker over the old archive's files from analysisPosition up to
  // (not including) the header at targetOffset, discarding the output.
  void AnalyzeSolid(int64_t targetOffset, int mode);

  // Repacks the file whose header ReadBlock has just read into the output.
  void RepackFile();

  // After an analysis over kept data that were copied unchanged: the packer
  // takes the unpacker's window, code lengths and predictor, so that the next
  // packed file continues the stream.
  void PrimePacker();

  int64_t analysisPosition = 0;  // offset in the old archive the unpacker has reached
  bool streamHoldsFile = false;  // the new solid stream already holds a file

 private:
  void CheckCrc(uint32_t crc, const FileHeader& header, const std::string& name);
  bool UnpackerSolidFlag(const FileHeader& header);
  void PrintCount(int column, long count);
  void FinishSuspendedUnpack();

  Program& program_;
  EntryOutput& output_;
  bool deleting_;
  bool after15_ = false;  // a version 1.5 entry was unpacked
  long analyzed_ = 0;
  long repacked_ = 0;
  int analyzeColumn_ = 0;
  int repackColumn_ = 0;
};

}  // namespace zab
