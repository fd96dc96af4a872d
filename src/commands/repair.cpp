// Command r: sector recovery into "_RECOVER.ZAB", reconstruction into "_RECONST.ZAB".
//
// The reconstruction trusts nothing of the input's structure: it looks at
// every byte offset for a file header (type 0x74 at offset 2, a name of 1 to
// 79 bytes), and takes a candidate that passes the plausibility rules and
// whose checksum is right, or that the user accepts. Its data are copied as
// they are; data that would run past the end of the input are cut there. The
// scan goes on at the next byte, also inside the data just copied, so an
// archive stored inside the damaged one gives its entries too.
#include "commands/repair.h"

#include <algorithm>
#include <vector>

#include "archive/archive.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "commands/commands.h"
#include "commands/finish.h"
#include "commands/recovery.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "platform/files.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kCannotCreate = "%ws%#w\n Cannot create %s";
constexpr const char* kBuild = "\n Build %s";
constexpr const char* kReconstructing = "%ws\n Reconstructing %s";
constexpr const char* kOldFormat = "%wf%#w\n Cannot repair archive with old format";
constexpr const char* kFind = "%wf\n Find  %s";
constexpr const char* kDone = "%ws%#g\n Done";
constexpr const char* kNoFiles = "%ws%#g\n No files";
constexpr const char* kRepairTitle = "Repair";
constexpr const char* kReconstructQuestion = "%^%#rReconstruct archive structure ?";
constexpr const char* kHeaderBrokenTitle = "Header broken";
constexpr const char* kMarkSolidQuestion = "%^%#rArchive header broken. Mark archive as solid ?";
constexpr const char* kWarningTitle = "WARNING";
constexpr const char* kSuspiciousEntry = "%^%#rSuspicious entry %s\n";
constexpr const char* kDirectoryLine = "%^%#rDirectory\n";
constexpr const char* kSizeLine = "%^%#rSize %ld  Packed %ld\n";
constexpr const char* kAddItQuestion = "%^%#rAdd it to archive ?";
constexpr const char* kButtonsSuspicious = kButtonsYesNoAll;

// The plausibility rules.
constexpr uint8_t kMinCandidateUnpVer = 15;
constexpr uint8_t kMaxCandidateUnpVer = 30;
constexpr uint8_t kMaxCandidateMethod = 0x38;
constexpr uint16_t kMaxCandidateNameSize = 80;
constexpr uint8_t kMaxCandidateHostOs = 10;

// The scan reads windows of kScanWindow bytes every kScanStep bytes: the
// overlap holds the largest candidate (header, name and comment header), so
// every candidate lies wholly inside the window of its first byte.
constexpr int64_t kScanStep = 30000;
constexpr size_t kScanWindow = 31000;
constexpr size_t kCandidateReach = kFileHeaderSize + kMaxNameSize + kCommentHeaderSize;
static_assert(kScanWindow - kScanStep >= kCandidateReach, "a candidate must fit the overlap");
constexpr size_t kMinCandidateRoom = kFileHeaderSize + 1;  // a header and one name byte

// The input as windows read when the scan reaches them.
class ScanWindow {
 public:
  ScanWindow(Program& program, int handle) : program_(program), handle_(handle) {}

  // The bytes from offset on that the window of that offset holds.
  const uint8_t* At(int64_t offset, size_t& available) {
    int64_t base = offset / kScanStep * kScanStep;
    if (base != base_) {
      bytes_.resize(kScanWindow);
      SeekOrDie(program_, handle_, base, SeekFrom::Start);
      bytes_.resize(ReadOrDie(program_, handle_, bytes_.data(), kScanWindow));
      base_ = base;  // (Ctrl-C is acted on by the reads; keys wait for the questions)
    }
    size_t start = static_cast<size_t>(offset - base);
    available = start < bytes_.size() ? bytes_.size() - start : 0;
    return bytes_.data() + start;
  }

 private:
  Program& program_;
  int handle_;
  int64_t base_ = -1;
  std::vector<uint8_t> bytes_;
};

void ShowRepairStatistics(Program& program, long files, long directories, long size, long packed) {
  if (!program.options.StdoutMode)
    ShowStatistics(program, {.files = files,
                             .directories = directories,
                             .archives = 1,
                             .size = size,
                             .packed = packed});
}

// An output of the repair. It is written under no name and takes its name
// only when it is complete, so a repair that is broken off leaves no output
// that looks like a finished archive.
struct RepairOutput {
  int handle = kCreateFailed;  // or kCreateSkipped
  std::string name;            // the name it takes (the Rename answer may change it)
  bool replace = false;        // an old file of that name may be replaced
};

// Creates an output after the overwrite question. handle is kCreateSkipped
// after No; a failure is reported and raises the exit status.
RepairOutput CreateOutput(Program& program, const std::string& name) {
  RepairOutput output;
  output.name = name;
  int choice = ChooseOutputName(program, output.name, program.options.OverwriteMode);
  if (choice == kCreateSkipped) {
    output.handle = kCreateSkipped;
    return output;
  }
  output.replace = choice == kOutputReplace;
  output.handle = CreateNewArchive(program, output.name);
  if (output.handle == kNoHandle) {
    output.handle = kCreateFailed;
    PrintMessage(program, kCannotCreate, output.name.c_str());
    RaiseExitStatus(program.run, EXIT_FATAL);
  }
  return output;
}

// Gives the finished output its name (its handle stays open); a name that
// another process took meanwhile is reported as a create failure.
void NameOutput(Program& program, const RepairOutput& output) {
  if (!PlaceArchive(program, output.handle, output.name, output.replace)) {
    PrintMessage(program, kCannotCreate, output.name.c_str());
    RaiseExitStatus(program.run, EXIT_FATAL);
  }
}

}  // namespace

int ReconstructArchive(Program& program, int out, bool& acceptAll) {
  Archive& archive = program.archive;
  const int input = program.files.ArchiveHandle;
  const int64_t length = FileSizeOrDie(program, input);

  SeekOrDie(program, input, 0, SeekFrom::Start);
  const int kind = IdentifyArchive(program);
  if (kind != kNotArchive && archive.ArchiveFormat == kFormatOldest) return -1;
  MainHeader main;
  bool headerRebuilt = true;
  int64_t innerStart = 0;
  uint32_t innerSize = 0;
  if (kind != kNotArchive && !archive.HeaderBroken) {
    main = archive.MainHeader;
    main.HeadFlags = static_cast<uint16_t>(main.HeadFlags & ~(kMainAuth | kMainProtect));
    main.AuthPos = 0;
    headerRebuilt = false;
    innerStart = int64_t{archive.SfxModuleSize} + static_cast<int64_t>(kArchiveCommentOffset);
    innerSize = main.HeadSize > kMainHeaderSize ? main.HeadSize - kMainHeaderSize : 0;
  }
  archive.MainHeader = main;
  WriteBlock(program, kMarkerType, out);
  WriteBlock(program, kMainType, out);
  if (innerSize > 0) {
    SeekOrDie(program, input, innerStart, SeekFrom::Start);
    // A main header cut by the end of the input keeps only what is there.
    uint32_t copied = static_cast<uint32_t>(CopyBytes(program, input, out, innerSize));
    if (copied < innerSize) main.HeadSize = static_cast<uint16_t>(kMainHeaderSize + copied);
  }

  long filesFound = 0;
  long directoriesFound = 0;
  long unpackedTotal = 0;
  long packedTotal = 0;
  uint16_t flagsFound = 0;
  ScanWindow window(program, input);
  for (int64_t i = 0; i + static_cast<int64_t>(kMinCandidateRoom) <= length; i++) {
    size_t available = 0;
    const uint8_t* bytes = window.At(i, available);
    if (available < kMinCandidateRoom || bytes[kBlockOffHeadType] != kFileType) continue;
    FileHeader header = FileHeader::Decode(bytes);
    if (header.NameSize < 1 || header.NameSize > kMaxNameSize) continue;
    if (available < kFileHeaderSize + header.NameSize) continue;
    const std::string storedName(reinterpret_cast<const char*>(bytes + kFileHeaderSize),
                                 header.NameSize);
    const int64_t afterName = i + static_cast<int64_t>(kFileHeaderSize) + header.NameSize;
    if (header.PackSize > length - afterName)
      header.PackSize = static_cast<uint32_t>(length - afterName);
    if (!PlausibleFileHeader(header)) continue;
    const std::string name = NameFromStored(bytes + kFileHeaderSize, header.NameSize);
    if (CheckCandidate(program, header, storedName, name, acceptAll) != CandidateAnswer::kAccept)
      continue;

    const bool hasComment = (header.HeadFlags & kFileComment) != 0;
    CommentHeader comment;
    if (hasComment) {
      if (available < kFileHeaderSize + header.NameSize + kCommentHeaderSize) continue;
      comment = CommentHeader::Decode(bytes + kFileHeaderSize + header.NameSize);
      // A comment block holds at least its own header.
      if (comment.HeadSize < kCommentHeaderSize ||
          kFileHeaderSize + header.NameSize + comment.HeadSize != header.HeadSize)
        continue;
    }
    // The data begin after the whole header; what the input does not hold is cut.
    const int64_t dataStart = i + header.HeadSize;
    header.PackSize = static_cast<uint32_t>(
        std::clamp<int64_t>(length - dataStart, 0, int64_t{header.PackSize}));

    PrintMessage(program, kFind, name.c_str());
    if (header.DosAttributes() & kAttrDosDirectory) {
      directoriesFound++;
    } else {
      filesFound++;
    }
    unpackedTotal += static_cast<long>(header.UnpSize);
    packedTotal += static_cast<long>(header.PackSize);
    ShowRepairStatistics(program, filesFound, directoriesFound, unpackedTotal, packedTotal);

    // The name as written may be shorter (a NUL in it ends it).
    const uint16_t commentSize = hasComment ? comment.HeadSize : 0;
    header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + name.size() + commentSize);
    // The data follow as the block's added size, which readers see only with bit 15.
    header.HeadFlags |= kLongBlock;
    archive.FileHeader = header;
    archive.FileName = name;
    WriteBlock(program, kFileType, out);
    if (hasComment) {
      archive.CommentHeader = comment;
      WriteBlock(program, kCommentType, out);
      SeekOrDie(program, input, afterName + static_cast<int64_t>(kCommentHeaderSize),
                SeekFrom::Start);
      CopyBytes(program, input, out,
                comment.HeadSize > kCommentHeaderSize ? comment.HeadSize - kCommentHeaderSize : 0);
    }
    SeekOrDie(program, input, dataStart, SeekFrom::Start);
    CopyBytes(program, input, out, header.PackSize);
    flagsFound |= header.HeadFlags;
  }

  const bool found = filesFound + directoriesFound > 0;
  if (flagsFound & (kFileSplitBefore | kFileSplitAfter)) main.HeadFlags |= kMainVolume;
  if (found && headerRebuilt) {
    SaveScreen(program);
    int answer = Prompt(program, kBoxQuestion, kHeaderBrokenTitle, {kMarkSolidQuestion, kButtonsYesNo});
    RestoreScreen(program);
    if (answer == 1) main.HeadFlags |= kMainSolid;
  }
  archive.MainHeader = main;
  SeekOrDie(program, out, 0, SeekFrom::Start);
  WriteBlock(program, kMarkerType, out);
  WriteBlock(program, kMainType, out);
  return static_cast<int>(std::min<long>(filesFound + directoriesFound, INT32_MAX));
}

namespace {

// Rebuilds the archive on input into "_RECONST.ZAB". input is the registered
// FileTable::ArchiveHandle and is closed here.
void Reconstruct(Program& program, bool& acceptAll) {
  Options& options = program.options;
  FileTable& files = program.files;
  const int input = files.ArchiveHandle;
  const RepairOutput out = CreateOutput(program, kReconstructName);
  if (out.handle < 0) {
    CloseOrDie(program, input);
    return;
  }
  PrintMessage(program, kReconstructing, options.ArchiveName.c_str());
  PrintMessage(program, kBuild, out.name.c_str());
  const int found = ReconstructArchive(program, out.handle, acceptAll);
  CloseOrDie(program, input);
  if (found < 0) {
    PrintMessage(program, kOldFormat);
    DiscardArchive(program, out.handle);
  } else if (found > 0) {
    NameOutput(program, out);
    CloseOrDie(program, out.handle);
    PrintMessage(program, kDone);
  } else {
    PrintMessage(program, kNoFiles);
    DiscardArchive(program, out.handle);
    RaiseExitStatus(program.run, EXIT_WARNING);
  }
}

}  // namespace

bool PlausibleFileHeader(const FileHeader& header) {
  if (!(header.HeadFlags & kFileComment) && header.HeadSize != kFileHeaderSize + header.NameSize)
    return false;
  if (header.UnpVer < kMinCandidateUnpVer || header.UnpVer > kMaxCandidateUnpVer) return false;
  if (header.Method < kMethodStore || header.Method > kMaxCandidateMethod) return false;
  if (header.NameSize < 1 || header.NameSize > kMaxCandidateNameSize) return false;
  if (header.HeadSize < kFileHeaderSize) return false;
  return header.HostOs <= kMaxCandidateHostOs;
}

CandidateAnswer CheckCandidate(Program& program, const FileHeader& header,
                               const std::string& storedName, const std::string& shownName,
                               bool& acceptAll) {
  if (!PlausibleFileHeader(header)) return CandidateAnswer::kReject;
  if (header.HeadCrcMatches(storedName) || acceptAll) return CandidateAnswer::kAccept;
  SaveScreen(program);
  CentredBox(program, 64, 5, kBoxQuestion, kWarningTitle);
  PrintMessage(program, kSuspiciousEntry, shownName.c_str());
  if (header.DosAttributes() & kAttrDosDirectory) {
    PrintMessage(program, kDirectoryLine);
  } else {
    PrintMessage(program, kSizeLine, static_cast<long>(header.UnpSize),
                 static_cast<long>(header.PackSize));
  }
  PrintMessage(program, kAddItQuestion);
  if (!program.options.StdoutMode) PrintMessage(program, "\n");
  int answer = ChooseButton(program, kButtonsSuspicious);
  RestoreScreen(program);
  if (answer == 3) acceptAll = true;
  return answer == 1 || answer == 3 ? CandidateAnswer::kAccept : CandidateAnswer::kReject;
}

void RepairArchive(Program& program) {
  Options& options = program.options;
  FileTable& files = program.files;
  bool acceptAll = false;
  if (!options.StdoutMode) {
    DrawStatusScreen(program, kStatusMaintenance);
    ShowRepairStatistics(program, 0, 0, 0, 0);
  }
  files.ArchiveHandle = OpenOrDie(program, options.ArchiveName, kOpenArchiveRead);

  const RepairOutput output = CreateOutput(program, kRecoverName);
  const int recovered = output.handle;
  if (recovered == kCreateFailed) {
    CloseOrDie(program, files.ArchiveHandle);
    return;
  }
  if (recovered >= 0) {
    PrintMessage(program, kBuild, output.name.c_str());
    const int result = RecoverSectors(program, files.ArchiveHandle, recovered);
    if (result == kRecoveryComplete) {
      NameOutput(program, output);
      CloseOrDie(program, recovered);
      CloseOrDie(program, files.ArchiveHandle);
      return;
    }
    if (result == kRecoveryPartial) {
      // The copy with the sectors that could be mended is kept either way.
      NameOutput(program, output);
      SaveScreen(program);
      int answer = Prompt(program, kBoxQuestion, kRepairTitle, {kReconstructQuestion, kButtonsYesNo});
      RestoreScreen(program);
      // What could not be mended stays damaged: that is not a success.
      RaiseExitStatus(program.run, EXIT_WARNING);
      if (answer != 1) {
        CloseOrDie(program, recovered);
        CloseOrDie(program, files.ArchiveHandle);
        return;
      }
      // The reconstruction reads the copy with the sectors that were mended.
      CloseOrDie(program, files.ArchiveHandle);
      files.ArchiveHandle = recovered;
    } else {
      DiscardArchive(program, recovered);
    }
  }
  Reconstruct(program, acceptAll);
}

}  // namespace zab
