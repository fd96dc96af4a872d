// Stored names made safe for extraction.
#include "commands/extract.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/blocks.h"
#include "archive/mask_list.h"
#include "archive/program.h"
#include "codec/crc.h"
#include "commands/commands.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

// Checks how stored names become relative paths, then follows one file through a whole extraction
// in window mode. The name test is a plain table for MakeSafeRelativeName. The other test has
// OneFileArchive build an archive in memory, writes it to a scratch directory and runs
// ExtractCommand on it. The outcome is read from the exit status, the screen rows and the
// extracted file on disk.
TEST(MakeSafeRelativeNameTest, UnsafePrefixesGoAndDotDotIsRefused) {
  struct Case {
    const char* stored;
    const char* path;  // nullptr: refused
  };
  // A ".." component refuses the name even where the path would stay inside, as in A\.. below.
  // C:..\UP.TXT shows that taking off the drive prefix does not hide the ".." behind it. Accepted
  // names come out with "/" whichever separator was stored.
  const Case cases[] = {
      {"A.TXT", "A.TXT"},
      {"DOC\\SUB\\C.BIN", "DOC/SUB/C.BIN"},
      {"DOC/B.TXT", "DOC/B.TXT"},
      {"\\ABS.TXT", "ABS.TXT"},  // absolute: the leading separator goes
      {"\\\\SERVER\\X.TXT", "SERVER/X.TXT"},
      {"C:\\DRIVE.TXT", "DRIVE.TXT"},  // drive prefix goes
      {"C:REL.TXT", "REL.TXT"},
      {"A\\\\B.TXT", "A/B.TXT"},      // empty component
      {".\\A\\.\\B.TXT", "A/B.TXT"},  // "." components
      {"..\\EVIL.TXT", nullptr},
      {"A\\..\\..\\EVIL.TXT", nullptr},
      {"A\\..", nullptr},
      {"C:..\\UP.TXT", nullptr},
      {"..", nullptr},
      {"\\", nullptr},            // nothing left
      {"...\\NAME", ".../NAME"},  // three dots are a name here, not a parent
      {"A..B\\C", "A..B/C"},
  };
  for (const Case& c : cases) {
    SafeName safe = MakeSafeRelativeName(c.stored);
    if (c.path == nullptr) {
      EXPECT_TRUE(safe.refused) << c.stored;
    } else {
      EXPECT_FALSE(safe.refused) << c.stored;
      EXPECT_EQ(safe.path, c.path) << c.stored;
    }
  }
}

// A stored archive of one file, written with the block records.
std::string OneFileArchive(const std::string& name, const std::string& data) {
  std::string out(kMarkerSize + kMainHeaderSize, '\0');
  MarkerBlock::Encode(reinterpret_cast<uint8_t*>(out.data()));
  MainHeader main;
  main.SetHeadCrc();
  main.Encode(reinterpret_cast<uint8_t*>(out.data() + kMarkerSize));
  FileHeader header;
  // The data is stored as it is, so both sizes are equal: 11 for "window mode".
  header.PackSize = header.UnpSize = static_cast<uint32_t>(data.size());
  header.FileCrc = ~Crc32(0xFFFFFFFF, data.data(), data.size());
  header.NameSize = static_cast<uint16_t>(name.size());
  // The name counts as part of the header: "WIN.TXT" adds 7 bytes to kFileHeaderSize. That is also
  // why SetHeadCrc is given the name.
  header.HeadSize = static_cast<uint16_t>(kFileHeaderSize + name.size());
  header.FileAttr = kAttrDosArchive;
  header.SetHeadCrc(name);
  std::string block(kFileHeaderSize, '\0');
  header.Encode(reinterpret_cast<uint8_t*>(block.data()));
  return out + block + name + data;
}

TEST(ExtractWindowModeTest, ExtractingLineGetsItsOkMarkOnTheScreen) {
  test::ScratchDir scratch{"extract"};
  const std::string& dir = scratch.dir();
  {
    std::FILE* file = std::fopen((dir + "/w.zab").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string archive = OneFileArchive("WIN.TXT", "window mode");
    std::fwrite(archive.data(), 1, archive.size(), file);
    // Closing flushes the buffered bytes, so ExtractCommand finds the complete archive.
    std::fclose(file);
  }
  Program program;
  program.options.Command = "X";
  program.options.ArchiveName = dir + "/w.zab";
  // Nothing in this test creates "out", so finding the file there at the end also shows that
  // extraction made the directory.
  program.options.ExtractPath = dir + "/out/";
  program.options.StdoutMode = 0;
  program.options.ColourMode = 1;
  AddName(program, "*.*");
  ExtractCommand(program);
  EXPECT_EQ(program.run.ExitStatus, 0);
  platform::Screen& screen = program.console.screen;
  // Guards the loop: without it, a screen with no "Extracting" row would pass unchecked.
  bool found = false;
  for (int row = 1; row <= screen.Rows(); row++) {
    std::string text = screen.RowText(row);
    if (text.find("Extracting  ") == std::string::npos) continue;
    found = true;
    EXPECT_NE(text.find("WIN.TXT"), std::string::npos) << text;
    // The Ok mark goes to column 70 of the Files window, whatever the name's length.
    size_t ok = text.find(" Ok");
    ASSERT_NE(ok, std::string::npos) << text;
    EXPECT_GE(ok, 68u) << text;
    EXPECT_LE(ok, 72u) << text;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(std::filesystem::exists(dir + "/out/WIN.TXT"));
}

}  // namespace
}  // namespace zab
