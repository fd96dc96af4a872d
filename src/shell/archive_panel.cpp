// The archive panel.
#include "shell/archive_panel.h"

#include <algorithm>
#include <cctype>

#include "archive/file_access.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "archive/volume_names.h"
#include "commands/list.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "core/exit_codes.h"
#include "core/fatal.h"
#include "core/run_state.h"
#include "platform/files.h"
#include "shell/file_panel.h"
#include "shell/foreign_lists.h"
#include "shell/panel_view.h"
#include "shell/shell_state.h"

namespace zab {

namespace {

// Limit on the entries ReadArchiveList shows for one directory; the pseudo entry at the top is not
// counted.
constexpr size_t kMaxListed = 3878;
// These dictionary bits in a file header mark a directory rather than a dictionary size.
constexpr uint8_t kDirectoryDict = 0xE0;
// Shared limit: a header reading that passes it shows the waiting box, and a list that took longer
// throws away the keys typed meanwhile.
constexpr uint32_t kSlowReadMs = 1000;

bool EqualNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal walks b for as long as a lasts. The casts
  // matter too: toupper is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string NamePartOf(const std::string& path) {
  // Both separators count, so "dir/a.zab" and "dir\a.zab" give "a.zab". A path that ends in a
  // separator gives an empty name, which LeaveArchive checks for.
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ColourScreen(const Program& program) {
  return program.options.ColourMode && !program.console.monoDisplay;
}

// Reads every file header of the open archive into the cache and counts the totals.
void ReadAllHeaders(Program& program, ShellState& shell) {
  Archive& archive = program.archive;
  const int handle = program.files.ArchiveHandle;
  // The totals are built up header by header below, so they start from fresh values together with
  // the empty cache.
  shell.headerCache.clear();
  shell.totals = ArchiveTotals{};
  SeekOrDie(program, handle, 0, SeekFrom::Start);
  ArchiveTotals& totals = shell.totals;
  if (archive.ArchiveKind == kNotArchive) {
    // Another archiver's format: its own readers; commands on it are not ours.
    ReadForeignHeaders(handle, archive.ForeignKind, shell.headerCache, totals,
                       totals.archiveComment);
    shell.HeaderCacheValid = true;
    return;
  }
  // Leaving here does not set HeaderCacheValid. OpenArchivePanel cleared it, so the next
  // ReadArchiveList reads the headers again instead of using the empty cache.
  if (IdentifyArchive(program) == kNotArchive) return;
  SkipMainHeaderRest(program);
  const uint32_t started = Milliseconds(program);
  bool boxShown = false;
  long count = 0;
  // Each round reads one file header into the shared archive.FileHeader; zero or a negative result
  // ends the loop.
  while (ReadBlock(program, kFileType) > 0) {
    const FileHeader& header = archive.FileHeader;
    // A long reading says so after a second.
    if (++count % 8 == 0 && Milliseconds(program) - started > kSlowReadMs) {
      // The frame is drawn once; later rounds only rewrite the count. The clock is looked at on
      // every eighth header, so the count shown is a multiple of 8, and fewer than eight headers
      // never bring up the box.
      if (!boxShown) {
        boxShown = true;
        CentredBox(program, 24, 4, kBoxQuestion, "");
        SetTextWindow(program.console, 1, 1, 80, program.console.screen.Rows());
        PrintMessage(program, "%`%^%#rReading archive\n", 1, 199);
        PrintMessage(program, "%`%^%#rPlease wait\n", 1, 200);
      }
      PrintMessage(program, "%^%`%#r%4ld files", 1, 201, count);
    }
    // The user decides about a damaged header: answer 1 goes on and the entry is cached like the
    // others, while another answer ends the reading through FatalError, before the cache is marked
    // valid. OpenArchivePanel catches the FatalExit to undo its level.
    if (archive.FileHeaderBroken) {
      ClearPanel(program, 0);
      SaveScreen(program);
      int answer = Prompt(program, kBoxQuestion, "WARNING",
                          {"%^%#rFile header broken. Continue ?", kButtonsYesNo});
      RestoreScreen(program);
      if (answer != 1) FatalError(program, FatalMessage::kBrokenArchive, EXIT_CRC);
    }
    // The values are copied because the next ReadBlock overwrites the header they come from.
    CachedHeader cached;
    cached.name = archive.FileName;
    cached.packed = header.PackSize;
    cached.size = header.UnpSize;
    cached.fileTime = header.FileTime;
    cached.attributes = header.DosAttributes() & 0x3F;
    cached.headFlags = header.HeadFlags;
    cached.method = header.Method;
    cached.unpVer = header.UnpVer;
    cached.hostOs = header.HostOs;
    const int dict = header.HeadFlags & kFileDictMask;
    // Either sign is enough: the special dictionary bits or the directory attribute.
    const bool directory = dict == kDirectoryDict || (cached.attributes & kEntryDirectory);
    // Directories are left out of the file count and the dictionary maximum, but their sizes still
    // go into the sums below. Dictionary bits above 0x80 are passed over; 0x80 itself is shown as
    // 64 << 4 = 1024 Kb.
    if (!directory) {
      totals.files++;
      totals.largestDictionary =
          dict > totals.largestDictionary && dict <= 0x80 ? dict : totals.largestDictionary;
    }
    totals.size += header.UnpSize;
    totals.packed += header.PackSize;
    totals.highestVersion = std::max<int>(totals.highestVersion, header.UnpVer);
    if (header.HeadFlags & kFilePassword) totals.encrypted = true;
    if (header.HeadFlags & kFileComment) totals.fileComments = true;
    // -2 means no header seen yet and -1 means mixed systems. Hosts 0, 3, 0 give 0, then -1, and
    // it stays -1, since nothing sets it back.
    if (totals.hostOs == -2) {
      totals.hostOs = header.HostOs;
    } else if (totals.hostOs != header.HostOs) {
      totals.hostOs = -1;
    }
    shell.headerCache.push_back(std::move(cached));
    // NextBlock is an offset from the start of the file; going there skips the packed data, so
    // that ReadBlock finds the next header.
    SeekOrDie(program, handle, archive.NextBlock, SeekFrom::Start);
  }
  // An archive without file headers still has the starting mark, which must not reach the panel as
  // a host number.
  if (totals.hostOs == -2) totals.hostOs = 0;
  // Set only after the whole walk, so a reading broken off by an exception is not taken for a
  // complete cache.
  shell.HeaderCacheValid = true;
}

// Searches the entries added so far, ignoring case. ReadArchiveList uses it to show a directory
// once, however many headers lie below it.
bool Listed(const PanelModel& panel, const std::string& name) {
  for (const PanelEntry& entry : panel.Entries())
    if (EqualNoCase(entry.name, name)) return true;
  return false;
}

}  // namespace

// May be called repeatedly: the handle is set to kNoHandle after closing, so a second call does
// not close a descriptor number that may be in use again.
void CloseArchiveFile(Program& program) {
  if (program.files.ArchiveHandle != platform::kNoHandle)
    CloseQuietly(program, program.files.ArchiveHandle);
  program.files.ArchiveHandle = platform::kNoHandle;
}

// Opens the archive named in the options when EnterArchive is set, otherwise the one under the
// cursor. True means the archive panel is drawn and one more level is pushed; false means there
// was nothing to open or the file panel was read again.
bool OpenArchivePanel(Program& program, ShellState& shell) {
  Options& options = program.options;
  if (!options.EnterArchive) {
    if (shell.panel.Empty()) return false;
    const PanelEntry& entry = shell.panel.At(shell.Cursor);
    // Only regular files carry the archive bit here: a pipe or a device
    // under the cursor is never opened (a pipe would wait for a writer).
    if (!(entry.flags & kEntryArchive)) return false;
    options.ArchiveName = entry.name;
  }
  // Both requests are kept in locals because the fields are cleared further down while the choice
  // between entering and returning is still needed.
  const bool entering = options.EnterArchive != 0;
  const bool returning = shell.ReturnToArchive != 0;
  int handle = OpenOrWarn(program, options.ArchiveName, kOpenArchiveRead);
  int kind = kNotArchive;
  if (handle != platform::kNoHandle) {
    // IdentifyArchive is given no handle, so it must be stored first; this also lets
    // CloseArchiveFile close it if the file turns out to be no archive.
    program.files.ArchiveHandle = handle;
    kind = IdentifyArchive(program);
  }
  // A known foreign format passes although it is kNotArchive. The handle is tested before
  // ForeignKind, since after a failed open that field says nothing about this file.
  if (kind == kNotArchive &&
      (handle == platform::kNoHandle || program.archive.ForeignKind == kForeignNone)) {
    CloseArchiveFile(program);
    options.EnterArchive = 0;
    shell.ReturnToArchive = 0;
    // Only an archive named on the command line ends the program; one the
    // shell returns to after a command may have been changed by it.
    if (entering && !returning) {
      if (handle != platform::kNoHandle)
        ErrorBox(program, "ERROR", "Bad archive " + NamePartOf(options.ArchiveName), kBoxError);
      FatalError(program, FatalMessage::kNone, EXIT_FATAL | kExitFinalBit);
    }
    shell.panel.ClearCounters();
    ReadDirectory(program, shell);
    DrawFilePanel(program);
    return false;
  }
  shell.InArchive = 1;
  // On a fresh entry the file panel's cursor is saved under the current depth, before PushDepth;
  // LeaveArchive pops back to that depth and looks there.
  if (!returning) {
    shell.SavedCursor[static_cast<size_t>(shell.Depth)] = static_cast<int16_t>(shell.Cursor);
    shell.showComment = true;
    shell.panel.ClearCounters();
  }
  shell.PushDepth();
  shell.HeaderCacheValid = false;
  shell.Cursor = shell.Top = 0;
  // A fresh entry starts at the archive's root. A return keeps InnerPath and takes back the cursor
  // saved for the level just pushed, together with the old top row.
  if (!returning) {
    shell.InnerPath.clear();
  } else {
    shell.Cursor = shell.SavedCursor[static_cast<size_t>(shell.Depth)];
    shell.Top = shell.SavedTop;
  }
  options.EnterArchive = 0;
  shell.ReturnToArchive = 0;
  try {
    ReadArchiveList(program, shell, true);
  } catch (const FatalExit&) {
    // A broken header the user would not go past: the shell starts again
    // from the file panel at the level it was on.
    shell.PopDepth();
    shell.InArchive = 0;
    options.EnterArchive = 0;
    shell.ReturnToArchive = 0;
    throw;
  }
  shell.panel.RestoreSelection();
  DrawArchivePanel(program, shell);
  return true;
}

// Turns the flat header cache into the list of one directory, keeping the first path part below
// InnerPath. With InnerPath "SRC", the header "SRC\LIB\A.C" gives the directory "LIB", and
// "SRC\A.C" gives the file "A.C".
void ReadArchiveList(Program& program, ShellState& shell, bool first) {
  PanelModel& panel = shell.panel;
  const uint32_t started = Milliseconds(program);
  // A change of directory inside the archive passes first as false and so works from the cache,
  // without reading the archive again.
  if (first || !shell.HeaderCacheValid) ReadAllHeaders(program, shell);
  panel.Clear();
  // The first entry is the way out, "<RETURN>" at the root or ".." below it, and must not be
  // selected as a file.
  panel.SetFirstSelectable(false);
  PanelEntry pseudo;
  pseudo.flags = kEntryDirectory;
  if (shell.InnerPath.empty()) {
    pseudo.name = "<RETURN>";
    pseudo.stamp = "**********";
  } else {
    pseudo.name = "..      ";
    pseudo.stamp = "----------";
  }
  panel.Add(pseudo);
  const std::string& inner = shell.InnerPath;
  const size_t length = inner.size();
  bool cut = false;
  for (const CachedHeader& header : shell.headerCache) {
    // Count includes the pseudo entry added above, so it is at least 1 and the subtraction cannot
    // wrap. A full list with a header still to come counts as cut, even if that header lies in
    // another directory.
    if (static_cast<size_t>(panel.Count()) - 1 >= kMaxListed) {
      cut = true;
      break;
    }
    const std::string& name = header.name;
    // A name must be longer than InnerPath, which drops the directory's own header and makes
    // name[length] below a valid index.
    if (name.size() <= length || !EqualNoCase(name.substr(0, length), inner)) continue;
    // The match must end at a separator: with InnerPath "SRC", the name "SRCX\B.C" has 'X' at
    // index 3 and is refused.
    if (length > 0 && name[length] != '\\') continue;
    std::string rest = name.substr(length > 0 ? length + 1 : 0);
    if (rest.empty()) continue;
    const bool directoryHeader = (header.headFlags & kFileDictMask) == kDirectoryDict ||
                                 (header.attributes & kEntryDirectory);
    PanelEntry entry;
    size_t slash = rest.find('\\');
    // Something lies deeper, so only its directory is shown, even if the archive has no header for
    // that directory. Its date is that of the first header found below it.
    if (slash != std::string::npos) {
      rest.resize(slash);
      if (rest.empty() || Listed(panel, rest)) continue;
      entry.name = rest;
      entry.flags = kEntryDirectory;
      entry.stamp = FormatDate(header.fileTime);
      panel.Add(std::move(entry));
      continue;
    }
    // A directory's own header may come after files inside it, which have already listed it. Files
    // are not checked, so two with the same name both appear.
    if (directoryHeader && Listed(panel, rest)) continue;
    entry.name = rest;
    entry.size = directoryHeader ? 0 : header.size;
    entry.packed = directoryHeader ? 0 : header.packed;
    // The attribute bits serve directly as entry flags. A directory known only by its dictionary
    // bits gets the directory flag on the next line.
    entry.flags = static_cast<uint8_t>(header.attributes & 0x3F);
    if (directoryHeader) entry.flags |= kEntryDirectory;
    if (header.headFlags & kFilePassword) entry.flags |= kEntryEncrypted;
    entry.stamp = FormatDate(header.fileTime);
    if (header.headFlags & kFileSplitBefore) entry.stampMarks |= kStampFromPrevious;
    if (header.headFlags & kFileSplitAfter) entry.stampMarks |= kStampToNext;
    // One byte holds both values: the method digit in the low three bits and the dictionary bits
    // above them. Method '3' with dictionary 0x80 gives 0x83, which DrawArchiveStatusColumns shows
    // as m3 and 1024.
    entry.method = static_cast<uint8_t>((header.method - '0') & 7);
    if ((header.headFlags & kFileDictMask) != kDirectoryDict)
      entry.method |= static_cast<uint8_t>(header.headFlags & kFileDictMask);
    panel.Add(std::move(entry));
  }
  if (cut)
    TimedBox(program, "WARNING", "Not enough memory to process all files", 1000 + kBoxError, 1000);
  panel.Sort(program.options.SortOrder, true);
  // Keys typed while a long reading went on are thrown away; keys typed
  // ahead of a quick one are kept.
  if (Milliseconds(program) - started > kSlowReadMs)
    while (KeyWaiting(program)) ReadKey(program);
}

// Goes one level up or down inside the archive. The index must be that of ".." or a directory:
// "<RETURN>" has no case here and would be appended to the path as a name.
void ChangeInnerDirectory(Program& program, ShellState& shell, int index) {
  const std::string name = shell.panel.At(index).name;
  shell.panel.ClearCounters();
  // Only the start is compared because the pseudo entry's name is padded with spaces.
  if (name.rfind("..", 0) == 0) {
    shell.PopDepth();
    shell.Cursor = shell.SavedCursor[static_cast<size_t>(shell.Depth)];
    // Cuts the last part: "SRC\LIB" becomes "SRC", and "SRC" without a separator becomes the empty
    // root path.
    size_t cut = shell.InnerPath.rfind('\\');
    shell.InnerPath.resize(cut == std::string::npos ? 0 : cut);
  } else {
    // Saved before PushDepth, so that the way up, which pops first, finds it at the same depth.
    shell.SavedCursor[static_cast<size_t>(shell.Depth)] = static_cast<int16_t>(shell.Cursor);
    shell.PushDepth();
    shell.Cursor = 0;
    // The separator goes only between parts; a leading one would keep the path from matching the
    // header names in ReadArchiveList.
    if (!shell.InnerPath.empty()) shell.InnerPath += '\\';
    shell.InnerPath += name;
  }
  ReadArchiveList(program, shell, false);
  DrawArchivePanel(program, shell);
}

void LeaveArchive(Program& program, ShellState& shell) {
  shell.PopDepth();
  CloseArchiveFile(program);
  shell.EscQuits = -1;
  shell.InArchive = 0;
  shell.InnerPath.clear();
  shell.panel.ClearCounters();
  // The panel must hold the directory's files again before the search below can look for the
  // archive among them.
  ReadDirectory(program, shell);
  DrawFilePanel(program);
  // Looks for the archive that was open last, which after MoveToVolume need not be the one that
  // was entered. If it is not found, the cursor saved on entering stays in force.
  std::string last = NamePartOf(program.options.ArchiveName);
  if (!last.empty()) {
    for (int i = 0; i < shell.panel.Count(); i++) {
      const std::string& name = shell.panel.At(i).name;
      // Only the beginning of the panel's name has to match, so a longer name fits too; the first
      // fitting entry wins.
      if (name.size() >= last.size() && EqualNoCase(name.substr(0, last.size()), last)) {
        shell.SavedCursor[static_cast<size_t>(shell.Depth)] = static_cast<int16_t>(i);
        break;
      }
    }
  }
  shell.Cursor = shell.SavedCursor[static_cast<size_t>(shell.Depth)];
  // Puts the cursor Rows - 8 lines below the top: with 25 rows, cursor 30 gives top 13. A cursor
  // below 17 gives a negative top.
  shell.Top = shell.Cursor - (program.console.screen.Rows() - 8);
}

// Counts a volume name back by one: "a.z10" gives "a.z09", and "a.z00" leads to the first volume,
// "a.zab" or "a.exe". An empty result means the name has no predecessor by this scheme.
std::string PreviousVolumeName(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of('/');
  // A dot before the last slash belongs to a directory name, not to an extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string base = name.substr(0, dot + 1);
  std::string extension = name.substr(dot + 1);
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (extension.size() != 3 || !digit(extension[1]) || !digit(extension[2])) return {};
  const bool upper = std::isupper(static_cast<unsigned char>(extension[0])) != 0;
  if (EqualNoCase(extension, "z00")) {
    std::string first = base + (upper ? "ZAB" : "zab");
    // Only the first choice is looked up on disk; the EXE name is returned untested, and
    // MoveToVolume checks that it exists.
    if (platform::Exists(first)) return first;
    return base + (upper ? "EXE" : "exe");
  }
  int number = (extension[1] - '0') * 10 + (extension[2] - '0');
  // The z00 case has returned above, so this stops other extensions ending in 00 from counting
  // below zero.
  if (number == 0) return {};
  number--;
  extension[1] = static_cast<char>('0' + number / 10);
  extension[2] = static_cast<char>('0' + number % 10);
  return base + extension;
}

// Prepares the change to a neighbouring volume but does not open it: EnterArchive makes the next
// OpenArchivePanel take ArchiveName instead of the cursor's entry. On false the current archive
// stays open and its panel is unchanged.
bool MoveToVolume(Program& program, ShellState& shell, int direction) {
  Options& options = program.options;
  shell.SavedArchiveName = options.ArchiveName;
  std::string next =
      direction < 0 ? PreviousVolumeName(options.ArchiveName) : NextVolumeName(options.ArchiveName);
  if (next.empty() || !platform::Exists(next)) {
    options.ArchiveName = shell.SavedArchiveName;
    return false;
  }
  options.ArchiveName = next;
  options.EnterArchive = 1;
  CloseArchiveFile(program);
  // The new volume takes the level of the one that was left.
  shell.PopDepth();
  shell.InArchive = 0;
  return true;
}

void DrawArchivePanel(Program& program, ShellState& shell) {
  const Archive& archive = program.archive;
  static constexpr const char* kFormatNames[] = {"ZAB", "ZIP", "ARJ", "LZH"};
  const bool foreign = archive.ArchiveKind == kNotArchive;
  // The index is capped at 3 to stay inside the table; the name is used only for foreign formats.
  const char* formatName = kFormatNames[std::min<int>(archive.ForeignKind, 3)];
  std::string kind = foreign ? std::string(formatName) + " archive" : "Archive";
  if (archive.ArchiveKind == kKindVolume)
    kind = archive.SfxModuleSize > 0 ? "SFX volume" : "Volume";
  if (archive.ArchiveKind == kKindSfxArchive) kind = "SFX archive";
  std::string title = kind + " " + program.options.ArchiveName;
  if (!shell.InnerPath.empty()) title += " :\\" + shell.InnerPath;
  // Keeps the end of a long title, where the inner path is: "..." plus the last 71 characters
  // makes 74.
  if (title.size() > 74) title = "..." + title.substr(title.size() - 71);
  DrawPanelFrame(program, true, title);

  // The information panel, columns 56 to 80.
  const int rows = program.console.screen.Rows();
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
  PrintMessage(program, "%`%23s", 57, 4, "");
  SetTextWindow(program.console, 57, 1, 80, rows);
  const bool colour = ColourScreen(program);
  const int yellow = colour ? 14 : 15, cyan = colour ? 11 : 7, blue = colour ? 1 : 0;
  // A named string, because kindText below may point into it and is used after that statement.
  const std::string foreignKind = std::string(formatName) + " Arch.";
  const char* kindText = foreign ? foreignKind.c_str()
                         : archive.ArchiveKind == kKindVolume
                             ? (archive.SfxModuleSize > 0 ? "SFX Vol. " : "Volume   ")
                         : archive.ArchiveKind == kKindSfxArchive ? "SFX Arch."
                                                                  : "Archive  ";
  PrintMessage(program, "%`%s %12.12s\n", 1, 5, kindText,
               NameGlyphs(NamePartOf(program.options.ArchiveName)).c_str());
  // Prints one yes-or-no line with its value in its own colour, then resets the colours so that
  // the next label is normal again.
  auto present = [&](const char* format, bool on, const char* yes, const char* no) {
    PrintMessage(program, format, on ? yellow : cyan, blue, on ? yes : no);
    SetDefaultColours(program);
  };
  const ArchiveTotals& totals = shell.totals;
  if (!foreign) present("Archive type   %~%s\n", archive.ArchiveSolid != 0, "  Solid", " Normal");
  present("Main comment   %~%s\n", foreign ? totals.archiveComment : archive.CommentPresent != 0,
          "Present", " Absent");
  present("File comments  %~%s\n", totals.fileComments, "Present", " Absent");
  present("Passwords      %~%s\n", totals.encrypted, "Present", " Absent");
  // These lines come from fields of the program's own archive header, so foreign formats leave
  // them out.
  if (!foreign) {
    present("Recovery data  %~%s\n", (archive.MainHeader.HeadFlags & kMainProtect) != 0, "Present",
            " Absent");
    present("Lock           %~%s\n", archive.ArchiveLocked != 0, "Present", " Absent");
    present("Auth. verif.   %~%s\n", archive.AuthPresent != 0, "Present", " Absent");
    PrintMessage(program, "Dictionary     %4d Kb\n", 64 << (totals.largestDictionary >> 5));
  }
  PrintMessage(program, "Files         %8lu\n", static_cast<unsigned long>(totals.files));
  PrintMessage(program, "Total length  %8lu\n", static_cast<unsigned long>(totals.size));
  PrintMessage(program, "Packed length %8lu\n", static_cast<unsigned long>(totals.packed));
  if (archive.ArchiveKind != kKindVolume)
    PrintMessage(program, "Ratio             %3u%%\n",
                 static_cast<unsigned>(
                     Ratio(static_cast<long>(totals.packed), static_cast<long>(totals.size), 100)));
  // The version is held in tenths: 20 is shown as 2.00 and 15 as 1.50.
  if (archive.ForeignKind == kForeignNone || archive.ForeignKind == kForeignZip)
    PrintMessage(program, "Version to extr.  %d.%d0\n", totals.highestVersion / 10,
                 totals.highestVersion % 10);
  static constexpr const char* kOwnHosts[] = {"DOS", "OS/2", "Win95/NT", "Unix"};
  static constexpr const char* kZipHosts[] = {"DOS",      "Amiga", "VAX/VMS", "Unix",     "VM/CMS",
                                              "Atari ST", "OS/2",  "Mac-OS",  "Z-System", "CP/M"};
  static constexpr const char* kArjHosts[] = {"DOS",  "PRIMOS",   "Unix",     "Amiga", "Mac-OS",
                                              "OS/2", "Apple GS", "Atari ST", "NEXT",  "VAX/VMS"};
  // The bound of 10 fits the two foreign tables; the program's own table has four names and gets
  // its own check. A number without a name prints no line.
  if (archive.ForeignKind != kForeignLha && totals.hostOs < 10) {
    if (totals.hostOs == -1) {
      PrintMessage(program, "Host OS           Many\n");
    } else if (totals.hostOs >= 0) {
      const char* name = nullptr;
      if (archive.ForeignKind == kForeignZip) name = kZipHosts[totals.hostOs];
      if (archive.ForeignKind == kForeignArj) name = kArjHosts[totals.hostOs];
      if (archive.ForeignKind == kForeignNone && totals.hostOs < 4) name = kOwnHosts[totals.hostOs];
      if (name) PrintMessage(program, "Host OS     %10s\n", name);
    }
  }
  // Blanks the rest of the information panel, as the number of lines above varies and older text
  // could remain. The second condition ends the loop if the cursor is not below row 4.
  while (program.console.screen.CursorRow() <= rows - 4 && program.console.screen.CursorRow() > 4)
    PrintMessage(program, "%23s\n", "");
  SetTextWindow(program.console, 1, 1, 80, rows);
  SetDefaultColours(program);
}

void DrawArchiveStatusColumns(Program& program, ShellState& shell) {
  // Must come before the clamp, whose upper bound would be -1 for an empty panel.
  if (shell.panel.Empty()) return;
  const PanelEntry& entry = shell.panel.At(std::clamp(shell.Cursor, 0, shell.panel.Count() - 1));
  const int row = program.console.screen.Rows() - 2;
  SetTextWindow(program.console, 1, 1, 80, program.console.screen.Rows());
  SetDefaultColours(program);
  if (entry.IsDirectory() || entry.method == kMethodNone) {
    // Twelve dashes cover both columns: seven characters for method and dictionary, five for the
    // ratio.
    PrintMessage(program, "%`------------", 68, row);
    return;
  }
  if (program.archive.ArchiveKind == kNotArchive) {
    PrintMessage(program, "%`-------", 68, row);
  } else {
    PrintMessage(program, "%`m%c %4d", 68, row, '0' + (entry.method & 7),
                 64 << (entry.method >> 5));
  }
  // Without a position of its own, this continues right after the seven characters just printed.
  PrintMessage(program, " %3d%%",
               Ratio(static_cast<long>(entry.packed), static_cast<long>(entry.size), 100));
}

}  // namespace zab
