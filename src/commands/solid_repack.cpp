// Solid analysis and repack.
#include "commands/solid_repack.h"

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/crc.h"
#include "codec/data_paths.h"
#include "codec/packer20.h"
#include "codec/unpack20.h"
#include "commands/command_output.h"
#include "commands/entry_output.h"
#include "commands/error_log.h"
#include "commands/finish.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "core/fatal.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kEncrypted = "%wf%#w\n %s: encrypted";
constexpr const char* kCannotModifyEncrypted =
    "%wf%#w\n Cannot modify solid archive containing encrypted files";
constexpr const char* kUnknownMethod = "%wf%#w\n %s: unknown method";
constexpr const char* kLargeDictionary =
    "%wf%#w\n This ZAB version cannot update solid archives\n with dictionary size more than 64Kb";
constexpr const char* kAnalyzing = "%wf\n Analyzing archived files: ";
constexpr const char* kRepacking = "%wf\n Repacking archived files: ";
// Five columns for the number, then five backspaces that take the cursor back to its start, so the
// next count overwrites it: 7 prints as four blanks and a 7.
constexpr const char* kCount = "%`%5d\b\b\b\b\b";
constexpr const char* kCrcFailed = "%#w\n %s:%s  CRC failed";

// Columns where the running counts stand (after the texts above).
constexpr int kAnalyzeCountColumn = 28;
constexpr int kRepackCountColumn = 28;

bool IsDirectoryOrLabel(const FileHeader& header) {
  return (header.DosAttributes() & (kAttrDosDirectory | kAttrDosLabel)) != 0;
}

}  // namespace

void CheckSolidEntry(Program& program, const FileHeader& header, const std::string& name) {
  // Tested before the stored-entry shortcut, so RepackFile refuses an encrypted stored entry too.
  // AnalyzeSolid skips stored entries before it calls this.
  if (header.HeadFlags & kFilePassword) {
    PrintMessage(program, kEncrypted, name.c_str());
    PrintMessage(program, kCannotModifyEncrypted);
    FatalError(program, FatalMessage::kNone, EXIT_USAGE);
  }
  // Stored entries, directories and labels are copied, never unpacked.
  if (header.Method == kMethodStore || IsDirectoryOrLabel(header)) return;
  if (header.UnpVer < kUnpVerMin || header.UnpVer > kUnpVerMax) {
    PrintMessage(program, kUnknownMethod, name.c_str());
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  CheckSolidDictionary(program, header.DictionaryBits());
}

// Codes 1 to 4 end the program; 0, the 64 KB dictionary, and codes above 4 pass.
void CheckSolidDictionary(Program& program, int dictionaryCode) {
  if (dictionaryCode >= 1 && dictionaryCode <= 4) {
    PrintMessage(program, kLargeDictionary);
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
}

void SolidRepacker::PrintCount(int column, long count) {
  // A file or a pipe gets no running count.
  if (PlainStdout(program_)) return;
  if (program_.options.StdoutMode) {
    PrintMessage(program_, kCount, column, 0, static_cast<int>(count));
    return;
  }
  // The unpacker's progress selects other panels: the count stands on the file
  // window's last line, where its text was printed.
  SelectWindow(program_, kWindowFiles);
  const TextWindow& window = program_.console.window;
  // The row counts from 1 inside the window: with top 3 and bottom 20 the last line is 18.
  int row = window.bottom - window.top + 1;
  PrintMessage(program_, kCount, column, row, static_cast<int>(count));
}

// From version 2.0 on, the entry's own flag tells whether the unpacker keeps its history. Older
// entries go by order: of three 1.5 entries the first gives false and the next two true, because
// after15_ is set once the first is unpacked.
bool SolidRepacker::UnpackerSolidFlag(const FileHeader& header) {
  if (header.UnpVer >= kUnpVer20) return (header.HeadFlags & kFileSolid) != 0;
  return after15_;
}

// The value passed in is a CRC register before its final inversion: for an empty file it is still
// 0xFFFFFFFF, which inverts to the stored 0. A mismatch ends the program.
void SolidRepacker::CheckCrc(uint32_t crc, const FileHeader& header, const std::string& name) {
  if (~crc == header.FileCrc) return;
  PrintMessage(program_, kCrcFailed, program_.options.ArchiveName.c_str(), name.c_str());
  LogError(program_, kLogArchiveAndFile, "CRC failed");
  Beep(program_, 1);
  FatalError(program_, FatalMessage::kNone, EXIT_CRC);
}

// Starts where the last call stopped, with the unpacker's history kept in program_.codec, so
// targets must be asked for in rising order. A target at or before analysisPosition unpacks
// nothing.
void SolidRepacker::AnalyzeSolid(int64_t targetOffset, int mode) {
  Archive& archive = program_.archive;
  CodecIo& codec = program_.codec;
  int handle = program_.files.ArchiveHandle;
  SeekOrDie(program_, handle, analysisPosition, SeekFrom::Start);
  for (;;) {
    PollUserBreak(program_);
    int64_t position = SeekOrDie(program_, handle, 0, SeekFrom::Current);
    if (position >= targetOffset) break;
    if (ReadBlock(program_, kFileType) <= 0) break;
    // The search for a file header can land beyond the target. Going back to that header's start
    // lets the next reader find it again.
    if (archive.BlockStart >= targetOffset) {
      SeekOrDie(program_, handle, archive.BlockStart, SeekFrom::Start);
      break;
    }
    const FileHeader header = archive.FileHeader;
    const std::string name = archive.FileName;
    if (analyzed_++ == 0) PrintMessage(program_, kAnalyzing);
    PrintCount(kAnalyzeCountColumn, analyzed_);
    // These entries bypass the unpacker, so skipping them leaves its history as the next packed
    // file needs it.
    if (IsDirectoryOrLabel(header) || header.Method == kMethodStore) {
      SeekOrDie(program_, handle, archive.NextBlock, SeekFrom::Start);
      continue;
    }
    CheckSolidEntry(program_, header, name);
    bool showing = !program_.options.StdoutMode && mode != kAnalyzeForDelete && !deleting_;
    if (showing) ShowPanelName(program_, name);
    SeekToFileData(program_);
    codec.BeginUnpackFromFile(handle, header.PackSize, false, header.UnpSize, codec.unpackDestHandle,
                              false);
    codec.outputMode = showing ? kOutputDiscard : kOutputSilent;
    bool solid = UnpackerSolidFlag(header);
    CodecResult result = UnpackFile(codec, solid, header.UnpVer > kUnpVer15);
    if (result == CodecResult::kFailed) FatalError(program_, FatalMessage::kReadError, EXIT_FATAL);
    if (header.UnpVer == kUnpVer15) after15_ = true;
    CheckCrc(codec.unpackCrc, header, name);
    SeekOrDie(program_, handle, archive.NextBlock, SeekFrom::Start);
  }
  analysisPosition = SeekOrDie(program_, handle, 0, SeekFrom::Current);
}

// Unpacks and packs in one pass: PackFile pulls its input from the unpacker, while the entry waits
// in output_ for its header to be written.
void SolidRepacker::RepackFile() {
  Archive& archive = program_.archive;
  CodecIo& codec = program_.codec;
  FileTable& files = program_.files;
  PollUserBreak(program_);
  const FileHeader header = archive.FileHeader;
  const std::string name = archive.FileName;
  if (repacked_++ == 0) PrintMessage(program_, kRepacking);
  PrintCount(kRepackCountColumn, repacked_);
  CheckSolidEntry(program_, header, name);

  // The packer may still hold data of earlier files. They must reach the output before this entry
  // is copied there, or the archive's order would change.
  if (IsDirectoryOrLabel(header) || header.Method == kMethodStore) {
    // The flush writes the headers of the files it completes through the
    // archive's current header: this entry's header is put back afterwards.
    const int64_t restStart = archive.BlockStart + kFileHeaderSize + header.NameSize;
    if (FlushPacker(codec) == CodecResult::kFailed)
      FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
    archive.FileHeader = header;
    archive.FileName = name;
    // Header bytes behind the name plus the packed data: with a fixed part of 32, a HeadSize of
    // 60, a 12-byte name and a PackSize of 500 give 60 - 32 - 12 + 500 = 516.
    uint64_t rest = uint64_t{header.HeadSize} - kFileHeaderSize - header.NameSize + header.PackSize;
    UpdateLatestTime(program_, header);
    WriteBlock(program_, kFileType, files.newArchiveHandle);
    archive.FileHeader.HeadSize = header.HeadSize;
    SeekOrDie(program_, files.ArchiveHandle, restStart, SeekFrom::Start);
    CopyBytes(program_, files.ArchiveHandle, files.newArchiveHandle, rest);
    return;
  }

  if (!deleting_) ShowPanelName(program_, name);
  SeekToFileData(program_);
  // The unpacker reads the old data; the packer reads what the unpacker writes.
  codec.unpackSourceHandle = files.ArchiveHandle;
  codec.unpackFromMemory = false;
  codec.unpackRemaining = header.PackSize;
  codec.continuesInNextVolume = false;
  codec.unpackTotalRead = 0;
  codec.outputMode = kOutputSilent;
  codec.unpackTotalWritten = 0;
  codec.destRemaining = header.UnpSize;
  codec.suspend = false;
  codec.packFromUnpacker = true;
  codec.captureCount = 0;
  // The unpacker is started later, from inside the packer's reads, so its parameters are stored
  // here; FinishSuspendedUnpack uses the same two.
  codec.captureSolid = UnpackerSolidFlag(header);
  codec.captureNewMethod = header.UnpVer > kUnpVer15;
  codec.packFromMemory = false;
  codec.packRemaining = header.UnpSize;
  codec.packTotalRead = 0;
  // Runs over what the packer takes in, so comparing it with the old FileCrc at the end checks the
  // unpacked data on their way into the new stream.
  codec.packCrc = kCrc32Init;
  codec.cipherVersion = 0;

  // An empty file's packed data (its tables) still go through the unpacker, so
  // that the unpacker's state stays in step with the old stream.
  if (header.UnpSize == 0) {
    // With no bytes to ask for, the packer would not start the unpacker, so it is run directly
    // here.
    codec.packFromUnpacker = false;
    codec.outputMode = kOutputSilent;
    codec.noCrc = true;
    CodecResult consumed = UnpackFile(codec, UnpackerSolidFlag(header), header.UnpVer > kUnpVer15);
    if (consumed == CodecResult::kFailed)
      FatalError(program_, FatalMessage::kReadError, EXIT_FATAL);
    codec.noCrc = false;
    codec.packFromUnpacker = true;  // nothing more comes: the packer's input is empty
    codec.captureCount = 0;
  }

  PendingEntry entry;
  entry.storedName = name;
  entry.header = header;
  entry.header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + name.size());
  entry.header.FileCrc = 0xFFFFFFFFu;
  // The solid flag describes the new stream, not the old one: its first file goes without the
  // flag, later ones carry it. The comment flag goes because the new HeadSize ends with the name.
  entry.header.HeadFlags = static_cast<uint16_t>((header.HeadFlags & ~(kFileSolid | kFileComment)) |
                                                 (streamHoldsFile ? kFileSolid : 0));
  entry.header.UnpVer = kUnpVer20;
  // The entry must be in the table before PackFile runs, as packing can complete queued files. A
  // full table is emptied by the flush after this file.
  bool tableFull = output_.Register(entry);
  codec.trackQueuedFile = true;
  int level = header.Method > kMethodStore && header.Method <= kMethodBest
                  ? header.Method - kMethodStore
                  : 3;
  CodecResult result = PackFile(codec, streamHoldsFile, SearchDepthForLevel(level));
  codec.trackQueuedFile = false;
  // Comes while the capture mode is still on, and before the next file, which would otherwise find
  // the unpacker stopped inside this one.
  FinishSuspendedUnpack();
  codec.packFromUnpacker = false;
  if (result != CodecResult::kDone) FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
  if (tableFull && FlushPacker(codec) == CodecResult::kFailed)
    FatalError(program_, FatalMessage::kWriteError, EXIT_WRITE);
  if (header.UnpVer == kUnpVer15) after15_ = true;
  streamHoldsFile = true;
  CheckCrc(codec.packCrc, header, name);
  // The value inverts to FileCrc ^ 1, which cannot equal FileCrc: a stored 0x10 is compared with
  // 0x11. A wrong length is thus reported as a failed CRC even when the sums agree.
  if (codec.packTotalRead != header.UnpSize) CheckCrc(~header.FileCrc ^ 1, header, name);
  SeekOrDie(program_, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
}

// The packer may have taken the file's last byte while the unpacker was still
// suspended inside it: let it finish the file (its closing table read included).
void SolidRepacker::FinishSuspendedUnpack() {
  CodecIo& codec = program_.codec;
  while (codec.unpacker20 && codec.unpacker20->Suspended()) {
    // The packer needs no more of this file, so whatever was captured is dropped before the
    // unpacker goes on.
    codec.captureCount = 0;
    codec.suspend = true;
    CodecResult result = UnpackFile(codec, codec.captureSolid, codec.captureNewMethod);
    if (result == CodecResult::kFailed) FatalError(program_, FatalMessage::kReadError, EXIT_FATAL);
  }
  codec.suspend = false;
}

// Call it right after AnalyzeSolid, while the unpacker stands where the new stream continues.
// Without an unpacker nothing changes, streamHoldsFile included.
void SolidRepacker::PrimePacker() {
  CodecIo& codec = program_.codec;
  if (!codec.unpacker20) return;
  if (!codec.packer) codec.packer = std::make_unique<Packer20>();
  const Unpack20& unpacker = *codec.unpacker20;
  // Sixteen bits hold every position in a 64 KB window, 0 to 65535; CheckSolidDictionary turns the
  // larger dictionaries away.
  codec.packer->PrimeFromWindow(unpacker.Window(), static_cast<uint16_t>(unpacker.WindowPos()),
                                unpacker.PrevLengths(), unpacker.AudioBlock());
  codec.packer->PrimeAudio(unpacker.Audio());
  // Makes the next RepackFile set the solid flag and have PackFile continue the stream instead of
  // starting one.
  streamHoldsFile = true;
}

}  // namespace zab
