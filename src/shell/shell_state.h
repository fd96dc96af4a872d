// The shell's state that lives from one ShellNextCommand call to the next.
//
// Held by the Shell that the main flow owns (shell/shell.h); only src/shell
// reads and writes it. The names are those of the browsing loop: the panel,
// the cursor and the stack of cursor positions per directory or archive level.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/panel_model.h"

namespace zab {

// Depth at the top level; entering a level pushes, leaving pops.
constexpr int kShellBaseDepth = 64;
constexpr int kShellDepthSlots = 128;

// One file header of the open archive, as the archive panel keeps it.
struct CachedHeader {
  std::string name;  // "\" separators, as stored
  uint32_t packed = 0;
  uint32_t size = 0;
  uint32_t fileTime = 0;
  uint32_t attributes = 0;
  uint16_t headFlags = 0;
  uint8_t method = '0';
  uint8_t unpVer = 0;
  uint8_t hostOs = 0;
};

// Totals of the open archive, counted when it is first read.
struct ArchiveTotals {
  uint32_t files = 0;
  uint64_t size = 0;  // sums of 32-bit sizes: 64-bit
  uint64_t packed = 0;
  int highestVersion = 0;
  int largestDictionary = 0;  // flag bits 0xE0, at most 0x80
  bool encrypted = false;
  bool fileComments = false;
  bool archiveComment = false;  // foreign archives (own ones: Archive::CommentPresent)
  int hostOs = -2;              // -2 none yet, -1 several
};

struct ShellState {
  bool started = false;   // the first call has run
  uint8_t InArchive = 0;  // the archive panel is shown
  PanelModel panel;
  int Cursor = 0;
  int Top = 0;
  int Depth = 0;  // 0 before the first call
  std::array<int16_t, kShellDepthSlots> SavedCursor{};
  int SavedTop = 0;
  bool ReturnToArchive = false;
  std::string SavedArchiveName;
  int EscQuits = 0;  // 1: Esc in the archive panel quits; -1: it leaves the archive

  // The archive panel.
  std::string InnerPath;          // upper case, no leading or trailing backslash
  bool HeaderCacheValid = false;  // the header cache holds every header
  bool showComment = false;       // show the archive comment once
  std::vector<CachedHeader> headerCache;
  ArchiveTotals totals;

  std::string lastMask = "*.*";  // the select dialog's last mask
  int lastOptionsChoice = 1;     // the Options menu's remembered item
  bool ShellActive = false;      // the user's command shell runs (Alt-J)
  bool pendingRefresh = false;   // read the panel again (the user's shell may have changed files)
  bool AllFiles = false;         // the command was handed over for every entry of the level

  // The cell of the click that cancelled the last input (-1 when none).
  int ClickColumn = -1;
  int ClickRow = -1;

  // Mouse double clicks.
  uint32_t lastClickTime = 0;
  int lastClickRow = -1;

  void PushDepth() {
    if (Depth < kShellDepthSlots - 1) Depth++;
  }
  void PopDepth() {
    if (Depth > 0) Depth--;
  }
  void ResetDepth() {
    Depth = kShellBaseDepth;
    SavedCursor.fill(0);
  }
};

}  // namespace zab
