// The built-in viewer: a file shown full-screen as text or as a hex dump.
//
// The viewer never holds the whole file: it reads what one page, one step
// or one search block needs through the ViewReader it is given. Its modes
// (wrapping, hex, line ends) outlive a viewing and carry over to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"

namespace zab {

struct Program;
struct ShellState;

// Reads up to count bytes at offset into buffer; returns the bytes read
// (fewer at the end of the data, which counts as its end).
using ViewReader = std::function<size_t(uint32_t offset, uint8_t* buffer, size_t count)>;

// The modes that carry over from one viewing to the next.
struct ViewerModes {
  int LongLines = 0;  // 0: rows of 80 columns (wrapped); 1: rows of 240, 80 shown
  int HexMode = 0;    // 0 text, 1 hex dump
  int EolMode = 0;    // 0 CR LF, 1 CR, 2 LF
};

// The modes shared by every viewing of the process.
ViewerModes& SharedViewerModes();

// Results of Viewer::HandleKey.
constexpr int kViewGoOn = 0;
constexpr int kViewLeave = -1;
constexpr int kViewNeedData = 1;

// The counts of the archive view's last call: the extraction is over.
constexpr uint32_t kViewExtractionOver = UINT32_MAX;

// One viewing. The reader and the modes must outlive the viewer.
class Viewer {
 public:
  // title is the title row's text from column 3 ("View  NAME").
  Viewer(ViewerModes& modes, ViewReader reader, uint32_t total, std::string title);

  // Paints the whole screen from the state (reads the page through the reader).
  void Draw(Program& program);
  // Carries out one key (dialogs, help and the "not found" box run inside).
  // End and searches wait while the data is not complete.
  int HandleKey(Program& program, ShellState& shell, KeyCode key);
  // The browsing loop over the first `available` bytes: kViewLeave when the
  // user has left, kViewNeedData (after the "Wait" box) when the view needs
  // bytes that are not there yet; only the complete data waits for keys
  // without limit.
  int Browse(Program& program, ShellState& shell, uint32_t available);
  // The key a left click at the 0-based cell gives (0 for none).
  KeyCode ClickKey(Program& program, int column, int row) const;

  uint32_t ViewTop() const { return viewTop_; }
  int ColumnOffset() const { return columnOffset_; }
  int64_t MatchPos() const { return matchPos_; }
  const std::string& SearchText() const { return searchText_; }
  void SetSearchText(std::string text) { searchText_ = std::move(text); }
  // The per cent shown in the title row at the last Draw.
  int Percent() const { return percent_; }

 private:
  int RowWidth() const { return modes_.LongLines ? 240 : 80; }
  std::vector<uint8_t> ReadAt(uint32_t offset, size_t count) const;
  // Length of the line end at data[pos] under EolMode (0: none).
  size_t LineEndAt(const std::vector<uint8_t>& data, size_t pos) const;
  // One screen row from pos; returns the position after it. With cells, also
  // writes the visible columns (80 entries, -1 for blank) with the source offsets.
  size_t StepRow(const std::vector<uint8_t>& data, size_t pos,
                 std::vector<int64_t>* cells) const;
  void MoveRows(int n);
  bool SearchNext();
  void Search(Program& program);
  void ShowHelp(Program& program);
  static void DrawHelp(Program& program);
  void DetectLineEnds();
  bool Complete() const { return available_ >= total_; }
  // Carries out a pending End or search when the data allows; false when it must wait.
  bool Settle(Program& program);

  ViewerModes& modes_;
  ViewReader reader_;
  uint32_t total_;
  uint32_t available_;
  bool endRequested_ = false;
  bool searchPending_ = false;
  uint32_t searchStart_ = 0;
  std::string title_;
  uint32_t viewTop_ = 0;
  int columnOffset_ = 0;
  std::string searchText_;
  int64_t matchPos_ = -100;
  int matchLen_ = 0;
  bool detectEol_ = true;
  bool pageRanOut_ = false;
  int percent_ = 0;
};

// The archive panel's view of a file without an external viewer: sets
// program.progress.viewer so that the extraction (command code 1) feeds the
// viewer from the file it writes at program.viewer.ViewerTempFile. The hook
// owns its reading handle and viewer; clearing program.progress.viewer
// closes them (the dispatcher does that after the command, the shell at its
// next call). The hook keeps shell, which must outlive it (the main flow's Shell).
// When the extraction is over and the user has not left, the dispatcher
// calls the hook once more with kViewExtractionOver for both counts: the
// file is then shown whole (also one too small ever to have been fed).
void StartArchiveView(Program& program, ShellState& shell, const std::string& archiveName,
                      const std::string& fileName);

// F3 on a disk file: shows it until Esc or F10. False when it cannot be opened
// (the "Cannot open" box has then been shown for 2 seconds).
bool ViewDiskFile(Program& program, ShellState& shell, const std::string& path);

}  // namespace zab
