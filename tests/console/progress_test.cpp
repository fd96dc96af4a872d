// Progress display: stdout percentages, the bars and times in the Screen buffer, the clocks.
#include "console/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/program.h"
#include "console/screen_io.h"
#include "console/windows.h"

namespace zab {
namespace {

// Nothing here waits for real time. The code under test reads the fixture's own millisecond count
// through the clock hook, so a display interval passes only when a test adds to now_, and stdout
// text is collected in out_ in the order it was written.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.options.Command = "X";
    program_.progress.clock = [this] { return now_; };
    program_.console.output = [this](std::string_view text) { out_ += text; };
  }

  // Both options have to be set before the screen is drawn. The tests compare exact colour
  // attributes such as 0x13 and 0x1E, and black and white mode would map them to others.
  void WindowMode() {
    program_.options.StdoutMode = 0;
    program_.options.ColourMode = 1;
    DrawStatusScreen(program_, kStatusAddExtract);
  }

  // Filled bar cells from column on the bar row.
  int BarCells(int column, int width) {
    // Both panels have their bar on the same row, so the caller picks one by its columns: 4 with
    // width 35 for the current file, 44 with width 34 for the total.
    int rows = program_.console.screen.Rows();
    int filled = 0;
    for (int c = column; c < column + width; c++) {
      platform::Cell cell = program_.console.screen.Get(c, rows - 5);
      if (cell.character == 0xDB) {
        EXPECT_EQ(cell.attribute, 0x13) << "column " << c;
        filled++;
      }
    }
    return filled;
  }

  // Text of a screen row between two columns.
  std::string RowPart(int row, int from, int to) {
    return program_.console.screen.RowBytes(row).substr(static_cast<size_t>(from - 1),
                                                        static_cast<size_t>(to - from + 1));
  }

  Program program_;
  // The start is a whole tenth of a second: 1050 is still in the same tenth and 1100 in the next,
  // whether counted from zero or from StartProgress.
  uint32_t now_ = 1000;
  std::string out_;
};

TEST_F(ProgressTest, StdoutPercentOverwritesItselfAndKeepsTo100Ms) {
  program_.options.StdoutMode = 1;
  program_.progress.displayOn = true;
  StartProgress(program_, 1000);
  BeginFileProgress(program_);
  ShowFileProgress(program_, 0, 0, 1000);      // first display: unconditional
  // Only the drawing is skipped. The 250 bytes still count, or the sum at the end would be 750
  // instead of 0 + 250 + 250 + 500 = 1000.
  ShowFileProgress(program_, 250, 250, 1000);  // same instant: skipped
  now_ += 100;
  ShowFileProgress(program_, 250, 500, 1000);
  now_ += 10;
  ShowFileProgress(program_, 500, 1000, 1000);  // complete: unconditional
  // Each display is four backspaces and four characters, the number padded to three places plus
  // the per cent sign, so it covers exactly the one before.
  EXPECT_EQ(out_, "\b\b\b\b  0%\b\b\b\b 50%\b\b\b\b100%");
  EXPECT_EQ(program_.progress.processed, 1000u);
}

// A file or a pipe (standard output not a terminal) gets no percentages at all:
// each file keeps to its one line.
TEST_F(ProgressTest, RedirectedStdoutGetsNoPercentages) {
  program_.options.StdoutMode = 1;
  program_.options.OutputRedirected = 1;
  program_.progress.displayOn = true;
  StartProgress(program_, 1000);
  BeginFileProgress(program_);
  ShowFileProgress(program_, 0, 0, 1000);
  // Enough time for a display to be due, so the missing output comes from the redirection and not
  // from the 100 ms limit.
  now_ += 200;
  ShowFileProgress(program_, 500, 500, 1000);
  ShowFileProgress(program_, 500, 1000, 1000);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(program_.progress.processed, 1000u);  // still counted
}

TEST_F(ProgressTest, DisplayOffShowsNothing) {
  program_.options.StdoutMode = 1;
  program_.progress.displayOn = false;
  // A complete file, 10 of 10, is otherwise shown without regard to the clock; with the display
  // off even that stays silent.
  ShowFileProgress(program_, 10, 10, 10);
  ShowTotalProgress(program_);
  EXPECT_EQ(out_, "");
}

TEST_F(ProgressTest, EmptyFileShowsZeroAndAnEmptyBar) {
  WindowMode();
  program_.progress.displayOn = true;
  StartProgress(program_, 0);
  BeginFileProgress(program_);
  // 0 of 0 must neither divide by zero nor pass for a finished file, which would fill all 35
  // cells.
  ShowFileProgress(program_, 0, 0, 0);
  EXPECT_EQ(BarCells(4, 35), 0);
}

TEST_F(ProgressTest, FileBarFillsTheCurrentPanel) {
  WindowMode();
  program_.progress.displayOn = true;
  StartProgress(program_, 2000);
  BeginFileProgress(program_);
  ShowFileProgress(program_, 1000, 1000, 2000);
  EXPECT_EQ(BarCells(4, 35), 17);  // 1000 * 35 / 2000
  // The clock has not moved since the last display. The second file is still drawn, being both
  // newly begun and complete.
  BeginFileProgress(program_);
  ShowFileProgress(program_, 1000, 2000, 2000);
  EXPECT_EQ(BarCells(4, 35), 35);
}

TEST_F(ProgressTest, TotalTimesTurnYellowWhenDoneAndEstimateFallsToElapsed) {
  WindowMode();
  program_.progress.displayOn = true;
  StartProgress(program_, 100000);
  // Set directly, as ShowTotalProgress takes no amounts and works from this counter alone.
  program_.progress.processed = 10000;
  now_ += 1000;  // one second for a tenth of the work
  ShowTotalProgress(program_);
  int rows = program_.console.screen.Rows();
  // The "Total" panel: its first row is R-7, text from column 43.
  std::string elapsedRow = program_.console.screen.RowBytes(rows - 7);
  std::string estimatedRow = program_.console.screen.RowBytes(rows - 6);
  EXPECT_NE(elapsedRow.find("Elapsed time    00:00:01"), std::string::npos) << elapsedRow;
  // 10 tenths gone, speed 10000 / 11 per tenth, 99 tenths to go: (10 + 99 + 1) / 10 s.
  EXPECT_NE(estimatedRow.find("Estimated time  00:00:11"), std::string::npos) << estimatedRow;
  EXPECT_NE(estimatedRow.find(" 10%"), std::string::npos) << estimatedRow;
  size_t timeColumn = elapsedRow.find("00:00:01");
  // find counts from 0 and screen columns from 1, hence the + 1.
  EXPECT_EQ(program_.console.screen.Get(static_cast<int>(timeColumn) + 1, rows - 7).attribute,
            0x1B);  // light cyan on blue while running
  // 10000 * 34 / 100000 is 3.4, cut to 3 cells.
  EXPECT_EQ(BarCells(44, 34), 3);

  program_.progress.processed = 100000;
  now_ += 9000;
  ShowTotalProgress(program_);
  elapsedRow = program_.console.screen.RowBytes(rows - 7);
  estimatedRow = program_.console.screen.RowBytes(rows - 6);
  EXPECT_NE(elapsedRow.find("00:00:10"), std::string::npos) << elapsedRow;
  // With no work left the same sum gives (100 + 0 + 1) / 10 = 10 s, equal to the elapsed time.
  EXPECT_NE(estimatedRow.find("Estimated time  00:00:10"), std::string::npos) << estimatedRow;
  EXPECT_EQ(program_.console.screen.Get(static_cast<int>(timeColumn) + 1, rows - 7).attribute,
            0x1E);  // yellow on blue at the end
  EXPECT_EQ(BarCells(44, 34), 34);
}

TEST_F(ProgressTest, TotalDisplayKeepsToTenthsOfASecond) {
  WindowMode();
  program_.progress.displayOn = true;
  StartProgress(program_, 100);
  program_.progress.processed = 10;
  ShowTotalProgress(program_);
  int rows = program_.console.screen.Rows();
  program_.progress.processed = 50;
  now_ += 50;  // same tenth: no new display
  ShowTotalProgress(program_);
  // Still 10 * 34 / 100 = 3 cells, although processed already stands at 50; the next tenth brings
  // 50 * 34 / 100 = 17.
  EXPECT_EQ(BarCells(44, 34), 3);
  now_ += 50;
  ShowTotalProgress(program_);
  EXPECT_EQ(BarCells(44, 34), 17);
  (void)rows;
}

TEST_F(ProgressTest, UnpackProgressShowsBarAndElapsedTimeButNothingInStdoutMode) {
  program_.options.StdoutMode = 1;
  StartProgress(program_, 0);
  BeginFileProgress(program_);
  ShowUnpackProgress(program_, program_.codec, true, 10, 20);
  EXPECT_EQ(out_, "");

  WindowMode();
  StartProgress(program_, 0);
  // The time passes before BeginFileProgress, so the 61 s found below show that elapsed time runs
  // from StartProgress and not from the start of the file.
  now_ += 61000;
  BeginFileProgress(program_);
  ShowUnpackProgress(program_, program_.codec, true, 10, 20);
  EXPECT_EQ(BarCells(4, 35), 17);
  // Here the elapsed time stands on row R-6, where the total display of the other tests has its
  // estimate.
  std::string row = program_.console.screen.RowBytes(program_.console.screen.Rows() - 6);
  EXPECT_NE(row.find("Elapsed time    00:01:01"), std::string::npos) << row;
}

TEST_F(ProgressTest, ViewerLeavingSetsTheStopMark) {
  int calls = 0;
  // The viewer returns 0 to go on and -1 to leave, which it does on its second call.
  program_.progress.viewer = [&](uint32_t, uint32_t) { return ++calls == 2 ? -1 : 0; };
  // An ordinary count, so that the first call can show that a viewer who stays leaves it
  // untouched.
  program_.codec.destRemaining = 5000;
  ShowUnpackProgress(program_, program_.codec, true, 10, 100);
  EXPECT_EQ(program_.codec.destRemaining, 5000);
  ShowUnpackProgress(program_, program_.codec, true, 20, 100);
  EXPECT_EQ(program_.codec.destRemaining, kStopMark);
  ShowUnpackProgress(program_, program_.codec, true, 30, 100);  // no more calls once stopped
  EXPECT_EQ(calls, 2);
}

TEST(SplitSecondsTest, HoursMinutesSecondsAndTheFiftyHourCap) {
  struct Case {
    uint32_t seconds;
    unsigned h, m, s;
  };
  // 3661 is 3600 + 60 + 1. 179999 is the last second shown as it is, 49:59:59; from 180000, which
  // is 50 hours, every field is fixed at 50.
  for (Case c : {Case{0, 0, 0, 0}, Case{59, 0, 0, 59}, Case{3661, 1, 1, 1},
                 Case{179999, 49, 59, 59}, Case{180000, 50, 50, 50}, Case{4000000, 50, 50, 50}}) {
    ClockTime t = SplitSeconds(c.seconds);
    EXPECT_EQ(t.hours, c.h) << c.seconds;
    EXPECT_EQ(t.minutes, c.m) << c.seconds;
    EXPECT_EQ(t.seconds, c.s) << c.seconds;
  }
}

TEST_F(ProgressTest, ElapsedTimeCountsAcrossTheClockWrap) {
  // The millisecond clock keeps counting past midnight; differences stay right
  // also when the 32-bit count wraps.
  WindowMode();
  now_ = 0xFFFFFF00u;
  StartProgress(program_, 0);
  // The start is 256 ms before the wrap, so the clock now reads 5000 - 256 = 4744. Unsigned 32-bit
  // subtraction of the start still gives 5000 ms; a wider or signed difference would not.
  now_ = 0xFFFFFF00u + 5000;  // wraps past 2^32
  BeginFileProgress(program_);
  ShowUnpackProgress(program_, program_.codec, true, 1, 2);
  std::string row = program_.console.screen.RowBytes(program_.console.screen.Rows() - 6);
  EXPECT_NE(row.find("Elapsed time    00:00:05"), std::string::npos) << row;
}

}  // namespace
}  // namespace zab
