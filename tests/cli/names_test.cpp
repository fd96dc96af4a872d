// Whole-program runs on names from outside: names and comments holding control
// bytes are shown without them in every output (only p and cw write an entry's
// or a comment's own bytes), and names that differ only in case select the
// entry of the same case first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config.h"
#include "core/options.h"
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
  EXPECT_TRUE(Contains(printed.err, "Printing a?]0;T?z.txt")) << printed.err;
  EXPECT_EQ(UnsafeByte(printed.err), std::string::npos) << printed.err;

  RunResult written = Zab({"cw", "arc", "written.txt"});
  EXPECT_EQ(written.exitCode, 0) << written.out;
  EXPECT_EQ(UnsafeByte(written.out), std::string::npos) << written.out;
  EXPECT_EQ(ReadFile("written.txt"), kArchiveComment);
}

// Entries of src\README and src\readme, with the lower-case one first or last.
class NameCaseTest : public CliTest {
 protected:
  void Build(bool lowerFirst, const std::string& name = "arc") {
    ArchiveBuilder zab(Path(name + ".zab"));
    zab.Main();
    if (lowerFirst) zab.Stored("src\\readme", "lower");
    zab.Stored("src\\README", "upper");
    if (!lowerFirst) zab.Stored("src\\readme", "lower");
    zab.Stored("other.txt", "other");
  }

  // The names l shows (the name parts), in the archive's order.
  std::vector<std::string> Listed(const std::string& archive, const std::string& mask = "*.*") {
    RunResult listed = Zab({"l", archive, mask});
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    std::vector<std::string> names;
    const std::string rule = "\n" + std::string(78, '-') + "\n";
    size_t start = listed.out.find(rule);
    if (start == std::string::npos) return names;
    size_t end = listed.out.find(rule, start + rule.size());
    std::string table = listed.out.substr(start + rule.size(), end - start - rule.size());
    for (size_t line = 0; line < table.size();) {
      size_t next = table.find('\n', line);
      if (next == std::string::npos) next = table.size();
      names.push_back(table.substr(line + 1, table.find(' ', line + 1) - line - 1));
      line = next + 1;
    }
    return names;
  }
};

TEST_F(NameCaseTest, ReadingCommandsTakeTheEntryOfTheSameCase) {
  for (bool lowerFirst : {true, false}) {
    SCOPED_TRACE(lowerFirst ? "readme first" : "README first");
    Build(lowerFirst);
    struct {
      std::string name;
      std::vector<std::string> extracted;
    } cases[] = {
        {"src/readme", {"readme"}},
        {"src/README", {"README"}},
        {"src\\readme", {"readme"}},
        {"SRC/Readme", {"README", "readme"}},  // no entry of this case: both
    };
    for (const auto& c : cases) {
      std::filesystem::remove_all(Path("out"));
      RunResult extracted = Zab({"x", "arc", c.name, "out/"});
      EXPECT_EQ(extracted.exitCode, 0) << c.name << extracted.out;
      std::vector<std::string> expected = c.extracted;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(List("out/src"), expected) << c.name << extracted.out;
      for (const std::string& name : c.extracted)
        EXPECT_EQ(ReadFile("out/src/" + name), name == "readme" ? "lower" : "upper");

      auto wanted = [&](const char* name) {
        return std::find(expected.begin(), expected.end(), name) != expected.end();
      };
      RunResult printed = Zab({"p", "arc", c.name});
      EXPECT_EQ(printed.exitCode, 0) << c.name << printed.out;
      EXPECT_EQ(Contains(printed.out, "lower"), wanted("readme")) << c.name << printed.out;
      EXPECT_EQ(Contains(printed.out, "upper"), wanted("README")) << c.name << printed.out;
    }
    EXPECT_EQ(Listed("arc", "readme"), std::vector<std::string>({"readme"}));
    EXPECT_EQ(Listed("arc", "README"), std::vector<std::string>({"README"}));
    std::vector<std::string> both = {"README", "readme"};
    if (lowerFirst) std::swap(both[0], both[1]);
    EXPECT_EQ(Listed("arc", "Readme"), both);

    ASSERT_EQ(Zab({"d", "arc", "src/README"}).exitCode, 0);
    EXPECT_EQ(Listed("arc"), std::vector<std::string>({"readme", "other.txt"}));
  }
}

TEST_F(NameCaseTest, UpperCaseNamesOfDosArchivesAreStillFound) {
  {
    ArchiveBuilder zab(Path("dos.zab"));
    zab.Main();
    zab.Stored("DOC\\README.TXT", "dos");
    zab.Stored("OTHER.TXT", "other");
  }
  RunResult extracted = Zab({"x", "dos", "doc/readme.txt", "out/"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(ReadFile("out/DOC/README.TXT"), "dos");
  EXPECT_EQ(List("out"), std::vector<std::string>({"DOC"}));
}

// With names given one by one the walk ends after the last entry they select,
// but not before: entries equal to a name without regard to case are all taken.
TEST_F(NameCaseTest, TheWalkEndsAfterTheLastSelectedEntry) {
  WriteFile("a.txt", "alpha");
  WriteFile("b.txt", "bravo");
  WriteFile("c.txt", "charlie");
  ASSERT_EQ(Zab({"a", "-s", "solid", "a.txt", "b.txt", "c.txt"}).exitCode, 0);
  for (const char* name : {"b.txt", "B.TXT"}) {
    RunResult tested = Zab({"t", "solid", name});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_TRUE(Contains(tested.out, "Testing     b.txt")) << name << tested.out;
    EXPECT_FALSE(Contains(tested.out, "c.txt")) << name << tested.out;
  }

  {
    ArchiveBuilder zab(Path("two.zab"));
    zab.Main();
    zab.Stored("README", "upper");
    zab.Stored("Readme", "mixed");
    zab.Stored("zz.txt", "zz");
  }
  RunResult extracted = Zab({"x", "two", "readme", "out/"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(List("out"), std::vector<std::string>({"README", "Readme"}));
}

// On disk as in archives: a name without wildcards takes the file of its own
// case when there is one, else the files equal to it without regard to case.
TEST_F(NameCaseTest, CollectingTakesTheDiskFileOfTheSameCase) {
  WriteFile("README", "upper");
  WriteFile("readme", "lower");
  WriteFile("d/README", "only upper");
  const struct {
    std::string name;
    std::vector<std::string> added;
  } cases[] = {
      {"readme", {"readme"}},
      {"README", {"README"}},
      {"Readme", {"README", "readme"}},
      {"d/readme", {"README"}},
      {"*.*", {"README", "readme"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("disk.zab"));
    RunResult added = Zab({"a", "disk", c.name, "-xhome"});
    ASSERT_EQ(added.exitCode, 0) << added.out;
    std::vector<std::string> listed = Listed("disk");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.added) << added.out;
  }
}

TEST_F(NameCaseTest, DiskFileReplacesTheEntryOfItsOwnCase) {
  Build(true);
  WriteFile("src/README", "new upper");
  RunResult added = Zab({"a", "arc", "src/README"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_EQ(Listed("arc"), std::vector<std::string>({"readme", "README", "other.txt"}));
  ASSERT_EQ(Zab({"x", "arc", "out/"}).exitCode, 0);
  EXPECT_EQ(ReadFile("out/src/readme"), "lower");
  EXPECT_EQ(ReadFile("out/src/README"), "new upper");

  // An upper-case entry of a DOS archive is replaced by the disk file of any case.
  {
    ArchiveBuilder zab(Path("dos.zab"));
    zab.Main();
    zab.Stored("NOTES.TXT", "old");
  }
  WriteFile("notes.txt", "new");
  ASSERT_EQ(Zab({"a", "dos", "notes.txt"}).exitCode, 0);
  EXPECT_EQ(Listed("dos"), std::vector<std::string>({"notes.txt"}));
}

}  // namespace
}  // namespace zab::test
