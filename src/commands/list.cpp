// List and verbose list: one table per archive (and per volume with -v), with
// per-archive totals and grand totals over everything listed.
//
// Files continued from a previous volume are shown but not counted again as
// files or unpacked bytes; their packed bytes are. A listing ends early, with
// the totals of what was listed, when a header cannot be read.
#include "commands/list.h"

#include <cstdio>
#include <string>

#include "archive/archive.h"
#include "archive/archive_names.h"
#include "archive/file_access.h"
#include "archive/format.h"
#include "archive/mask_list.h"
#include "archive/name_case.h"
#include "archive/names.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "commands/authenticity.h"
#include "commands/commands.h"
#include "commands/comments.h"
#include "console/printer.h"
#include "console/windows.h"
#include "core/exit_codes.h"
#include "core/run_state.h"
#include "platform/clock.h"
#include "platform/country.h"

namespace zab {
namespace {

// ---- Texts ----
constexpr const char* kNotArchiveLine = "\n %-14s is not ZAB archive\n";
constexpr const char* kArchiveLineStart = "\n ";
constexpr const char* kSolidWord = "Solid ";
constexpr const char* kSfxWord = "SFX ";
constexpr const char* kSolidVolume = "volume";
constexpr const char* kVolume = "Volume";
constexpr const char* kSolidArchive = "archive";
constexpr const char* kArchive = "Archive";
constexpr const char* kArchiveLineEnd = " %s\n";
constexpr const char* kVerboseHeading = "\n Pathname/Comment\n%12s";
constexpr const char* kListHeading = "\n Name       ";
constexpr const char* kColumnHeading =
    "      Size   Packed  Ratio   Date   Time  Attr   CRC-32   Meth Ver\n";
constexpr const char* kRule = "%$";
constexpr const char* kRuleOnNewLine = "\n%$";
constexpr const char* kTotals = "\n%5ld %16ld %8ld %4d%%\n";
constexpr const char* kNoFiles = "  0 files\n";
constexpr const char* kEncryptedMark = "\n%c";
constexpr const char* kFullName = "%-s";
constexpr const char* kDetailsIndent = "\n%12s ";
constexpr const char* kNamePart = "%-12s";
constexpr const char* kSizes = " %8ld %8ld ";
constexpr const char* kSplit = " Split";
constexpr const char* kRatio = " %3d%% ";
constexpr const char* kDate = " %2.2s-%2.2s-%2.2s %2.2s:%2.2s ";
constexpr const char* kAttributes = "%c%c%c%c%c%c";
constexpr const char* kCrcMethodVersion = " %8.8lX  m%d%c %d.%d";

constexpr int kRuleLength = 78;

struct Totals {
  long files = 0;     // files continued from a previous volume are not counted
  long unpacked = 0;  // nor their sizes
  long packed = 0;    // every listed header's packed size
};

void PrintTotals(Program& program, const Totals& totals) {
  PrintMessage(program, kTotals, totals.files, totals.unpacked, totals.packed,
               Ratio(totals.packed, totals.unpacked, 100));
}

// "Solid SFX archive", "Volume", "SFX Archive", ... and the name.
void PrintArchiveLine(Program& program) {
  const Archive& archive = program.archive;
  const bool solid = archive.ArchiveSolid != 0;
  const bool volume = archive.ArchiveKind == kKindVolume;
  PrintMessage(program, kArchiveLineStart);
  if (solid) PrintMessage(program, kSolidWord);
  if (archive.SfxModuleSize > 0) PrintMessage(program, kSfxWord);
  const char* kind = volume ? (solid ? kSolidVolume : kVolume) : (solid ? kSolidArchive : kArchive);
  PrintMessage(program, kind);
  PrintMessage(program, kArchiveLineEnd, program.options.ArchiveName.c_str());
}

void PrintHeading(Program& program, bool verbose) {
  if (verbose) {
    PrintMessage(program, kVerboseHeading, "");
  } else {
    PrintMessage(program, kListHeading);
  }
  PrintMessage(program, kColumnHeading);
  PrintMessage(program, kRule, '-', kRuleLength);
}

// The letter of the dictionary size: 'a' + d up to 1024 KB, a blank for the
// larger sizes and for directories.
char DictionaryLetter(const FileHeader& header) {
  int bits = header.DictionaryBits();
  return bits <= kDictLetterMax ? static_cast<char>('a' + bits) : ' ';
}

void PrintFileLine(Program& program, bool verbose, int dateFormat, Totals& totals) {
  const Archive& archive = program.archive;
  const FileHeader& header = archive.FileHeader;
  PrintMessage(program, kEncryptedMark, (header.HeadFlags & kFilePassword) ? '*' : ' ');
  if (verbose) {
    PrintMessage(program, kFullName, archive.FileName.c_str());
    ShowFileComment(program);
    PrintMessage(program, kDetailsIndent, "");
  } else {
    std::string name(NamePart(archive.FileName));
    PrintMessage(program, kNamePart, name.c_str());
  }
  std::string date = FormatDate(header.FileTime, dateFormat);
  std::string fields[5];
  for (int i = 0; i < 5; i++) fields[i] = date.substr(static_cast<size_t>(i) * 2, 2);
  const uint32_t attr = header.DosAttributes();
  auto letter = [attr](uint32_t bit, char shown) { return (attr & bit) ? shown : '.'; };
  // The rest of the row is one message: sizes, ratio or "Split", date, attributes,
  // CRC, method and version (one formatting pass per row, not six).
  static const std::string kSplitTail =
      std::string(kSizes) + kSplit + kDate + kAttributes + kCrcMethodVersion;
  static const std::string kRatioTail =
      std::string(kSizes) + kRatio + kDate + kAttributes + kCrcMethodVersion;
  const auto unpacked = static_cast<long>(header.UnpSize);
  const auto packed = static_cast<long>(header.PackSize);
  const auto crc = static_cast<unsigned long>(header.FileCrc);
  const int method = header.Method - kMethodStore;
  if (header.HeadFlags & (kFileSplitBefore | kFileSplitAfter)) {
    PrintMessage(program, kSplitTail.c_str(), unpacked, packed, fields[0].c_str(),
                 fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), fields[4].c_str(),
                 letter(kAttrDosLabel, 'V'), letter(kAttrDosDirectory, 'D'),
                 letter(kAttrDosReadOnly, 'R'), letter(kAttrDosHidden, 'H'),
                 letter(kAttrDosSystem, 'S'), letter(kAttrDosArchive, 'A'), crc, method,
                 DictionaryLetter(header), header.UnpVer / 10, header.UnpVer % 10);
  } else {
    PrintMessage(program, kRatioTail.c_str(), unpacked, packed,
                 Ratio(header.PackSize, header.UnpSize, 100), fields[0].c_str(),
                 fields[1].c_str(), fields[2].c_str(), fields[3].c_str(), fields[4].c_str(),
                 letter(kAttrDosLabel, 'V'), letter(kAttrDosDirectory, 'D'),
                 letter(kAttrDosReadOnly, 'R'), letter(kAttrDosHidden, 'H'),
                 letter(kAttrDosSystem, 'S'), letter(kAttrDosArchive, 'A'), crc, method,
                 DictionaryLetter(header), header.UnpVer / 10, header.UnpVer % 10);
  }

  if (!(header.HeadFlags & kFileSplitBefore)) {
    totals.files++;
    totals.unpacked += static_cast<long>(header.UnpSize);
  }
  totals.packed += static_cast<long>(header.PackSize);
}

class ListRun {
 public:
  explicit ListRun(Program& program)
      : program_(program),
        verbose_(!program.options.Command.empty() && program.options.Command[0] == 'V'),
        dateFormat_(platform::DateOrder()) {}

  void Run() {
    // Headers are read through the layer's read-ahead piece.
    struct BufferedReads {
      explicit BufferedReads(FileTable& files) : files(files) { files.BufferArchiveReads = true; }
      ~BufferedReads() { files.BufferArchiveReads = false; }
      FileTable& files;
    } buffered(program_.files);
    while (NextArchiveName(program_)) ListArchiveName();
    if (listed_ > 1) PrintTotals(program_, grand_);
  }

 private:
  // One archive name: the archive, and with -v the volumes that follow it.
  void ListArchiveName() {
    Options& options = program_.options;
    int handle = OpenOrWarn(program_, options.ArchiveName, kOpenArchiveRead);
    if (handle == kNoHandle) {
      RaiseExitStatus(program_.run, EXIT_WARNING);
      return;
    }
    program_.files.ArchiveHandle = handle;
    program_.archive.VolumeNumber++;
    for (;;) {
      bool splitAfter = false;
      if (!ListVolume(splitAfter)) break;
      if (!options.Volumes || !splitAfter) break;
      if (NextVolumeChecked(program_, 0) == 0) {
        RaiseExitStatus(program_.run, EXIT_WARNING);
        break;
      }
      SeekOrDie(program_, program_.files.ArchiveHandle, 0, SeekFrom::Start);
    }
    if (program_.files.ArchiveHandle != kNoHandle) {
      CloseOrDie(program_, program_.files.ArchiveHandle);
    }
  }

  // Lists the open archive or volume from its start. False when it is not an
  // archive; splitAfter tells whether its last file goes on in the next volume.
  bool ListVolume(bool& splitAfter) {
    Archive& archive = program_.archive;
    Totals totals;
    if (IdentifyArchive(program_) == kNotArchive) {
      if (archive.archiveNameCount < 2) {
        PrintMessage(program_, kNotArchiveLine, program_.options.ArchiveName.c_str());
        RaiseExitStatus(program_.run, EXIT_WARNING);
      }
      return false;
    }
    ShowArchiveComment(program_);
    SkipMainHeaderRest(program_);
    VerifyAuthenticity(program_, true);
    PrintArchiveLine(program_);

    long linesShown = 0;
    PrepareNameCase(program_, 1);
    while (ReadBlock(program_, kFileType) > 0) {
      splitAfter = (archive.FileHeader.HeadFlags & kFileSplitAfter) != 0;
      if (MatchesNameList(program_, archive.FileName, 1)) {
        if (linesShown == 0) PrintHeading(program_, verbose_);
        PrintFileLine(program_, verbose_, dateFormat_, totals);
        linesShown++;
      }
      SeekOrDie(program_, program_.files.ArchiveHandle, archive.NextBlock, SeekFrom::Start);
    }
    RaiseForDamage();
    if (linesShown > 0) {
      PrintMessage(program_, kRuleOnNewLine, '-', kRuleLength);
      PrintTotals(program_, totals);
      grand_.files += totals.files;
      grand_.unpacked += totals.unpacked;
      grand_.packed += totals.packed;
    } else {
      PrintMessage(program_, kNoFiles);
    }
    VerifyAuthenticity(program_, false);
    listed_++;
    return true;
  }

  // What the listing met is in the exit status: a broken header is a CRC
  // error, a listing that stopped short of the file's end a warning.
  void RaiseForDamage() {
    ArchiveDamage& damage = program_.archive.damage;
    if (damage.brokenFileHeaders > 0 || damage.brokenMainHeaders > 0) {
      RaiseExitStatus(program_.run, EXIT_CRC);
    } else if (damage.cuts > 0) {
      RaiseExitStatus(program_.run, EXIT_WARNING);
    }
    damage = ArchiveDamage{};
  }

  Program& program_;
  const bool verbose_;
  const int dateFormat_;
  Totals grand_;
  int listed_ = 0;  // archives and volumes listed
};

}  // namespace

std::string FormatDate(uint32_t fileTime, int dateFormat) {
  const platform::DosDateTime stamp = platform::SplitDosDateTime(fileTime);
  const unsigned day = stamp.day;
  const unsigned month = stamp.month;
  const unsigned year = stamp.year % 100;
  const unsigned hour = stamp.hour;
  const unsigned minute = stamp.minute;
  unsigned first = day, second = month, third = year;
  if (dateFormat == platform::kDateMonthDayYear) {
    first = month;
    second = day;
  } else if (dateFormat == platform::kDateYearMonthDay) {
    first = year;
    third = day;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u", first, second, third, hour, minute);
  return text;
}

std::string FormatDate(uint32_t fileTime) { return FormatDate(fileTime, platform::DateOrder()); }

void ListCommand(Program& program) { ListRun(program).Run(); }

}  // namespace zab
