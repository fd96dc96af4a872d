// The interactive shell: the browsing loop that picks the next command.
//
// ShellNextCommand is called by the main flow in a loop. Each call rebuilds
// the screen from the Shell's state (the panel, the cursor, the level stack, the
// archive being browsed), lets the user move about, and hands a chosen
// function to the dispatcher by filling Options.Command, ArchiveName, the
// implied switches and the name list. The keys and mouse clicks of the main
// screen become one code each, which HandleCode carries out.
#include "shell/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "archive/archive_names.h"
#include "archive/file_access.h"
#include "archive/mask_list.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "codec/multimedia_detect.h"
#include "console/printer.h"
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console/terminal_link.h"
#include "console/windows.h"
#include "core/memory.h"
#include "core/run_state.h"
#include "platform/files.h"
#include "shell/archive_panel.h"
#include "shell/dialogs.h"
#include "shell/file_panel.h"
#include "shell/help_screen.h"
#include "shell/os_shell.h"
#include "shell/panel_view.h"
#include "shell/viewer.h"

namespace zab {

namespace {

// Codes such as this one share the number space of the real keys, so HandleCode takes both through
// the same switches. This one changes nothing itself: HandlePanelKey accepts it, and the next
// round of Run paints the lists again.
constexpr KeyCode kCodeRedraw = 1;
constexpr KeyCode kCodeCommentFile = 800;
constexpr KeyCode kCodeViewerName = 801;
constexpr KeyCode kCodeRefresh = 1000;
constexpr KeyCode kAltC = 546;
constexpr KeyCode kAltD = 532;
constexpr KeyCode kAltM = 550;
constexpr KeyCode kAltP = 525;
constexpr KeyCode kAltS = 531;
constexpr KeyCode kAltW = 517;
constexpr KeyCode kShiftF4 = 587;

constexpr uint32_t kDoubleClickMs = 300;
constexpr int kWheelRows = 3;  // rows a step of the mouse wheel moves the cursor

constexpr const char* kVolumeChoices[] = {" Proceed with all volumes from current ",
                                          " Proceed with selected files only      "};

// The size test comes first because std::equal reads as many characters from b as a has. The casts
// to unsigned char are needed since toupper is undefined for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// An empty prefix matches any name, so a caller that means "no name" has to test for that first,
// as StartOfCall does.
bool StartsWithNoCase(const std::string& name, const std::string& prefix) {
  return name.size() >= prefix.size() && EqualNoCase(name.substr(0, prefix.size()), prefix);
}

// "/home/x/data.zip" gives "data.zip", a name without a slash comes back unchanged, and a path
// that ends in a slash gives an empty string.
std::string NamePartOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One call of ShellNextCommand.
class Browser {
 public:
  // A Browser lives for one call and keeps references. What must last until the next call (cursor
  // stack, saved archive name, last click) belongs in ShellState; pending keys and drag state die
  // with the object.
  Browser(Program& program, Shell& shell)
      : program_(program), outerShell_(shell), shell_(shell.state) {}

  // Returns 0 when the user quits, otherwise the result of HandOver. The loop ends in two ways:
  // quit_ is set, or Options.Command is filled and, for a file panel command that works on an
  // archive, its name has been accepted.
  int Run() {
    // The panel follows the terminal's size, also under the dialogs over it.
    ScreenLayerGuard layer(
        program_, [this]() { RedrawForNewSize(); }, false);
    StartOfCall();
    while (!quit_) {
      if (restart_) {
        // Another volume: the call starts afresh and opens it.
        restart_ = false;
        // Keys, actions and drag state left over refer to the list of the previous volume and must
        // not act on the new one.
        pendingKey_ = -1;
        pendingAction_ = 0;
        dragSelect_ = false;
        StartOfCall();
        continue;
      }
      MouseShow(program_);
      if (CommandSet()) {
        // Inside an archive the archive name is already known, and viewing a disk file needs none.
        // Other commands ask for a name first; if that fails, the command has been cleared and
        // browsing goes on.
        if (shell_.InArchive || options().Command[0] == CMD_VIEW_FILE) break;
        if (PrepareFilePanelCommand()) break;
      }
      // With EnterArchive set, NextCode returns Enter at once, and a pending refresh reads the
      // list again, so painting the present list would show entries about to be replaced.
      if (!options().EnterArchive && pendingAction_ != kCodeRefresh) Draw();
      // No text cursor while browsing (the quick search and the dialogs show their own).
      program_.console.screen.SetShape(platform::CursorShape::Hidden);
      if (shell_.pendingRefresh) {
        // The user's shell ran: files may have changed.
        shell_.pendingRefresh = false;
        // NextCode hands out pendingAction_ ahead of keys and mouse, so the list is read again
        // before the user can act on stale entries.
        pendingAction_ = kCodeRefresh;
      }
      KeyCode code = NextCode();
      // The box must go before the code is carried out: RestoreScreen puts back the screen saved
      // under the box, which would otherwise wipe out what the handler has just drawn.
      if (altBoxShown_) RemoveAltBox();
      HandleCode(code);
      // An Alt key whose function ran brings no Alt box back after it.
      if (AltKeyActs(code)) program_.console.keys->ForgetAltKey();
      // The handlers move the cursor freely, for example PgUp to a negative row or End to -1 in an
      // empty list. This call must come before the next Draw, which relies on Cursor and Top being
      // in range.
      KeepInRange();
      MouseHide(program_);
    }
    if (quit_) {
      CloseArchiveFile(program_);
      options().ColourMode = 0;
      SetTextWindow(program_.console, 1, 1, 80, Rows());
      ClearPanel(program_, 0);
      return 0;
    }
    return HandOver();
  }

 private:
  Options& options() { return program_.options; }
  int Rows() const { return program_.console.screen.Rows(); }
  // One less than the number of visible lines, so that Cursor - Page() is the Top that puts the
  // cursor on the last line. With 25 rows there are 18 lines and a page is 17.
  int Page() const { return Rows() - 8; }
  bool CommandSet() const {
    return !program_.options.Command.empty() && program_.options.Command[0] != 0;
  }
  PanelModel& panel() { return shell_.panel; }

  // The switches a key of the key table sets for one command.
  void ClearCommandSwitches() {
    // Solid is not reset here because its resting value is AlwaysSolid, not 0; both callers
    // restore it themselves.
    Options& o = options();
    o.Volumes = 0;
    o.VolumeSize = 0;
    o.VolumeAutoSize = 0;
    o.Freshen = 0;
    o.Update = 0;
    o.MakeSfx = 0;
  }

  // Used when a command is given up after its key was pressed. Without it the command would still
  // count as set on the next round, and switches such as Freshen would stick to the next one.
  void ClearCommand() {
    Options& o = options();
    o.Command.clear();
    ClearCommandSwitches();
    o.Solid = o.AlwaysSolid;
  }

  // Brings the panel back to where the previous call left it: it resets the per-command options,
  // then picks up the archive or the directory, then the saved cursor. Run also calls it after a
  // change of volume, so it must work on a state already in use.
  void StartOfCall() {
    Options& o = options();
    program_.progress.viewer = nullptr;  // a view of an archived file has ended
    program_.console.keys->ForgetAltKey();  // a command ran since the last Alt key
    // Alt-J also in the waits of the commands the shell hands over.
    if (!program_.console.osShellHook) {
      // The hook outlives this Browser, so it captures Program and ShellState and not this, which
      // would dangle after the call.
      Program& program = program_;
      ShellState& shell = shell_;
      program_.console.osShellHook = [&program, &shell] { RunOsShell(program, shell); };
    }
    // Decided once, on the first call: if the program was started to enter an archive, Esc there
    // ends the shell; otherwise it goes back to the file panel. Later calls also set EnterArchive,
    // so the test must not be repeated.
    if (!shell_.started) {
      shell_.started = true;
      shell_.EscQuits = o.EnterArchive ? 1 : -1;
    }
    if (shell_.Depth == 0) shell_.ResetDepth();
    drawnRows_ = UpdateScreenSize(program_);
    MouseInit(program_);
    MouseSetPosition(program_, 40, Rows() / 2);
    ClearCommandSwitches();
    o.ExtractPath.clear();
    shell_.AllFiles = false;
    shell_.pendingRefresh = false;
    shell_.InArchive = 0;
    o.Command.clear();
    o.Solid = o.AlwaysSolid;
    // A view saves the selection before it hands over. In that case the counters are left alone
    // for RestoreSelection further down.
    if (!panel().SelectionSaved()) panel().ClearCounters();
    shell_.Top = 0;
    ComputeBudget(program_);

    if (shell_.ReturnToArchive) {
      o.ArchiveName = shell_.SavedArchiveName;
      // Opened as a test and closed again at once: the command just run may have removed or
      // renamed the archive. If it cannot be opened, the call falls back to the file panel.
      int handle = TryOpen(program_, o.ArchiveName, kOpenArchiveRead);
      if (handle == platform::kNoHandle) {
        o.EnterArchive = 0;
        shell_.ReturnToArchive = 0;
      } else {
        platform::CloseFile(handle);
        // HandOver leaves a mask or a trailing backslash on InnerPath, and the cut takes it off:
        // "docs\sub\*.*" becomes "docs\sub" and "docs\" becomes "docs". At the top level "*.*" has
        // no backslash to cut at, so the test for a leading '*' clears it.
        size_t cut = shell_.InnerPath.rfind('\\');
        shell_.InnerPath.resize(cut == std::string::npos ? shell_.InnerPath.size() : cut);
        if (!shell_.InnerPath.empty() && shell_.InnerPath[0] == '*') shell_.InnerPath.clear();
        // Makes NextCode return Enter without waiting, and Enter then opens the archive through
        // OpenArchivePanel.
        o.EnterArchive = 1;
      }
    }
    shell_.Cursor = shell_.SavedCursor[static_cast<size_t>(shell_.Depth)];
    if (!o.EnterArchive) {
      ReadDirectory(program_, shell_);
      panel().RestoreSelection();
      DrawFilePanel(program_);
      // Puts the cursor on the archive last worked with, in place of the saved row. The match is
      // by prefix, so "data" also finds "Data.zip"; the first match wins, and without one the
      // saved row stays.
      std::string last = NamePartOf(o.ArchiveName);
      if (!last.empty()) {
        for (int i = 0; i < panel().Count(); i++)
          if (StartsWithNoCase(panel().At(i).name, last)) {
            shell_.Cursor = i;
            break;
          }
      }
    }
    shell_.Top = shell_.SavedTop;
    KeepInRange();
  }

  // Clamps the cursor to the list and moves Top by as little as needed to keep it visible. With 25
  // rows, Page() is 17: for cursor 30 and Top 5, 30 - 17 = 13 is above 5, so Top becomes 13 and
  // rows 13 to 30 are shown.
  void KeepInRange() {
    const int count = panel().Count();
    int& cursor = shell_.Cursor;
    int& top = shell_.Top;
    if (count == 0) {
      cursor = top = 0;
      return;
    }
    cursor = std::clamp(cursor, 0, count - 1);
    if (top > cursor) top = cursor;
    if (cursor - Page() > top) top = cursor - Page();
    if (top < 0) top = 0;
  }

  // Whether an Alt key has a function in the panel shown (the key table).
  bool AltKeyActs(KeyCode code) const {
    // These cases act in both panels; the ranges below add the function keys of the panel shown.
    // The list has to match the Alt keys in the handlers, or a key that runs a function would let
    // the Alt box reappear after it.
    switch (code) {
      case kAltC:
      case kAltD:
      case key::kAltJ:
      case kAltM:
      case kAltP:
      case kAltS:
      case kAltW:
      case key::kAltF1 + 2:
        return true;
      default:
        break;
    }
    if (shell_.InArchive) return code >= key::kAltF1 + 3 && code <= key::kAltF1 + 6;
    return code >= key::kAltF1 + 1 && code <= key::kAltF1 + 8;
  }

  // Bit n blanks the label of function key n + 1. 0x7A has bits 1, 3, 4, 5 and 6, which are F2,
  // F4, F5, F6 and F7, the file panel keys that refuse to work without packing memory. The key
  // handlers test the same conditions again, so a change here needs its match there.
  int DisabledLabels(bool alt) const {
    const Archive& archive = program_.archive;
    if (!shell_.InArchive) {
      if (!program_.memory.NoPackMemory) return 0;
      return alt ? 0x17A : 0x7A;
    }
    int mask = 0;
    if (archive.ArchiveKind == kNotArchive) {
      // The host's archivers: lhasa only tests and extracts; recovery
      // records and locks are this system's own.
      if (archive.ForeignKind == kForeignLha) return alt ? 0x70 : 0xD0;
      return alt ? 0x60 : 0;
    }
    if (!alt) {
      if (archive.SfxModuleSize > 0 || archive.FirstFileContinued) mask |= 1 << 6;
      if (archive.ArchiveKind == kKindVolume || archive.ArchiveLocked) mask |= 1 << 7;
    } else {
      if (archive.ArchiveKind == kKindVolume || archive.ArchiveLocked) mask |= 1 << 4;
      if (archive.ArchiveLocked) mask |= 1 << 6;
    }
    return mask;
  }

  // Repaints the parts that change while browsing. The frame and headings stay as they are; Redraw
  // paints those when the panel itself is replaced or covered.
  void Draw() {
    DrawStatusLine(program_, shell_);
    if (shell_.InArchive) DrawArchiveStatusColumns(program_, shell_);
    DrawEntries(program_, shell_);
    DrawKeyBar(program_, shell_, false, DisabledLabels(false));
  }

  // The whole panel screen for the screen's present row count.
  void RedrawForNewSize() {
    // Recording the row count first keeps NextCode from reporting the same change again. The range
    // follows, because a shorter screen has a shorter page and the cursor could fall below the
    // list.
    drawnRows_ = Rows();
    KeepInRange();
    Redraw();
    Draw();
    if (altBoxShown_) {
      // The screen saved under the box had the old size, so the freshly painted panel is saved for
      // RemoveAltBox to restore.
      SaveScreen(program_);
      DrawAltBox(program_);
      DrawKeyBar(program_, shell_, true, DisabledLabels(true));
    }
  }

  void ShowAltBox() {
    SaveScreen(program_);
    DrawAltBox(program_);
    DrawKeyBar(program_, shell_, true, DisabledLabels(true));
    altBoxShown_ = true;
  }
  void RemoveAltBox() {
    RestoreScreen(program_);
    altBoxShown_ = false;
  }

  KeyCode NextCode() {
    // The sources are asked in a fixed order: forced Enter, drag selection, size change, Alt
    // state, pending action, pending key, keyboard, mouse. A drag yields one Space, since Toggle
    // clears dragSelect_.
    if (options().EnterArchive) return key::kEnter;
    if (dragSelect_) return key::kSpace;
    while (true) {
      if (FollowTerminalSize(program_) || UpdateScreenSize(program_) != drawnRows_) {
        // The terminal changed size: everything is drawn again.
        RedrawForNewSize();
        return kCodeRedraw;
      }
      bool alt = AltHeld(program_);
      if (alt != altBoxShown_) {
        if (alt) {
          ShowAltBox();
        } else {
          RemoveAltBox();
        }
      }
      if (pendingAction_ != 0) {
        KeyCode code = pendingAction_;
        // Carries out the disk change begun in an archive in two steps. ChangeDisk left Ctrl-PgUp
        // here with pendingDrive_ set: this call returns Ctrl-PgUp and queues Alt-D, the next one
        // returns Alt-D and queues nothing.
        pendingAction_ = (pendingDrive_ && code != kAltD) ? kAltD : 0;
        return code;
      }
      if (pendingKey_ >= 0) {
        KeyCode code = pendingKey_;
        pendingKey_ = -1;
        return code;
      }
      if (KeyWaiting(program_)) return ReadKey(program_);
      KeyCode mouse = MouseCode();
      if (mouse >= 0) return mouse;
      // Once input has ended no key will come, and going on to the wait below would keep the loop
      // turning without end.
      if (program_.console.keys->InputEnded()) return ReadKey(program_);
      // The short limit lets the loop notice changes that bring no key, such as Alt pressed or
      // released, a held mouse button or a new terminal size.
      WaitInput(program_.console, 50);
    }
  }

  // The mouse map: a code for what the buttons do now, or -1.
  KeyCode MouseCode() {
    // Rows and columns count from 0 here. A button that is held acts again on each poll, which
    // gives continuous scrolling at the edges of the list; the "fresh" flags mark the poll in
    // which the button went down, for actions that must happen once per click.
    int column = 0, row = 0;
    int buttons = MouseState(program_, column, row);
    const bool freshLeft =
        (buttons & platform::kMouseLeft) && !(lastButtons_ & platform::kMouseLeft);
    const bool freshRight =
        (buttons & platform::kMouseRight) && !(lastButtons_ & platform::kMouseRight);
    const bool rowChanged = row != lastMouseRow_;
    // Stored before any branch returns, so the next poll compares with what was really seen.
    lastButtons_ = buttons;
    lastMouseRow_ = row;
    const int rows = Rows();
    if (buttons & platform::kMouseLeft) {
      if (row == 0 && column >= 31 && column <= 49) {
        ReleaseClick();
        return kAltD;
      }
      // The eight settings lines from rows - 12 to rows - 5, which are 13 to 20 on a screen of 25
      // rows. SettingsClick tells them apart by the same distances from the bottom.
      if (!shell_.InArchive && column > 41 && row < rows - 4 && row >= rows - 12) {
        KeyCode code = SettingsClick(row);
        ReleaseClick();
        return code;
      }
      if (row == rows - 1) {
        if (!freshLeft) return -1;
        ReleaseClick();
        // Labels are 8 columns wide: column 17 gives 17 / 8 = 2, so the code is 561, or 606 with
        // Alt held.
        return (AltHeld(program_) ? 604 : 559) + column / 8;
      }
      if (row == 1 || row == 2 || (row == 0 && !freshLeft)) return key::kUp;
      if ((row >= rows - 4 && row <= rows - 2) || (row == rows - 1 && !freshLeft))
        return key::kDown;
      if (row >= 3 && row <= rows - 5) {
        // Screen row 3 is the first list line, so with Top 10 a click on row 5 means entry 10 + 5
        // - 3 = 12.
        int target = shell_.Top + row - 3;
        uint32_t now = Milliseconds(program_);
        // The second press must hit the same row within the time limit. The unsigned subtraction
        // stays right when the millisecond counter wraps round. Forgetting the row afterwards
        // keeps a third quick press from counting as another double click.
        if (freshLeft && row == shell_.lastClickRow &&
            now - shell_.lastClickTime < kDoubleClickMs) {
          shell_.lastClickRow = -1;
          return key::kEnter;
        }
        if (freshLeft) {
          shell_.lastClickRow = row;
          shell_.lastClickTime = now;
        }
        if (target != shell_.Cursor && target < panel().Count()) {
          // Dragging to another row with the button held is not a click, so it must not become the
          // first half of a double click.
          if (!freshLeft) shell_.lastClickRow = -1;
          shell_.Cursor = target;
          return kCodeRedraw;
        }
      }
      return -1;
    }
    if ((buttons & platform::kMouseRight) && column < 41) {
      // The number of rows that hold entries. It is 0 or less for an empty panel, so the test
      // below fails and At() is not reached without an entry.
      const int shown = std::min(panel().Count() - shell_.Top, Rows() - 7);
      if (row >= 3 && row < 3 + shown && row <= rows - 5 && (freshRight || rowChanged)) {
        if (freshRight) dragMode_ = -1;
        shell_.Cursor = shell_.Top + row - 3;
        dragSelect_ = true;
        // The first row of a drag decides for the whole drag: starting on an unselected entry
        // gives 1 and selects the rows passed, starting on a selected one gives 0 and unselects
        // them. Rows already in that state are left as they are.
        if (dragMode_ < 0) dragMode_ = panel().At(shell_.Cursor).IsSelected() ? 0 : 1;
        return key::kSpace;
      }
      if (row == 1 || row == 2 || (row == 0 && !freshRight)) {
        // The cursor moves on this code, and the next NextCode returns Space for the row reached,
        // so the selection follows the scrolling. If the press began outside the list, dragMode_
        // is still -1 and Toggle changes no entry.
        dragSelect_ = true;
        return key::kUp;
      }
      if ((row >= rows - 4 || row >= 3 + shown) && (row <= rows - 2 || !freshRight)) {
        dragSelect_ = true;
        return key::kDown;
      }
    }
    if (!(buttons & platform::kMouseRight)) dragMode_ = -1;
    return -1;
  }

  // Waits for the button's release and forgets the presses: a dialog that the
  // click opens must not take the same click as its own (it would cancel).
  void ReleaseClick() {
    MouseWaitRelease(program_);
    for (int button = 0; button < 2; button++) {
      int state = button, column = 0, row = 0;
      MousePresses(program_, state, column, row);
    }
  }

  // Clicks on the settings lines of the information panel.
  KeyCode SettingsClick(int row) {
    // Returns a key code for the lines that open a dialog. The other lines flip their setting on
    // the spot and return 0, which NextCode passes on as a code that no handler takes; the panel
    // is therefore repainted here.
    Options& o = options();
    const int rows = Rows();
    KeyCode code = 0;
    if (row == rows - 12) {
      code = kAltP;
    } else if (row == rows - 11) {
      code = kAltM;
    } else if (row == rows - 10) {
      // Any mode other than off turns to off, and off turns to automatic, so a forced mode is lost
      // after two clicks.
      o.Multimedia = o.Multimedia != kMultimediaOff ? kMultimediaOff : kMultimediaAuto;
    } else if (row == rows - 9) {
      o.RecoverySectors = o.RecoverySectors ? 0 : 255;
    } else if (row == rows - 8) {
      o.AddAuthenticity = o.AddAuthenticity ? 0 : 1;
    } else if (row == rows - 7) {
      o.AlwaysSolid = o.AlwaysSolid ? 0 : 1;
      // Solid was copied from AlwaysSolid at the start of the call, so it has to follow here for
      // the next command to use the new setting.
      o.Solid = o.AlwaysSolid;
    } else if (row == rows - 6) {
      o.LogErrors = o.LogErrors ? 0 : 1;
    } else if (row == rows - 5) {
      code = kCodeCommentFile;
    }
    if (code == 0) DrawSettingsPanel(program_);
    return code;
  }

  // The switches an add key of the key table sets besides the command.
  struct AddRequest {
    // HandleFilePanelKey fills this with designated initialisers, which C++ requires in the order
    // of declaration; moving a member can stop those calls from compiling.
    bool freshen = false;
    bool update = false;
    bool solid = false;
    bool sfx = false;
    bool volumes = false;
  };

  // The word "add" of the key table.
  void Add(const AddRequest& request) {
    // Switches are only turned on here. The result is right because StartOfCall and ClearCommand
    // have reset them, with Solid at AlwaysSolid. Filling Command is what makes Run leave the
    // browsing on its next round.
    if (program_.memory.NoPackMemory) return;
    Options& o = options();
    o.Command = "A";
    if (request.freshen) o.Freshen = 1;
    if (request.update) o.Update = 1;
    if (request.solid) o.Solid = 1;
    if (request.sfx) o.MakeSfx = 1;
    if (request.volumes) o.Volumes = 1;
  }

  // Add with volumes, after the volume size dialog.
  void AddWithVolumes(AddRequest request) {
    // Tested before the dialog, so the user is not asked for a size that Add would then ignore. A
    // cancelled dialog leaves no command set.
    if (program_.memory.NoPackMemory) return;
    request.volumes = true;
    if (VolumeSizeDialog(program_, shell_)) Add(request);
  }

  // Null for an empty panel. The clamp matters because a handler may run while the cursor is out
  // of range, before KeepInRange has corrected it.
  const PanelEntry* CursorEntry() {
    if (panel().Empty()) return nullptr;
    return &panel().At(std::clamp(shell_.Cursor, 0, panel().Count() - 1));
  }

  void Redraw() {
    if (shell_.InArchive) {
      DrawArchivePanel(program_, shell_);
    } else {
      DrawFilePanel(program_);
    }
  }

  void Refresh() {
    panel().ClearSelection();
    if (shell_.InArchive) {
      // The files may have changed on disk, so the headers kept from the last reading must not be
      // used again.
      shell_.HeaderCacheValid = false;
      ReadArchiveList(program_, shell_, true);
    } else {
      ReadDirectory(program_, shell_);
    }
    Redraw();
  }

  void Enter() {
    const PanelEntry* entry = CursorEntry();
    if (shell_.InArchive) {
      if (!entry) return;
      // Entry 0 at the top level is the way out of the archive. EscapeArchive and ChangeDisk rely
      // on this: they empty InnerPath and then bring about an Enter on entry 0. Enter on a packed
      // file does nothing.
      if (shell_.Cursor == 0 && shell_.InnerPath.empty()) {
        LeaveArchive(program_, shell_);
      } else if (entry->IsDirectory()) {
        ChangeInnerDirectory(program_, shell_, shell_.Cursor);
      }
      return;
    }
    if (options().EnterArchive) {
      if (!OpenArchivePanel(program_, shell_)) {
        // StartOfCall did not read the directory, as it expected the archive to open. Clearing the
        // flag also stops NextCode from sending Enter again for the same failure.
        options().EnterArchive = 0;
        ReadDirectory(program_, shell_);
        DrawFilePanel(program_);
      }
      return;
    }
    if (!entry) return;
    if (entry->IsDirectory()) {
      ChangeDirectoryTo(program_, shell_, shell_.Cursor);
    } else {
      OpenArchivePanel(program_, shell_);
    }
  }

  void EscapeArchive() {
    if (shell_.EscQuits == 1) {
      quit_ = true;
      return;
    }
    // Takes one level off the path and off the cursor stack together, so both stay in step: "a\b"
    // becomes "a", then empty, with two calls of PopDepth.
    while (!shell_.InnerPath.empty()) {
      size_t cut = shell_.InnerPath.rfind('\\');
      shell_.InnerPath.resize(cut == std::string::npos ? 0 : cut);
      shell_.PopDepth();
    }
    // Enter on the first entry at the top level leaves the archive.
    shell_.Cursor = 0;
    pendingKey_ = key::kEnter;
  }

  // Alt-D: another file system. Chosen in the archive panel, the archive is
  // left first (Ctrl-PgUp) and the change is made when the file panel is back.
  void ChangeDisk() {
    std::string point;
    // The second pass, with the archive closed and the choice already made, so the dialog is not
    // shown again.
    if (!pendingMount_.empty() && !shell_.InArchive) {
      point = pendingMount_;
    } else {
      point = DriveDialog(program_, shell_);
      if (point.empty()) return;
      if (shell_.InArchive) {
        pendingMount_ = point;
        pendingDrive_ = 1;
        // With the inner path empty, Ctrl-PgUp leaves the archive at once instead of going up one
        // directory.
        shell_.InnerPath.clear();
        pendingAction_ = key::kCtrlPgUp;
        return;
      }
    }
    // Forgotten before the attempt, so that a directory that cannot be read is not tried again on
    // the next Alt-D.
    pendingMount_.clear();
    pendingDrive_ = 0;
    if (!platform::ChangeDirectory(point).ok()) {
      TimedBox(program_, "ERROR", "Cannot read directory " + point, kBoxError, 2000);
      return;
    }
    panel().ClearCounters();
    ReadDirectory(program_, shell_);
    DrawFilePanel(program_);
    // The saved cursor rows belong to the path just left and mean nothing in the new one.
    shell_.ResetDepth();
    shell_.Cursor = shell_.Top = 0;
  }

  void RootReset() {
    shell_.ResetDepth();
    shell_.Cursor = shell_.Top = 0;
    panel().ClearSelection();
    if (shell_.InArchive) {
      shell_.InnerPath.clear();
      ReadArchiveList(program_, shell_, false);
      DrawArchivePanel(program_, shell_);
    } else {
      platform::ChangeDirectory("/");
      ReadDirectory(program_, shell_);
      DrawFilePanel(program_);
    }
  }

  // From the keyboard this flips the entry and steps down; KeepInRange corrects a step past the
  // end. In a drag it sets the state fixed by dragMode_ and stays put, since the mouse places the
  // cursor. Clearing dragSelect_ ends the Space codes NextCode makes up.
  void Toggle() {
    if (!panel().Empty() && panel().Selectable(shell_.Cursor)) {
      if (!dragSelect_) {
        panel().Toggle(shell_.Cursor);
      } else if (dragMode_ == 1) {
        panel().Select(shell_.Cursor);
      } else if (dragMode_ == 0) {
        panel().Unselect(shell_.Cursor);
      }
    }
    if (!dragSelect_) shell_.Cursor++;
    dragSelect_ = false;
  }

  void ArchiveDelete() {
    const Archive& archive = program_.archive;
    // Entry 0 leads out of the directory shown and is not a file, so with nothing selected the
    // cursor must stand below it.
    bool something = shell_.Cursor > 0 || panel().SelectedCount() > 0;
    if (!something || archive.ArchiveKind == kKindVolume || archive.ArchiveLocked) return;
    if (archive.ArchiveKind == kNotArchive && archive.ForeignKind == kForeignLha) return;
    if (archive.ArchiveSolid && program_.memory.NoSolidUpdateMemory) return;
    int count = panel().SelectedCount() > 0 ? panel().SelectedCount() : 1;
    // snprintf turns each doubled percent sign into a single one, so the codes at the front reach
    // Prompt intact. The count is that of the selection, or 1 for the entry under the cursor.
    char text[96];
    std::snprintf(text, sizeof text, "%%^%%#rDelete %d %s. Are you sure ?", count,
                  count > 1 ? "files" : "file");
    while (KeyWaiting(program_)) ReadKey(program_);
    SaveScreen(program_);
    int answer = Prompt(program_, kBoxQuestion, "Delete", {text, kButtonsYesNo});
    RestoreScreen(program_);
    if (answer == 1) options().Command = "D";
  }

  void View(KeyCode code) {
    const PanelEntry* entry = CursorEntry();
    if (!entry || (entry->flags & (kEntryDirectory | kEntryLabel))) return;
    const bool external = !options().ExternalViewer.empty();
    if (!shell_.InArchive && (!external || code != key::kF1 + 2)) {
      // The built-in viewer for a disk file (Alt-F3 always, F3 without an external one).
      ViewDiskFile(program_, shell_, entry->name);
      Redraw();
      return;
    }
    const bool builtIn = !external || code != key::kF1 + 2;
    program_.viewer.PanelFileName = entry->name;
    // Reading the directory after the view would lose the selection; StartOfCall restores it from
    // this copy.
    if (panel().SelectedCount() > 0) panel().SaveSelection();
    if (shell_.InArchive) {
      // Command[1] 1: extract, then the external viewer; 0: the built-in one while extracting.
      options().Command = std::string(1, CMD_VIEW_EXTRACTED) + (builtIn ? '\0' : '\x01');
      // A foreign archive's entry is extracted whole by its archiver first.
      if (builtIn && program_.archive.ArchiveKind != kNotArchive)
        StartArchiveView(program_, shell_, options().ArchiveName, entry->name);
    } else {
      options().Command = std::string(1, CMD_VIEW_FILE);
    }
  }

  // Keys that work the same in both panels; true when the key was one of them.
  bool HandlePanelKey(KeyCode code) {
    const bool inArchive = shell_.InArchive != 0;
    switch (code) {
      case kCodeRedraw:
        return true;
      case key::kEnter:
      case key::kCtrlPgDn:
        Enter();
        return true;
      case key::kCtrlPgUp:
        // In the file panel the key works when the first entry starts with a dot, as ".." does.
        // Otherwise it is ignored, so that it does not open whatever entry happens to be first.
        if (inArchive || (!panel().Empty() && panel().At(0).name[0] == '.')) {
          shell_.Cursor = 0;
          Enter();
        }
        return true;
      case key::kEsc:
        if (inArchive) {
          EscapeArchive();
        } else {
          quit_ = true;
        }
        return true;
      case key::kCtrlBackslash:
        RootReset();
        return true;
      case key::kSpace:
      case key::kIns:
        Toggle();
        return true;
      case '*':
        panel().InvertSelection();
        return true;
      case '+':
      case '-':
        if (SelectMaskDialog(program_, shell_, code == '+', shell_.lastMask)) {
          // The matching uses an upper-case copy, and lastMask keeps the user's spelling for the
          // next dialog.
          std::string mask = shell_.lastMask;
          for (char& c : mask) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          panel().SelectByMask(mask, code == '+');
        }
        return true;
      case key::kF10:
        quit_ = true;
        return true;
      case key::kF1:
        ShowHelp(program_);
        return true;
      case key::kAltJ:
        RunOsShell(program_, shell_);  // the panel is read again: files made at the prompt appear
        return true;
      case key::kF1 + 2:
      case key::kAltF1 + 2:
        View(code);
        return true;
      case kCodeRefresh:
        Refresh();
        return true;
      default:
        return false;
    }
  }

  // The cursor keys and the mouse wheel.
  bool HandleCursorKey(KeyCode code) {
    // Most of these moves ignore the ends of the list and leave the correction to KeepInRange,
    // which Run calls right after: End in an empty panel gives -1 and comes back as 0.
    switch (code) {
      case key::kHome:
        shell_.Cursor = 0;
        return true;
      case key::kEnd:
        shell_.Cursor = panel().Count() - 1;
        return true;
      case key::kUp:
        if (shell_.Cursor > 0) shell_.Cursor--;
        return true;
      case key::kDown:
        if (panel().Count() > 1) shell_.Cursor++;
        return true;
      case key::kPgUp:
        shell_.Cursor -= Page();
        return true;
      case key::kPgDn:
        shell_.Cursor += Page();
        return true;
      case key::kWheelUp:
        shell_.Cursor -= kWheelRows;
        return true;
      case key::kWheelDown:
        shell_.Cursor += kWheelRows;
        return true;
      default:
        return false;
    }
  }

  // The settings: work directory, password, disk, colours, setup file,
  // compression, the options menu, the default comment file and viewer.
  bool HandleSettingsKey(KeyCode code) {
    Options& o = options();
    const bool inArchive = shell_.InArchive != 0;
    switch (code) {
      case kAltW: {
        // The dialog edits a copy, so a cancelled input leaves the setting as it was. The comment
        // file and the viewer below work the same way.
        std::string workDir = o.WorkDir;
        if (InputDialog(program_, shell_, workDir, o.WorkDir, "Enter path for temporary files"))
          o.WorkDir = workDir;
        return true;
      }
      case kAltP:
        PasswordDialog(program_, shell_, 2);
        if (!inArchive) DrawSettingsPanel(program_);
        return true;
      case kAltD:
        ChangeDisk();
        return true;
      case kAltC:
        if (!program_.console.monoDisplay) {
          o.ColourMode = o.ColourMode ? 0 : 1;
          Redraw();
        }
        return true;
      case kAltS:
        if (outerShell_.saveSetup) outerShell_.saveSetup(program_, true);
        pendingAction_ = kCodeRefresh;
        return true;
      case kAltM:
        CompressionDialog(program_, shell_);
        if (!inArchive) DrawSettingsPanel(program_);
        return true;
      case key::kF1 + 8:
        // The menu's answer is a code that NextCode hands out on the next round as if a key had
        // been pressed; 0 means nothing further.
        pendingAction_ = OptionsMenu(program_, shell_);
        return true;
      case kCodeCommentFile: {
        std::string text;
        if (InputDialog(program_, shell_, text, o.DefaultCommentFile, "Enter default comment file"))
          o.DefaultCommentFile = text;
        if (!inArchive) DrawSettingsPanel(program_);
        return true;
      }
      case kCodeViewerName: {
        std::string text;
        if (InputDialog(program_, shell_, text, o.ExternalViewer, "Enter default external viewer"))
          o.ExternalViewer = text;
        return true;
      }
      default:
        return false;
    }
  }

  // The archive panel's command keys.
  bool HandleArchivePanelKey(KeyCode code) {
    Options& o = options();
    const Archive& archive = program_.archive;
    const bool ownFormat = archive.ArchiveKind != kNotArchive;
    // lhasa, the LHA archiver here, tests and extracts only.
    const bool lha = !ownFormat && archive.ForeignKind == kForeignLha;
    switch (code) {
      case key::kF1 + 1:
        o.Command = "T";
        return true;
      case key::kF1 + 3:
        o.Command = "X";
        return true;
      case key::kF1 + 4:
        if (!lha) o.Command = "C";
        shell_.showComment = true;
        return true;
      case key::kF1 + 5:
        o.Command = "E";
        return true;
      case key::kF1 + 6:
        if (archive.SfxModuleSize == 0 && !archive.FirstFileContinued && !lha) o.Command = "S";
        return true;
      case key::kF1 + 7:
      case key::kDel:
        ArchiveDelete();
        return true;
      case kShiftF4:
      case key::kAltF1 + 3:
        // The dialog settles the destination, and the queued F4 then sets the extract command on
        // the next round.
        if (DestinationDialog(program_, shell_)) pendingAction_ = key::kF1 + 3;
        return true;
      case key::kAltF1 + 4:
        if (archive.ArchiveKind != kKindVolume && !archive.ArchiveLocked && !lha) o.Command = "CF";
        return true;
      case key::kAltF1 + 5:
        if (ownFormat) o.Command = "RR";
        return true;
      case key::kAltF1 + 6:
        if (ownFormat && !archive.ArchiveLocked) o.Command = "K";
        return true;
      case key::kLeft:
      case key::kRight:
        // Run must begin afresh for the other volume, since the list, the cursor and the pending
        // state all describe the present one.
        if (MoveToVolume(program_, shell_, code == key::kLeft ? -1 : 1)) restart_ = true;
        return true;
      default:
        return false;
    }
  }

  // The file panel's command keys.
  bool HandleFilePanelKey(KeyCode code) {
    Options& o = options();
    switch (code) {
      case key::kF1 + 1:
        Add({});
        return true;
      case key::kF1 + 3:
        Add({.freshen = true});
        return true;
      case key::kF1 + 4:
        AddWithVolumes({});
        return true;
      case key::kF1 + 5:
        if (!program_.memory.NoPackMemory) o.Command = "M";
        return true;
      case key::kF1 + 6:
        Add({.update = true});
        return true;
      case key::kF1 + 7:
      case key::kDel:
        // The deleted files are still in the list, so the directory is read again before the next
        // key.
        if (DeleteSelected(program_, shell_)) pendingAction_ = kCodeRefresh;
        return true;
      case key::kAltF1 + 1:
        Add({.solid = true});
        return true;
      case kShiftF4:
      case key::kAltF1 + 3:
        Add({.sfx = true});
        return true;
      case key::kAltF1 + 4:
        AddWithVolumes({.sfx = true});
        return true;
      case key::kAltF1 + 5:
        AddWithVolumes({.solid = true});
        return true;
      case key::kAltF1 + 6:
        AddWithVolumes({.solid = true, .sfx = true});
        return true;
      case key::kAltF1 + 7:
        o.Command = "R";
        return true;
      case key::kAltF1 + 8:
        Add({.solid = true, .sfx = true});
        return true;
      default:
        return false;
    }
  }

  // The shell's keys, one group at a time: those of both panels, the cursor,
  // the settings, then the archive panel's or the file panel's own; any other
  // character starts the quick name search.
  void HandleCode(KeyCode code) {
    // The groups are tried in turn and the first that knows the code ends the search. Space, '*',
    // '+' and '-' are taken by the first group and so cannot begin a quick search.
    if (HandlePanelKey(code) || HandleCursorKey(code) || HandleSettingsKey(code)) return;
    if (shell_.InArchive ? HandleArchivePanelKey(code) : HandleFilePanelKey(code)) return;
    // Anything else starts the quick name search.
    if (code < 32 || code > 255) return;
    // A nonzero result is a key the search did not use itself; it is handed out by NextCode as the
    // next key.
    KeyCode next = QuickSearch(program_, shell_, code);
    if (next != 0) pendingKey_ = next;
    Redraw();  // the search's heading goes
  }

  // The file panel's archive name for the command just chosen; true when
  // the command is ready.
  bool PrepareFilePanelCommand() {
    // A name starting with '?' stands for "nothing to work on" and leads to the warning. For 'R'
    // the name is the entry under the cursor, with a dot added if it has none: "data" becomes
    // "data.". On failure the command and its switches are cleared, so browsing continues.
    Options& o = options();
    char command = o.Command[0];
    std::string name;
    if (command == 'R') {
      const PanelEntry* entry = CursorEntry();
      name = entry ? entry->name : std::string("?");
      if (name.find('.') == std::string::npos) name += '.';
    } else {
      name = DefaultArchiveName(program_, shell_);
    }
    if (!name.empty() && name[0] == '?') {
      TimedBox(program_, "WARNING", "No file selected", kBoxError, 1000);
    } else {
      o.ArchiveName = name;
      if (ArchiveNameDialog(program_, shell_, command)) {
        o.Command = std::string(1, command);
        return true;
      }
    }
    ClearCommand();
    return false;
  }

  // Saves the place in the panel for the next StartOfCall, sets the temporary directory and turns
  // the selection into the name list. The result is 1, except when the volume question is
  // cancelled and a new round of browsing supplies it.
  int HandOver() {
    Options& o = options();
    const bool inArchive = shell_.InArchive != 0;
    if (inArchive) {
      CloseArchiveFile(program_);
      shell_.ReturnToArchive = 1;
      shell_.SavedArchiveName = o.ArchiveName;
      // Must come before PopDepth, which changes the level under which the cursor is stored.
      shell_.SavedCursor[static_cast<size_t>(shell_.Depth)] = static_cast<int16_t>(shell_.Cursor);
      shell_.SavedTop = shell_.Top;
      shell_.PopDepth();
    } else {
      shell_.SavedCursor[static_cast<size_t>(shell_.Depth)] = static_cast<int16_t>(shell_.Cursor);
      shell_.SavedTop = shell_.Top;
    }
    const char command = o.Command[0];
    if (command == CMD_VIEW_FILE) o.ArchiveName.clear();
    // The archive's directory holds the temporary archive unless a work
    // directory is set.
    if (o.WorkDir.empty()) {
      // "/data/x.zip" gives "/data/", and a name without a slash gives an empty TempDir. The name
      // was cleared above for a disk file view, so that case ends up empty too.
      size_t slash = o.ArchiveName.find_last_of('/');
      o.TempDir = slash == std::string::npos ? std::string() : o.ArchiveName.substr(0, slash + 1);
    } else {
      if (o.WorkDir.back() != '/') o.WorkDir += '/';
      o.TempDir = o.WorkDir;
    }
    SizeNameList(program_);
    std::string inner = shell_.InnerPath;
    if (inArchive && !inner.empty()) inner += '\\';
    const bool volume = program_.archive.ArchiveKind == kKindVolume;
    if (inArchive && volume && (command == 'X' || command == 'E' || command == 'T')) {
      std::vector<std::string> items = {kVolumeChoices[0], kVolumeChoices[1]};
      SaveScreen(program_);
      int choice = ChoiceList(program_, shell_, items, 1, 0, 0, 0, "");
      RestoreScreen(program_);
      if (choice < 0) {
        // Back to the archive as it was.
        o.Command.clear();
        shell_.ReturnToArchive = 1;
        // Starts a new Browser that goes back into the archive through ReturnToArchive; whatever
        // the user picks there becomes the result of this call.
        return ShellNextCommand(program_, outerShell_);
      }
      if (choice == 1) {
        AddName(program_, "*.*");
        ExpandArchiveNames(program_);
        return 1;
      }
    }
    PanelModel& list = panel();
    const int first = inArchive ? 1 : 0;
    const bool patternArchive = inArchive && program_.archive.ArchiveKind == kNotArchive &&
                                (program_.archive.ForeignKind == kForeignLha ||
                                 program_.archive.ForeignKind == kForeignZip);
    // The entry under the cursor stands in for a missing selection, and a view command marks it
    // even if other entries are selected. Entries that lead upwards are left out.
    if (list.SelectedCount() == 0 || command == CMD_VIEW_EXTRACTED || command == CMD_VIEW_FILE) {
      int index = shell_.Cursor;
      if (!list.Empty() && !(inArchive && index == 0) && !list.At(index).IsUpEntry()) {
        if (command > CMD_VIEW_FILE) {
          list.Select(index);
        } else {
          list.MarkOnly(index);
        }
      }
    }
    // When everything is selected, one "*.*" replaces the single names. The count test keeps an
    // empty list from passing as complete, and volumes and views of an archived file keep their
    // explicit names.
    bool all = command != CMD_VIEW_EXTRACTED && !volume && list.Count() > first;
    for (int i = first; i < list.Count() && all; i++)
      if (!list.At(i).IsUpEntry() && !list.At(i).IsSelected()) all = false;
    if (all) {
      shell_.AllFiles = true;
      if (inArchive) {
        // In "docs" this gives "docs\*.*". The mask stays in InnerPath after the call, and
        // StartOfCall cuts it off again.
        shell_.InnerPath = inner + "*.*";
        AddName(program_, shell_.InnerPath);
      } else {
        AddName(program_, "*.*");
      }
    } else {
      for (int i = 0; i < list.Count(); i++) {
        const PanelEntry& entry = list.At(i);
        if (!entry.IsSelected()) continue;
        if (inArchive) {
          // With inner "docs\", a file gives "docs\a.txt". A directory "sub" gives "docs\sub" and
          // "docs\sub\*.*", or just the second for the archivers named below.
          std::string name = inner + entry.name;
          // unzip, zip and lha match a directory only through its "*.*".
          if (!(entry.IsDirectory() && patternArchive)) AddName(program_, name);
          if (entry.IsDirectory()) AddName(program_, name + "\\*.*");
        } else {
          AddName(program_, entry.name);
        }
      }
      if (inArchive) shell_.InnerPath = inner;
    }
    ExpandArchiveNames(program_);
    return 1;
  }

  Program& program_;
  Shell& outerShell_;  // the Shell this call belongs to
  ShellState& shell_;
  // -1 means none here, while pendingAction_ uses 0 for none.
  KeyCode pendingKey_ = -1;
  KeyCode pendingAction_ = 0;
  int pendingDrive_ = 0;
  std::string pendingMount_;  // the file system chosen in the archive panel
  bool dragSelect_ = false;
  // -1 while undecided, 1 when the drag selects and 0 when it unselects. MouseCode puts it back to
  // -1 once the right button is up.
  int dragMode_ = -1;
  bool altBoxShown_ = false;
  bool quit_ = false;
  bool restart_ = false;
  // The row count the screen was last drawn for; NextCode compares it with the present one to
  // notice a change of size.
  int drawnRows_ = 0;
  int lastButtons_ = 0;
  int lastMouseRow_ = -1;
};

}  // namespace

int ShellNextCommand(Program& program, Shell& shell) { return Browser(program, shell).Run(); }

bool ShellAvailable() { return true; }

}  // namespace zab
