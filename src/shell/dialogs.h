// The shell's dialogs: the line editor and the boxes built on it, the choice
// list, and the concrete questions (archive name, destination, volume size,
// compression, password, select mask, quick search).
//
// Each dialog saves the screen before it draws and restores it when it ends.
// The editor and the choice list are classes with their state, a Draw()
// that paints from it and HandleKey(); the functions below run them.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

namespace zab {

struct Program;
struct ShellState;

// One input event of a dialog: a key, or a click of the left or right button.
struct DialogInput {
  KeyCode key = 0;  // 0 for a click
  int click = 0;    // 1 left, 2 right
  int column = -1;  // 0-based cell of the click
  int row = -1;
  bool resized = false;  // the terminal changed size: the screen was drawn anew
};
// Waits for a key or a button press (a finished scripted source gives Esc);
// returns early (resized set) when the terminal's size changed.
DialogInput NextDialogInput(Program& program);

// Results of EditLine.
constexpr int kEditCancelled = 0;
constexpr int kEditConfirmed = 1;
constexpr int kEditExitKey = 2;

// The one-line editor at a fixed cell.
class LineEditor {
 public:
  LineEditor(std::string text, int maxLength, int column, int row, uint8_t attribute,
             bool password);
  void Draw(Program& program) const;
  // kEditCancelled, kEditConfirmed, or -1 to go on. Exit keys are the caller's.
  int HandleKey(KeyCode key);
  const std::string& Text() const { return text_; }
  // The field moved (its box was drawn anew for another screen size).
  void SetRow(int row) { row_ = row; }
  bool InsertMode() const { return insert_; }

 private:
  std::string text_;
  size_t maxLength_;
  int column_;
  int row_;
  uint8_t attribute_;
  bool password_;
  size_t position_;
  bool insert_ = true;
  bool replaceAll_ = true;
};

// Runs a LineEditor at the screen cursor. text is the initial text and gets
// the edited one (also when cancelled; callers copy it only on success).
// exitKeys end the edit with kEditExitKey; lastKey receives the key that ended it.
int EditLine(Program& program, ShellState& shell, std::string& text, int maxLength,
             uint8_t attribute, const std::vector<KeyCode>& exitKeys, bool password = false,
             KeyCode* lastKey = nullptr);

// A box of width 64 and height 2 with a 60-character editor; destination
// gets the text unless cancelled.
int InputDialog(Program& program, ShellState& shell, std::string& destination,
                const std::string& initial, const std::string& title, bool password = false);

// A vertical list of equal-length items. Returns the chosen item (1-based),
// -1 cancelled (a click outside is reported in ClickColumn/ClickRow), -2 when
// markKey was pressed. column/row 0: centred. A preselected value outside
// 1..count draws the list and returns -1.
// overSavedScreen: the caller saved the screen under the list; false for a
// list inside a box of the caller's, which is drawn without a shadow and the
// margin around it, so that the caller's frame stays whole.
int ChoiceList(Program& program, ShellState& shell, const std::vector<std::string>& items,
               int preselected, int column, int row, KeyCode markKey, const std::string& title,
               bool overSavedScreen = true);

// Edits Options.ArchiveName; command is 'A' or 'M' and may be toggled by the
// "Move files" box. Returns 0 when cancelled. A name without a dot gets
// ".zab" (".exe" with MakeSfx).
// Alt-D: the drives of this host are the mounted file systems a user picks
// from (platform::UserMountPoints); the one holding the current directory is
// preselected. Returns the chosen mount point, empty when cancelled.
std::string DriveDialog(Program& program, ShellState& shell);

int ArchiveNameDialog(Program& program, ShellState& shell, char& command);
int DestinationDialog(Program& program, ShellState& shell);
int VolumeSizeDialog(Program& program, ShellState& shell);
void CompressionDialog(Program& program, ShellState& shell);
// mode 1: for one file (fileName shown); mode 2: set from the shell (asked twice).
// Returns 1 set, 0 the two entries differ, -1 cancelled or empty.
int PasswordDialog(Program& program, ShellState& shell, int mode, const std::string& fileName = {});
// '+' and '-': the mask box; returns false when cancelled (mask gets the text).
bool SelectMaskDialog(Program& program, ShellState& shell, bool select, std::string& mask);
// F9: the Options menu; returns the code the browsing loop carries out next
// (0 nothing, 1000 refresh, 525, 517, 800, 801, 532 or 531).
KeyCode OptionsMenu(Program& program, ShellState& shell);

// The quick name search started by key; returns the key that ended it (0 for none).
KeyCode QuickSearch(Program& program, ShellState& shell, KeyCode key);

}  // namespace zab
