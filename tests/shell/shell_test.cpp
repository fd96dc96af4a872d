// The shell driven by scripted keys: the file panel, the dialogs, the
// archive panel and the hand-over of commands to the dispatcher.
//
// These tests touch the real disk: each runs in a fresh temporary directory
// that becomes the current directory.
#include "shell/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/work_block.h"
#include "archive/archive_names.h"
#include "archive/cleanup.h"
#include "archive/mask_list.h"
#include "archive/program.h"
#include "commands/list.h"
#include "console/screen_io.h"
#include "core/exit_codes.h"
#include "core/memory.h"
#include "shell/archive_panel.h"
#include "shell/dialogs.h"
#include "shell/snapshot_keys.h"
#include "support/archive_builder.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

namespace fs = std::filesystem;
using platform::Screen;
constexpr KeyCode kF2 = key::kF1 + 1;
constexpr KeyCode kF4 = key::kF1 + 3;
constexpr KeyCode kAltC = 546;

using test::SnapshotKeys;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = fs::current_path();
    dir_ = scratch_.dir();
    fs::create_directories(dir_ / "work");
    fs::current_path(dir_ / "work");
    program_ = std::make_unique<Program>();
    program_->options.ShellMode = 1;
    program_->run.ShellRestartSet = 1;  // as the main flow sets it before the shell runs
    program_->console.output = [this](std::string_view s) { output_ += s; };
    ReserveMemory(*program_);
    auto keys = std::make_unique<SnapshotKeys>(program_->console.screen);
    keys_ = keys.get();
    program_->console.keys = std::move(keys);
  }
  void TearDown() override {
    program_.reset();
    fs::current_path(oldDir_);
  }
  void Write(const std::string& name, const std::string& data) {
    fs::create_directories(fs::path(name).parent_path().empty() ? "."
                                                                : fs::path(name).parent_path());
    std::ofstream(name, std::ios::binary) << data;
  }
  // The rows of the screen before the n-th key read (0-based).
  const Screen& Shot(size_t n) {
    EXPECT_LT(n, keys_->shots.size());
    return keys_->shots.at(std::min(n, keys_->shots.size() - 1));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    RewindNames(*program_);
    while (NextName(*program_)) names.push_back(program_->names.CurrentName);
    return names;
  }
  static std::string Cells(const Screen& screen, int row, int from, int to) {
    return screen.RowBytes(row).substr(static_cast<size_t>(from - 1),
                                       static_cast<size_t>(to - from + 1));
  }
  static std::string Trim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }

  // Three files and a directory: sorted by name the panel shows
  // "..", "docs", "a.txt", "b.dat".
  void StandardTree() {
    Write("a.txt", "hello");
    Write("b.dat", std::string(1234567, 'x'));
    Write("docs/inner.txt", "in");
  }

  test::ScratchDir scratch_{"shell"};  // removed with all in it after TearDown
  fs::path oldDir_;
  fs::path dir_;
  std::unique_ptr<Program> program_;
  Shell shell_;  // the shell's state between the calls, as the main flow keeps it
  SnapshotKeys* keys_ = nullptr;
  std::string output_;
};

TEST_F(ShellTest, FilePanelLayout) {
  StandardTree();
  keys_->PushKey(key::kF10);
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& screen = Shot(0);
  const std::string title = " " + (dir_ / "work").string() + " ";
  EXPECT_NE(screen.RowBytes(1).find(title), std::string::npos) << screen.RowText(1);
  EXPECT_EQ(screen.RowBytes(1)[0], '\xC9');
  EXPECT_EQ(Cells(screen, 2, 2, 44), "     Name         Size      Date   Time    ");
  EXPECT_EQ(Cells(screen, 3, 1, 1) + Cells(screen, 3, 16, 16) + Cells(screen, 3, 27, 27) +
                Cells(screen, 3, 36, 36) + Cells(screen, 3, 42, 42) + Cells(screen, 3, 80, 80),
            "\xC7\xC2\xC2\xC2\xC2\xB6");
  EXPECT_EQ(Cells(screen, 4, 2, 26),
            "  ..          \xB3\x10UP\xC4\xC4\xC4"
            "DIR\x11");
  EXPECT_EQ(Cells(screen, 5, 2, 26),
            "  docs        \xB3\x10SUB\xC4\xC4"
            "DIR\x11");
  EXPECT_EQ(Cells(screen, 6, 2, 26), "  a        txt\xB3         5");
  EXPECT_EQ(Cells(screen, 7, 2, 26), "  b        dat\xB3   1234567");
  EXPECT_EQ(Trim(Cells(screen, 8, 2, 15)), "");
  // The cursor line is black on cyan, the others light cyan on blue.
  EXPECT_EQ(screen.Get(2, 4).attribute, 0x30);
  EXPECT_EQ(screen.Get(41, 4).attribute, 0x30);
  EXPECT_EQ(screen.Get(2, 5).attribute, 0x1B);
  EXPECT_EQ(Cells(screen, 22, 16, 16), "\xC1");
  EXPECT_EQ(Trim(Cells(screen, 23, 2, 66)), "  ..");
  EXPECT_EQ(screen.RowBytes(25),
            "1Help   2Add    3View   4Fresh  5Volume 6Move   7Update 8Delete 9Option 10Quit  ");
  EXPECT_EQ(screen.Get(2, 25).attribute, 0x30);
  EXPECT_EQ(screen.Get(1, 25).attribute, 0x07);
  EXPECT_NE(screen.RowText(4).find("ZAB archiver"), std::string::npos);
  EXPECT_EQ(screen.Shape(), platform::CursorShape::Hidden);  // no text cursor while browsing
  // Leaving clears the screen in light grey on black.
  EXPECT_EQ(program_->console.screen.RowText(4), "");
  EXPECT_EQ(program_->console.screen.Get(1, 4).attribute, 0x07);
}

TEST_F(ShellTest, MovingAndSelectingUpdateTheStatusLine) {
  StandardTree();
  keys_->PushKeys({key::kDown, key::kSpace, key::kSpace, key::kSpace, key::kHome, '*', key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 7u);
  EXPECT_EQ(Trim(Cells(Shot(1), 23, 2, 66)), "  docs");
  EXPECT_EQ(Trim(Cells(Shot(2), 23, 2, 66)), "  Selected 1 directory");
  EXPECT_EQ(Shot(2).Get(2, 5).attribute, 0x1E);  // selected
  EXPECT_EQ(Shot(2).Get(2, 6).attribute, 0x30);  // the cursor moved down
  EXPECT_EQ(Cells(Shot(2), 5, 2, 2), "\xFB");
  EXPECT_EQ(Trim(Cells(Shot(3), 23, 2, 66)), "  Selected 1 directory and 5 bytes in 1 file");
  EXPECT_EQ(Shot(3).Get(2, 6).attribute, 0x1E);
  EXPECT_EQ(Trim(Cells(Shot(4), 23, 2, 66)),
            "  Selected 1 directory and 1,234,572 bytes in 2 files");
  EXPECT_EQ(Trim(Cells(Shot(6), 23, 2, 66)), "  ..");  // '*' inverted everything off
}

TEST_F(ShellTest, AddingTheSelectedFilesRunsTheAddCommand) {
  StandardTree();
  // Select a.txt and b.dat, F2, accept the proposed name.
  keys_->PushKeys({key::kDown, key::kDown, key::kSpace, key::kSpace, kF2, key::kEnter});
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  // The dialog proposed the directory's name.
  const Screen& dialog = Shot(5);
  EXPECT_NE(dialog.RowText(10).find("Enter archive name"), std::string::npos) << dialog.RowText(10);
  EXPECT_EQ(Trim(Cells(dialog, 11, 11, 70)), "work.zab");
  EXPECT_EQ(Trim(Cells(dialog, 13, 11, 24)), "[ ] Move files");
  EXPECT_EQ(program_->options.Command, "A");
  EXPECT_EQ(program_->options.ArchiveName, "work.zab");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.dat"}));

  DispatchCommand(*program_);
  ResetCommandState(*program_);
  EXPECT_TRUE(fs::exists("work.zab"));
  EXPECT_EQ(program_->run.ExitStatus, 0);

  // Back in the shell the cursor stands on the new archive.
  keys_->shots.clear();
  keys_->PushKey(key::kF10);
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  EXPECT_EQ(Cells(Shot(0), 8, 4, 15), "work     zab");
  EXPECT_EQ(Shot(0).Get(2, 8).attribute, 0x30);
}

TEST_F(ShellTest, ArchiveNameDialogEditsAndTogglesMove) {
  StandardTree();
  struct Case {
    std::vector<KeyCode> keys;
    int result;
    std::string command;
    std::string name;
  };
  const std::vector<Case> cases = {
      // The first printable key replaces the proposal; no dot gives ".zab".
      {{'n', 'e', 'w', key::kEnter}, 1, "A", "new.zab"},
      // End keeps it; Tab to the box, Space ticks it, Tab back, Enter.
      {{key::kEnd, 'x', key::kTab, key::kSpace, key::kTab, key::kEnter}, 1, "M", "a.zabx"},
      {{key::kTab, key::kSpace, key::kSpace, key::kEnter}, 1, "A", "a.zab"},
      {{key::kTab, key::kEsc}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    ResetNames(*program_);
    keys_->PushKeys({key::kDown, key::kDown, kF2});
    for (KeyCode k : c.keys) keys_->PushKey(k);
    if (c.result == 0) keys_->PushKey(key::kF10);
    ASSERT_EQ(ShellNextCommand(*program_, shell_), c.result);
    EXPECT_EQ(program_->options.Command, c.command);
    if (c.result) {
      EXPECT_EQ(program_->options.ArchiveName, c.name);
      EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});
    }
    program_->options.ArchiveName.clear();
    shell_.state.SavedCursor.fill(0);
  }
}

TEST_F(ShellTest, EnteringADirectoryAndComingBack) {
  StandardTree();
  keys_->PushKeys({key::kDown, key::kEnter, key::kEnter, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& inside = Shot(2);
  EXPECT_NE(inside.RowText(1).find("/work/docs "), std::string::npos) << inside.RowText(1);
  EXPECT_EQ(Trim(Cells(inside, 4, 2, 15)), "  ..");
  EXPECT_EQ(Trim(Cells(inside, 5, 2, 15)), "  inner    txt");
  EXPECT_EQ(inside.Get(2, 4).attribute, 0x30);
  // Back up, the cursor is on the directory just left.
  const Screen& back = Shot(3);
  EXPECT_EQ(back.Get(2, 5).attribute, 0x30);
  EXPECT_EQ(Trim(Cells(back, 23, 2, 66)), "  docs");
}

TEST_F(ShellTest, QuickSearchAndDelete) {
  StandardTree();
  // 'B' jumps to b.dat; Del asks, Yes deletes it.
  keys_->PushKeys({'b', key::kEsc, key::kDel, 'Y', key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  EXPECT_EQ(Shot(1).Get(2, 7).attribute, 0x30);
  EXPECT_NE(Shot(1).RowText(22).find("Looking for name"), std::string::npos);
  EXPECT_NE(Shot(3).RowText(12).find("Delete 1 file. Are you sure ?"), std::string::npos)
      << Shot(3).RowText(12);
  EXPECT_FALSE(fs::exists("b.dat"));
  EXPECT_TRUE(fs::exists("a.txt"));
  EXPECT_EQ(Trim(Cells(Shot(4), 7, 2, 15)), "");  // the panel was read again
}

TEST_F(ShellTest, MouseDoubleClickEntersAndKeyBarQuits) {
  StandardTree();
  keys_->SetMousePresent(true);
  // Row 5 (0-based 4) is "docs": two presses within 300 ms. The first
  // report is taken when the shell puts the pointer in the middle.
  keys_->PushMouse(0, 40, 12);
  keys_->PushMouse(platform::kMouseLeft, 5, 4);
  keys_->PushMouse(0, 5, 4);
  keys_->PushMouse(platform::kMouseLeft, 5, 4);
  keys_->PushMouse(0, 5, 4);
  keys_->PushKey(key::kCentre);                    // a key that does nothing, to take a snapshot
  keys_->PushMouse(platform::kMouseLeft, 75, 24);  // "10Quit" on the key bar
  keys_->PushMouse(0, 75, 24);
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_GE(keys_->shots.size(), 1u);
  EXPECT_NE(Shot(0).RowText(1).find("/work/docs "), std::string::npos) << Shot(0).RowText(1);
  EXPECT_TRUE(keys_->InputEnded());
}

TEST_F(ShellTest, ArchivePanelBrowsesLevelsAndHandsOverExtraction) {
  Write("keep.txt", "k");
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("top.txt", "top");
    builder.Stored("DIR\\SUB\\f.txt", "ffff");
    builder.Stored("DIR\\g.txt", "gg");
    builder.Close();
  }
  // arc.zab follows "..": Down, Enter opens it; Down to DIR, Enter; Down Down to g.txt; F4.
  keys_->PushKeys({key::kDown, key::kEnter, key::kDown, key::kEnter, key::kDown, key::kDown, kF4});
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  const Screen& top = Shot(2);
  EXPECT_NE(top.RowText(1).find(" Archive arc.zab "), std::string::npos) << top.RowText(1);
  EXPECT_EQ(Cells(top, 2, 2, 57), "     Name         Size       Packed      Date   Time    ");
  EXPECT_EQ(Trim(Cells(top, 4, 2, 15)), "  <RETURN>");
  EXPECT_EQ(Trim(Cells(top, 5, 2, 15)), "  DIR");
  const std::string stamp = FormatDate(test::kDosTime);
  EXPECT_EQ(Cells(top, 6, 2, 54), "  top      txt\xB3         3\xB3           3\xB3" +
                                      stamp.substr(0, 2) + "-" + stamp.substr(2, 2) + "-" +
                                      stamp.substr(4, 2) + "\xB3" + "23:05");
  EXPECT_EQ(Cells(top, 3, 55, 55), "\xC2");
  EXPECT_EQ(top.RowBytes(25).substr(0, 16), "1Help   2Test   ");
  const Screen& inner = Shot(4);
  EXPECT_NE(inner.RowText(1).find("arc.zab :\\DIR "), std::string::npos) << inner.RowText(1);
  EXPECT_EQ(Trim(Cells(inner, 4, 2, 15)), "  ..");
  EXPECT_EQ(Trim(Cells(inner, 5, 2, 15)), "  SUB");
  EXPECT_EQ(Trim(Cells(inner, 6, 2, 15)), "  g        txt");
  EXPECT_EQ(program_->options.Command, "X");
  EXPECT_EQ(program_->options.ArchiveName, "arc.zab");
  EXPECT_EQ(Names(), std::vector<std::string>{"DIR\\g.txt"});

  DispatchCommand(*program_);
  ResetCommandState(*program_);
  EXPECT_TRUE(fs::exists("DIR/g.txt"));
  EXPECT_FALSE(fs::exists("DIR/SUB/f.txt"));

  // The next call shows the same archive level with the cursor on g.txt;
  // Esc leaves the archive (it was entered from the file panel).
  keys_->shots.clear();
  keys_->PushKeys({key::kCentre, key::kEsc, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  EXPECT_NE(Shot(0).RowText(1).find("arc.zab :\\DIR "), std::string::npos) << Shot(0).RowText(1);
  EXPECT_EQ(Shot(0).Get(2, 6).attribute, 0x30);
  EXPECT_NE(Shot(2).RowText(1).find("/work "), std::string::npos) << Shot(2).RowText(1);
  EXPECT_EQ(Trim(Cells(Shot(2), 23, 2, 66)), "  arc.zab");
  EXPECT_EQ(shell_.state.Depth, kShellBaseDepth);
}

// A Unix host's mode is no DOS attribute byte: 0664 holds 0x10, yet the entry is a
// file; the directory entry is known by its dictionary bits.
TEST_F(ShellTest, ArchivePanelTellsUnixFilesFromDirectories) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("group.txt", "gw", {.fileAttr = 0x81B4, .hostOs = 3});
    builder.Stored("shared", "", {.fileAttr = 0x41FD, .dictionary = 7, .hostOs = 3});
    builder.Close();
  }
  keys_->PushKeys({key::kDown, key::kEnter, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& panel = Shot(2);
  EXPECT_NE(panel.RowText(1).find(" Archive arc.zab "), std::string::npos) << panel.RowText(1);
  EXPECT_EQ(Trim(Cells(panel, 5, 2, 15)), "  shared");
  EXPECT_EQ(Cells(panel, 6, 2, 26), "  group    txt\xB3         2");
}

TEST_F(ShellTest, ArchivePanelHandOverNames) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("top.txt", "top");
    builder.Stored("DIR\\SUB\\f.txt", "ffff");
    builder.Stored("DIR\\g.txt", "gg");
    builder.Close();
  }
  struct Case {
    std::vector<KeyCode> keys;  // after entering the archive
    std::string command;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{'*', kF2}, "T", {"*.*"}},
      {{key::kDown, key::kEnter, '*', kF4}, "X", {"DIR\\*.*"}},
      {{key::kDown, key::kSpace, key::kF1 + 5}, "E", {"DIR", "DIR\\*.*"}},
      {{key::kDown, key::kEnter, key::kDown, key::kDown, key::kF1 + 7, 'Y'}, "D", {"DIR\\g.txt"}},
      {{key::kAltF1 + 6}, "K", {}},  // on "<RETURN>": no names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    ResetNames(*program_);
    shell_.state = ShellState{};
    program_->options.ArchiveName = "arc.zab";
    program_->options.EnterArchive = 1;
    for (KeyCode k : c.keys) keys_->PushKey(k);
    ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
    EXPECT_EQ(program_->options.Command, c.command);
    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(shell_.state.ReturnToArchive, 1);
  }
}

TEST_F(ShellTest, ExternalViewerOnADiskFile) {
  StandardTree();
  program_->options.ExternalViewer = "less";
  keys_->PushKeys({key::kDown, key::kDown, key::kF1 + 2});
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  EXPECT_EQ(program_->options.Command, std::string(1, CMD_VIEW_FILE));
  EXPECT_EQ(program_->options.ArchiveName, "");
  EXPECT_EQ(program_->viewer.PanelFileName, "a.txt");
}

// Little-endian fields for hand-built foreign archives.
std::string Le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// A ZIP archive of stored entries: local headers, the central directory and
// the end record (CRCs are not looked at by the lister and stay 0).
std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::string& comment) {
  std::string locals, central;
  for (const auto& [name, data] : entries) {
    uint32_t offset = static_cast<uint32_t>(locals.size());
    locals += "PK\x03\x04" + Le16(20) + Le16(0) + Le16(0) + Le32(test::kDosTime) + Le32(0) +
              Le32(static_cast<uint32_t>(data.size())) + Le32(static_cast<uint32_t>(data.size())) +
              Le16(static_cast<uint32_t>(name.size())) + Le16(0) + name + data;
    const bool directory = name.back() == '/';
    central += "PK\x01\x02" + std::string("\x14\x03", 2) /* made by 2.0, Unix */ + Le16(20) +
               Le16(0) /* flags */ + Le16(0) /* method */ + Le32(test::kDosTime) + Le32(0) +
               Le32(static_cast<uint32_t>(data.size())) + Le32(static_cast<uint32_t>(data.size())) +
               Le16(static_cast<uint32_t>(name.size())) + Le16(0) /* extra */ +
               Le16(0) /* comment */ + Le16(0) + Le16(0) + Le32(directory ? 0x10 : 0x20) +
               Le32(offset) + name;
  }
  return locals + central + "PK\x05\x06" + Le16(0) + Le16(0) +
         Le16(static_cast<uint32_t>(entries.size())) + Le16(static_cast<uint32_t>(entries.size())) +
         Le32(static_cast<uint32_t>(central.size())) + Le32(static_cast<uint32_t>(locals.size())) +
         Le16(static_cast<uint32_t>(comment.size())) + comment;
}

// One LHA level-0 header and its data.
std::string LhaEntry(const std::string& name, const std::string& data) {
  std::string header = "-lh0-" + Le32(static_cast<uint32_t>(data.size())) +
                       Le32(static_cast<uint32_t>(data.size())) + Le32(test::kDosTime) +
                       std::string("\x20\x00", 2) /* attribute, level 0 */ +
                       std::string(1, static_cast<char>(name.size())) + name + Le16(0) /* CRC */;
  return std::string(1, static_cast<char>(header.size())) + std::string(1, '\0') + header + data;
}

// An ARJ header block: id, basic header size, the basic header (30-byte
// fixed part, name, comment), its CRC (not looked at) and no extended header.
std::string ArjBlock(std::string fixed30, const std::string& name, const std::string& comment) {
  std::string basic = fixed30 + name + std::string(1, '\0') + comment + std::string(1, '\0');
  return std::string("\x60\xEA", 2) + Le16(static_cast<uint32_t>(basic.size())) + basic + Le32(0) +
         Le16(0);
}

std::string BuildArj(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out = ArjBlock(std::string(1, '\x1E') + std::string(29, '\0'), "a.arj", "");
  for (const auto& [name, data] : entries) {
    std::string fixed = std::string(1, '\x1E') /* first header size */ + "\x0B\x01" +
                        std::string(1, '\x02') /* host: Unix */ + std::string(1, '\0') /* flags */ +
                        std::string(1, '\0') /* stored */ + std::string(1, '\0') /* binary */ +
                        std::string(1, '\0') + Le32(test::kDosTime) +
                        Le32(static_cast<uint32_t>(data.size())) +
                        Le32(static_cast<uint32_t>(data.size())) + Le32(0) /* CRC */ + Le16(0) +
                        Le16(0x20) /* access mode */ + Le16(0);
    out += ArjBlock(fixed, name, name == "b.txt" ? "a file comment" : "") + data;
  }
  return out + std::string("\x60\xEA\x00\x00", 4);
}

TEST_F(ShellTest, ForeignArchivesAreListedWithTheirArchiversFunctions) {
  // The host's archivers carry out the functions: lhasa only tests and extracts.
  const std::string allKeys =
      "1Help   2Test   3View   4Extr   5Commen 6ExCurD 7SFX    8Delete 9Option 10Quit  ";
  const std::string lhaKeys =
      "1Help   2Test   3View   4Extr   5       6ExCurD 7       8       9Option 10Quit  ";
  struct Case {
    std::string file;
    std::string bytes;
    std::string title;
    std::vector<std::string> topLevel;  // rows 5.. of the list, name cells
    std::string keyBar;
  };
  const std::vector<Case> cases = {
      {"a.zip",
       BuildZip({{"DIR/", ""}, {"DIR/b.txt", "bbb"}, {"top.c", "c"}}, "note"),
       " ZIP archive a.zip ",
       {"  DIR", "  top      c"},
       allKeys},
      {"b.lzh",
       LhaEntry("one.txt", "1") + LhaEntry("two.txt", "22") + std::string(1, '\0'),
       " LZH archive b.lzh ",
       {"  one      txt", "  two      txt"},
       lhaKeys},
      {"d.arj",
       BuildArj({{"SUB/a.txt", "aaaa"}, {"b.txt", "bb"}}),
       " ARJ archive d.arj ",
       {"  SUB", "  b        txt"},
       allKeys},
      // A ZIP without its central directory lists nothing.
      {"c.zip", BuildZip({{"x.txt", "x"}}, "").substr(0, 32), " ZIP archive c.zip ", {}, allKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Write(c.file, c.bytes);
    shell_.state = ShellState{};
    program_->options.ArchiveName = c.file;
    program_->options.EnterArchive = 1;
    keys_->shots.clear();
    // LHA: F5, F7 and F8 (comment, self-extracting, delete) do nothing.
    if (c.file == "b.lzh") keys_->PushKeys({key::kF1 + 4, key::kF1 + 6, key::kDown, key::kF1 + 7});
    keys_->PushKeys({key::kF10});
    try {
      EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
    } catch (const FatalExit& fatal) {
      FAIL() << "FatalExit " << fatal.code << " " << program_->console.screen.RowText(12);
    }
    ASSERT_EQ(keys_->shots.size(), c.file == "b.lzh" ? 5u : 1u);
    const Screen& screen = Shot(0);
    EXPECT_NE(screen.RowText(1).find(c.title), std::string::npos) << screen.RowText(1);
    EXPECT_EQ(Trim(Cells(screen, 4, 2, 15)), "  <RETURN>");
    for (size_t i = 0; i < c.topLevel.size(); i++)
      EXPECT_EQ(Trim(Cells(screen, 5 + static_cast<int>(i), 2, 15)), c.topLevel[i]);
    EXPECT_EQ(Trim(Cells(screen, 5 + static_cast<int>(c.topLevel.size()), 2, 15)), "");
    EXPECT_EQ(screen.RowBytes(25), c.keyBar);
    if (c.file == "a.zip") {
      EXPECT_NE(screen.RowText(14).find("Host OS           Unix"), std::string::npos)
          << screen.RowText(14);
    }
  }
}

TEST_F(ShellTest, EscQuitsAnArchiveNamedOnTheCommandLine) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("top.txt", "top");
    builder.Close();
  }
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  keys_->PushKey(key::kEsc);
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 1u);
  EXPECT_EQ(Trim(Cells(Shot(0), 5, 2, 15)), "  top      txt");
}

TEST_F(ShellTest, BrokenFileHeaderAsksAndNoEndsTheReading) {
  size_t at = 0;
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    at = builder.Stored("top.txt", "top");
    builder.Stored("next.txt", "nx");
    builder.Close();
  }
  test::PatchFile("arc.zab", at + 16, {0xFF});  // FileCrc: the header check fails
  for (KeyCode answer : {KeyCode{'Y'}, KeyCode{'N'}}) {
    SCOPED_TRACE(answer);
    shell_.state = ShellState{};
    program_->options.ArchiveName = "arc.zab";
    program_->options.EnterArchive = 1;
    keys_->shots.clear();
    keys_->PushKeys({answer, key::kF10});
    if (answer == 'Y') {
      EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
      EXPECT_NE(Shot(0).RowText(12).find("File header broken. Continue ?"), std::string::npos)
          << Shot(0).RowText(12);
      EXPECT_EQ(Trim(Cells(Shot(1), 5, 2, 15)), "  next     txt");
      EXPECT_EQ(Trim(Cells(Shot(1), 6, 2, 15)), "  top      txt");
      continue;
    }
    try {
      ShellNextCommand(*program_, shell_);
      ADD_FAILURE() << "no FatalExit";
    } catch (const FatalExit& fatal) {
      EXPECT_EQ(fatal.code, EXIT_CRC);
    }
    // The shell goes on from the file panel at the level it was on.
    EXPECT_EQ(shell_.state.Depth, kShellBaseDepth);
    EXPECT_EQ(program_->options.EnterArchive, 0);
    keys_->shots.clear();
    keys_->PushKey(key::kF10);
    EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
    EXPECT_NE(Shot(0).RowText(1).find("/work "), std::string::npos) << Shot(0).RowText(1);
  }
}

// A reader that met damage raises the status and the shell goes on; a writer
// that refuses a damaged archive returns to the shell (its error is not final).
TEST_F(ShellTest, DamageFoundByACommandRaisesTheStatusAndTheShellGoesOn) {
  size_t at = 0;
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    at = builder.Stored("top.txt", "top");
    builder.Stored("next.txt", "nx");
    builder.Close();
  }
  // FileTime: the header check fails, the data are good.
  test::PatchFile("arc.zab", at + 20, {0x42});
  const std::string before = [] {
    std::ifstream in("arc.zab", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  // Yes at the question while reading, Down Down to top.txt, F2 (test).
  keys_->PushKeys({KeyCode{'Y'}, key::kDown, key::kDown, kF2});
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  EXPECT_EQ(program_->options.Command, "T");
  EXPECT_EQ(Names(), std::vector<std::string>{"top.txt"});
  EXPECT_NO_THROW(DispatchCommand(*program_));
  ResetCommandState(*program_);
  EXPECT_EQ(program_->run.ExitStatus, EXIT_CRC);

  program_->options.Command = "D";
  ResetNames(*program_);
  AddName(*program_, "next.txt");
  try {
    DispatchCommand(*program_);
    ADD_FAILURE() << "the delete went on";
  } catch (const FatalExit& fatal) {
    EXPECT_EQ(fatal.code, EXIT_CRC);  // without the final bit: back to the shell
  }
  ResetCommandState(*program_);
  std::ifstream in("arc.zab", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == before);

  keys_->shots.clear();
  keys_->PushKeys({KeyCode{'Y'}, key::kEsc, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
}

TEST_F(ShellTest, NotAnArchiveOnTheCommandLineIsFinal) {
  Write("plain.zab", "not an archive at all");
  program_->options.ArchiveName = "plain.zab";
  program_->options.EnterArchive = 1;
  try {
    ShellNextCommand(*program_, shell_);
    FAIL() << "no FatalExit";
  } catch (const FatalExit& fatal) {
    EXPECT_EQ(fatal.code, EXIT_FATAL | kExitFinalBit);
  }
}

TEST_F(ShellTest, WithoutPackingMemoryAddFunctionsAreBlankAndDoNothing) {
  StandardTree();
  program_->memory.WorkBlockSize = 100000;  // below what the packer needs
  keys_->PushKeys({key::kDown, key::kDown, kF2, kF4, key::kF1 + 5, key::kAltF1 + 1, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  EXPECT_TRUE(program_->memory.NoPackMemory);
  EXPECT_EQ(Shot(0).RowBytes(25),
            "1Help   2       3View   4       5       6       7       8Delete 9Option 10Quit  ");
  // No archive-name dialog came up for any of them.
  for (const Screen& shot : keys_->shots)
    EXPECT_EQ(shot.RowText(10).find("Enter archive name"), std::string::npos);
  EXPECT_EQ(keys_->shots.size(), 7u);
}

TEST_F(ShellTest, TallerScreensShowMoreLines) {
  for (int i = 0; i < 60; i++) Write("f" + std::to_string(100 + i), "x");
  SetScreenRows(program_->console, 43);
  keys_->PushKeys({key::kPgDn, key::kPgDn, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& first = Shot(0);
  EXPECT_EQ(first.RowBytes(43).substr(0, 5), "1Help");
  EXPECT_EQ(Cells(first, 39, 2, 8), "  f134 ");  // R - 7 = 36 lines: rows 4..39
  EXPECT_EQ(Cells(first, 40, 1, 1), "\xC7");
  // PgDn moves by R - 8 = 35.
  EXPECT_EQ(Shot(1).Get(2, 39).attribute, 0x30);
  EXPECT_EQ(Cells(Shot(1), 39, 2, 8), "  f134 ");
  EXPECT_EQ(Shot(2).Get(2, 39).attribute, 0x30);
  EXPECT_EQ(Cells(Shot(2), 39, 2, 8), "  f159 ");
}

TEST_F(ShellTest, LeftAndRightMoveBetweenVolumes) {
  auto volume = [](const std::string& name, const std::string& file) {
    test::ArchiveBuilder builder(name);
    builder.Main(0x0001);  // a volume of a set
    builder.Stored(file, "data");
    builder.Close();
  };
  volume("set.zab", "one.txt");
  volume("set.z00", "two.txt");
  program_->options.ArchiveName = "set.zab";
  program_->options.EnterArchive = 1;
  keys_->PushKeys({key::kRight, key::kRight, key::kLeft, key::kLeft, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 5u);
  const std::vector<std::string> titles = {" Volume set.zab ", " Volume set.z00 ",
                                           " Volume set.z00 ", " Volume set.zab ",
                                           " Volume set.zab "};
  const std::vector<std::string> files = {"one", "two", "two", "one", "one"};
  for (size_t i = 0; i < titles.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_NE(Shot(i).RowText(1).find(titles[i]), std::string::npos) << Shot(i).RowText(1);
    EXPECT_EQ(Trim(Cells(Shot(i), 5, 2, 15)), "  " + files[i] + "      txt");
  }
  EXPECT_EQ(shell_.state.Depth, kShellBaseDepth + 1);

  struct Case {
    std::string name;
    std::string previous;
  };
  const std::vector<Case> cases = {{"set.z01", "set.z00"},
                                   {"SET.Z10", "SET.Z09"},
                                   {"set.z00", "set.zab"},
                                   {"other.z00", "other.exe"},
                                   {"OTHER.Z00", "OTHER.EXE"},
                                   {"set.zab", ""},
                                   {"noext", ""}};
  for (const Case& c : cases) EXPECT_EQ(PreviousVolumeName(c.name), c.previous) << c.name;
}

TEST_F(ShellTest, HoldingAltShowsTheAltBoxAndReleasingRestoresTheScreen) {
  StandardTree();
  keys_->PushKey(key::kCentre);
  keys_->PushAlt(true);
  keys_->PushKey(key::kCentre);
  keys_->PushAlt(false);
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 4u);
  const Screen& held = Shot(1);
  EXPECT_NE(held.RowText(13).find(" ALT "), std::string::npos) << held.RowText(13);
  EXPECT_EQ(Cells(held, 14, 47, 70), "ALT-C   Toggle color    ");
  EXPECT_EQ(Cells(held, 20, 47, 72), "ALT-W   Set work directory");
  EXPECT_EQ(held.RowBytes(25),
            "1       2Solid  3View.. 4SFX    5SFXVol 6SolVol 7SolSVl 8Repair 9SolSFX 10      ");
  EXPECT_TRUE(Shot(2).Cells() == Shot(0).Cells());
}

// On a terminal without modifier reports Alt counts as held from an Alt key
// to the next key: the Alt box follows an Alt key that does nothing, but not
// one whose function ran (a toggle, a dialog, a command handed over).
TEST_F(ShellTest, AltBoxFollowsOnlyAnAltKeyWithoutAFunction) {
  StandardTree();
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("in.txt", "inside");
    builder.Close();
  }
  keys_->SetAltFromKeys(true);
  auto altBox = [](const Screen& screen) {
    return screen.RowText(13).find(" ALT ") != std::string::npos;
  };
  keys_->PushKeys({key::kAltF1, key::kCentre, kAltC, key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 5u);
  EXPECT_FALSE(altBox(Shot(0)));
  EXPECT_TRUE(altBox(Shot(1))) << "after Alt-F1";
  EXPECT_FALSE(altBox(Shot(2)));
  EXPECT_FALSE(altBox(Shot(3))) << "after Alt-C";

  // Alt-F7 in the archive panel hands the lock over; the panel comes back without the box.
  program_->options.ColourMode = 1;
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  keys_->shots.clear();
  keys_->PushKeys({key::kAltF1 + 6});
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  EXPECT_EQ(program_->options.Command, "K");
  ResetCommandState(*program_);
  keys_->shots.clear();
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 2u);
  EXPECT_NE(Shot(0).RowText(1).find("Archive arc.zab"), std::string::npos) << Shot(0).RowText(1);
  EXPECT_FALSE(altBox(Shot(0))) << "after the lock command";
}

// F7 in the archive panel is labelled and hands the conversion to a
// self-extracting archive over.
TEST_F(ShellTest, F7HandsTheConversionToSelfExtractingOver) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("in.txt", "inside");
    builder.Close();
  }
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  keys_->PushKeys({key::kF1 + 6});
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  EXPECT_EQ(program_->options.Command, "S");
  ASSERT_GE(keys_->shots.size(), 1u);
  EXPECT_EQ(Shot(0).RowBytes(25).substr(48, 8), "7SFX    ") << Shot(0).RowBytes(25);
  ResetCommandState(*program_);
}

// A terminal that changes from 25 to 40 rows while a screen is open: the
// screen and every box over it are drawn at once for the new size, and what
// is left after the box closes is the panel of the new size.
TEST_F(ShellTest, EveryScreenRedrawsForANewTerminalSize) {
  StandardTree();
  struct Case {
    const char* what;
    std::vector<KeyCode> open;  // keys that open the screen
    int row;                    // a row of the 40-row screen and what it holds
    const char* holds;
    std::vector<KeyCode> close;  // keys that close it again
  };
  const Case cases[] = {
      {"file panel", {}, 40, "1Help   2Add    3View", {}},
      {"viewer", {key::kEnd, key::kF1 + 2}, 40, "1Help   2Unwrap", {key::kEsc}},
      {"viewer help", {key::kEnd, key::kF1 + 2, key::kF1}, 8, "ZAB VIEWER", {key::kEsc}},
      {"input dialog", {517}, 19, " Enter path for temporary files ", {key::kEsc}},
      {"choice list", {550}, 16, " Compression ", {key::kEsc}},
      {"question", {key::kF1 + 7}, 21, "[ Yes  ]  [  No  ]", {key::kEsc}},
      {"help pages", {key::kF1}, 40, " Page 1 of 2 ", {}},  // any key leaves
      {"archive name", {key::kEnd, key::kF1 + 1}, 18, " Enter archive name ", {key::kEsc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keys_->shots.clear();
    keys_->PushResize(25);
    for (KeyCode code : c.open) keys_->PushKey(code);
    keys_->PushResize(40);
    keys_->PushKey(key::kCentre);  // changes nothing: the shot of the new size
    for (KeyCode code : c.close) keys_->PushKey(code);
    keys_->PushKeys({key::kCentre, key::kF10});
    EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
    EXPECT_EQ(keys_->Remaining(), 0u);
    ASSERT_GE(keys_->shots.size(), c.open.size() + 2);
    const Screen& resized = Shot(c.open.size());
    ASSERT_EQ(resized.Rows(), 40);
    EXPECT_NE(resized.RowText(c.row).find(c.holds), std::string::npos) << resized.RowText(c.row);
    // The panel of 40 rows again once it is closed.
    const Screen& after = Shot(keys_->shots.size() - 1);
    ASSERT_EQ(after.Rows(), 40);
    EXPECT_EQ(after.RowText(40).substr(0, 21), "1Help   2Add    3View");
    EXPECT_EQ(after.RowBytes(39)[0], '\xC8');
    EXPECT_EQ(after.RowText(13).find('\xBB'), std::string::npos) << "no box left";
    for (int row = 14; row <= 27; row++)
      EXPECT_EQ(after.RowBytes(row)[44], ' ') << "no box left on row " << row;
  }
}

// Commands run from the shell one after another: the Statistics panel counts
// the archives of each command, and the file name in the Status panel stands
// alone on its row (the status lines scroll through that row).
TEST_F(ShellTest, StatusPanelsHoldOnlyThisCommandsValues) {
  for (const char* name : {"a1.zab", "a2.zab"}) {
    test::ArchiveBuilder builder(name);
    builder.Main();
    builder.Stored(name[1] == '1' ? "text.txt" : "other.txt", "some text");
    builder.Close();
  }
  for (int run = 1; run <= 3; run++) {
    SCOPED_TRACE(run);
    program_->options.Command = "T";
    program_->options.ArchiveName = "a?.zab";
    AddName(*program_, "*.*");
    ExpandArchiveNames(*program_);  // as the shell's hand-over does
    DispatchCommand(*program_);
    const Screen& screen = program_->console.screen;
    EXPECT_EQ(Cells(screen, 22, 1, 41), "\xBA   other.txt" + std::string(27, ' ') + "\xB3");
    EXPECT_EQ(Trim(Cells(screen, 23, 2, 40)), "  Testing archive a2.zab");
    EXPECT_NE(screen.RowText(24).find("Archives      2"), std::string::npos) << screen.RowText(24);
    ResetCommandState(*program_);
  }
}

// Clicks on the information panel's Password, Compression and Default comment
// file lines open their dialogs (which do not take the click as their own);
// the wheel moves the cursor three rows.
TEST_F(ShellTest, SettingsLinesOpenTheirDialogsAndTheWheelMovesThreeRows) {
  StandardTree();
  struct Case {
    int row;  // 0-based, on 25 rows
    int titleRow;
    const char* title;
  };
  const Case cases[] = {{13, 11, " Enter password "},
                        {14, 8, " Compression "},
                        {20, 11, " Enter default comment file "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    keys_->shots.clear();
    keys_->PushMouse(0, 40, 12);  // taken when the shell puts the pointer in the middle
    keys_->PushMouse(platform::kMouseLeft, 50, c.row);
    keys_->PushMouse(0, 50, c.row);
    keys_->PushKeys({key::kCentre, key::kEsc, key::kF10});
    EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
    ASSERT_EQ(keys_->shots.size(), 3u);
    EXPECT_NE(Shot(0).RowText(c.titleRow).find(c.title), std::string::npos)
        << Shot(0).RowText(c.titleRow);
  }
  keys_->shots.clear();
  keys_->PushBytes("\x1b[<65;10;10M");
  keys_->PushKey(key::kCentre);
  keys_->PushBytes("\x1b[<64;10;10M");
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 5u);
  EXPECT_EQ(Trim(Cells(Shot(1), 23, 2, 66)), "  b.dat");
  EXPECT_EQ(Trim(Cells(Shot(3), 23, 2, 66)), "  ..");
}

// A directory that cannot be entered (gone meanwhile; mode 000) or entered
// but not read (x without r) says so in a box and the panel stays where it was.
TEST_F(ShellTest, UnreadableDirectoryIsToldAndThePanelStays) {
  // Removes docs when Enter is read, after the panel listed it.
  struct RemovingKeys : SnapshotKeys {
    using SnapshotKeys::SnapshotKeys;
    platform::KeyCode ReadKey() override {
      platform::KeyCode code = SnapshotKeys::ReadKey();
      if (code == key::kEnter && removeOnEnter) fs::remove_all("docs");
      return code;
    }
    bool removeOnEnter = true;
  };
  auto keys = std::make_unique<RemovingKeys>(program_->console.screen);
  RemovingKeys& source = *keys;
  program_->console.keys = std::move(keys);
  struct Case {
    const char* what;
    fs::perms mode;
    bool remove;
  };
  const Case cases[] = {{"gone", fs::perms::owner_all, true},
                        {"mode 000", fs::perms::none, false},
                        {"x without r", fs::perms::owner_exec, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.remove && geteuid() == 0) continue;  // root reads every directory
    StandardTree();
    fs::permissions("docs", c.mode);
    source.removeOnEnter = c.remove;
    source.shots.clear();
    source.PushKeys({key::kDown, key::kEnter, key::kCentre, key::kF10});
    EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
    if (fs::exists("docs")) fs::permissions("docs", fs::perms::owner_all);
    ASSERT_EQ(source.shots.size(), 4u);
    const Screen& told = source.shots[2];  // the box ends at this key
    EXPECT_NE(told.RowText(12).find("Cannot read directory docs"), std::string::npos)
        << told.RowText(12);
    EXPECT_EQ(fs::current_path(), dir_ / "work");
  }
}

// Names on the disk are UTF-8: the panel, the status line and the quick
// search show and compare them as code-page-437 glyphs, one cell each.
TEST_F(ShellTest, Utf8NamesShowTheirGlyphs) {
  Write("caf\xC3\xA9.txt", "x");
  Write("\xE2\x82\xACuro.txt", "y");
  // The quick search for "CAF" + e acute (typed as its code-page-437 code).
  keys_->PushKeys({'c', 'a', 'f', 0x82, key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& panel = Shot(0);
  EXPECT_EQ(Cells(panel, 5, 2, 16), "  caf\x82     txt\xB3");
  EXPECT_EQ(Cells(panel, 6, 2, 16), "  ?uro     txt\xB3");
  const Screen& found = Shot(5);  // the search over
  EXPECT_EQ(found.Get(3, 5).attribute, 0x30) << "the cursor on caf\x82.txt";
  EXPECT_EQ(Trim(Cells(found, 23, 2, 66)), "  caf\x82.txt");
}

// The volume-size box is whole: the list inside it neither clears the
// title and top border nor darkens the right border with its shadow.
TEST_F(ShellTest, VolumeSizeBoxKeepsItsFrame) {
  StandardTree();
  keys_->PushKeys({key::kEnd, key::kF1 + 4, key::kEsc, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const Screen& box = Shot(2);  // the box waits for Esc
  EXPECT_EQ(Cells(box, 8, 21, 21) + Cells(box, 8, 60, 60) + Cells(box, 17, 21, 21) +
                Cells(box, 17, 60, 60),
            "\xC9\xBB\xC8\xBC");
  EXPECT_NE(box.RowText(8).find(" Enter volume size "), std::string::npos) << box.RowText(8);
  for (int row = 9; row <= 16; row++) {
    EXPECT_EQ(Cells(box, row, 60, 60), "\xBA") << row;
    EXPECT_EQ(box.Get(60, row).attribute, 0x70) << row;
  }
  // The list keeps its place: frame from column 43, row 9; items from row 10.
  EXPECT_EQ(Cells(box, 9, 43, 43), "\xC9");
  EXPECT_EQ(Cells(box, 10, 45, 54), "  360  K  ");
  EXPECT_EQ(Cells(box, 15, 45, 54), "Autodetect");
}

// Alt-D lists the mounted file systems as drives; choosing "/" moves the
// file panel there. From the archive panel the archive is left first.
TEST_F(ShellTest, AltDChangesToAnotherFileSystem) {
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("in.txt", "inside");
    builder.Close();
  }
  constexpr KeyCode kAltD = 532;
  keys_->PushKeys({kAltD, key::kHome, key::kEnter, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 4u);
  const Screen& list = Shot(1);
  int titleRow = 0;
  for (int row = 1; row <= 25; row++)
    if (list.RowText(row).find(" Select drive ") != std::string::npos) titleRow = row;
  ASSERT_GT(titleRow, 0);
  EXPECT_NE(list.RowText(titleRow + 1).find(" / "), std::string::npos)
      << list.RowText(titleRow + 1);
  EXPECT_EQ(fs::current_path(), fs::path("/"));
  EXPECT_NE(Shot(3).RowText(1).find(" / "), std::string::npos) << Shot(3).RowText(1);

  fs::current_path(dir_ / "work");
  program_->options.ArchiveName = "arc.zab";
  program_->options.EnterArchive = 1;
  keys_->shots.clear();
  keys_->PushKeys({kAltD, key::kHome, key::kEnter, key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 5u);
  EXPECT_NE(Shot(0).RowText(1).find("Archive arc.zab"), std::string::npos);
  EXPECT_NE(Shot(4).RowText(1).find(" / "), std::string::npos) << Shot(4).RowText(1);
  EXPECT_EQ(shell_.state.InArchive, 0);
  EXPECT_EQ(fs::current_path(), fs::path("/"));
  fs::current_path(dir_ / "work");
}

TEST_F(ShellTest, RightButtonDragSelectsTheRowsItPasses) {
  for (const char* name : {"f1", "f2", "f3", "f4"}) Write(name, "x");
  keys_->SetMousePresent(true);
  keys_->PushMouse(0, 40, 12);  // taken by the pointer reset
  // Right button down on f1 (screen row 5), dragged over f2 and f3.
  keys_->PushMouse(platform::kMouseRight, 5, 4);
  keys_->PushMouse(platform::kMouseRight, 5, 5);
  keys_->PushMouse(platform::kMouseRight, 5, 6);
  keys_->PushMouse(0, 5, 6);
  keys_->PushKeys({key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  const PanelModel& panel = shell_.state.panel;
  ASSERT_EQ(panel.Count(), 5);
  EXPECT_EQ(panel.SelectedCount(), 3);
  EXPECT_FALSE(panel.At(4).IsSelected());
  EXPECT_EQ(Trim(Cells(Shot(0), 23, 2, 66)), "  Selected 3 bytes in 3 files");
}

TEST_F(ShellTest, LineEditorReplacesOnlyOnAFirstPrintableKey) {
  struct Case {
    std::vector<KeyCode> keys;
    int result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{'x', key::kEnter}, 1, "x"},
      {{key::kLeft, 'x', key::kEnter}, 1, "abxc"},
      {{key::kEnd, key::kBackspace, key::kEnter}, 1, "ab"},
      {{key::kHome, key::kDel, key::kEnter}, 1, "bc"},
      {{key::kHome, key::kIns, 'x', 'y', key::kEnter}, 1, "xyc"},
      {{'q', key::kEsc}, 0, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    for (KeyCode k : c.keys) keys_->PushKey(k);
    std::string destination = "unchanged";
    EXPECT_EQ(InputDialog(*program_, shell_.state, destination, "abc", "Title"), c.result);
    EXPECT_EQ(destination, c.text);
  }
}

TEST_F(ShellTest, VolumeSizeDialog) {
  constexpr int kUntouched = -1;  // autoSize: the dialog leaves the setting as it was
  struct Case {
    std::vector<KeyCode> keys;
    int result;
    int32_t size;
    int autoSize;
  };
  const std::vector<Case> cases = {
      {{'7', '0', '0', key::kEnter}, 1, 700000, 0},
      {{key::kTab, '1', '4', '4', '0', key::kEnter}, 1, 1474560, 0},
      {{key::kTab, key::kTab, key::kDown, key::kDown, key::kDown, key::kEnter}, 1, 1457664, 0},
      {{key::kTab, key::kTab, key::kEnd, key::kEnter}, 1, 0, 1},
      {{'x', 'y', key::kEnter}, 1, 0, 1},  // not a number: autodetect
      {{key::kTab, key::kTab, key::kTab, key::kEsc}, 0, -5, kUntouched},
  };
  // Each case from either setting, so that a value written shows apart from one left.
  for (bool before : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.keys) + (before ? " from auto" : " from fixed"));
      program_->options.VolumeSize = -5;
      program_->options.VolumeAutoSize = before;
      for (KeyCode k : c.keys) keys_->PushKey(k);
      EXPECT_EQ(VolumeSizeDialog(*program_, shell_.state), c.result);
      EXPECT_EQ(program_->options.VolumeSize, c.size);
      EXPECT_EQ(program_->options.VolumeAutoSize,
                c.autoSize == kUntouched ? before : c.autoSize == 1);
    }
  }
}

TEST_F(ShellTest, PasswordDialogAsksTwiceAndCompares) {
  keys_->PushKeys({'p', 'w', key::kEnter, 'p', 'w', key::kEnter});
  EXPECT_EQ(PasswordDialog(*program_, shell_.state, 2), 1);
  EXPECT_EQ(program_->options.Password, "pw");
  // Stars while typing.
  EXPECT_EQ(Shot(2).RowText(12).find("pw"), std::string::npos);
  EXPECT_NE(Shot(2).RowText(12).find("**"), std::string::npos);

  keys_->PushKeys({'a', key::kEnter, 'b', key::kEnter, key::kSpace});
  EXPECT_EQ(PasswordDialog(*program_, shell_.state, 2), 0);
  EXPECT_EQ(program_->options.Password, "");
  keys_->PushKeys({key::kEsc});
  EXPECT_EQ(PasswordDialog(*program_, shell_.state, 2), -1);
}

TEST_F(ShellTest, OptionsMenuLeadsToTheSettingDialogs) {
  StandardTree();
  // F9, down to "External viewer", Enter: its input dialog; the menu then
  // remembers the item.
  keys_->PushKeys({key::kF1 + 8, key::kDown, key::kDown, key::kDown, key::kDown, key::kEnter});
  keys_->PushKeys({'v', 'w', key::kEnter});
  keys_->PushKeys({key::kF1 + 8, key::kEnter, key::kEnter, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  EXPECT_NE(Shot(1).RowText(8).find(" Options "), std::string::npos) << Shot(1).RowText(8);
  EXPECT_NE(Shot(6).RowText(11).find("Enter default external viewer"), std::string::npos)
      << Shot(6).RowText(11);
  EXPECT_EQ(program_->options.ExternalViewer, "vw");
  EXPECT_EQ(shell_.state.lastOptionsChoice, 5);
}

TEST_F(ShellTest, HelpPagesTurnAndEscReturns) {
  StandardTree();
  keys_->PushKeys({key::kCentre, key::kF1, key::kPgDn, key::kPgDn, key::kEsc, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  ASSERT_EQ(keys_->shots.size(), 6u);
  EXPECT_NE(Shot(2).RowText(1).find(" Help "), std::string::npos) << Shot(2).RowText(1);
  EXPECT_NE(Shot(2).RowText(25).find(" Page 1 of 2 "), std::string::npos);
  EXPECT_EQ(Cells(Shot(2), 6, 5, 13), "F1   Help");
  EXPECT_EQ(Cells(Shot(2), 7, 45, 67), "F2   Test archive files");
  EXPECT_NE(Shot(3).RowText(25).find(" Page 2 of 2 "), std::string::npos);
  EXPECT_NE(Shot(3).RowText(4).find("Common functions"), std::string::npos);
  EXPECT_EQ(Cells(Shot(3), 10, 45, 72), "Enter       enter to archive");
  EXPECT_EQ(Cells(Shot(3), 11, 45, 47), " \x1B ");
  EXPECT_NE(Shot(4).RowText(25).find(" Page 1 of 2 "), std::string::npos);
  EXPECT_TRUE(Shot(5).Cells() == Shot(1).Cells());  // Esc put the panel back
}

TEST_F(ShellTest, AltJRunsTheUserShellAndRereadsThePanel) {
  StandardTree();
  // A "shell" that makes a file and changes its own directory.
  const fs::path script = dir_ / "fake-shell";
  std::ofstream(script) << "#!/bin/sh\ncd /\ntouch \"" << (dir_ / "work" / "made.txt").string()
                        << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  const char* oldShell = std::getenv("SHELL");
  const std::string saved = oldShell ? oldShell : "";
  setenv("SHELL", script.c_str(), 1);
  keys_->PushKeys({key::kCentre, key::kAltJ, key::kCentre, key::kF10});
  EXPECT_EQ(ShellNextCommand(*program_, shell_), 0);
  if (oldShell) {
    setenv("SHELL", saved.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
  EXPECT_TRUE(fs::exists(dir_ / "work" / "made.txt"));
  EXPECT_EQ(fs::current_path(), dir_ / "work");
  EXPECT_EQ(Trim(Cells(Shot(2), 8, 2, 15)), "  made     txt");
}

TEST_F(ShellTest, CompressionDialogSetsTheLevel) {
  keys_->PushKeys({key::kDown, key::kDown, key::kEnter});
  program_->options.Method = 3;
  CompressionDialog(*program_, shell_.state);
  EXPECT_EQ(program_->options.Method, 5);
  keys_->PushKeys({key::kHome, key::kEsc});
  CompressionDialog(*program_, shell_.state);
  EXPECT_EQ(program_->options.Method, 5);
}

}  // namespace
}  // namespace zab
