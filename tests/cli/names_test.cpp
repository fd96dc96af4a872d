// Whole-program runs on names from outside: names and comments holding control
// bytes are shown without them in every output (only p and cw write an entry's
// or a comment's own bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/options.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The position of the first byte a terminal could take as (part of) a control
// sequence: a control byte other than line feed and tab, DEL, a C1 byte, or a
// UTF-8 encoded C1 control; npos when there is none.
size_t UnsafeByte(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) return i;
    if (byte >= 0x80 && byte <= 0x9F) return i;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F) return i;
  }
  return std::string::npos;
}

// Names that would set the window title, clear the screen by an 8-bit CSI and
// a UTF-8 OSC, and break a listing's line.
const std::string kTitleName = "a\x1b]0;T\x07z.txt";
const std::string kCsiName = "doc\\c\x9b" "2J\xc2\x9d" "d.txt";
const std::string kLineName = "new\nline.txt";
// The archive comment writes the clipboard (OSC 52); its lines and tab stay.
const std::string kArchiveComment = "top\r\nhi\x1b]52;c;SGk=\x07there\tTab\r\n";
const std::string kFileComment = "fc\x1b]0;X\x07" "end";

class OutsideTextTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ConfigRecord record;
    record.LogErrors = 1;
    ConfigImage image = EncodeConfig(record);
    WriteFile("home/ZAB.CFG", std::string(image.begin(), image.end()));
    {
      ArchiveBuilder zab(Path("arc.zab"));
      zab.Main();
      zab.Stored(kTitleName, "one\x1b[2J");
      zab.Stored(kCsiName, "two");
      zab.Stored(kLineName, "three", {.fileCrc = 0x12345678});  // "CRC failed", logged
    }
    WriteFile("cmt.txt", kArchiveComment);
    WriteFile("fc.txt", kFileComment);
    ASSERT_EQ(Zab({"c", "-zcmt.txt", "arc"}).exitCode, 0);
    ASSERT_EQ(Zab({"cf", "-zfc.txt", "arc"}).exitCode, 0);
  }
};

TEST_F(OutsideTextTest, NoOutputCarriesAControlByteOfANameOrComment) {
  struct {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> shown;  // what the output must hold
  } cases[] = {
      {{"l", "arc"}, 0, {"a?]0;T?z.txt", "c?2J?d.txt", "new?line.txt", "hi?]52;c;SGk=?there\tTab"}},
      {{"v", "arc"}, 0, {"doc\\c?2J?d.txt", "fc?]0;X?end"}},
      {{"t", "arc"}, 3, {"a?]0;T?z.txt", "new?line.txt    : CRC failed"}},
      {{"x", "arc", "out/"}, 3, {"out/a?]0;T?z.txt", "out/doc/c?2J?d.txt", "fc?]0;X?end"}},
      {{"d", "arc", "doc/*.*"}, 0, {"Deleting  doc\\c?2J?d.txt"}},
  };
  for (const auto& c : cases) {
    RunResult run = Zab(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << run.out;
    EXPECT_EQ(UnsafeByte(run.out), std::string::npos) << c.args[0] << run.out;
    EXPECT_EQ(UnsafeByte(run.err), std::string::npos) << c.args[0] << run.err;
    for (const std::string& part : c.shown) EXPECT_TRUE(Contains(run.out, part)) << c.args[0] << run.out;
  }
  // The file on disk keeps the name as stored.
  EXPECT_EQ(ReadFile("out/" + kTitleName), "one\x1b[2J");
  // ZAB.LOG is read on a terminal too.
  std::string log = ReadFile("home/ZAB.LOG");
  EXPECT_TRUE(Contains(log, "new?line.txt CRC failed")) << log;
  for (char& c : log)
    if (c == '\r') c = ' ';
  EXPECT_EQ(UnsafeByte(log), std::string::npos) << log;
}

TEST_F(OutsideTextTest, PrintAndCommentWriteTheirOwnBytes) {
  RunResult printed = Zab({"p", "arc", "a*.*"});
  EXPECT_EQ(printed.exitCode, 0) << printed.out;
  EXPECT_TRUE(Contains(printed.out, "one\x1b[2J")) << printed.out;
  EXPECT_TRUE(Contains(printed.out, "Printing a?]0;T?z.txt")) << printed.out;

  RunResult written = Zab({"cw", "arc", "written.txt"});
  EXPECT_EQ(written.exitCode, 0) << written.out;
  EXPECT_EQ(UnsafeByte(written.out), std::string::npos) << written.out;
  EXPECT_EQ(ReadFile("written.txt"), kArchiveComment);
}

}  // namespace
}  // namespace zab::test
