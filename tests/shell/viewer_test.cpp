// The built-in viewer driven by scripted keys, read back from the cell buffer.
//
// Most tests feed the viewer from memory; the F3 test touches the real disk
// in a fresh temporary directory.
#include "shell/viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/dispatch.h"
#include "app/work_block.h"
#include "archive/cleanup.h"
#include "archive/program.h"
#include "console/screen_io.h"
#include "core/memory.h"
#include "shell/shell.h"
#include "shell/snapshot_keys.h"
#include "support/archive_builder.h"

namespace zab {
namespace {

namespace fs = std::filesystem;

using test::SnapshotKeys;

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<Program>();
    program_->options.ShellMode = 1;
    program_->console.output = [](std::string_view) {};
    ReserveMemory(*program_);
    UseScriptedKeys(program_->console);
  }

  // A viewer over data held in memory, with the modes of this test only.
  Viewer& Open(const std::string& data) {
    data_ = data;
    viewer_ = std::make_unique<Viewer>(
        modes_,
        [this](uint32_t offset, uint8_t* buffer, size_t count) -> size_t {
          if (offset >= data_.size()) return 0;
          size_t n = std::min(count, data_.size() - offset);
          std::copy_n(data_.data() + offset, n, buffer);
          return n;
        },
        static_cast<uint32_t>(data_.size()), "View  TEST.TXT");
    viewer_->Draw(*program_);
    return *viewer_;
  }
  SnapshotKeys& Snapshots() {
    auto keys = std::make_unique<SnapshotKeys>(program_->console.screen);
    SnapshotKeys& ref = *keys;
    program_->console.keys = std::move(keys);
    return ref;
  }
  void Key(KeyCode code) {
    viewer_->HandleKey(*program_, shell_.state, code);
    viewer_->Draw(*program_);
  }
  // Row of the screen (1-based) as its characters.
  std::string Row(int row) const { return program_->console.screen.RowBytes(row); }
  std::string Text(int row) const {
    std::string text = Row(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  uint8_t Attribute(int column, int row) const {
    return program_->console.screen.Get(column, row).attribute;
  }

  std::unique_ptr<Program> program_;
  Shell shell_;  // the shell's state between the calls, as the main flow keeps it
  ViewerModes modes_;
  std::string data_;
  std::unique_ptr<Viewer> viewer_;
};

TEST_F(ViewerTest, TitleRowAndKeyBar) {
  Open("one\r\ntwo\r\n");
  EXPECT_EQ(Row(1).substr(0, 16), "  View  TEST.TXT");
  EXPECT_EQ(Row(1).substr(59, 7), "Col 0  ");
  EXPECT_EQ(Row(1).substr(74, 4), "  0%");
  EXPECT_EQ(Row(25),
            "1Help   2Unwrap 3       4Hex    5       6CR     7Search 8       9       10Return");
}

TEST_F(ViewerTest, LineEndsDetectedOnTheFirstPage) {
  struct Case {
    std::string data;
    int start;
    int expected;
  };
  const Case cases[] = {{"a\r\nb\r\n", 2, 0},
                        {"a\nb\n", 0, 2},
                        {"a\rb\r", 0, 1},
                        {std::string(600, 'x') + "\n", 1, 1}};  // none in 500 bytes: kept
  for (const Case& c : cases) {
    modes_.EolMode = c.start;
    Open(c.data);
    EXPECT_EQ(modes_.EolMode, c.expected) << c.data.substr(0, 10);
  }
  Open("a\nb\n");
  EXPECT_EQ(Text(2), "a");
  EXPECT_EQ(Text(3), "b");
  EXPECT_EQ(Text(4), "");
  EXPECT_NE(Row(25).find("6CR/LF "), std::string::npos);
}

TEST_F(ViewerTest, LongLineWrapsOrScrollsSideways) {
  std::string line;
  for (int i = 0; i < 200; i++) line += static_cast<char>('A' + i % 26);
  Open(line + "\r\nnext\r\n");
  EXPECT_EQ(Text(2), line.substr(0, 80));
  EXPECT_EQ(Text(3), line.substr(80, 80));
  EXPECT_EQ(Text(4), line.substr(160));
  EXPECT_EQ(Text(5), "next");
  Key(key::kF1 + 1);  // F2: unwrap
  EXPECT_EQ(Text(2), line.substr(0, 80));
  EXPECT_EQ(Text(3), "next");
  EXPECT_NE(Row(25).find("2Wrap  "), std::string::npos);
  for (int i = 0; i < 3; i++) Key(key::kCtrlRight);
  EXPECT_EQ(viewer_->ColumnOffset(), 120);
  EXPECT_EQ(Text(2), line.substr(120));  // columns 121 to 200
  EXPECT_EQ(Row(1).substr(59, 7), "Col 120");
  Key(key::kRight);
  EXPECT_EQ(viewer_->ColumnOffset(), 120);
  Key(key::kCtrlLeft);
  Key(key::kLeft);
  EXPECT_EQ(viewer_->ColumnOffset(), 79);
}

TEST_F(ViewerTest, LineOfExactlyOneRowLeavesNoEmptyRow) {
  const std::string full(80, 'f');
  Open(full + "\r\nafter\r\n" + full + "\r\nlast\r\n" + std::string(40, 'x'));
  EXPECT_EQ(Text(2), full);
  EXPECT_EQ(Text(3), "after");
  EXPECT_EQ(Text(4), full);
  EXPECT_EQ(Text(5), "last");
}

TEST_F(ViewerTest, ClicksBecomeKeys) {
  Open("x\n");
  struct Case {
    int column, row;  // 0-based cell
    KeyCode expected;
  };
  const Case cases[] = {
      {0, 24, key::kF1},    {17, 24, key::kF1 + 2}, {79, 24, key::kF10},   {40, 2, key::kUp},
      {40, 16, key::kDown}, {10, 12, key::kLeft},   {70, 12, key::kRight}, {40, 12, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(viewer_->ClickKey(*program_, c.column, c.row), c.expected)
        << c.column << "," << c.row;
}

TEST_F(ViewerTest, TabsRunToMultiplesOfEight) {
  Open("a\tb\tc\n12345678\tx\n");
  EXPECT_EQ(Text(2), "a       b       c");
  EXPECT_EQ(Text(3), "12345678        x");
}

TEST_F(ViewerTest, ControlBytesStayCellsNotTerminalCodes) {
  Open(std::string("\x1b[2Jx\x07", 6) + "\n");
  // The bytes are cells of the code page, drawn as glyphs by the renderer.
  EXPECT_EQ(Row(2).substr(0, 6), std::string("\x1b[2Jx\x07", 6));
}

TEST_F(ViewerTest, MovingByRowsAndPages) {
  std::string data;
  for (int i = 0; i < 100; i++) data += "line " + std::to_string(i) + "\r\n";
  Open(data);
  Key(key::kDown);
  EXPECT_EQ(Text(2), "line 1");
  Key(key::kPgDn);
  EXPECT_EQ(Text(2), "line 23");
  Key(key::kUp);
  EXPECT_EQ(Text(2), "line 22");
  Key(key::kPgUp);
  EXPECT_EQ(Text(2), "line 0");
  EXPECT_EQ(viewer_->Percent(), 0);
  Key(key::kEnd);
  EXPECT_EQ(Text(23), "line 99");
  EXPECT_EQ(Text(24), "");
  EXPECT_EQ(viewer_->Percent(), 100);
  EXPECT_EQ(Row(1).substr(74, 4), "100%");
  Key(key::kDown);  // the end is on the page: no move
  EXPECT_EQ(Text(23), "line 99");
  Key(key::kHome);
  EXPECT_EQ(viewer_->ViewTop(), 0u);
}

TEST_F(ViewerTest, MovingBackOverWrappedRows) {
  std::string line(200, 'w');
  std::string rest;
  for (int i = 0; i < 30; i++) rest += "more\n";
  Open("top\n" + line + "\nend\n" + rest);
  for (int i = 0; i < 4; i++) Key(key::kDown);
  EXPECT_EQ(Text(2), "end");
  Key(key::kUp);
  EXPECT_EQ(Text(2), std::string(40, 'w'));
  Key(key::kUp);
  EXPECT_EQ(Text(2), std::string(80, 'w'));
  Key(key::kUp);
  Key(key::kUp);
  EXPECT_EQ(Text(2), "top");
}

TEST_F(ViewerTest, HexDumpRowsAndMoves) {
  std::string data;
  for (int i = 0; i < 1000; i++) data += static_cast<char>('a' + i % 26);
  Open(data);
  Key(key::kF1 + 3);  // F4
  EXPECT_EQ(Row(2),
            "00000000:  61 62 63 64 65 66 67 68 \xB3 69 6A 6B 6C 6D 6E 6F 70   abcdefghijklmnop ");
  EXPECT_NE(Row(25).find("4Text   "), std::string::npos);
  Key(key::kDown);
  EXPECT_EQ(viewer_->ViewTop(), 16u);
  EXPECT_EQ(Row(2).substr(0, 9), "00000010:");
  Key(key::kUp);
  EXPECT_EQ(viewer_->ViewTop(), 0u);
  Key(key::kEnd);
  EXPECT_EQ(viewer_->ViewTop() % 16, 0u);
  EXPECT_EQ(viewer_->ViewTop(), 640u);  // (1000 - 22 rows of 16) rounded down to 16
  // 1000 = 0x3E8: the last row holds 8 bytes, then blanks.
  EXPECT_EQ(Row(24), "000003E0:  65 66 67 68 69 6A 6B 6C \xB3" + std::string(27, ' ') + "efghijkl" +
                         std::string(9, ' '));
  EXPECT_EQ(viewer_->Percent(), 100);
}

TEST_F(ViewerTest, SearchFindsAcrossTheBlockBorderWithoutCase) {
  std::string data(20000, '.');
  for (int i = 100; i < 20000; i += 100) data[i] = '\n';
  data.replace(9998, 6, "NeeDLE");  // across the first 10000-byte block's end
  program_->options.ColourMode = 1;
  Open(data);
  viewer_->SetSearchText("needle");
  Key(key::kShiftF1 + 6);
  EXPECT_EQ(viewer_->MatchPos(), 9998);
  // The row holding the match is the first row shown, the match highlighted.
  // (its line starts at 9901 and wraps at 80 columns, so its second row is at 9981).
  EXPECT_EQ(viewer_->ViewTop(), 9981u);
  EXPECT_EQ(Row(2).substr(17, 6), "NeeDLE");
  EXPECT_EQ(Attribute(18, 2), 0x30);  // the match in colour mode
  EXPECT_EQ(Attribute(17, 2), 0x1B);
  EXPECT_EQ(Attribute(24, 2), 0x1B);
}

TEST_F(ViewerTest, SearchNotFoundReturnsToWhereItBegan) {
  std::string data;
  for (int i = 0; i < 100; i++) data += "row " + std::to_string(i) + "\n";
  Open(data);
  Key(key::kPgDn);
  const uint32_t top = viewer_->ViewTop();
  viewer_->SetSearchText("absent");
  Key(key::kShiftF1 + 6);
  EXPECT_EQ(viewer_->ViewTop(), top);
  EXPECT_LT(viewer_->MatchPos(), 0);
}

TEST_F(ViewerTest, F7AsksForTheTextAndSearches) {
  Open("alpha\nbeta\ngamma\n");
  auto& keys = UseScriptedKeys(program_->console);
  keys.PushText("gam");
  keys.PushKey(key::kEnter);
  Key(key::kF1 + 6);
  EXPECT_EQ(viewer_->SearchText(), "gam");
  EXPECT_EQ(viewer_->MatchPos(), 11);
}

TEST_F(ViewerTest, HelpBoxShowsTheKeys) {
  Open("x\n");
  SnapshotKeys& keys = Snapshots();
  keys.PushKey(key::kEsc);
  EXPECT_EQ(viewer_->HandleKey(*program_, shell_.state, key::kF1),
            kViewGoOn);  // Esc only ends the help
  ASSERT_EQ(keys.shots.size(), 1u);
  const platform::Screen& box = keys.shots[0];
  EXPECT_EQ(box.RowBytes(6).substr(8, 1), "\xC9");
  EXPECT_NE(box.RowBytes(6).find("Help"), std::string::npos);
  EXPECT_NE(box.RowBytes(8).find("ZAB VIEWER"), std::string::npos);
  EXPECT_EQ(box.RowBytes(10).substr(14, 15), "CURSOR MOVEMENT");
  EXPECT_EQ(box.RowBytes(10).substr(40, 13), "FUNCTION KEYS");
  EXPECT_EQ(box.RowBytes(11).substr(15, 16), "Line up       \x18 ");
  EXPECT_EQ(box.RowBytes(11).substr(41, 12), "F1     Help ");
  EXPECT_EQ(box.RowBytes(16).substr(41, 26), "Shift-F7  Continue search ");
  EXPECT_EQ(box.RowBytes(18).substr(15, 20), "End of file   End   ");
  viewer_->Draw(*program_);
  EXPECT_EQ(Text(2), "x");
  EXPECT_EQ(Text(6), "");
}

TEST_F(ViewerTest, NotFoundBoxIsShown) {
  Open("some text\n");
  SnapshotKeys& keys = Snapshots();
  keys.PushKey(key::kCentre);  // ends the box's wait
  viewer_->SetSearchText("zzz");
  viewer_->HandleKey(*program_, shell_.state, key::kShiftF1 + 6);
  ASSERT_FALSE(keys.shots.empty());
  bool shown = false;
  for (int row = 1; row <= 25; row++)
    shown =
        shown || keys.shots[0].RowBytes(row).find("Search string not found") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(ViewerTest, EndWaitsForTheWholeFileWhileItIsExtracted) {
  std::string data;
  for (int i = 0; i < 500; i++) data += "line " + std::to_string(i) + "\n";
  Open(data);
  auto& keys = UseScriptedKeys(program_->console);
  keys.PushKey(key::kEnd);
  // A part of a page only: the page is shown and more data is asked for at once.
  EXPECT_EQ(viewer_->Browse(*program_, shell_.state, 50), kViewNeedData);
  EXPECT_EQ(keys.Remaining(), 1u);
  EXPECT_NE(Row(12).find("Extracting"), std::string::npos);
  EXPECT_NE(Row(11).find(" Wait "), std::string::npos);
  // More than a page: End is read, and waits for the rest.
  EXPECT_EQ(viewer_->Browse(*program_, shell_.state, 2000), kViewNeedData);
  EXPECT_EQ(keys.Remaining(), 0u);
  EXPECT_EQ(viewer_->ViewTop(), 0u);
  // The whole file: the last page, then Esc leaves.
  keys.PushKey(key::kEsc);
  EXPECT_EQ(viewer_->Browse(*program_, shell_.state, static_cast<uint32_t>(data.size())),
            kViewLeave);
  EXPECT_EQ(Text(23), "line 499");
  EXPECT_EQ(viewer_->Percent(), 100);
}

TEST_F(ViewerTest, SearchWaitsForDataAndGoesOn) {
  std::string data;
  for (int i = 0; i < 3000; i++) data += "row " + std::to_string(i) + "\n";
  Open(data);
  viewer_->SetSearchText("row 2999");
  auto& keys = UseScriptedKeys(program_->console);
  keys.PushKey(key::kShiftF1 + 6);
  EXPECT_EQ(viewer_->Browse(*program_, shell_.state, 5000), kViewNeedData);
  EXPECT_LT(viewer_->MatchPos(), 0);
  keys.PushKey(key::kEsc);
  EXPECT_EQ(viewer_->Browse(*program_, shell_.state, static_cast<uint32_t>(data.size())),
            kViewLeave);
  EXPECT_EQ(viewer_->MatchPos(), static_cast<int64_t>(data.rfind("row 2999")));
  EXPECT_EQ(Text(2), "row 2999");
}

TEST_F(ViewerTest, DiskFileThroughTheLoopLeavesWithEsc) {
  // Touches the real disk.
  fs::path dir = fs::temp_directory_path() / ("zab-viewer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "NOTE.TXT";
  {
    std::ofstream out(file, std::ios::binary);
    out << "hello\r\nworld\r\n";
  }
  auto& keys = UseScriptedKeys(program_->console);
  keys.PushKeys({key::kCtrlRight, key::kEsc});
  EXPECT_TRUE(ViewDiskFile(*program_, shell_.state, file.string()));
  EXPECT_EQ(Text(2), "");  // the lines seen from column 40
  EXPECT_EQ(Row(1).substr(59, 7), "Col 40 ");
  EXPECT_EQ(Row(1).substr(0, 16), "  View  NOTE.TXT");
  EXPECT_FALSE(ViewDiskFile(*program_, shell_.state, (dir / "MISSING").string()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zab

namespace zab {
namespace {

// F3 in the file panel without an external viewer opens the built-in one.
// Touches the real disk: a fresh temporary directory becomes the current one.
TEST(ViewerShellTest, F3OnADiskFileShowsIt) {
  namespace fs = std::filesystem;
  const fs::path oldDir = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("zab-viewer-shell-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream("a.txt", std::ios::binary) << "first line\nsecond line\n";
  {
    auto program = std::make_unique<Program>();
    Shell shell;
    program->options.ShellMode = 1;
    program->run.ShellRestartSet = 1;
    program->console.output = [](std::string_view) {};
    ReserveMemory(*program);
    auto keys = std::make_unique<SnapshotKeys>(program->console.screen);
    SnapshotKeys& ref = *keys;
    program->console.keys = std::move(keys);
    // ".." then "a.txt": Down, F3, then Esc leaves the viewer and F10 the shell.
    ref.PushKeys({key::kDown, key::kF1 + 2, key::kEsc, key::kF10});
    EXPECT_EQ(ShellNextCommand(*program, shell), 0);
    ASSERT_GE(ref.shots.size(), 3u);
    const platform::Screen& view = ref.shots[2];
    EXPECT_EQ(view.RowBytes(1).substr(0, 13), "  View  a.txt");
    EXPECT_EQ(view.RowBytes(2).substr(0, 11), "first line ");
    EXPECT_EQ(view.RowBytes(3).substr(0, 12), "second line ");
    // Back in the panel.
    EXPECT_EQ(ref.shots.back().RowBytes(1)[0], '\xC9');
  }
  fs::current_path(oldDir);
  fs::remove_all(dir);
}

// F3 in the archive panel without an external viewer: the extraction (code 1)
// feeds the built-in viewer; its temporary file is gone afterwards.
TEST(ViewerShellTest, F3InAnArchiveViewsTheFileBeingExtracted) {
  namespace fs = std::filesystem;
  const fs::path oldDir = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("zab-viewer-arc-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  std::string text;
  for (int i = 0; i < 40; i++) text += "archived " + std::to_string(i) + "\r\n";
  {
    test::ArchiveBuilder builder("arc.zab");
    builder.Main();
    builder.Stored("in.txt", text);
    builder.Stored("empty.txt", "");
    builder.Close();
  }
  {
    auto program = std::make_unique<Program>();
    Shell shell;
    program->options.ShellMode = 1;
    program->run.ShellRestartSet = 1;
    program->console.output = [](std::string_view) {};
    ReserveMemory(*program);
    auto keys = std::make_unique<SnapshotKeys>(program->console.screen);
    SnapshotKeys& ref = *keys;
    program->console.keys = std::move(keys);
    // "..", then arc.zab: Down, Enter; "<RETURN>", empty.txt, in.txt: Down, Down, F3.
    ref.PushKeys({key::kDown, key::kEnter, key::kDown, key::kDown, key::kF1 + 2});
    ASSERT_EQ(ShellNextCommand(*program, shell), 1);
    EXPECT_EQ(program->options.Command, std::string("\x01\x00", 2));
    ASSERT_TRUE(program->progress.viewer);
    ref.shots.clear();
    ref.PushKeys({key::kEnd, key::kEsc});
    DispatchCommand(*program);
    EXPECT_FALSE(program->progress.viewer);
    ASSERT_GE(ref.shots.size(), 2u);
    const platform::Screen& first = ref.shots[0];
    EXPECT_EQ(first.RowBytes(1).substr(0, 21), "  View arc.zab:in.txt");
    EXPECT_EQ(first.Shape(), platform::CursorShape::Hidden);
    EXPECT_EQ(first.RowBytes(2).substr(0, 11), "archived 0 ");
    const platform::Screen& last = ref.shots[1];
    EXPECT_EQ(last.RowBytes(23).substr(0, 12), "archived 39 ");
    EXPECT_FALSE(program->viewer.ViewerTempFile.empty());
    EXPECT_FALSE(fs::exists(program->viewer.ViewerTempFile));
    EXPECT_FALSE(fs::exists(program->viewer.ViewerTempDir));
    ResetCommandState(*program);

    // An empty file is never fed while it is extracted: it is shown at the end.
    ref.shots.clear();
    ref.PushKeys({key::kUp, key::kF1 + 2});
    ASSERT_EQ(ShellNextCommand(*program, shell), 1);
    ref.PushKeys({key::kEsc});
    DispatchCommand(*program);
    ASSERT_EQ(ref.shots.size(), 3u);
    EXPECT_EQ(ref.shots[2].RowBytes(1).substr(0, 24), "  View arc.zab:empty.txt");
    EXPECT_EQ(ref.shots[2].RowBytes(2), std::string(80, ' '));
    EXPECT_FALSE(fs::exists(program->viewer.ViewerTempFile));
    ResetCommandState(*program);
  }
  fs::current_path(oldDir);
  fs::remove_all(dir);
}

// F3 on each file of a solid archive (the shell's default): the files before it
// are unpacked with their output discarded, and only the chosen file's bytes
// reach the viewer.
TEST(ViewerShellTest, F3InASolidArchiveShowsEachFile) {
  namespace fs = std::filesystem;
  const fs::path oldDir = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("zab-viewer-solid-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  // Text the files share, so that later files refer back into earlier ones.
  auto text = [](int file) {
    std::string out;
    for (int line = 1; line <= 60; line++)
      out += "file " + std::to_string(file) + " line " + std::to_string(line) +
             " of the shared solid stream\n";
    return out;
  };
  for (int file = 1; file <= 3; file++)
    std::ofstream("t" + std::to_string(file) + ".txt", std::ios::binary) << text(file);
  {
    auto program = std::make_unique<Program>();
    Shell shell;
    program->options.ShellMode = 1;
    program->run.ShellRestartSet = 1;
    program->console.output = [](std::string_view) {};
    ReserveMemory(*program);
    auto keys = std::make_unique<SnapshotKeys>(program->console.screen);
    SnapshotKeys& ref = *keys;
    program->console.keys = std::move(keys);
    // In the file panel: "..", t1.txt, t2.txt, t3.txt. '*' selects the three
    // files, F2 and Enter add them to work.zab, solid as the shell always does.
    ref.PushKeys({'*', key::kF1 + 1, key::kEnter});
    ASSERT_EQ(ShellNextCommand(*program, shell), 1);
    ASSERT_EQ(program->options.Command, "A");
    ASSERT_EQ(program->options.Solid, 1);
    const std::string archiveName = program->options.ArchiveName;
    DispatchCommand(*program);
    ResetCommandState(*program);
    ASSERT_EQ(program->run.ExitStatus, 0);

    for (int file = 1; file <= 3; file++) {
      ref.shots.clear();
      if (file == 1) {
        // The cursor stands on the new archive: Enter, then Down to t1.txt.
        ref.PushKeys({key::kEnter, key::kDown, key::kF1 + 2});
      } else {
        ref.PushKeys({key::kDown, key::kF1 + 2});
      }
      ASSERT_EQ(ShellNextCommand(*program, shell), 1) << file;
      ASSERT_EQ(program->options.Command, std::string("\x01\x00", 2));
      ASSERT_EQ(program->archive.ArchiveSolid, 1);
      const std::string name = "t" + std::to_string(file) + ".txt";
      EXPECT_EQ(program->viewer.PanelFileName, name);
      ref.shots.clear();
      ref.PushKeys({key::kEnd, key::kEsc});
      DispatchCommand(*program);
      EXPECT_EQ(program->run.ExitStatus, 0) << name;
      ASSERT_EQ(ref.shots.size(), 2u) << name;
      const platform::Screen& top = ref.shots[0];
      const std::string title = "  View " + archiveName + ":" + name;
      EXPECT_EQ(top.RowBytes(1).substr(0, title.size()), title);
      EXPECT_EQ(top.RowText(2), "file " + std::to_string(file) + " line 1 of the shared solid stream");
      const platform::Screen& end = ref.shots[1];
      EXPECT_EQ(end.RowText(23),
                "file " + std::to_string(file) + " line 60 of the shared solid stream");
      EXPECT_FALSE(fs::exists(program->viewer.ViewerTempFile));
      ResetCommandState(*program);
    }
  }
  fs::current_path(oldDir);
  fs::remove_all(dir);
}

// F3 on an encrypted file of the archive panel with no password set: the
// password is asked in the box (a "*" for each character typed), and a wrong
// one, whose view shows garbage, is told in an error box when the viewer closes.
TEST(ViewerShellTest, EncryptedFileAsksInTheBoxAndAWrongPasswordIsToldAfterTheView) {
  namespace fs = std::filesystem;
  const fs::path oldDir = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("zab-viewer-enc-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
  std::string text;
  for (int line = 1; line <= 50; line++) text += "secret line " + std::to_string(line) + "\n";
  std::ofstream("secret.txt", std::ios::binary) << text;
  {
    auto program = std::make_unique<Program>();
    Shell shell;
    program->options.ShellMode = 1;
    program->run.ShellRestartSet = 1;
    program->console.output = [](std::string_view) {};
    ReserveMemory(*program);
    auto keys = std::make_unique<SnapshotKeys>(program->console.screen);
    SnapshotKeys& ref = *keys;
    program->console.keys = std::move(keys);
    program->options.Password = "right";
    // "..", secret.txt: Down, F2, Enter adds it to secret.zab under the password.
    ref.PushKeys({key::kDown, key::kF1 + 1, key::kEnter});
    ASSERT_EQ(ShellNextCommand(*program, shell), 1);
    DispatchCommand(*program);
    ResetCommandState(*program);
    ASSERT_EQ(program->run.ExitStatus, 0);
    program->options.Password.clear();

    struct Case {
      const char* password;
      int exitStatus;
      bool errorBox;
    };
    for (const Case& c : {Case{"wrong", 3, true}, Case{"right", 0, false}}) {
      SCOPED_TRACE(c.password);
      program->run.ExitStatus = 0;
      // The cursor stands on secret.zab: Enter, Down to secret.txt, F3.
      ref.PushKeys({key::kEnter, key::kDown, key::kF1 + 2});
      ASSERT_EQ(ShellNextCommand(*program, shell), 1);
      ref.shots.clear();
      for (const char* p = c.password; *p; p++) ref.PushKey(*p);
      ref.PushKeys({key::kEnter, key::kEsc, key::kSpace});
      DispatchCommand(*program);
      EXPECT_EQ(program->run.ExitStatus, c.exitStatus);
      ASSERT_GE(ref.shots.size(), 7u);
      const platform::Screen& asked = ref.shots[3];  // after three characters
      EXPECT_NE(asked.RowText(11).find(" Enter password for secret.txt "), std::string::npos)
          << asked.RowText(11);
      EXPECT_EQ(asked.RowBytes(12).substr(10, 4), "*** ");
      EXPECT_EQ(asked.Get(11, 12).attribute, 0x30);
      EXPECT_EQ(asked.CursorColumn(), 14);
      EXPECT_EQ(asked.CursorRow(), 12);
      EXPECT_NE(asked.Shape(), platform::CursorShape::Hidden);
      const platform::Screen& viewed = ref.shots[6];  // the viewer, before Esc
      EXPECT_EQ(viewed.RowBytes(1).substr(0, 25), "  View secret.zab:secret.");
      EXPECT_EQ(viewed.RowText(2) == "secret line 1", !c.errorBox) << viewed.RowText(2);
      if (c.errorBox) {
        ASSERT_EQ(ref.shots.size(), 8u);
        const platform::Screen& told = ref.shots[7];
        EXPECT_NE(told.RowText(11).find(" ERROR "), std::string::npos) << told.RowText(11);
        EXPECT_NE(told.RowText(12).find("CRC failed in secret.txt (password incorrect ?)"),
                  std::string::npos)
            << told.RowText(12);
      } else {
        EXPECT_EQ(ref.shots.size(), 7u);
      }
      EXPECT_TRUE(program->options.Password.empty());
      EXPECT_FALSE(fs::exists(program->viewer.ViewerTempFile));
      ResetCommandState(*program);
      while (ref.Remaining() > 0) ref.ReadKey();
    }
  }
  fs::current_path(oldDir);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zab
