// Archive and file comments: showing, writing, and the commands c, cf and cw.
//
// Reading: the blocks inside the main header (after its 13 fixed bytes) or
// inside a file header (after the name) are stepped through until one of type
// 0x75; a block that would run past its header ends the search. The archive
// comment is unpacked from memory through the codec into a buffer; a file
// comment is stored. Both are checked against CommCrc.
//
// Writing: every command that changes comments writes a temporary archive
// (commands/finish.h). The comment text is read once, before the first
// archive, so that standard input can serve several archives; it is packed
// from memory at search depth 250 without volumes, cipher or solid stream.
#include "commands/comments.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_names.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/comment_render.h"
#include "codec/crc.h"
#include "codec/data_paths.h"
#include "commands/codec_hooks.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "commands/error_log.h"
#include "commands/finish.h"
#include "console/colours.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "console/windows.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "platform/terminal.h"

namespace zab {
namespace {

// ---- Texts ---------------------------------------------------------------------

constexpr const char* kTitleError = "ERROR";
constexpr const char* kTitleWarning = "WARNING";
constexpr const char* kCommentHeaderBroken = "Comment header broken";
constexpr const char* kNoCommentMemory = "Not enough memory to extract comment";
constexpr const char* kCommentBrokenLog = "Comment broken";
constexpr const char* kCommentBrokenSkipped = "Comment broken - skipped";
constexpr const char* kPressAnyKey = "%~%`%^Press any key";
constexpr const char* kOperationContinued = "%~%`%^ Operation continued ";
constexpr const char* kFileCommentHeaderBroken = "%#w\nComment header broken - skipped";
constexpr const char* kFileCommentBroken = "%#w\nFile comment broken - skipped";
constexpr const char* kFileCommentBrokenLog = "File comment broken";
constexpr const char* kStdinPrompt = "\n%`%#h Press Ctrl-Z and Enter when done\n";
// On a terminal of this system the end of typed input is Ctrl-D.
constexpr const char* kStdinPromptTerminal = "\n%`%#h Press Ctrl-D when done\n";
constexpr const char* kStdinName = "stdin";

constexpr const char* kAddingArchiveComments = "%ws\n Adding archive comments";
constexpr const char* kReadFromStdin = "\n Read comment from stdin";
constexpr const char* kReadFrom = "\n Read comment from %s";
constexpr const char* kNoMemoryForCommenting = "Not enough memory for commenting";
constexpr const char* kCannotAddComment = "%wf%#w\n Cannot add comment to %s";
constexpr const char* kCannotAddFileComment = "%ws%#w\n Cannot add comment to %s";
constexpr const char* kAddingComment = "%wf\n Adding comment to %-20s";
constexpr const char* kDeletingComment = "%wf\n Deleting comment from %-20s";
constexpr const char* kAddingFileComments = "%ws\n Adding file comments";
constexpr const char* kAddingFileComment = "\n Adding comment to %-20s";
constexpr const char* kDeletingFileComment = "\n Deleting comment from %-20s";
constexpr const char* kOkMark = "%` Ok";
constexpr const char* kDone = "%ws%#g\n Done";
constexpr const char* kNotArchiveLine = "%ws\n %-14s is not ZAB archive";
constexpr const char* kEnterComment = "%#hEnter comment for %s. F10 - done. Esc - cancel.\n";
constexpr const char* kEnterFileComment = "%#hEnter comment for %s:%s. F10 - done. Esc - cancel.\n";
constexpr const char* kHeaderTooLong = "%wf%#w\n Comment too long for %s - not changed";

constexpr const char* kCommentNotPresent = "\nComment not present";
constexpr const char* kDestinationRequired = "\n Destination file name required";
constexpr const char* kCannotCreate = "\n Cannot create %s";
constexpr const char* kWriteCommentTo = "\n Write comment to %s";

constexpr uint32_t kNoticeMs = 1000;
constexpr uint32_t kCommentWaitMs = 9300;
constexpr uint32_t kContinuedWaitMs = 700;
constexpr uint32_t kNotModifiableWaitMs = 500;
constexpr int kOkColumn = 70;
constexpr int kStandardInput = 0;
// A source name whose first byte is this value means standard input; just index 0 is tested, so
// the rest of the name plays no part.
constexpr char kStdinMark = '\x01';
// Text from this byte onward is not shown. The cut is made when a comment is read back, after its
// checksum test, not when it is written.
constexpr char kCtrlZ = '\x1A';
constexpr int kCommentSearchDepth = 250;
// Upper end of the accepted UnpVer range. For the archive comment the range is tested on packed
// text alone; a file comment is tested even though it is stored.
constexpr uint8_t kCommUnpVerMax = 20;
// Largest value a 16-bit HeadSize can hold. Both writers add up the new header size in 64 bits and
// compare it with this before narrowing, so an oversized header is refused rather than wrapped
// round.
constexpr uint16_t kMaxHeadSize = 0xFFFF;
constexpr size_t kEditorLimit = 0x4000;  // the editor takes no more lines after this
constexpr size_t kEditorLineLength = 80;
constexpr int kEditorColour = 11;  // light cyan

// The data-path hooks of comment packing and unpacking: unpacked bytes are
// collected in memory, packed bytes go to the archive; no progress is shown.
class CommentHooks : public ProgramDataHooks {
 public:
  explicit CommentHooks(Program& program) : ProgramDataHooks(program) {}
  // The output handle is ignored: the bytes go to the end of text, and the full count is returned
  // as taken.
  int WriteOutput(int, const uint8_t* buffer, int count, bool) override {
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  void PackReadProgress(int) override {}
  void PackWriteProgress(int) override {}
  void UnpackProgress(int) override {}
  void FileData(int) override {}

  // Grows over as many WriteOutput calls as the codec makes; UnpackComment moves it out once the
  // codec has returned.
  std::string text;
};

// The codec's data-path fields, put back after a comment so that a command in
// the middle of its own work (the add command) goes on unchanged.
class CodecFieldsGuard {
 public:
  // The fields are copied at construction, so the guard must be created before the codec is set up
  // for the comment. The restore happens at the end of the enclosing block, which makes that
  // block's extent matter: results kept in codec fields have to be read inside it.
  explicit CodecFieldsGuard(CodecIo& codec) : codec_(codec), saved_(codec) {}
  ~CodecFieldsGuard() { saved_.RestoreTo(codec_); }
  CodecFieldsGuard(const CodecFieldsGuard&) = delete;
  CodecFieldsGuard& operator=(const CodecFieldsGuard&) = delete;

 private:
  CodecIo& codec_;
  CodecFields saved_;
};

int ArchiveHandle(const Program& program) { return program.files.ArchiveHandle; }

// A relative seek of zero bytes changes nothing and yields the current position.
int64_t Tell(Program& program, int handle) {
  return SeekOrDie(program, handle, 0, SeekFrom::Current);
}

// "abc", Ctrl-Z, "def" becomes "abc"; text without the byte comes back whole. Size and checksum
// cover the uncut text, so callers compare those first.
std::string CutAtCtrlZ(std::string text) {
  size_t end = text.find(kCtrlZ);
  if (end != std::string::npos) text.resize(end);
  return text;
}

// A comment block found inside a header: where its data start and how long they are.
struct FoundComment {
  bool found = false;
  // Has a meaning only together with found: the block is there but is too short, cut off, or fails
  // its header checksum.
  bool headerBroken = false;
  // Absolute position in the archive file, just after the comment header. It stays 0 when the
  // header was too short to be read.
  int64_t dataStart = 0;
  uint32_t dataSize = 0;
};

// Steps through the blocks from start to end (the header's own end) and reads
// the first comment header into Archive::CommentHeader.
FoundComment FindCommentBlock(Program& program, int64_t start, int64_t end) {
  // The search does not restore the file position, and a hit replaces Archive::CommentHeader.
  // Callers that need either must save it first.
  FoundComment result;
  const int handle = ArchiveHandle(program);
  int64_t position = start;
  // The range must still hold a whole block header; fewer bytes left over at the end are ignored.
  while (position + static_cast<int64_t>(kBlockHeaderSize) <= end) {
    SeekOrDie(program, handle, position, SeekFrom::Start);
    uint8_t bytes[kCommentHeaderSize];
    size_t got = ReadOrDie(program, handle, bytes, kBlockHeaderSize);
    if (got < kBlockHeaderSize) return result;
    const uint16_t headSize = GetLe16(bytes + kBlockOffHeadSize);
    // The size is tested before it is used as a step. A size of zero would leave position where it
    // is and the loop would not end, and one past the end would lead out of the header into other
    // data.
    if (headSize < kMinHeadSize || position + headSize > end) return result;
    if (bytes[kBlockOffHeadType] != kCommentType) {
      position += headSize;
      continue;
    }
    // Set before the remaining checks so that the caller can tell a damaged comment from an absent
    // one.
    result.found = true;
    if (headSize < kCommentHeaderSize) {
      result.headerBroken = true;
      return result;
    }
    // Continues straight after the first read, without a seek, so that bytes holds the complete
    // comment header for decoding.
    got +=
        ReadOrDie(program, handle, bytes + kBlockHeaderSize, kCommentHeaderSize - kBlockHeaderSize);
    if (got < kCommentHeaderSize) {
      result.headerBroken = true;
      return result;
    }
    // The decoded header goes into Archive first, because the checksum test is handed just the
    // program and the block type.
    program.archive.CommentHeader = CommentHeader::Decode(bytes);
    result.headerBroken = CheckHeaderCrc(program, kCommentType) == 0;
    result.dataStart = position + static_cast<int64_t>(kCommentHeaderSize);
    // Cannot go below zero, since shorter headers were turned away above. A HeadSize 100 bytes
    // larger than the comment header gives a dataSize of 100.
    result.dataSize = headSize - static_cast<uint32_t>(kCommentHeaderSize);
    return result;
  }
  return result;
}

// Near the end of the file the result is shorter than count, as the string is cut to what was
// read. Callers notice a short read by comparing sizes. The file position is left after the bytes
// read.
std::string ReadBytesAt(Program& program, int64_t position, uint32_t count) {
  std::string bytes(count, '\0');
  SeekOrDie(program, ArchiveHandle(program), position, SeekFrom::Start);
  bytes.resize(ReadOrDie(program, ArchiveHandle(program), bytes.data(), count));
  return bytes;
}

// Unpacks a packed comment from memory; false when the codec could not run.
bool UnpackComment(Program& program, const std::string& packed, const CommentHeader& header,
                   std::string& text) {
  CodecIo& codec = program.codec;
  // The three locals are destroyed in reverse order: the hooks are unhooked while they still
  // exist, and the codec fields are put back last.
  CodecFieldsGuard guard(codec);
  CommentHooks hooks(program);
  CodecHooksScope scope(program, hooks);
  codec.BeginUnpackFromMemory(reinterpret_cast<const uint8_t*>(packed.data()),
                              static_cast<uint32_t>(packed.size()), header.UnpSize);
  codec.cipherVersion = 0;
  CodecResult result = UnpackFile(codec, false, header.UnpVer > kUnpVer15);
  // Taken even when the codec reports failure; the caller discards it in that case.
  text = std::move(hooks.text);
  // Output beyond the declared size is cut off, so the caller's size test then fails only for text
  // that is too short, and the checksum decides about the rest.
  if (text.size() > header.UnpSize) text.resize(header.UnpSize);
  return result == CodecResult::kDone;
}

void ReportBrokenComment(Program& program) {
  Beep(program, 1);
  LogError(program, kLogArchive, kCommentBrokenLog);
  TimedBox(program, kTitleError, kCommentBrokenSkipped, kBoxError, kNoticeMs);
}

// The oldest format: a 16-bit length and the text after the 7-byte main header.
CommentStatus ReadOldArchiveComment(Program& program) {
  Archive& archive = program.archive;
  // A packed comment in this format is not unpacked. The status is kSkipped and ShownComment stays
  // empty.
  if (archive.MainHeader.HeadFlags & kMainPackComment) return CommentStatus::kSkipped;
  // Here the main header starts right after the self-extracting module; unlike the current format,
  // no marker is added to the offset.
  const int64_t start = int64_t{archive.SfxModuleSize} + static_cast<int64_t>(kOldMainHeaderSize);
  const int64_t end = int64_t{archive.SfxModuleSize} + archive.MainHeader.HeadSize;
  std::string length = ReadBytesAt(program, start, kOldCommentLengthSize);
  if (length.size() < kOldCommentLengthSize) return CommentStatus::kNone;
  uint16_t size = GetLe16(reinterpret_cast<const uint8_t*>(length.data()));
  int64_t room = end - start - static_cast<int64_t>(kOldCommentLengthSize);
  // The stored length is limited to the room left in the header. A length of 50 with 10 bytes of
  // room gives 10, a length of 20 with 300 bytes of room stays 20, and negative room gives 0.
  size = static_cast<uint16_t>(std::clamp<int64_t>(room, 0, size));
  // No checksum is tested on this path; a text cut short by the end of the file is still shown as
  // far as it goes.
  archive.ShownComment =
      CutAtCtrlZ(ReadBytesAt(program, start + static_cast<int64_t>(kOldCommentLengthSize), size));
  return CommentStatus::kGood;
}

CommentStatus ReadCurrentArchiveComment(Program& program) {
  Archive& archive = program.archive;
  const int64_t mainStart = int64_t{archive.SfxModuleSize} + static_cast<int64_t>(kMarkerSize);
  FoundComment found = FindCommentBlock(program, mainStart + static_cast<int64_t>(kMainHeaderSize),
                                        mainStart + archive.MainHeader.HeadSize);
  // The caller has already seen the comment flag, so a missing block, or one that the search could
  // not reach, ends up as "no comment" without a message.
  if (!found.found) return CommentStatus::kNone;
  if (found.headerBroken) {
    Beep(program, 1);
    TimedBox(program, kTitleError, kCommentHeaderBroken, kBoxError, kNoticeMs);
    return CommentStatus::kHeaderBroken;
  }
  const CommentHeader header = archive.CommentHeader;
  std::string text;
  if (header.Method != kMethodStore) {
    // Memory matters just for packed comments; a stored one is read below even when the unpacking
    // memory is missing.
    if (program.memory.NoExtractMemory) {
      TimedBox(program, kTitleWarning, kNoCommentMemory, kBoxError, kNoticeMs);
      return CommentStatus::kNoMemory;
    }
    // An unknown version or method is passed over without a message or a broken-comment report,
    // because the data may be intact and simply not readable here.
    if (header.UnpVer < kCommUnpVerMin || header.UnpVer > kCommUnpVerMax ||
        header.Method < kMethodStore || header.Method > kMethodBest) {
      return CommentStatus::kSkipped;
    }
    std::string packed = ReadBytesAt(program, found.dataStart, found.dataSize);
    // Partial output is thrown away. The empty text then fails the size test below for any UnpSize
    // above 0, so a codec failure is reported as a broken comment.
    if (!UnpackComment(program, packed, header, text)) text.clear();
  } else {
    // The smaller size wins. With 100 data bytes and an UnpSize of 80, 80 bytes are read; with 60
    // data bytes and an UnpSize of 80, the 60 bytes read then fail the size test.
    text =
        ReadBytesAt(program, found.dataStart, std::min<uint32_t>(found.dataSize, header.UnpSize));
  }
  // Must come before the cut at Ctrl-Z, since UnpSize and CommCrc describe the full text including
  // anything after that byte.
  if (text.size() != header.UnpSize || LowCrc16(text.data(), text.size()) != header.CommCrc) {
    ReportBrokenComment(program);
    return CommentStatus::kBroken;
  }
  archive.ShownComment = CutAtCtrlZ(std::move(text));
  return CommentStatus::kGood;
}

// CR LF as "\n": standard output is in the host's text mode.
std::string HostLineEnds(std::string_view text) {
  // Only a CR directly before LF is dropped: "a", CR, LF, "b" becomes "a", LF, "b". A lone CR, or
  // one at the very end of the text, is kept.
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines.push_back(text[i]);
  }
  return lines;
}

// A comment is multi-line text from outside: its line ends and tabs are kept,
// its other control bytes show as "?" (PrintPlainText).
void PrintCommentText(Program& program, const std::string& text) {
  // Text with screen codes is first drawn into a 25-row screen in memory, and what that screen
  // then holds is printed as plain text. The codes themselves do not reach the output.
  if (HasScreenCodes(text)) {
    CommentScreen screen(platform::kScreenColumns, 25, true);
    RenderScreenCodes(text, program.options.ColourMode != 0, screen);
    PrintPlainText(program, screen.PlainText());
  } else {
    PrintPlainText(program, HostLineEnds(text));
  }
}

// With several archives in the run the short notice is used and the run goes on soon. With a
// single archive the longer wait applies, and the "continued" notice follows when that wait
// returns 1.
void WaitAfterComment(Program& program) {
  if (program.archive.archiveNameCount > 1) {
    PrintMessage(program, kOperationContinued, kYellow, kBlack, 1, 0);
    WaitKey(program, kContinuedWaitMs);
    return;
  }
  PrintMessage(program, kPressAnyKey, kGreen, kBlack, 1, 0);
  if (WaitKey(program, kCommentWaitMs) == 1) {
    PrintMessage(program, kOperationContinued, kYellow, kBlack, 1, 0);
    WaitKey(program, kContinuedWaitMs);
  }
}

// Shows Archive::ShownComment: on standard output, or drawn on the screen.
void DisplayArchiveComment(Program& program) {
  // A reference into Archive, so ShownComment must not be read anew while it is being displayed.
  const std::string& text = program.archive.ShownComment;
  if (program.options.StdoutMode) {
    PrintMessage(program, "\n");
    PrintCommentText(program, text);
    return;
  }
  // The saved screen is put back after the wait, so these two calls have to stay paired around
  // everything that draws.
  SaveScreen(program);
  SelectWindow(program, kWindowScreen);
  SetColours(program.console, 7, 0);
  ClearWindow(program.console);
  DrawCommentOnScreen(program, text);
  WaitAfterComment(program);
  RestoreScreen(program);
}

// ---- Writing -------------------------------------------------------------------

// Copies the blocks of a header's inner part (from start to end) other than
// comment blocks; returns the bytes copied. A block that cannot be one ends the copy.
uint32_t CopyInnerBlocks(Program& program, int from, int64_t start, int64_t end, int to) {
  // The total goes back to WriteArchiveComment, which adds it to the size of the main header. It
  // must therefore match the bytes really written between the main header and the comment.
  uint32_t copied = 0;
  int64_t position = start;
  while (position + static_cast<int64_t>(kBlockHeaderSize) <= end) {
    // Needed on every pass, since copying the previous block or reading its header has moved the
    // file position.
    SeekOrDie(program, from, position, SeekFrom::Start);
    uint8_t bytes[kBlockHeaderSize];
    if (ReadOrDie(program, from, bytes, sizeof bytes) < sizeof bytes) break;
    const uint16_t headSize = GetLe16(bytes + kBlockOffHeadSize);
    // Whatever follows such a block is left out of the new header and out of the count as well, so
    // size and contents still agree.
    if (headSize < kMinHeadSize || position + headSize > end) break;
    if (bytes[kBlockOffHeadType] != kCommentType) {
      // Back to the start of the block: its header bytes were consumed by the read above but
      // belong to the copy.
      SeekOrDie(program, from, position, SeekFrom::Start);
      copied += static_cast<uint32_t>(CopyBytes(program, from, to, headSize));
    }
    position += headSize;
  }
  return copied;
}

// The blocks after the main header: the block copy rule, byte for byte.
void CopyArchiveRest(Program& program) {
  // The caller must have placed the archive at the first block after the main header; reading
  // starts from the current position.
  Archive& archive = program.archive;
  FileTable& files = program.files;
  // Starts as true so that a sub-block coming first is kept. After that it tells whether the block
  // just handled went into the new archive.
  bool previousCopied = true;
  while (ReadBlock(program, kAnyBlock) > 0) {
    const uint8_t type = archive.lastBlock.HeadType;
    // A sub-block shares the fate of the block before it. In the sequence file, protect, sub, sub,
    // the protect block is dropped, the first sub-block follows it, and the second follows the
    // first because previousCopied is still false.
    bool drop = type == kAuthType || type == kProtectType ||
                (archive.lastBlock.HeadFlags & kDropOnRewrite) ||
                (type == kSubBlockType && !previousCopied);
    if (!drop) {
      // ReadBlock has moved past the block's header, so the copy has to start again from
      // BlockStart.
      SeekOrDie(program, files.ArchiveHandle, archive.BlockStart, SeekFrom::Start);
      CopyBytes(program, files.ArchiveHandle, files.newArchiveHandle,
                archive.lastBlock.BlockLength());
    }
    previousCopied = !drop;
    // The next position comes from the block just read, not from where the copy ended, which makes
    // dropped and copied blocks advance alike.
    SeekOrDie(program, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
  }
}

// Opens the next archive of a comment command for changing; false (reported)
// when it cannot be opened or is not an archive.
bool OpenForComment(Program& program) {
  // On success the archive stays open in FileTable::ArchiveHandle and the caller has to close or
  // finish it. On failure nothing is left open, so the caller can go straight to the next name.
  Options& options = program.options;
  int handle = OpenOrWarn(program, options.ArchiveName, kOpenArchiveReplace);
  if (handle == kNoHandle) {
    RaiseExitStatus(program.run, EXIT_WARNING);
    return false;
  }
  program.files.ArchiveHandle = handle;
  if (IdentifyArchive(program) == kNotArchive || program.archive.HeaderBroken) {
    // The "is not archive" line is kept for files that were not recognised; an archive with a
    // broken header just raises the exit status here.
    if (!program.archive.HeaderBroken) {
      PrintMessage(program, kNotArchiveLine, options.ArchiveName.c_str());
    }
    RaiseExitStatus(program.run, EXIT_WARNING);
    CloseOrDie(program, handle);
    return false;
  }
  return true;
}

// The archive may be changed; otherwise reported (exit code 4) and closed.
bool MayComment(Program& program, const char* cannotText) {
  // Zero means that changes are allowed. After a refusal the archive is already closed, so callers
  // must not close it again.
  if (CheckModifiable(program, 0) == 0) return true;
  WaitKey(program, kNotModifiableWaitMs);
  PrintMessage(program, cannotText, program.options.ArchiveName.c_str());
  RaiseExitStatus(program.run, EXIT_LOCKED);
  CloseOrDie(program, program.files.ArchiveHandle);
  return false;
}

// An empty CommentFile means that no source was named and the user is asked in the editor, once
// per archive or per matching file.
bool HasCommentSource(const Program& program) { return !program.options.CommentFile.empty(); }

// Asks for a comment in the editor; false after Esc.
bool TypeComment(Program& program, const std::string& archiveName, const std::string* fileName,
                 std::string& text) {
  const bool windowMode = !program.options.StdoutMode;
  SaveScreen(program);
  if (windowMode) {
    SelectWindow(program, kWindowScreen);
    SetColours(program.console, 7, 0);
    ClearWindow(program.console);
  } else {
    PrintMessage(program, "\n ");
  }
  if (fileName) {
    PrintMessage(program, kEnterFileComment, archiveName.c_str(), fileName->c_str());
  } else {
    PrintMessage(program, kEnterComment, archiveName.c_str());
  }
  // EditComment appends to what it is given. Without this the comment typed for the previous
  // archive or file would be carried into the next one.
  text.clear();
  int length = EditComment(program, text);
  RestoreScreen(program);
  // Zero is a valid answer: F10 pressed at once gives an empty text, which the commands take as a
  // request to delete the comment. A negative length means Esc.
  return length >= 0;
}

// Says where the comment comes from (-z file or standard input) and reads it once.
std::string ReadNamedCommentSource(Program& program) {
  const Options& options = program.options;
  // Both callers get here only when HasCommentSource is true, so the name has a first character to
  // test.
  if (options.CommentFile[0] == kStdinMark) {
    PrintMessage(program, kReadFromStdin);
  } else {
    PrintMessage(program, kReadFrom, options.CommentFile.c_str());
  }
  return ReadCommentSource(program, options.CommentFile);
}

// Command c.
void CommentArchives(Program& program) {
  Options& options = program.options;
  Archive& archive = program.archive;
  FileTable& files = program.files;
  long total = 0;
  long commented = 0;
  if (!options.StdoutMode) {
    DrawStatusScreen(program, kStatusMaintenance);
    ShowStatistics(program,
                   {.kind = Statistics::Kind::kCommented, .total = total, .marked = commented});
  }
  PrintMessage(program, kAddingArchiveComments);
  const bool typed = !HasCommentSource(program);
  std::string text = typed ? std::string() : ReadNamedCommentSource(program);

  if (archive.archiveNames.empty()) ExpandArchiveNames(program);
  while (NextArchiveName(program)) {
    total++;
    if (!OpenForComment(program)) continue;
    // The existing comment is shown before the user is asked for a new one.
    ShowArchiveComment(program);
    // Ends the whole run rather than skipping one archive, since the shortage would meet the next
    // archive too. Command cf has no such test, as file comments are stored and not packed.
    if (program.memory.NoPackMemory) {
      TimedBox(program, kTitleWarning, kNoMemoryForCommenting, kBoxError, kNoticeMs);
      CloseOrDie(program, files.ArchiveHandle);
      RaiseExitStatus(program.run, EXIT_MEMORY);
      break;
    }
    // MayComment has closed the archive when it refuses, which is why there is no close here,
    // unlike after Esc below.
    if (!MayComment(program, kCannotAddComment)) continue;
    if (typed && !TypeComment(program, options.ArchiveName, nullptr, text)) {
      CloseOrDie(program, files.ArchiveHandle);  // Esc: the archive stays as it is
      continue;
    }

    PrintMessage(program, text.empty() ? kDeletingComment : kAddingComment,
                 options.ArchiveName.c_str());
    const uint32_t sfxSize = archive.SfxModuleSize;
    // A copy, because WriteArchiveComment replaces archive.MainHeader while the old size and flags
    // are still needed, here and for the seek after it.
    const MainHeader oldMain = archive.MainHeader;
    const int64_t mainStart = int64_t{sfxSize} + static_cast<int64_t>(kMarkerSize);
    int out = CreateTempArchive(program);
    CopySfxModule(program);
    WriteBlock(program, kMarkerType, out);
    // The same offset serves the old and the new archive, because the module and the marker are
    // put in front of the new main header just as they stood before the old one.
    WriteArchiveComment(program, text, files.ArchiveHandle, mainStart, oldMain.HeadSize, out,
                        mainStart, oldMain);
    // Steps over the complete old main header, comment included. The lower bound keeps a HeadSize
    // smaller than the fixed part from placing the seek inside that part.
    SeekOrDie(program, files.ArchiveHandle,
              mainStart + std::max<int64_t>(oldMain.HeadSize, kMainHeaderSize), SeekFrom::Start);
    CopyArchiveRest(program);
    // Has to come before FinishArchive, while the result is still a temporary archive.
    RefuseDamagedArchive(program);  // the damage is not to be passed on as a good archive
    FinishArchive(program);
    PrintAtColumn(program, kOkMark, kOkColumn);
    commented++;
    if (!options.StdoutMode)
      ShowStatistics(program,
                     {.kind = Statistics::Kind::kCommented, .total = total, .marked = commented});
  }
  PrintMessage(program, kDone);
}

// Writes a file header with the new comment (or none) and copies its data.
// False when the header would grow past its 16-bit size (nothing written).
bool WriteCommentedFile(Program& program, const std::string& text) {
  Archive& archive = program.archive;
  FileTable& files = program.files;
  // A copy: archive.FileHeader is overwritten below, but the old NameSize, HeadSize and PackSize
  // are needed to the end to find and copy the data.
  const FileHeader old = archive.FileHeader;
  const int64_t blockStart = archive.BlockStart;
  const int64_t innerStart = blockStart + static_cast<int64_t>(kFileHeaderSize) + old.NameSize;
  const int64_t innerEnd = blockStart + old.HeadSize;

  // The inner blocks other than the comment, gathered first to know the size.
  std::string scratchName;
  // HeadSize stands at the front of the header, so its final value must be known before anything
  // is written. Collecting the blocks in memory gives their total without going back over the
  // output.
  std::vector<uint8_t> inner;
  {
    int64_t position = innerStart;
    while (position + static_cast<int64_t>(kBlockHeaderSize) <= innerEnd) {
      std::string bytes = ReadBytesAt(program, position, kBlockHeaderSize);
      if (bytes.size() < kBlockHeaderSize) break;
      uint16_t headSize =
          GetLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + kBlockOffHeadSize);
      if (headSize < kMinHeadSize || position + headSize > innerEnd) break;
      // The cast keeps a type byte above 0x7F from turning negative where char is signed.
      if (static_cast<uint8_t>(bytes[kBlockOffHeadType]) != kCommentType) {
        std::string block = ReadBytesAt(program, position, headSize);
        inner.insert(inner.end(), block.begin(), block.end());
      }
      position += headSize;
    }
  }
  // An old comment is not part of inner, so replacing one does not add its size to the new one.
  // With 65,000 bytes of other parts, 1,000 bytes of text already exceed 65,535 and the file is
  // refused.
  uint64_t headSize = kFileHeaderSize + uint64_t{old.NameSize} + inner.size();
  if (!text.empty()) headSize += kCommentHeaderSize + text.size();
  // Returning ahead of any output lets the caller copy the original block unchanged in its place.
  if (headSize > kMaxHeadSize) return false;

  FileHeader header = old;
  header.HeadSize = static_cast<uint16_t>(headSize);
  if (text.empty()) {
    header.HeadFlags = static_cast<uint16_t>(header.HeadFlags & ~kFileComment);
    PrintMessage(program, kDeletingFileComment, archive.FileName.c_str());
  } else {
    header.HeadFlags = static_cast<uint16_t>(header.HeadFlags | kFileComment);
    PrintMessage(program, kAddingFileComment, archive.FileName.c_str());
  }
  UpdateLatestTime(program, header);
  // WriteBlock is given only a type and a handle, so the header to be written has to be placed in
  // Archive beforehand.
  archive.FileHeader = header;
  WriteBlock(program, kFileType, files.newArchiveHandle);
  // The kept blocks come before the comment, so a new comment ends up as the last block inside the
  // header.
  if (!inner.empty()) WriteOrDie(program, files.newArchiveHandle, inner.data(), inner.size());
  if (!text.empty()) {
    CommentHeader comment;
    comment.HeadFlags = 0;
    comment.HeadSize = static_cast<uint16_t>(kCommentHeaderSize + text.size());
    // Fits in 16 bits, because the size test above covered the text together with the headers
    // around it.
    comment.UnpSize = static_cast<uint16_t>(text.size());
    comment.UnpVer = kFileCommentVer;
    comment.Method = kFileCommentMethod;
    comment.CommCrc = LowCrc16(text.data(), text.size());
    archive.CommentHeader = comment;
    WriteBlock(program, kCommentType, files.newArchiveHandle);
    WriteOrDie(program, files.newArchiveHandle, text.data(), text.size());
  }
  // The old header's end is where the file's packed data start. They are copied as they are, so
  // adding a comment needs no unpacking.
  SeekOrDie(program, files.ArchiveHandle, innerEnd, SeekFrom::Start);
  CopyBytes(program, files.ArchiveHandle, files.newArchiveHandle, old.PackSize);
  return true;
}

// Command cf: the comment source's text for every file that matches the masks.
void CommentFiles(Program& program) {
  Options& options = program.options;
  Archive& archive = program.archive;
  FileTable& files = program.files;
  PrintMessage(program, kAddingFileComments);
  const bool typed = !HasCommentSource(program);
  std::string text = typed ? std::string() : ReadNamedCommentSource(program);

  if (archive.archiveNames.empty()) ExpandArchiveNames(program);
  while (NextArchiveName(program)) {
    if (!OpenForComment(program)) continue;
    ShowArchiveComment(program);
    if (!MayComment(program, kCannotAddFileComment)) continue;
    MainHeader main = archive.MainHeader;
    // The blocks these two flags stand for are dropped in the loop below, so the flags and AuthPos
    // are cleared to match.
    main.HeadFlags = static_cast<uint16_t>(main.HeadFlags & ~(kMainAuth | kMainProtect));
    main.AuthPos = 0;
    const int64_t mainStart = int64_t{archive.SfxModuleSize} + static_cast<int64_t>(kMarkerSize);
    int out = CreateTempArchive(program);
    CopySfxModule(program);
    WriteBlock(program, kMarkerType, out);
    archive.MainHeader = main;
    WriteBlock(program, kMainType, out);
    SeekOrDie(program, files.ArchiveHandle, mainStart + static_cast<int64_t>(kMainHeaderSize),
              SeekFrom::Start);
    // The inner part of the main header, with any archive comment, is carried over byte for byte;
    // HeadSize therefore stays as it was. The test avoids an unsigned wrap: a HeadSize of 63
    // copies 50 bytes, and one of 13 or less copies none.
    CopyBytes(program, files.ArchiveHandle, out,
              main.HeadSize > kMainHeaderSize ? main.HeadSize - kMainHeaderSize : 0);
    SeekOrDie(program, files.ArchiveHandle,
              mainStart + std::max<int64_t>(main.HeadSize, kMainHeaderSize), SeekFrom::Start);

    PrepareNameCase(program, 0);
    bool previousCopied = true;
    while (ReadBlock(program, kAnyBlock) > 0) {
      const int64_t blockStart = archive.BlockStart;
      const uint8_t type = archive.lastBlock.HeadType;
      // Stays true for everything that was not rewritten, including files that do not match, files
      // left with Esc and files whose new header would be too long.
      bool copyRaw = true;
      bool drop = false;
      if (type == kFileType) {
        // The first read, for any type, told only what kind of block this is. The block is read
        // again as a file header to fill in FileHeader and FileName.
        SeekOrDie(program, files.ArchiveHandle, blockStart, SeekFrom::Start);
        if (ReadBlock(program, kFileType) <= 0) break;
        // A file with a damaged header is never rewritten, as its name and sizes cannot be relied
        // on; its block is copied as found.
        bool matches = !archive.FileHeaderBroken && MatchesNameList(program, archive.FileName, 0);
        if (matches && typed) {
          const std::string name = archive.FileName;
          // With no named source the user is asked separately for each matching file, and Esc
          // affects just that file.
          matches = TypeComment(program, options.ArchiveName, &name, text);  // Esc: unchanged
        }
        if (matches) {
          if (WriteCommentedFile(program, text)) {
            PrintAtColumn(program, kOkMark, kOkColumn);
            copyRaw = false;
          } else {
            // Nothing was written for this file, so copyRaw stays true and the original block goes
            // into the new archive; the exit status records the refusal.
            PrintMessage(program, kHeaderTooLong, archive.FileName.c_str());
            RaiseExitStatus(program.run, EXIT_WARNING);
          }
        }
      } else {
        drop = type == kAuthType || type == kProtectType ||
               (archive.lastBlock.HeadFlags & kDropOnRewrite) ||
               (type == kSubBlockType && !previousCopied);
      }
      if (copyRaw && !drop) {
        SeekOrDie(program, files.ArchiveHandle, blockStart, SeekFrom::Start);
        CopyBytes(program, files.ArchiveHandle, out, archive.lastBlock.BlockLength());
      }
      // File blocks never set drop, so a sub-block after a file is kept whether that file was
      // rewritten or copied.
      previousCopied = !drop;
      SeekOrDie(program, files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
    }
    RefuseDamagedArchive(program);  // the damage is not to be passed on as a good archive
    FinishArchive(program);
  }
  PrintMessage(program, kDone);
}

// Command cw.
void WriteCommentToFile(Program& program) {
  Options& options = program.options;
  Archive& archive = program.archive;
  FileTable& files = program.files;
  if (program.memory.NoExtractMemory) FatalError(program, FatalMessage::kNoMemory, EXIT_MEMORY);
  files.ArchiveHandle = OpenOrDie(program, options.ArchiveName, kOpenArchiveRead);
  OpenArchiveOrDie(program);
  CommentStatus status = ReadArchiveComment(program);
  // The text stays in Archive::ShownComment, which is why the archive can be closed before the
  // destination file is written.
  if (status == CommentStatus::kGood && !options.NoCommentDisplay) DisplayArchiveComment(program);
  CloseOrDie(program, files.ArchiveHandle);
  if (status != CommentStatus::kGood) {
    // Just the absent comment gets a line here. Every status other than kGood raises the exit
    // status and stops before a destination is asked for.
    if (status == CommentStatus::kNone) PrintMessage(program, kCommentNotPresent);
    RaiseExitStatus(program.run, EXIT_WARNING);
    return;
  }
  RewindNames(program);
  // The first name on the list is the destination file. With no name at all the command ends here
  // quietly.
  if (!NextName(program)) return;
  std::string destination = program.names.CurrentName;
  // A name starting with "*" is a mask and not a file to create, so it is treated as a missing
  // destination.
  if (!destination.empty() && destination[0] == '*') {
    PrintMessage(program, kDestinationRequired);
    RaiseExitStatus(program.run, EXIT_WARNING);
    return;
  }
  int handle = CreateUserFile(program, destination, static_cast<uint8_t>(kAttrDosArchive),
                              options.OverwriteMode);
  // Tested ahead of the general failure: a skipped file is not an error and leaves the exit status
  // alone.
  if (handle == kCreateSkipped) return;
  if (handle < 0) {
    PrintMessage(program, kCannotCreate, destination.c_str());
    RaiseExitStatus(program.run, EXIT_WARNING);
    return;
  }
  PrintMessage(program, kWriteCommentTo, destination.c_str());
  // The text is written with its line ends as they are in the comment, without the HostLineEnds
  // step used for standard output, and ends before any Ctrl-Z.
  WriteOrDie(program, handle, archive.ShownComment.data(), archive.ShownComment.size());
  CloseOrDie(program, handle);
}

}  // namespace

// May be called in the middle of other reading: the file position is saved and put back.
// ShownComment is emptied first and filled only on the way to kGood, so after any other status it
// is empty.
CommentStatus ReadArchiveComment(Program& program) {
  Archive& archive = program.archive;
  archive.ShownComment.clear();
  if (!archive.CommentPresent) return CommentStatus::kNone;
  const int handle = ArchiveHandle(program);
  const int64_t position = Tell(program, handle);
  CommentStatus status = archive.ArchiveFormat == kFormatOldest
                             ? ReadOldArchiveComment(program)
                             : ReadCurrentArchiveComment(program);
  SeekOrDie(program, handle, position, SeekFrom::Start);
  return status;
}

// The text is drawn into a CommentScreen with as many rows as the real screen and then copied over
// cell by cell. Every cell is replaced, blank ones too.
void DrawCommentOnScreen(Program& program, const std::string& text) {
  platform::Screen& cells = program.console.screen;
  const int rows = cells.Rows();
  CommentScreen screen(platform::kScreenColumns, rows);
  const bool colour = program.options.ColourMode != 0 && !program.console.monoDisplay;
  RenderScreenCodes(text, colour, screen);
  // The renderer has made the attributes monochrome where needed (keeping
  // bright and blink), so the cells are stored as they are.
  for (int row = 0; row < rows; row++) {
    for (int column = 0; column < screen.Columns(); column++) {
      const CommentCell& cell = screen.At(row, column);
      // CommentScreen counts from 0 and the screen from 1, so row 0, column 0 goes to cell 1, 1.
      // The cursor below is shifted in the same way.
      cells.Set(column + 1, row + 1, {cell.character, cell.attribute});
    }
  }
  // However many bells the text asks for, at most one is sounded: 5 gives 1, and 0 gives none.
  for (int bell = 0; bell < std::min(screen.Bells(), 1); bell++) Bell(program.console);
  GotoWindowXY(program.console, screen.CursorColumn() + 1, screen.CursorRow() + 1);
}

void ShowArchiveComment(Program& program) {
  Archive& archive = program.archive;
  const Options& options = program.options;
  if (options.NoCommentDisplay || !archive.CommentPresent) return;
  // In the shell a comment is shown the first time its archive is opened.
  if (options.ShellMode && archive.commentShownFor == options.ArchiveName) return;
  // A comment that could not be read is not marked as shown, so in the shell it is tried again the
  // next time the archive is opened.
  if (ReadArchiveComment(program) != CommentStatus::kGood) return;
  DisplayArchiveComment(program);
  if (options.ShellMode) archive.commentShownFor = options.ArchiveName;
}

// FileHeader and BlockStart must belong to the same file block, because the place of the comment
// is worked out from both. The file position is put back at the end so that the caller's walk
// through the archive can go on.
void ShowFileComment(Program& program) {
  Archive& archive = program.archive;
  const FileHeader& header = archive.FileHeader;
  if (program.options.NoCommentDisplay || !(header.HeadFlags & kFileComment)) return;
  if (archive.ArchiveFormat == kFormatOldest) return;  // its file comments are not shown
  const int handle = ArchiveHandle(program);
  const int64_t position = Tell(program, handle);
  PrintMessage(program, "\n");
  const int64_t innerStart =
      archive.BlockStart + static_cast<int64_t>(kFileHeaderSize) + header.NameSize;
  FoundComment found = FindCommentBlock(program, innerStart, archive.BlockStart + header.HeadSize);
  if (found.found && found.headerBroken) {
    PrintMessage(program, kFileCommentHeaderBroken);
  } else if (found.found) {
    const CommentHeader& comment = archive.CommentHeader;
    // A packed file comment, or one with a version out of range, is passed over without a message;
    // this path has no unpacking.
    if (comment.UnpVer >= kCommUnpVerMin && comment.UnpVer <= kCommUnpVerMax &&
        comment.Method == kMethodStore) {
      std::string text = ReadBytesAt(program, found.dataStart,
                                     std::min<uint32_t>(found.dataSize, comment.UnpSize));
      // As with archive comments, size and checksum are compared before the cut at Ctrl-Z. A
      // mismatch is reported and logged and raises the exit status, but the listing continues.
      if (text.size() == comment.UnpSize && LowCrc16(text.data(), text.size()) == comment.CommCrc) {
        PrintCommentText(program, CutAtCtrlZ(std::move(text)));
      } else {
        PrintMessage(program, kFileCommentBroken);
        LogError(program, kLogArchiveAndFile, kFileCommentBrokenLog);
        RaiseExitStatus(program.run, EXIT_WARNING);
      }
    }
  }
  SeekOrDie(program, handle, position, SeekFrom::Start);
}

// Keys gather in line, which is added to text on Enter or F10; Backspace therefore cannot reach an
// earlier line. Typing "ab", Enter, "c", F10 gives "ab", CR, LF, "c" and returns 5. Esc returns
// -1, though text may by then hold finished lines, so the caller must ignore it.
int EditComment(Program& program, std::string& text) {
  const bool windowMode = !program.options.StdoutMode;
  platform::Screen& screen = program.console.screen;
  screen.SetShape(platform::CursorShape::Normal);
  MouseHide(program);
  if (windowMode) SetColours(program.console, kEditorColour, 0);
  auto echo = [&](const std::string& shown) {
    if (windowMode) {
      // The rub-out sequence is told apart because PrintPlainText would show its control bytes as
      // "?".
      WriteWindowText(program, shown);
    } else if (shown == "\b \b") {
      PrintMessage(program, "\b \b");  // the editor's own rub-out
    } else {
      PrintPlainText(program, shown);
    }
  };
  int result = 0;
  std::string line;
  for (;;) {
    KeyCode key = ReadKey(program);
    if (key == key::kEsc) {
      result = -1;
      break;
    }
    if (key == key::kEnter || key == key::kCtrlEnter || key == key::kF10) {
      text += line;
      line.clear();
      // F10 ends the text without a final line end, so pressing it on an empty first line leaves
      // the text empty.
      if (key != key::kF10) text += "\r\n";
      echo("\n");
      // The limit is looked at only when a line is finished. From 16,383 bytes, one more full line
      // of 80 characters with its line end can still bring the text to 16,465.
      if (key == key::kF10 || text.size() >= kEditorLimit) break;
      continue;
    }
    if (key == key::kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        echo("\b \b");
      }
      continue;
    }
    // Codes from 256 up belong to keys that are not characters, and Ctrl-Backspace is excluded by
    // name. Once a line holds 80 characters, further ones are ignored and not echoed until Enter
    // or Backspace.
    if (key >= key::kSpace && key < 256 && key != key::kCtrlBackspace &&
        line.size() < kEditorLineLength) {
      line.push_back(static_cast<char>(key));
      echo(std::string(1, static_cast<char>(key)));
    }
  }
  if (windowMode) screen.SetShape(platform::CursorShape::Hidden);
  if (result < 0) return -1;
  return static_cast<int>(text.size());
}

std::string CommentSourceName(const std::string& sourceName) {
  if (!sourceName.empty() && sourceName[0] == kStdinMark) return kStdinName;
  return sourceName;
}

// One read of at most kCommentSourceLimit bytes; anything beyond that is not taken, and an empty
// source gives an empty text, which deletes comments. Commands c and cf call this before opening
// an archive, so an unreadable source ends the run with no archive touched.
std::string ReadCommentSource(Program& program, const std::string& sourceName) {
  std::string text(kCommentSourceLimit, '\0');
  if (!sourceName.empty() && sourceName[0] == kStdinMark) {
    const bool terminal = platform::IsTerminal(kStandardInput);
    const bool windowMode = !program.options.StdoutMode;
    if (windowMode) {
      SaveScreen(program);
      SelectWindow(program, kWindowScreen);
      ClearWindow(program.console);
    }
    PrintMessage(program, terminal ? kStdinPromptTerminal : kStdinPrompt, 1, 1);
    // The terminal's own modes while the user types (line editing, Ctrl-D).
    const bool suspend = terminal;
    // Redirected input needs none of this. For a terminal the prompt is flushed before the modes
    // are changed, so that it is visible while the program waits.
    if (suspend) {
      program.console.screen.SetShape(platform::CursorShape::Normal);
      FlushScreen(program.console);
      SuspendTerminal(program.console);
    }
    // The text is kept as read, without a cut at Ctrl-Z; shrinking the string removes the unused
    // zero bytes of the buffer.
    text.resize(ReadOrDie(program, kStandardInput, text.data(), text.size()));
    if (suspend) ResumeTerminal(program.console);
    if (windowMode) {
      program.console.screen.SetShape(platform::CursorShape::Hidden);
      RestoreScreen(program);
    }
    return text;
  }
  int handle = OpenOrDie(program, sourceName, kOpenRead | kDenyWrite);
  text.resize(ReadOrDie(program, handle, text.data(), text.size()));
  CloseOrDie(program, handle);
  return text;
}

// Writes the main header, the kept inner blocks, a blank comment header and the packed text, then
// goes back to fill in both headers, since their sizes are known only after packing. Pass
// kNoHandle as oldHandle when no old header is to be carried over. Returns the main header as
// finally written.
MainHeader WriteArchiveComment(Program& program, const std::string& text, int oldHandle,
                               int64_t oldMainStart, uint16_t oldMainSize, int output,
                               int64_t mainStart, MainHeader main) {
  Archive& archive = program.archive;
  CodecIo& codec = program.codec;
  main.HeadFlags = static_cast<uint16_t>(main.HeadFlags & ~(kMainAuth | kMainProtect));
  main.AuthPos = 0;
  main.HeadSize = static_cast<uint16_t>(kMainHeaderSize);
  SeekOrDie(program, output, mainStart, SeekFrom::Start);
  archive.MainHeader = main;
  // A first version that reserves the space; its flags and size are not final until the second
  // write at the end.
  WriteBlock(program, kMainType, output);
  if (oldHandle != kNoHandle) {
    uint32_t kept =
        CopyInnerBlocks(program, oldHandle, oldMainStart + static_cast<int64_t>(kMainHeaderSize),
                        oldMainStart + oldMainSize, output);
    // Cannot overflow when blocks were kept: they all lie within the old header, whose size was
    // itself 16 bits. Starting from 13, 20 kept bytes give 33.
    main.HeadSize = static_cast<uint16_t>(main.HeadSize + kept);
  }
  const int64_t commentStart = Tell(program, output);
  // Holds the place of the comment header so that the packed data land directly behind it. Its
  // contents depend on the packed size and the checksum, which do not exist yet.
  uint8_t placeholder[kCommentHeaderSize] = {};
  WriteOrDie(program, output, placeholder, sizeof placeholder);

  uint32_t packedSize = 0;
  uint32_t textCrc = 0;
  {
    CodecFieldsGuard guard(codec);
    CommentHooks hooks(program);
    CodecHooksScope scope(program, hooks);
    codec.BeginPackFromMemory(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), kCommentSourceLimit, output);
    codec.cipherVersion = 0;
    // With no text the packer is not started; the placeholder is removed by the truncation at the
    // end.
    if (!text.empty()) {
      if (PackFile(codec, false, kCommentSearchDepth) != CodecResult::kDone ||
          FlushPacker(codec) != CodecResult::kDone) {
        FatalError(program, FatalMessage::kWriteError, EXIT_WRITE);
      }
      ResetPackState(codec, false);
    }
    packedSize = static_cast<uint32_t>(codec.packedThisFile);
    // The codec keeps its running checksum without the final inversion, which is done here. It
    // must be read before the closing brace, where the guard restores the earlier fields.
    textCrc = ~codec.packCrc;
  }
  const int64_t commentEnd = Tell(program, output);
  // Measured from the file positions, so it counts exactly what lies between the comment header
  // and the end of the output.
  packedSize =
      static_cast<uint32_t>(commentEnd - commentStart - static_cast<int64_t>(kCommentHeaderSize));

  // Stays here when there is no text, which puts the end of the output in front of the
  // placeholder.
  int64_t end = commentStart;
  // Added in 64 bits so that the comparison sees the true sum: a main header of 13 and 65,530
  // packed bytes are already too much before the comment header is counted.
  const uint64_t withComment = uint64_t{main.HeadSize} + kCommentHeaderSize + packedSize;
  if (!text.empty() && withComment > kMaxHeadSize) {
    // The main header's size is 16 bits: the old archive stays as it is.
    PrintMessage(program, kHeaderTooLong, program.options.ArchiveName.c_str());
    FatalError(program, FatalMessage::kNone, EXIT_FATAL);
  }
  if (!text.empty()) {
    CommentHeader comment;
    comment.HeadFlags = 0;
    comment.HeadSize = static_cast<uint16_t>(kCommentHeaderSize + packedSize);
    comment.UnpSize = static_cast<uint16_t>(text.size());
    comment.UnpVer = kArchiveCommentVer;
    comment.Method = kArchiveCommentMethod;
    // The low half of the 32-bit checksum; the reader compares it with LowCrc16 of the unpacked
    // text.
    comment.CommCrc = static_cast<uint16_t>(textCrc & 0xFFFF);
    main.HeadFlags |= kMainComment;
    // The comment counts as part of the main header, so a reader that skips HeadSize bytes passes
    // over the kept blocks and the comment together.
    main.HeadSize = static_cast<uint16_t>(withComment);
    archive.CommentHeader = comment;
    // Back over the placeholder; the packed data behind it are left in place.
    SeekOrDie(program, output, commentStart, SeekFrom::Start);
    WriteBlock(program, kCommentType, output);
    end = commentEnd;
  } else {
    main.HeadFlags = static_cast<uint16_t>(main.HeadFlags & ~kMainComment);
  }
  archive.MainHeader = main;
  SeekOrDie(program, output, mainStart, SeekFrom::Start);
  // Overwrites the first version at the same place with the final flags and size. The block
  // occupies the same fixed bytes, so nothing after it moves.
  WriteBlock(program, kMainType, output);
  // Leaves the output positioned where the caller writes the next block.
  SeekOrDie(program, output, end, SeekFrom::Start);
  // Cuts off the placeholder when the comment is being deleted. With a comment, end is already the
  // end of what was written.
  TruncateOrDie(program, output, end);
  return main;
}

void CommentCommand(Program& program) {
  const std::string& command = program.options.Command;
  // A command of a single letter has no second character; 0 then matches neither letter below and
  // leads to the archive comment, as does any other second letter.
  char second = command.size() > 1 ? command[1] : 0;
  if (second == 'F') {
    CommentFiles(program);
  } else if (second == 'W') {
    WriteCommentToFile(program);
  } else {
    CommentArchives(program);
  }
}

}  // namespace zab
