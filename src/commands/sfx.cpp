// Command s: archives converted into self-extracting executables, and the
// extractor module that goes in front of them (also for a -sfx of command a).
#include "commands/sfx.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_names.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "commands/authenticity.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "commands/comments.h"
#include "commands/finish.h"
#include "commands/recovery.h"
#include "commands/sfx_module.h"
#include "console/printer.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "archive/cleanup.h"
#include "core/fatal.h"
#include "archive/program.h"
#include "platform/files.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kConvertArchives = "%ws\n Convert archives to SFX";
constexpr const char* kConverting = "%wf\n Converting  %-45s";
constexpr const char* kCannotOpen = "%#w\n Cannot open  %s";
constexpr const char* kNotZabArchive = "%#w\n %s is not ZAB archive";
constexpr const char* kAlreadySfx = "%#w\n %s already SFX";
constexpr const char* kNotFirstVolume = "%#w\n %s is not first volume";
constexpr const char* kOldFormat = "%#w\n %s - cannot convert to SFX archive with old format";
constexpr const char* kCannotCreate = "%#w\n Cannot create %s";
constexpr const char* kUnknownMethod = "%#w\n Unknown method in %s";
constexpr const char* kDictionaryTooLarge =
    "%#w\n Internal SFX doesn't support archives with dictionary size more than 64Kb";
constexpr const char* kOk = "%` Ok";
constexpr const char* kDone = "%ws%#g\n Done";
constexpr const char* kNoSfxModule = "%wf%#w\n Cannot create SFX archive: no extractor module %s";
constexpr const char* kNotSfxModule =
    "%wf%#w\n Cannot create SFX archive: %s is not an extractor module";

constexpr int kOkColumn = 70;
// 0x7FF0 is 32752. A longer module file is cut there, not refused, since WriteSfxModule reads no
// further.
constexpr uint32_t kMaxModuleFile = 0x7FF0;  // the marker must start within 32790 bytes

bool Holds(const std::vector<uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// An executable with the extractor's mark and without an archive marker inside.
bool IsExtractorModule(const std::vector<uint8_t>& bytes) {
  // Must come first, because the tests below index without a check of their own. With a four-byte
  // mark at offset 28, a file of 31 bytes is refused here and one of 32 goes on.
  if (bytes.size() < kSfxOffMark + kSfxMark.size()) return false;
  if (bytes[0] != 'M' || bytes[1] != 'Z') return false;
  if (!std::equal(kSfxMark.begin(), kSfxMark.end(), bytes.begin() + kSfxOffMark)) return false;
  return !Holds(bytes, "Zab!") && !Holds(bytes, "QJ~^");
}

// kFits lets CopyBlocks go on; either other value gives up the whole archive, and ConvertOne picks
// the message by it.
enum class Check { kFits, kUnknownMethod, kDictionary };

// Whether the module can extract the entry: the 2.0 method, and with the built-in
// module a dictionary of 64 KB (a directory entry's bits are all set).
Check CheckEntry(const FileHeader& header, bool builtIn) {
  if (header.UnpVer != kUnpVer20) return Check::kUnknownMethod;
  const uint16_t dictionary = header.HeadFlags & kFileDictMask;
  // The bits are compared in place, unshifted. With the built-in module 0 passes, 0x20 is refused,
  // and a value above 0x80, such as a directory's, passes; with a module file no dictionary is
  // refused.
  if (builtIn && dictionary >= 0x20 && dictionary <= 0x80) return Check::kDictionary;
  return Check::kFits;
}

// One object serves all archives of the command. ConvertOne leaves its two open handles in
// program_.files, where CopyBlocks and DropTarget pick them up, so both must be set before either
// is called.
class Conversion {
 public:
  explicit Conversion(Program& program)
      : program_(program), options_(program.options), archive_(program.archive),
        files_(program.files) {}

  void Run() {
    if (!options_.StdoutMode) {
      DrawStatusScreen(program_, kStatusMaintenance);
      ShowStatistics(program_, {.kind = Statistics::Kind::kConverted});
    }
    PrintMessage(program_, kConvertArchives);
    if (archive_.archiveNames.empty()) ExpandArchiveNames(program_);
    while (NextArchiveName(program_)) {
      // Counted before the attempt: of three archives with one refused, the statistics get total 3
      // and marked 2.
      total_++;
      if (ConvertOne()) converted_++;
      if (!options_.StdoutMode)
        ShowStatistics(program_,
                       {.kind = Statistics::Kind::kConverted, .total = total_, .marked = converted_});
    }
    PrintMessage(program_, kDone);
  }

 private:
  // The text must take exactly one string. A refusal raises the exit status, and Run goes on with
  // the next archive.
  void Refuse(const char* text, const std::string& name) {
    PrintMessage(program_, text, name.c_str());
    RaiseExitStatus(program_.run, EXIT_WARNING);
  }

  // The source stays as it was; the target exists only when all went well.
  bool ConvertOne() {
    const std::string source = options_.ArchiveName;
    PrintMessage(program_, kConverting, source.c_str());
    const int input = TryOpen(program_, source, kOpenArchiveRead);
    if (input == kNoHandle) {
      Beep(program_, 1);
      Refuse(kCannotOpen, source);
      return false;
    }
    files_.ArchiveHandle = input;
    // The first reason that holds is the one reported, so a self-extracting archive in the oldest
    // format is called SFX already. The target does not exist yet, so a refusal has just the input
    // to close.
    const char* refusal = nullptr;
    if (IdentifyArchive(program_) == kNotArchive || archive_.HeaderBroken)
      refusal = kNotZabArchive;
    else if (archive_.SfxModuleSize > 0)
      refusal = kAlreadySfx;
    else if (archive_.FirstFileContinued)
      refusal = kNotFirstVolume;
    else if (archive_.ArchiveFormat == kFormatOldest)
      refusal = kOldFormat;
    if (refusal != nullptr) {
      Refuse(refusal, source);
      CloseOrDie(program_, input);
      return false;
    }
    ShowArchiveComment(program_);

    std::string target = SetExtension(source, "exe");
    // A plain archive that already has the target's name would be cut to nothing.
    auto sourceId = platform::GetFileId(source);
    auto targetId = platform::GetFileId(target);
    // Comparing file identities also catches a link to the source or another spelling of its name.
    // When the target does not exist its id fails, and the conversion goes on.
    if (sourceId.ok() && targetId.ok() && sourceId.value == targetId.value) {
      Refuse(kCannotCreate, target);
      CloseOrDie(program_, input);
      return false;
    }
    // The target is written under no name and takes its name when complete; an
    // old file of that name is asked about now and replaced only then.
    const int choice = ChooseOutputName(program_, target, options_.OverwriteMode);
    if (choice == kCreateSkipped) {
      CloseOrDie(program_, input);
      return false;
    }
    const int out = CreateNewArchive(program_, target);
    if (out == kNoHandle) {
      Refuse(kCannotCreate, target);
      CloseOrDie(program_, input);
      return false;
    }
    files_.newArchiveHandle = out;

    const bool builtIn = options_.SfxModule.empty();
    // The module goes first, so its length is also the offset of the archive behind it, which the
    // calls that finish the archive are given.
    const uint32_t sfxSize = WriteSfxModule(program_, out);
    MainHeader main = archive_.MainHeader;
    // CopyBlocks leaves out the source's authenticity and recovery blocks, so the main header must
    // not announce them or keep a position for one.
    main.HeadFlags = static_cast<uint16_t>(main.HeadFlags & ~(kMainAuth | kMainProtect));
    main.AuthPos = 0;
    archive_.MainHeader = main;
    WriteBlock(program_, kMarkerType, out);
    WriteBlock(program_, kMainType, out);
    // The main header's inner blocks (its comment) follow unchanged.
    SeekOrDie(program_, input, kMarkerSize + kMainHeaderSize, SeekFrom::Start);
    // A HeadSize 40 above the fixed size copies 40 bytes. The test keeps a smaller one from
    // turning into a huge unsigned count.
    CopyBytes(program_, input, out,
              main.HeadSize > kMainHeaderSize ? main.HeadSize - kMainHeaderSize : 0);
    // Leaves the input at the first block after the main header, where CopyBlocks starts to read.
    // The offset counts from the file's first byte, which is right because a source with a module
    // in front was refused.
    SeekOrDie(program_, input, kMarkerSize + std::max<int64_t>(main.HeadSize, kMainHeaderSize), SeekFrom::Start);

    const Check check = CopyBlocks(builtIn);
    if (check != Check::kFits) {
      Beep(program_, 1);
      if (check == Check::kUnknownMethod)
        PrintMessage(program_, kUnknownMethod, source.c_str());
      else
        PrintMessage(program_, kDictionaryTooLarge);
      RaiseExitStatus(program_.run, EXIT_WARNING);
      DropTarget();
      return false;
    }
    // A cut or broken source is not turned into a good-looking copy.
    if (archive_.damage.Any()) {
      // The files are given up first, and RefuseDamagedArchive must not return: the code below
      // would go on with closed handles.
      DropTarget();
      RefuseDamagedArchive(program_);
    }
    PutAuthenticity(program_, out, sfxSize, false);
    AddRecoveryRecord(program_, out, sfxSize);
    CloseOrDie(program_, input);
    // The input is closed by now, so a failure here discards just the target; DropTarget would
    // close the input a second time.
    if (!PlaceArchive(program_, out, target, choice == kOutputReplace)) {
      DiscardArchive(program_, out);
      Refuse(kCannotCreate, target);
      return false;
    }
    CloseOrDie(program_, out);
    PrintAtColumn(program_, kOk, kOkColumn);
    return true;
  }

  // The block copy rule; file headers are checked first. Stops at an entry the
  // module could not extract.
  Check CopyBlocks(bool builtIn) {
    const int input = files_.ArchiveHandle;
    const int out = files_.newArchiveHandle;
    bool previousCopied = true;
    // A result of zero or less ends the loop at the archive's end and at a broken block alike;
    // ConvertOne tells them apart by archive_.damage.
    while (ReadBlock(program_, kAnyBlock) > 0) {
      const int64_t blockStart = archive_.BlockStart;
      const uint8_t type = archive_.lastBlock.HeadType;
      if (type == kFileType) {
        // The first read took the block as one of any type; going back and reading it as a file
        // header fills archive_.FileHeader.
        SeekOrDie(program_, input, blockStart, SeekFrom::Start);
        if (ReadBlock(program_, kFileType) <= 0) break;
        const FileHeader header = archive_.FileHeader;
        const Check check = CheckEntry(header, builtIn);
        if (check != Check::kFits) return check;
        UpdateLatestTime(program_, header);
        WriteBlock(program_, kFileType, out);
        archive_.FileHeader = header;
        // The rest of the header (its comment) and the packed data as they are.
        SeekOrDie(program_, input, blockStart + kFileHeaderSize + header.NameSize, SeekFrom::Start);
        // Everything left up to the next block. With a fixed header of 32 bytes, a block at 100, a
        // name of 8 and the next block at 1140, this is 1140 - 100 - 32 - 8 = 1000 bytes.
        CopyBytes(program_, input, out,
                  static_cast<uint64_t>(archive_.NextBlock - blockStart - kFileHeaderSize -
                                        header.NameSize));
        previousCopied = true;
      } else {
        // A sub-block shares the fate of the block before it, and a dropped one passes that on: an
        // authenticity block followed by two sub-blocks takes both with it.
        const bool drop = type == kAuthType || type == kProtectType ||
                          (archive_.lastBlock.HeadFlags & kDropOnRewrite) ||
                          (type == kSubBlockType && !previousCopied);
        if (!drop) {
          SeekOrDie(program_, input, blockStart, SeekFrom::Start);
          CopyBytes(program_, input, out, static_cast<uint64_t>(archive_.lastBlock.BlockLength()));
        }
        previousCopied = !drop;
      }
      SeekOrDie(program_, input, archive_.NextBlock, SeekFrom::Start);
    }
    return Check::kFits;
  }

  // Valid only while both handles are open, that is, between creating the target and closing the
  // input.
  void DropTarget() {
    CloseOrDie(program_, files_.ArchiveHandle);
    DiscardArchive(program_, files_.newArchiveHandle);
  }

  Program& program_;
  Options& options_;
  Archive& archive_;
  FileTable& files_;
  long total_ = 0;
  long converted_ = 0;
};

}  // namespace

// Code 0 is the 64 KB dictionary. Any other code ends the program here, unless a module file is
// named.
void CheckBuiltInSfxDictionary(Program& program, int dictionaryCode) {
  if (!program.options.SfxModule.empty() || dictionaryCode == 0) return;
  Beep(program, 1);
  PrintMessage(program, kDictionaryTooLarge);
  FatalError(program, FatalMessage::kNone, EXIT_FATAL);
}

uint32_t WriteSfxModule(Program& program, int handle) {
  const std::string& file = program.options.SfxModule;
  if (file.empty()) {
    std::span<const uint8_t> module =
        program.options.sfxDual ? BuiltInDualSfxModule() : BuiltInSfxModule();
    WriteOrDie(program, handle, module.data(), module.size());
    return static_cast<uint32_t>(module.size());
  }
  const int source = TryOpen(program, file, kOpenRead | kDenyWrite);
  if (source == kNoHandle) {
    PrintMessage(program, kNoSfxModule, file.c_str());
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  std::vector<uint8_t> module(kMaxModuleFile);
  // The buffer shrinks to what was read: a file of 20000 bytes leaves 20000, one of 40000 leaves
  // 32752.
  module.resize(ReadOrDie(program, source, module.data(), module.size()));
  CloseOrDie(program, source);
  // Judges just the bytes that would be written, and before the write, so a wrong file puts
  // nothing into the output.
  if (!IsExtractorModule(module)) {
    PrintMessage(program, kNotSfxModule, file.c_str());
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  WriteOrDie(program, handle, module.data(), module.size());
  return static_cast<uint32_t>(module.size());
}

void ConvertToSfx(Program& program) { Conversion(program).Run(); }

}  // namespace zab
