// Showing comments on a Program: the screen cells in window mode, standard
// output in stdout mode, and damaged comments, on archives built by hand.
#include "commands/comments.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "archive/blocks.h"
#include "archive/file_access.h"
#include "archive/opener.h"
#include "archive/program.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

// Runs the comment display on Program objects and checks what it leaves behind.
// DrawCommentOnScreen gets its text directly and is judged by the screen cells. The fixture's
// tests take the longer path: WriteArchive builds the file, Open attaches and identifies it, and
// ShowArchiveComment then works from the open handle. Open therefore has to come first, and the
// handle is closed before the same Program opens an archive again.
TEST(DrawCommentOnScreenTest, CellsAndAttributesInColourAndMonochrome) {
  struct Case {
    bool colour;
    uint8_t redAttribute;   // "R" after ESC [1;31m
    uint8_t blueAttribute;  // "B" on a blue background
  };
  // In colour, bold adds 8 to red 4, giving 0x0C, and blue 1 in the high nibble over grey 7 gives
  // 0x17. Monochrome keeps just the bold bit: 7 + 8 is 0x0F, and the blue background leaves plain
  // 0x07.
  const Case cases[] = {{true, 0x0C, 0x17}, {false, 0x0F, 0x07}};
  for (const Case& c : cases) {
    Program program;
    program.options.StdoutMode = 0;
    program.options.ColourMode = c.colour ? 1 : 0;
    DrawCommentOnScreen(program, "\x1B[1;31mR\x1B[0m\tT\r\n\x1B[44mB\x1B[3;10Hend");
    const platform::Screen& screen = program.console.screen;
    EXPECT_EQ(screen.Get(1, 1).character, 'R');
    EXPECT_EQ(screen.Get(1, 1).attribute, c.redAttribute);
    EXPECT_EQ(screen.Get(9, 1).character, 'T');  // the tab went to column 8 (0-based)
    EXPECT_EQ(screen.Get(9, 1).attribute, 0x07);
    EXPECT_EQ(screen.Get(1, 2).character, 'B');
    EXPECT_EQ(screen.Get(1, 2).attribute, c.blueAttribute);
    // ESC [3;10H counts from 1, so row 3 has nine blanks before the text starts in column 10.
    EXPECT_EQ(screen.RowText(3), "         end");
  }
}

class ShowCommentTest : public ::testing::Test {
 protected:
  // An archive with a stored archive comment and no files; corrupt changes
  // the text after its CRC was taken.
  std::string WriteArchive(const std::string& text, bool corrupt) {
    CommentHeader comment;
    comment.HeadSize = static_cast<uint16_t>(kCommentHeaderSize + text.size());
    comment.UnpSize = static_cast<uint16_t>(text.size());
    comment.UnpVer = kFileCommentVer;
    comment.Method = kMethodStore;
    comment.CommCrc = LowCrc16(text.data(), text.size());
    comment.SetHeadCrc();
    MainHeader main;
    main.HeadFlags = kMainComment;
    // The comment block lies inside the main header's size: its own header and text are both
    // counted. A 10-byte text thus adds kCommentHeaderSize + 10.
    main.HeadSize = static_cast<uint16_t>(kMainHeaderSize + comment.HeadSize);
    main.SetHeadCrc();
    std::string bytes(kMarkerSize + kMainHeaderSize + kCommentHeaderSize, '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    MarkerBlock::Encode(out);
    main.Encode(out + kMarkerSize);
    comment.Encode(out + kMarkerSize + kMainHeaderSize);
    std::string stored = text;
    // Flipping one bit, such as 'l' to 'm', keeps the length and both headers valid, so the text's
    // CRC is all that fails. The text must not be empty here.
    if (corrupt) stored[0] = static_cast<char>(stored[0] ^ 1);
    bytes += stored;
    std::string path = dir_ + "/c.zab";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
  }

  void Open(Program& program, const std::string& path) {
    program.options.ArchiveName = path;
    program.files.ArchiveHandle = OpenOrDie(program, path, kOpenArchiveRead);
    ASSERT_NE(IdentifyArchive(program), 0);
  }

  // Declared before dir_, because members are initialised in order and dir_ takes its value from
  // it.
  test::ScratchDir scratch_{"comments"};
  std::string dir_ = scratch_.dir();
};

TEST_F(ShowCommentTest, WindowModeRestoresScreenAndKeepsText) {
  Program program;
  program.options.StdoutMode = 0;
  std::string path = WriteArchive("\x1B[2JPicture\r\n", false);
  Open(program, path);
  // The file position and the cells are saved first: the comment clears the screen and writes on
  // it, yet both must be the same afterwards.
  const int64_t before = SeekOrDie(program, program.files.ArchiveHandle, 0, SeekFrom::Current);
  const std::vector<platform::Cell> cells = program.console.screen.Cells();
  ShowArchiveComment(program);
  EXPECT_EQ(program.console.screen.Cells(), cells);
  EXPECT_EQ(program.archive.ShownComment, "\x1B[2JPicture\r\n");
  EXPECT_EQ(SeekOrDie(program, program.files.ArchiveHandle, 0, SeekFrom::Current), before);
  CloseOrDie(program, program.files.ArchiveHandle);
}

TEST_F(ShowCommentTest, StdoutModeTextAndBrokenComment) {
  struct Case {
    bool corrupt;
    const char* shown;     // expected in the output
    const char* kept;      // ShownComment afterwards
  };
  // The output starts with a newline and loses the carriage returns, while ShownComment keeps
  // them. Both stop at the 0x1A byte, so "tail" appears in neither. A broken comment leaves
  // ShownComment empty.
  const Case cases[] = {
      {false, "\nline one\nline two\n", "line one\r\nline two\r\n"},
      {true, "Comment broken - skipped", ""},
  };
  for (const Case& c : cases) {
    Program program;
    program.options.StdoutMode = 1;
    std::string out;
    program.console.output = [&out](std::string_view text) { out += text; };
    Open(program, WriteArchive("line one\r\nline two\r\n\x1Atail", c.corrupt));
    ShowArchiveComment(program);
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_EQ(out.find("tail"), std::string::npos) << out;
    EXPECT_EQ(program.archive.ShownComment, c.kept);

    // -c- shows nothing and reads nothing.
    out.clear();
    program.options.NoCommentDisplay = 1;
    ShowArchiveComment(program);
    EXPECT_EQ(out, "");
    CloseOrDie(program, program.files.ArchiveHandle);
  }
}

TEST_F(ShowCommentTest, ShellShowsEachArchivesCommentOnce) {
  Program program;
  program.options.StdoutMode = 1;
  program.options.ShellMode = 1;
  std::string out;
  program.console.output = [&out](std::string_view text) { out += text; };
  const std::string path = WriteArchive("shell note", false);
  // The same Program serves both passes, so what it remembers from the first show carries over.
  // The exact comparison below fails if the second pass prints anything.
  for (int time = 0; time < 2; time++) {
    Open(program, path);
    ShowArchiveComment(program);
    CloseOrDie(program, program.files.ArchiveHandle);
  }
  EXPECT_EQ(out, "\nshell note");
  // Outside the shell every command shows it.
  program.options.ShellMode = 0;
  Open(program, path);
  ShowArchiveComment(program);
  CloseOrDie(program, program.files.ArchiveHandle);
  EXPECT_EQ(out, "\nshell note\nshell note");
}

}  // namespace
}  // namespace zab
