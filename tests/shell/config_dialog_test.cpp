// The Configuration screen driven by scripted keys and clicks: its layout,
// the moves between fields, accepting and discarding, and the setup saved
// afterwards.
#include "shell/config_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/work_block.h"
#include "archive/program.h"
#include "console/screen_io.h"
#include "core/memory.h"
#include "shell/shell.h"
#include "shell/snapshot_keys.h"
#include "support/archive_builder.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

namespace fs = std::filesystem;
using platform::Screen;
constexpr KeyCode kF9 = key::kF1 + 8;
constexpr KeyCode kAltS = 531;

using test::SnapshotKeys;

class ConfigDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = fs::current_path();
    dir_ = scratch_.dir();
    fs::create_directories(dir_ / "work");
    fs::current_path(dir_ / "work");
    program_ = std::make_unique<Program>();
    shell_.saveSetup = WriteConfiguration;
    program_->options.ShellMode = 1;
    program_->options.ConfigPath = (dir_ / "ZAB.CFG").string();
    program_->run.ShellRestartSet = 1;
    program_->console.output = [](std::string_view) {};
    ReserveMemory(*program_);
    auto keys = std::make_unique<SnapshotKeys>(program_->console.screen);
    keys_ = keys.get();
    keys_->SetMousePresent(false);
    program_->console.keys = std::move(keys);
  }
  void TearDown() override {
    program_.reset();
    fs::current_path(oldDir_);
  }
  const Screen& Shot(size_t n) {
    EXPECT_LT(n, keys_->shots.size());
    return keys_->shots.at(std::min(n, keys_->shots.size() - 1));
  }
  static std::string Cells(const Screen& screen, int row, int from, int to) {
    return screen.RowBytes(row).substr(static_cast<size_t>(from - 1),
                                       static_cast<size_t>(to - from + 1));
  }
  // The cursor of the n-th snapshot as column * 100 + row.
  int CursorAt(size_t n) { return Shot(n).CursorColumn() * 100 + Shot(n).CursorRow(); }

  test::ScratchDir scratch_{"config"};  // removed with all in it after TearDown
  fs::path oldDir_;
  fs::path dir_;
  std::unique_ptr<Program> program_;
  Shell shell_;  // the shell's state between the calls, as the main flow keeps it
  SnapshotKeys* keys_ = nullptr;
};

TEST_F(ConfigDialogTest, LayoutShowsTheSettings) {
  Options& o = program_->options;
  o.ColourMode = 1;
  o.SoundEnabled = 0;
  o.DefaultStdout = 0;
  o.MouseEnabled = 1;
  o.Method = 3;
  o.IncludeAttributes = 0x21;
  o.SortOrder = 2;
  o.LogErrors = 1;
  keys_->PushKey(key::kEsc);
  EXPECT_FALSE(ConfigurationScreen(*program_));
  const Screen& s = Shot(0);
  EXPECT_NE(s.RowText(4).find(" Configuration "), std::string::npos) << s.RowText(4);
  EXPECT_EQ(Cells(s, 5, 10, 28), " Interface options ");
  EXPECT_EQ(Cells(s, 6, 10, 36), "[X] Color        [ ] Sound ");
  EXPECT_EQ(Cells(s, 7, 10, 36), "[ ] Stdout mode  [X] Mouse ");
  EXPECT_EQ(Cells(s, 16, 10, 36), "( ) Store        (\x07) Normal");
  EXPECT_EQ(Cells(s, 13, 10, 36), "[ ] Put auth. verification ");
  EXPECT_EQ(Cells(s, 6, 44, 70), "[X] Read only    [ ] System");
  EXPECT_EQ(Cells(s, 7, 44, 70), "[X] Archive      [ ] Hidden");
  EXPECT_EQ(Cells(s, 11, 44, 46), "( )");
  EXPECT_EQ(Cells(s, 12, 44, 59), "(\x07) By extension");
  EXPECT_EQ(Cells(s, 18, 44, 70), "[X] Log errors to file     ");
  EXPECT_EQ(Cells(s, 20, 30, 35), "[ Ok ]");
  EXPECT_EQ(Cells(s, 20, 42, 51), "[ Cancel ]");
  // The group frames and the box's colours.
  EXPECT_EQ(Cells(s, 5, 8, 8), "\xDA");
  EXPECT_EQ(Cells(s, 19, 72, 72), "\xD9");
  EXPECT_EQ(s.Get(11, 6).attribute, 0x30);
  EXPECT_EQ(s.Get(30, 20).attribute, 0x30);
  EXPECT_EQ(s.Get(42, 20).attribute, 0x30);
  // The cursor stands on the first field, in the normal shape; hidden afterwards.
  EXPECT_EQ(CursorAt(0), 1106);
  EXPECT_EQ(s.Shape(), platform::CursorShape::Normal);
  EXPECT_EQ(program_->console.screen.Shape(), platform::CursorShape::Hidden);
}

TEST_F(ConfigDialogTest, KeysMoveBetweenFields) {
  keys_->PushKeys({key::kDown, key::kTab, key::kShiftTab, key::kUp, key::kDown, key::kRight,
                   key::kLeft, key::kEnd, key::kRight, key::kTab, key::kShiftTab, key::kShiftTab,
                   key::kHome, 'q', key::kEsc});
  EXPECT_FALSE(ConfigurationScreen(*program_));
  ASSERT_EQ(keys_->shots.size(), 15u);
  const std::vector<int> expected = {
      1106,  // 0 Color
      1107,  // 1 Stdout
      1110,  // Tab: Always solid
      1106,  // Shift-Tab: Color
      4620,  // Up from 0: [ Cancel ]
      1106,  // Down from 26: Color
      2806,  // Right: Sound
      1106,  // Left: Color again
      3320,  // End: [ Ok ]
      4620,  // Right: [ Cancel ]
      1106,  // Tab from [ Cancel ]: Color
      4620,  // Shift-Tab from Color: [ Cancel ]
      3320,  // Shift-Tab from [ Cancel ]: [ Ok ]
      1106,  // Home
      1106,  // another key changes nothing
  };
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(CursorAt(i), expected[i]) << i;
  // The current button is light cyan on black, the other black on cyan.
  EXPECT_EQ(Shot(4).Get(42, 20).attribute, 0x0B);
  EXPECT_EQ(Shot(4).Get(30, 20).attribute, 0x30);
  EXPECT_EQ(Shot(8).Get(30, 20).attribute, 0x0B);
}

TEST_F(ConfigDialogTest, AcceptTakesTheWorkingCopy) {
  Options& o = program_->options;
  o.Method = 3;
  o.IncludeAttributes = 0x27;
  o.SortOrder = 1;
  o.AlwaysSolid = 1;
  o.Solid = 1;
  o.RecoverySectors = 0;
  o.SoundEnabled = 0;
  // Sound, Always solid off, recovery record, Store, Read only off, By size, Enter.
  keys_->PushKeys({key::kRight, key::kSpace, key::kTab, key::kSpace, key::kDown, key::kDown,
                   key::kSpace, key::kTab, key::kSpace, key::kTab, key::kSpace, key::kTab,
                   key::kRight, key::kRight, key::kRight, key::kSpace, key::kEnter});
  EXPECT_TRUE(ConfigurationScreen(*program_));
  EXPECT_EQ(Cells(Shot(2), 6, 27, 29), "[X]");
  EXPECT_EQ(Cells(Shot(7), 12, 10, 12), "[X]");
  EXPECT_EQ(o.SoundEnabled, 1);
  EXPECT_EQ(o.AlwaysSolid, 0);
  EXPECT_EQ(o.Solid, 0);
  EXPECT_EQ(o.RecoverySectors, 255);
  EXPECT_EQ(o.Method, 0);
  EXPECT_EQ(o.IncludeAttributes, 0x26);
  EXPECT_EQ(o.SortOrder, 3);
}

TEST_F(ConfigDialogTest, EscAndCancelLeaveEverySettingAsItWas) {
  Options& o = program_->options;
  o.Method = 4;
  o.AlwaysSolid = 1;
  o.Solid = 1;
  const ConfigImage before = EncodeConfig(o);
  // Always solid off (Solid follows it while the screen is open), Store, Esc.
  keys_->PushKeys({key::kTab, key::kSpace, key::kTab, key::kSpace, key::kEsc});
  EXPECT_FALSE(ConfigurationScreen(*program_));
  EXPECT_TRUE(EncodeConfig(o) == before);
  EXPECT_EQ(o.Solid, 1);
  // Colour off, then Enter on [ Cancel ].
  keys_->PushKeys({key::kSpace, key::kUp, key::kEnter});
  EXPECT_FALSE(ConfigurationScreen(*program_));
  EXPECT_TRUE(EncodeConfig(o) == before);
  EXPECT_EQ(o.ColourMode, 1);
}

TEST_F(ConfigDialogTest, ClicksChangeFieldsAndOkAccepts) {
  keys_->SetMousePresent(true);
  program_->options.MouseEnabled = 1;
  keys_->PushMouse(0, 40, 12);  // taken by the pointer reset
  ASSERT_TRUE(MouseInit(*program_));
  program_->options.Multimedia = 0;
  program_->options.SortOrder = 1;
  // "Multimedia compression" (mark at column 11, row 11) clicked two columns
  // to the right; "Unsorted" on its mark; then a click beside every field; [ Ok ].
  keys_->PushMouse(platform::kMouseLeft, 12, 10);
  keys_->PushMouse(0, 12, 10);
  keys_->PushMouse(platform::kMouseLeft, 44, 9);
  keys_->PushMouse(0, 44, 9);
  keys_->PushMouse(platform::kMouseLeft, 20, 10);
  keys_->PushMouse(0, 20, 10);
  keys_->PushMouse(platform::kMouseLeft, 31, 19);
  keys_->PushMouse(0, 31, 19);
  EXPECT_TRUE(ConfigurationScreen(*program_));
  EXPECT_EQ(program_->options.Multimedia, 1);
  EXPECT_EQ(program_->options.SortOrder, 0);
}

TEST_F(ConfigDialogTest, TurningTheMouseOffHidesIt) {
  keys_->SetMousePresent(true);
  program_->options.MouseEnabled = 1;
  keys_->PushMouse(0, 40, 12);
  ASSERT_TRUE(MouseInit(*program_));
  MouseShow(*program_);
  // Mouse is field 3: Right from Stdout.
  keys_->PushKeys({key::kDown, key::kRight, key::kSpace, key::kEnter});
  EXPECT_TRUE(ConfigurationScreen(*program_));
  EXPECT_EQ(program_->options.MouseEnabled, 0);
  EXPECT_FALSE(program_->console.mousePresent);
}

// Through the shell: F9, "Configuration...", Store, Enter; the settings panel
// shows the level; Save setup writes it.
TEST_F(ConfigDialogTest, OptionsMenuRunsTheScreenAndSaveSetupKeepsIt) {
  std::ofstream("a.txt") << "hello";
  program_->options.Method = 3;
  keys_->PushKeys({key::kCentre, kF9, key::kEnter, key::kTab, key::kTab, key::kSpace, key::kEnter,
                   key::kCentre, kAltS, 'S', key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const int rows = Shot(0).Rows();
  EXPECT_NE(Shot(0).RowText(rows - 10).find("Compression level       Normal"), std::string::npos)
      << Shot(0).RowText(rows - 10);
  EXPECT_NE(Shot(3).RowText(4).find(" Configuration "), std::string::npos) << Shot(3).RowText(4);
  EXPECT_NE(Shot(7).RowText(rows - 10).find("Compression level       Storing"), std::string::npos)
      << Shot(7).RowText(rows - 10);
  EXPECT_EQ(program_->options.Method, 0);
  EXPECT_EQ(shell_.state.lastOptionsChoice, 1);
  std::ifstream in(dir_ / "ZAB.CFG", std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), kConfigSize);
  EXPECT_EQ(image.substr(0, 10), "ZAB CONFIG");
  EXPECT_EQ(image[11], 0);
}

// Alt-C toggles the colours; Save setup stores the toggled setting. Esc in the
// Options menu makes "Configuration..." the preselected item next time.
TEST_F(ConfigDialogTest, SaveSetupAfterAltCAndEscInTheMenu) {
  std::ofstream("a.txt") << "hello";
  program_->options.ColourMode = 1;
  constexpr KeyCode kAltC = 546;
  keys_->PushKeys({key::kCentre, kAltC, kAltS, 'S', kF9, key::kDown, key::kDown, key::kEsc, kF9,
                   key::kEsc, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  std::ifstream in(dir_ / "ZAB.CFG", std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), kConfigSize);
  EXPECT_EQ(image[10], 0);
  // The second menu (in monochrome panels now): its first item is the
  // highlighted one, black on light grey.
  const Screen& menu = Shot(9);
  int row = 0;
  for (int r = 1; r <= menu.Rows(); r++)
    if (menu.RowText(r).find("Configuration...") != std::string::npos) row = r;
  ASSERT_GT(row, 0);
  const int column = static_cast<int>(menu.RowBytes(row).find("Configuration...")) + 1;
  EXPECT_EQ(menu.Get(column, row).attribute, 0x70);
  EXPECT_EQ(menu.Get(column, row + 1).attribute, 0x07);
  EXPECT_EQ(shell_.state.lastOptionsChoice, 1);
}

// The memory line of the settings panel: the free work memory (4 MB here)
// in kilobytes in four digits, the line ending before the frame.
TEST_F(ConfigDialogTest, SettingsPanelShowsTheFreeMemory) {
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  char line[64];
  std::snprintf(line, sizeof line, "   Memory in use %8s %4ld Kb    ", "",
                static_cast<long>(program_->memory.UsableSize / 1024));
  EXPECT_EQ(Cells(Shot(0), 8, 43, 79), line);
  EXPECT_EQ(Cells(Shot(0), 8, 80, 80), "\xBA");
  EXPECT_EQ(Cells(Shot(0), 13, 42, 42), "\xC3");  // the Settings rule
  EXPECT_NE(Shot(0).RowText(9).find("Extract from archive"), std::string::npos);
}

// On a 50-row screen the settings lines stand on rows 39 to 46 below their
// rule, and the rows between the memory and settings sections are blank.
TEST_F(ConfigDialogTest, SettingsPanelOnFiftyRows) {
  program_->console.screen.Resize(50);
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& s = Shot(0);
  ASSERT_EQ(s.Rows(), 50);
  EXPECT_NE(s.RowText(38).find(" Settings "), std::string::npos) << s.RowText(38);
  EXPECT_EQ(Cells(s, 39, 43, 66), "   Password             ");
  EXPECT_EQ(Cells(s, 46, 43, 62), "   Default comment f");
  for (int row = 13; row <= 37; row++)
    EXPECT_EQ(Cells(s, row, 43, 79), std::string(37, ' ')) << row;
}

// The archive panel's information column for an archive of two stored files.
TEST_F(ConfigDialogTest, ArchiveInformationPanel) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("a.txt", "hello");
    builder.Stored("b.txt", "world!");
    builder.Close();
  }
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& s = Shot(0);
  const std::vector<std::string> expected = {
      "Archive        arc.zab", "Archive type    Normal", "Main comment    Absent",
      "File comments   Absent", "Passwords       Absent", "Recovery data   Absent",
      "Lock            Absent", "Auth. verif.    Absent", "Dictionary       64 Kb",
      "Files                2", "Total length        11", "Packed length       11",
      "Ratio             100%"};
  for (size_t i = 0; i < expected.size(); i++) {
    const int row = 5 + static_cast<int>(i);
    EXPECT_EQ(Cells(s, row, 57, 56 + static_cast<int>(expected[i].size())), expected[i]) << row;
  }
  EXPECT_EQ(Cells(s, 18, 57, 73), "Version to extr. ");
  EXPECT_EQ(Cells(s, 19, 57, 63), "Host OS");
  // Blank lines down to row R-4.
  EXPECT_EQ(Cells(s, s.Rows() - 4, 57, 79), std::string(23, ' '));
}

// The totals of the information column are sums of 32-bit sizes: two files of 3 GB
// are 6 GB long, not what 32 bits would keep of it.
TEST_F(ConfigDialogTest, ArchiveInformationTotalsPassFourGigabytes) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("a.bin", "a", {.unpSize = 3000000000});
    builder.Stored("b.bin", "b", {.unpSize = 3000000000});
    builder.Close();
  }
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& s = Shot(0);
  EXPECT_NE(s.RowText(15).find("Total length  6000000000"), std::string::npos) << s.RowText(15);
}

}  // namespace
}  // namespace zab
