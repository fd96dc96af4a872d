// Authenticity records: writing, checking and reporting them.
#include "commands/authenticity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/program.h"
#include "archive/volumes.h"
#include "codec/cipher.h"
#include "codec/crc.h"
#include "codec/data_paths.h"
#include "commands/codec_hooks.h"
#include "commands/error_log.h"
#include "console/colours.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/exit_codes.h"
#include "core/fatal.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host_env.h"

namespace zab {
namespace {

// The plain content is a fixed 305-byte layout: date at 0, the modified flag at 30, a 32-bit
// archive CRC at 31, name at 65 and text at 145. The text's 160 bytes end exactly at 305. Bytes 35
// to 64 are assigned to no field and are written as zero.
constexpr size_t kContentSize = kAuthStoredDataSize;  // 305
constexpr size_t kOffDate = 0;
constexpr size_t kDateSize = 30;
constexpr size_t kOffModified = 30;
constexpr size_t kOffArchiveCrc = 31;
constexpr size_t kOffName = 65;
constexpr size_t kNameSize = 80;
constexpr size_t kOffText = 145;
constexpr size_t kTextSize = 160;
constexpr size_t kEncipheredBlocks = 19;  // 304 bytes; the last byte stays plain
constexpr uint8_t kMethodPacked = 0x34;
constexpr int kAuthSearchDepth = 250;
constexpr size_t kCrcPiece = 4096;
constexpr uint32_t kWarningMs = 1000;
constexpr uint32_t kNoMemoryMs = 5000;

// The four 1.5-cipher key words of records written by the previous format
// (record version 0). Like the key text, archives depend on these values.
constexpr std::array<uint16_t, 4> kVersion0KeyWords = {0x4D31, 0x7A0C, 0x1F66, 0xC3B8};

constexpr const char* kAdding = "%ws\n Adding authenticity verification ";
constexpr const char* kVerifying = "\n\n Verifying authenticity information ... ";
constexpr const char* kOk = " Ok\n";
constexpr const char* kFailed = "%#w Failed\n";
// As the calls show, %~ takes two colour arguments ahead of the strings, so the argument order
// must follow the format.
constexpr const char* kArchiveLine = "\n%~ Archive %s\n %s at %s";
constexpr const char* kByLine = "\n%~ by %s\n";
constexpr const char* kNoReadMemory = "\nNot enough memory to read authenticity information\n";
constexpr const char* kUnknownFormat = "Unknown authenticity information format";
constexpr const char* kCorrupt = "Authenticity information corrupt";
constexpr const char* kInvalid = "Invalid authenticity information";

using Content = std::array<uint8_t, kContentSize>;

// Gives for example "09:05:07  3 ", then the month and year. The text goes into the record as is,
// and verification prints it back without parsing it.
std::string DateTimeText(uint32_t dosTime) {
  const platform::DosDateTime stamp = platform::SplitDosDateTime(dosTime);
  char text[64];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u  %u %s %u", stamp.hour, stamp.minute,
                stamp.second, stamp.day, platform::MonthAbbreviation(stamp.month), stamp.year);
  return text;
}

// Stops at the first zero byte or after size bytes, whichever comes first. A name of 80 bytes or a
// text of 160 fills its field with no terminator, so the bound keeps the read out of the next
// field.
std::string FieldText(const Content& content, size_t offset, size_t size) {
  const char* start = reinterpret_cast<const char*>(content.data() + offset);
  return std::string(start, strnlen(start, size));
}

// Splits at the last "/" only: "dir/x" gives "x", a path without a slash comes back whole, and one
// ending in a slash gives an empty name.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Seeking by zero from the current place reports the offset without moving it.
int64_t Position(Program& program, int handle) {
  return SeekOrDie(program, handle, 0, SeekFrom::Current);
}

// Data-path hooks of the record: unpacked bytes go to memory, no progress.
class AuthHooks : public ProgramDataHooks {
 public:
  explicit AuthHooks(Program& program) : ProgramDataHooks(program) {}
  // Collects the output across calls and reports the full count as written. The caller must check
  // the collected size before it copies a whole record.
  int WriteOutput(int, const uint8_t* buffer, int count, bool) override {
    bytes.insert(bytes.end(), buffer, buffer + count);
    return count;
  }
  void PackReadProgress(int) override {}
  void PackWriteProgress(int) override {}
  void UnpackProgress(int) override {}
  void FileData(int) override {}

  std::vector<uint8_t> bytes;
};

// Keys the codec's ciphers with the fixed key; the user's keys come back at
// the end of the scope, with every codec field the record touches.
class AuthCodecScope {
 public:
  // The old state is captured in the initialisers, before the body replaces the key. The members
  // must therefore stay declared ahead of any key change, and saved_ and cipher_ must not be
  // filled in the body after SetCipherKey.
  AuthCodecScope(CodecIo& codec, int cipherVersion)
      : codec_(codec), saved_(codec), cipher_(SaveCipherState(codec.cipher, codec.cipherVersion)) {
    SetCipherKey(codec.cipher, kAuthenticityKeyText);
    // Must follow SetCipherKey, since it replaces the stream key words for version 0 records.
    if (cipherVersion == 15) codec.cipher.streamKey = kVersion0KeyWords;
    codec.cipherVersion = cipherVersion;
  }
  // Wipes the fixed key first, then puts the saved state back. The cipher version is set last,
  // from the value saved with the cipher state, so it holds whatever RestoreTo wrote.
  ~AuthCodecScope() {
    WipeCipherState(codec_.cipher);
    saved_.RestoreTo(codec_);
    codec_.cipherVersion = RestoreCipherState(codec_.cipher, cipher_);
  }
  // A copy would wipe and restore the shared codec a second time, possibly in the middle of
  // another operation.
  AuthCodecScope(const AuthCodecScope&) = delete;
  AuthCodecScope& operator=(const AuthCodecScope&) = delete;

 private:
  CodecIo& codec_;
  CodecFields saved_;
  SavedCipherState cipher_;
};

void ReportWarning(Program& program, const char* text) {
  TimedBox(program, "WARNING", text, kBoxError, kWarningMs);
  LogError(program, kLogArchive, text);
  Beep(program, 1);
}

// Reads and deciphers the record at position; the state of its format and content.
AuthState ReadRecord(Program& program, int handle, int64_t position, Content& content) {
  uint8_t headBytes[kAuthHeaderSize] = {};
  SeekOrDie(program, handle, position, SeekFrom::Start);
  if (ReadOrDie(program, handle, headBytes, sizeof headBytes) != sizeof headBytes)
    return AuthState::kCorrupt;
  AuthHeader header = AuthHeader::Decode(headBytes);
  // A record of a later version, or an unpack version of the oldest methods.
  if (header.AvVer > kAuthVersion || header.UnpVer > kAuthVersion || header.UnpVer <= 14)
    return AuthState::kUnknownFormat;
  if (header.HeadType != kAuthType || !header.HeadCrcMatches()) return AuthState::kCorrupt;
  // Keeps the unsigned subtraction below from wrapping round to a huge data size.
  if (header.HeadSize < kAuthHeaderSize) return AuthState::kCorrupt;
  const uint32_t dataSize = header.HeadSize - static_cast<uint32_t>(kAuthHeaderSize);
  std::vector<uint8_t> data(dataSize);
  // Shrinks the buffer to what was really read. A stored record cut short is then rejected by the
  // size test, and a packed one is unpacked from the bytes present only.
  data.resize(ReadOrDie(program, handle, data.data(), dataSize));

  CodecIo& codec = program.codec;
  // The scope covers both branches and every early return below, so the user's key comes back on
  // all paths.
  AuthCodecScope scope(codec, header.AvVer != 0 ? 20 : 15);
  content.fill(0);
  if (header.Method == kMethodStore) {
    if (data.size() < kContentSize) return AuthState::kCorrupt;
    std::copy_n(data.begin(), kContentSize, content.begin());
    if (header.AvVer != 0) {
      for (size_t block = 0; block < kEncipheredBlocks; block++)
        Cipher20Decrypt(codec.cipher, content.data() + block * kCipherBlockSize);
    } else {
      Cipher15Apply(codec.cipher, content.data(), kContentSize);
    }
  } else {
    AuthHooks hooks(program);
    CodecHooksScope hooksScope(program, hooks);
    codec.BeginUnpackFromMemory(data.data(), static_cast<uint32_t>(data.size()), kContentSize);
    CodecResult result = UnpackFile(codec, false, header.UnpVer > 15);
    ResetPackState(codec, false);
    if (result != CodecResult::kDone || hooks.bytes.size() < kContentSize)
      return AuthState::kCorrupt;
    std::copy_n(hooks.bytes.begin(), kContentSize, content.begin());
  }
  // The CRC was taken over the plain content, so this rejects damaged data as well as data
  // deciphered with the wrong key.
  if (~Crc32(0xFFFFFFFF, content.data(), content.size()) != header.AvCrc)
    return AuthState::kCorrupt;
  return AuthState::kVerified;
}

}  // namespace

// Returns the running CRC without the final inversion; the writer and the checker both use this
// form, so the values compare directly. The file position is restored. An offset of 10000 is read
// as 4096, 4096 and 1808 bytes, and an offset of 0 gives 0xFFFFFFFF.
uint32_t ArchiveCrcUpTo(Program& program, int handle, int64_t offset) {
  const int64_t position = Position(program, handle);
  SeekOrDie(program, handle, 0, SeekFrom::Start);
  uint32_t crc = 0xFFFFFFFF;
  std::vector<uint8_t> piece(kCrcPiece);
  for (int64_t left = offset; left > 0;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kCrcPiece)));
    size_t got = ReadOrDie(program, handle, piece.data(), want);
    // At the end of the file the loop stops early, and the CRC then covers only the bytes that
    // exist.
    if (got == 0) break;
    crc = Crc32(crc, piece.data(), got);
    left -= static_cast<int64_t>(got);
  }
  SeekOrDie(program, handle, position, SeekFrom::Start);
  return crc;
}

// Appends the record at the end of the archive. The order matters: the main header is updated
// first, the archive CRC is taken over the result, the content CRC over that, and enciphering
// comes last. Changing any byte ahead of the record afterwards makes verification fail.
void PutAuthenticity(Program& program, int handle, uint32_t sfxSize, bool modified) {
  Options& options = program.options;
  if (!options.AddAuthenticity) return;
  const int64_t mainStart = int64_t{sfxSize} + static_cast<int64_t>(kMarkerSize);
  uint8_t mainBytes[kMainHeaderSize] = {};
  SeekOrDie(program, handle, mainStart, SeekFrom::Start);
  if (ReadOrDie(program, handle, mainBytes, sizeof mainBytes) != sizeof mainBytes) return;
  MainHeader main = MainHeader::Decode(mainBytes);
  const bool volume = (main.HeadFlags & kMainVolume) != 0;
  // Only the packed form needs packing memory; a volume stores its record and can go on without
  // it.
  if (program.memory.NoPackMemory && !volume) {
    TimedBox(program, "Not enough memory", "Cannot put authenticity verification", kBoxError,
             kNoMemoryMs);
    SeekOrDie(program, handle, 0, SeekFrom::End);
    return;
  }
  PrintMessage(program, kAdding);

  Content content{};
  // Read before this function writes to the file. If the time can't be had, zero is formatted
  // instead.
  auto stamp = platform::GetHandleTime(handle);
  std::string date = DateTimeText(stamp.ok() ? stamp.value : 0);
  // Copies at most 29 bytes, so the zeroed field always keeps a terminator.
  std::memcpy(content.data() + kOffDate, date.data(), std::min(date.size(), kDateSize - 1));
  content[kOffModified] = modified ? 1 : 0;
  std::string name = BaseName(options.ArchiveName);
  std::memcpy(content.data() + kOffName, name.data(), std::min(name.size(), kNameSize));
  std::string text = platform::GetEnvironment(kAuthenticityTextVariable);
  std::memcpy(content.data() + kOffText, text.data(), std::min(text.size(), kTextSize));

  // The main header points at the record and is covered by its CRC.
  const int64_t recordStart = FileSizeOrDie(program, handle);
  main.HeadFlags |= kMainAuth;
  if (options.RecoverySectors != 0)
    main.HeadFlags |= kMainProtect;
  else
    main.HeadFlags &= static_cast<uint16_t>(~kMainProtect);
  main.AuthPos = static_cast<uint32_t>(recordStart);
  main.SetHeadCrc();
  main.Encode(mainBytes);
  SeekOrDie(program, handle, mainStart, SeekFrom::Start);
  WriteOrDie(program, handle, mainBytes, sizeof mainBytes);
  // The copy in memory must match the file, because VerifyAuthenticity takes the flag and the
  // record position from it.
  program.archive.MainHeader.HeadFlags = main.HeadFlags;
  program.archive.MainHeader.AuthPos = main.AuthPos;
  // Has to come after the header write, since the CRC covers those bytes, and before AvCrc, which
  // covers this field.
  PutLe32(content.data() + kOffArchiveCrc, ArchiveCrcUpTo(program, handle, recordStart));

  AuthHeader header;
  header.HeadType = kAuthType;
  header.HeadFlags = kAuthFlags;
  header.UnpVer = kAuthVersion;
  header.AvVer = kAuthVersion;
  header.AvCrc = ~Crc32(0xFFFFFFFF, content.data(), content.size());
  uint8_t headBytes[kAuthHeaderSize] = {};
  CodecIo& codec = program.codec;
  AuthCodecScope scope(codec, 20);
  // ArchiveCrcUpTo put the position back to just after the main header, so writing without this
  // seek would overwrite the archive.
  SeekOrDie(program, handle, recordStart, SeekFrom::Start);
  if (volume) {
    header.Method = kMethodStore;
    // Stored content always has the same size, so the header is final before any data is written
    // and needs no second pass.
    header.HeadSize = static_cast<uint16_t>(kAuthHeaderSize + kContentSize);
    header.SetHeadCrc();
    header.Encode(headBytes);
    WriteOrDie(program, handle, headBytes, sizeof headBytes);
    for (size_t block = 0; block < kEncipheredBlocks; block++)
      Cipher20Encrypt(codec.cipher, content.data() + block * kCipherBlockSize);
    WriteOrDie(program, handle, content.data(), content.size());
  } else {
    // Writes a zeroed header to reserve its place; the packed size is known only after packing,
    // when the real header is written over it.
    WriteOrDie(program, handle, headBytes, sizeof headBytes);
    AuthHooks hooks(program);
    CodecHooksScope hooksScope(program, hooks);
    const uint32_t contentSize = static_cast<uint32_t>(content.size());
    codec.BeginPackFromMemory(content.data(), contentSize, contentSize, handle);
    ResetPackState(codec, false);
    if (PackFile(codec, false, kAuthSearchDepth) != CodecResult::kDone ||
        FlushPacker(codec) != CodecResult::kDone)
      FatalError(program, FatalMessage::kWriteError, EXIT_WRITE);
    ResetPackState(codec, false);
    const int64_t end = Position(program, handle);
    header.Method = kMethodPacked;
    // The size counts the header as well as the packed data; ReadRecord subtracts the header
    // again.
    header.HeadSize = static_cast<uint16_t>(end - recordStart);
    header.SetHeadCrc();
    header.Encode(headBytes);
    SeekOrDie(program, handle, recordStart, SeekFrom::Start);
    WriteOrDie(program, handle, headBytes, sizeof headBytes);
  }
  WipeBytes(content.data(), content.size());
  SeekOrDie(program, handle, 0, SeekFrom::End);
}

// Works in two passes. With check set, it tests the record and the archive CRC, stores the state
// and marks a report as pending. Without it, it does nothing unless a report is pending, then
// rereads the record and prints its fields if both passes found it good.
void VerifyAuthenticity(Program& program, bool check) {
  Archive& archive = program.archive;
  if (!check && !program.archive.authCheckPending) return;
  if (check) program.archive.authCheckPending = false;
  if (!(archive.MainHeader.HeadFlags & kMainAuth) || archive.ArchiveFormat != kFormatCurrent ||
      program.options.NoAuthCheck)
    return;
  if (program.memory.NoExtractMemory) {
    PrintMessage(program, kNoReadMemory);
    return;
  }
  const int handle = program.files.ArchiveHandle;
  const int64_t position = Position(program, handle);
  const int64_t recordStart = archive.MainHeader.AuthPos;
  Content content{};
  AuthState state = ReadRecord(program, handle, recordStart, content);
  // The archive CRC needs a read of everything before the record, so it is done in the check pass
  // only, and only once the record itself has proved readable.
  if (check && state == AuthState::kVerified) {
    PrintMessage(program, kVerifying);
    uint32_t stored = GetLe32(content.data() + kOffArchiveCrc);
    state = ArchiveCrcUpTo(program, handle, recordStart) == stored ? AuthState::kVerified
                                                                   : AuthState::kFailed;
  }
  SeekOrDie(program, handle, position, SeekFrom::Start);
  if (check) {
    program.archive.authCheckState = static_cast<uint8_t>(state);
    program.archive.authCheckPending = true;
    switch (state) {
      case AuthState::kVerified:
        PrintMessage(program, kOk);
        break;
      case AuthState::kUnknownFormat:
        ReportWarning(program, kUnknownFormat);
        break;
      case AuthState::kCorrupt:
        ReportWarning(program, kCorrupt);
        break;
      case AuthState::kFailed:
        // Ends the line begun by kVerifying, which is why this case prints no warning box as the
        // two above do.
        PrintMessage(program, kFailed);
        LogError(program, kLogArchive, kInvalid);
        Beep(program, 1);
        break;
    }
  } else {
    program.archive.authCheckPending = false;
    // The stored state carries the archive CRC result of the check pass; the fresh state only says
    // that the record could be read again.
    if (program.archive.authCheckState == static_cast<uint8_t>(AuthState::kVerified) &&
        state == AuthState::kVerified) {
      PrintMessage(program, "\n");
      std::string name = FieldText(content, kOffName, kNameSize);
      std::string date = FieldText(content, kOffDate, kDateSize);
      std::string text = FieldText(content, kOffText, kTextSize);
      PrintMessage(program, kArchiveLine, kWhite, kBlue, name.c_str(),
                   content[kOffModified] ? "modified" : "created", date.c_str());
      PrintMessage(program, kByLine, kWhite, kBlue, text.c_str());
    }
  }
  WipeBytes(content.data(), content.size());
}

// Hands NextVolume a callback that runs the check pass alone, leaving the printing of name and
// date to a later call without check. The lambda holds program by reference, so it must not
// outlive this call.
int NextVolumeChecked(Program& program, int showContinuation) {
  return NextVolume(program, showContinuation, [&program] { VerifyAuthenticity(program, true); });
}

}  // namespace zab
