// The file panel.
#include "shell/file_panel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "archive/names.h"
#include "archive/program.h"
#include "commands/list.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/windows.h"
#include "platform/dirscan.h"
#include "platform/files.h"
#include "shell/panel_view.h"
#include "shell/shell_state.h"

namespace zab {

namespace {

// Fills the panel from the current directory and carries out the disk actions started from it.
// ReadDirectory rebuilds the list that the other functions work on; ChangeDirectoryTo changes the
// process's directory first, then updates the level stack, reads and redraws the panel, and takes
// the cursor stored for the new level. DefaultArchiveName and DeleteSelected go by the selection
// and fall back to the entry under the cursor. Entries hold bare names, so they are valid only
// while the directory they were read from is still current.
constexpr char kNoMemoryText[] = "Not enough memory to process all files";
constexpr char kCannotReadText[] = "Cannot read directory";
constexpr uint32_t kCannotReadMs = 2000;

bool AtRoot(const std::string& directory) { return directory == "/" || directory.empty(); }

// The extension of name (without the dot), case as given; empty without one.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" gives an empty string, "a.tar.gz" gives
  // "gz".
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because std::equal reads as many characters from b as a has.
  // The casts keep bytes above 127 from reaching toupper as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string CurrentDirectoryTitle() {
  platform::FileResult<std::string> current = platform::CurrentDirectory();
  return current.ok() ? current.value : std::string("?");
}

void ReadDirectory(Program& program, ShellState& shell) {
  PanelModel& panel = shell.panel;
  panel.Clear();
  panel.SetFirstSelectable(true);
  platform::FileResult<std::string> current = platform::CurrentDirectory();
  if (!current.ok()) {
    shell.Cursor = shell.Top = 0;
    return;
  }
  const uint8_t include = program.options.IncludeAttributes;
  // Directories are requested whatever the options say. The archive and read-only attributes are
  // tested entry by entry in the loop instead.
  const uint8_t mask = static_cast<uint8_t>((include | platform::kAttrDirectory) & 0x16);
  // Directory symlinks are listed so that they can be entered; the add
  // command decides on its own whether it descends them.
  platform::DirScan scan("", mask, {}, true);
  const size_t capacity =
      std::min<size_t>(kPanelCapacity, program.memory.UsableSize / kPanelEntryBytes);
  platform::DirEntry found;
  bool cut = false;
  while (scan.Next(found)) {
    // Tested after an entry was fetched, so a directory that fits exactly ends the scan without
    // the warning.
    if (static_cast<size_t>(panel.Count()) >= capacity) {
      cut = true;
      break;
    }
    if ((found.attributes & platform::kAttrArchive) && !(include & platform::kAttrArchive))
      continue;
    if ((found.attributes & platform::kAttrReadOnly) && !(include & platform::kAttrReadOnly))
      continue;
    PanelEntry entry;
    entry.name = found.name;
    // Sizes are capped, not wrapped: a file of 5368709120 bytes is listed as 4294967295, where a
    // plain cast would give 1073741824.
    entry.size =
        found.isDirectory ? 0 : static_cast<uint32_t>(std::min<uint64_t>(found.size, 0xFFFFFFFFu));
    entry.flags = found.attributes & 0x3F;
    entry.stamp = FormatDate(found.dosTime);
    panel.Add(std::move(entry));
  }
  if (cut) TimedBox(program, "WARNING", kNoMemoryText, 1000 + kBoxError, 1000);
  if (!AtRoot(current.value)) {
    PanelEntry up;
    up.name = "..";
    up.flags = kEntryDirectory;
    up.stamp = std::string(10, ' ');
    panel.Add(std::move(up));
  }
  panel.Sort(program.options.SortOrder, false);
}

void DrawFilePanel(Program& program) {
  DrawPanelFrame(program, false, CurrentDirectoryTitle());
  DrawSettingsPanel(program);
}

void ChangeDirectoryTo(Program& program, ShellState& shell, int index) {
  const PanelEntry entry = shell.panel.At(index);
  // A directory that cannot be entered or read (no permission, gone
  // meanwhile) leaves the panel and the level stack as they are, and says so.
  const std::string target = entry.IsUpEntry() ? std::string("..") : entry.name;
  platform::FileResult<std::string> previous = platform::CurrentDirectory();
  bool entered = platform::ChangeDirectory(target).ok();
  // Entering a directory and listing it can need different permissions, so a trial scan follows
  // the change; if it fails, the previous directory is restored.
  if (entered && !platform::DirScan("", 0x16).ok()) {
    if (previous.ok()) platform::ChangeDirectory(previous.value);
    entered = false;
  }
  if (!entered) {
    TimedBox(program, "ERROR", std::string(kCannotReadText) + " " + entry.name, kBoxError,
             kCannotReadMs);
    return;
  }
  // The cursor must be stored before the depth changes, or it would land in the slot of the other
  // level. Entering a directory from row 7 keeps 7 in this level's slot and starts the new level
  // at 0.
  shell.SavedCursor[static_cast<size_t>(shell.Depth)] = static_cast<int16_t>(shell.Cursor);
  if (entry.IsUpEntry()) {
    shell.PopDepth();
  } else {
    shell.PushDepth();
    shell.SavedCursor[static_cast<size_t>(shell.Depth)] = 0;
  }
  shell.panel.ClearCounters();
  ReadDirectory(program, shell);
  DrawFilePanel(program);
  shell.Cursor = shell.SavedCursor[static_cast<size_t>(shell.Depth)];
  // With 25 screen rows and the cursor at 30, Top becomes 13.
  shell.Top = shell.Cursor - (program.console.screen.Rows() - 8);
}

std::string DefaultArchiveName(Program& program, ShellState& shell) {
  const PanelModel& panel = shell.panel;
  int selected = panel.SelectedCount();
  std::string cursorName;
  if (!panel.Empty()) cursorName = panel.At(std::clamp(shell.Cursor, 0, panel.Count() - 1)).name;
  std::string name;
  bool fromCursor = false;
  // A name starting with a dot, ".." included, is not taken from the cursor; with nothing selected
  // the result is then "?".
  if (selected == 0 && !panel.Empty() && !cursorName.empty() && cursorName[0] != '.') {
    selected = 1;
    fromCursor = true;
  }
  std::string directory = CurrentDirectoryTitle();
  // "/home/docs" gives "docs"; the root gives an empty string, which becomes "Archive" below.
  std::string last = directory.substr(directory.find_last_of('/') + 1);
  if (selected > 1) {
    name = last.empty() ? "Archive" : last;
  } else if (selected == 0) {
    return "?";
  } else if (fromCursor) {
    name = cursorName;
  } else {
    for (const PanelEntry& entry : panel.Entries())
      if (entry.IsSelected()) {
        name = entry.name;
        break;
      }
  }
  // An archive under the cursor wins over the selection: with two text files selected and the
  // cursor on "old.zab", "old.zab" is proposed.
  if (EqualNoCase(Extension(cursorName), "zab")) name = cursorName;
  const char* extension = program.options.MakeSfx ? ".exe" : ".zab";
  size_t dot = name.rfind('.');
  // Only the last extension is replaced, so "report.tar.gz" becomes "report.tar.zab"; a leading
  // dot stays.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + extension;
}

// Waiting keys are read away first, so that one typed ahead cannot answer the question. After a
// Yes the result is true even if a deletion failed.
bool DeleteSelected(Program& program, ShellState& shell) {
  PanelModel& panel = shell.panel;
  while (KeyWaiting(program)) ReadKey(program);
  int count = panel.SelectedCount() > 0 ? panel.SelectedCount() : 1;
  char text[96];
  // Each doubled percent sign leaves a single one in text, where Prompt receives it as part of its
  // own markup.
  std::snprintf(text, sizeof text, "%%^%%#rDelete %d %s. Are you sure ?", count,
                count > 1 ? "files" : "file");
  SaveScreen(program);
  int answer = Prompt(program, kBoxQuestion, "Delete", {text, kButtonsYesNo});
  RestoreScreen(program);
  if (answer != 1) return false;
  // The entry under the cursor is marked only after the Yes, so declining leaves the selection as
  // it was.
  if (panel.SelectedCount() == 0 && !panel.Empty()) {
    int index = std::clamp(shell.Cursor, 0, panel.Count() - 1);
    if (!panel.At(index).name.empty() && panel.At(index).name[0] != '.') panel.MarkOnly(index);
  }
  for (const PanelEntry& entry : panel.Entries()) {
    if (!entry.IsSelected() || entry.IsUpEntry()) continue;
    if (entry.IsDirectory()) {
      if (!platform::RemoveDirectory(entry.name).ok())
        TimedBox(program, "WARNING", "Cannot delete not empty directory " + entry.name, kBoxError,
                 1000);
    } else {
      platform::DeleteFile(entry.name);
    }
  }
  return true;
}

}  // namespace zab
