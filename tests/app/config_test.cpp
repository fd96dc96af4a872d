// ZAB.CFG: the byte layout, the read rules and the write round trip.
#include "app/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/program.h"
#include "core/exit_codes.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

// Checks that settings keep their values when packed into a fixed byte image, stored in a file and
// read back. The ConfigImage tests stay in memory with EncodeConfig and DecodeConfig; the
// ConfigFileTest fixture puts whole or shortened images at ConfigPath for ReadConfiguration, or
// lets WriteConfiguration create the file. This sample record feeds both groups. Whole records are
// compared through their encoded images. Backup is the exception to the round trip: byte 82 is
// written but not taken back, so tests adjust it before comparing.
ConfigRecord SampleRecord() {
  ConfigRecord record;
  record.ColourMode = 0;
  record.Method = 5;
  record.WorkDir = "/var/tmp/zab";
  record.MouseEnabled = 0;
  record.IncludeAttributes = 0x21;
  record.SkipEmptyDirs = 1;
  record.SortOrder = 3;
  record.Backup = 1;
  record.DefaultStdout = 1;
  record.SoundEnabled = 1;
  record.LogErrors = 1;
  record.AlwaysSolid = 0;
  record.UseEms = 0;
  record.Use386 = 0;
  record.RecoverySectors = 4;
  record.Multimedia = 2;
  record.DefaultCommentFile = "comment.txt";
  record.ExternalViewer = "less -R";
  record.AddAuthenticity = 1;
  // Distinct values expose a shifted tail: it starts at byte 261 with 1 and ends at byte 360 (261
  // + 99) with 100.
  for (int i = 0; i < 100; i++) record.Tail[i] = static_cast<uint8_t>(i + 1);
  return record;
}

TEST(ConfigImage, Layout) {
  ConfigImage image = EncodeConfig(SampleRecord());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), 10), "ZAB CONFIG");
  const std::vector<std::pair<size_t, uint8_t>> bytes = {
      {10, 0}, {11, 5}, {77, 0}, {78, 0},  {79, 0x21}, {80, 1},   {81, 3},
      {82, 1}, {83, 0}, {84, 1}, {85, 1},  {86, 1},    {87, 0},   {88, 0},
      {89, 0}, {90, 4}, {91, 2}, {260, 1}, {261, 1},   {360, 100}};
  for (auto [offset, value] : bytes) EXPECT_EQ(image[offset], value) << "offset " << offset;
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 12), "/var/tmp/zab");
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 100), "comment.txt");
  EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 180), "less -R");
  // These eight bytes lie between Multimedia at 91 and the comment file name at 100, and are
  // written as zero.
  for (size_t i = 92; i < 100; i++) EXPECT_EQ(image[i], 0);
}

TEST(ConfigImage, RoundTripKeepsEverythingButBackup) {
  ConfigRecord original = SampleRecord();
  ConfigRecord decoded;
  DecodeConfig(EncodeConfig(original), decoded);
  EXPECT_EQ(EncodeConfig(decoded)[82], 0);
  // Putting back the one setting that decoding skips means any other difference still fails the
  // comparison.
  decoded.Backup = original.Backup;
  EXPECT_EQ(EncodeConfig(decoded), EncodeConfig(original));
}

TEST(ConfigImage, OverlongTextsStayInsideTheirFields) {
  ConfigRecord record;
  record.WorkDir = std::string(100, 'w');
  record.ExternalViewer = std::string(200, 'v');
  ConfigImage image = EncodeConfig(record);
  // The directory field covers bytes 12 to 76, so 64 characters fit before the closing NUL. The
  // viewer field, 180 to 259, holds 79 in the same way. The bytes checked after each field show
  // that nothing spilled over.
  EXPECT_EQ(image[12 + 64], 0);
  EXPECT_EQ(image[77], record.MouseEnabled);
  EXPECT_EQ(image[180 + 79], 0);
  EXPECT_EQ(image[260], 0);
  ConfigRecord decoded;
  DecodeConfig(image, decoded);
  EXPECT_EQ(decoded.WorkDir, std::string(64, 'w'));
  EXPECT_EQ(decoded.ExternalViewer, std::string(79, 'v'));
}

TEST(ConfigImage, OutOfRangeValuesKeepTheSetting) {
  ConfigImage image = EncodeConfig(ConfigRecord{});
  image[11] = 9;                            // level
  image[81] = 7;                            // sort order
  image[91] = 3;                            // multimedia
  // Fills bytes 12 to 76 completely, so decoding has to stop at the end of the field. It returns
  // 65 characters, one more than encoding would store.
  std::memset(image.data() + 12, 'x', 65);  // no NUL in the field
  ConfigRecord decoded;
  DecodeConfig(image, decoded);
  EXPECT_EQ(decoded.Method, 3);
  EXPECT_EQ(decoded.SortOrder, 1);
  EXPECT_EQ(decoded.Multimedia, 0);
  EXPECT_EQ(decoded.WorkDir, std::string(65, 'x'));
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.options.ConfigPath = dir_ + "/ZAB.CFG";
    program_.console.output = [](std::string_view) {};
  }
  // A length below the image size makes a truncated file. Opening the stream empties any earlier
  // file, so one test can write several images in turn.
  void WriteImage(const ConfigImage& image, size_t length) {
    std::ofstream(program_.options.ConfigPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(length));
  }
  test::ScratchDir scratch_{"config"};
  std::string dir_ = scratch_.dir();
  Program program_;
};

TEST_F(ConfigFileTest, ReadAppliesSettingsAndIgnoresBackup) {
  WriteImage(EncodeConfig(SampleRecord()), kConfigSize);
  ASSERT_EQ(ReadConfiguration(program_, false), 1);
  const Options& o = program_.options;
  EXPECT_EQ(o.Method, 5);
  EXPECT_EQ(o.Backup, 0);  // byte 82 is 1 in the file
  EXPECT_EQ(o.StdoutMode, 1);
  // Solid follows AlwaysSolid, which is 0 in the sample, just as StdoutMode follows DefaultStdout.
  EXPECT_EQ(o.Solid, 0);
  EXPECT_EQ(o.ColourMode, 0);
  EXPECT_EQ(o.ExternalViewer, "less -R");
  EXPECT_EQ(o.AddAuthenticity, 1);
}

TEST_F(ConfigFileTest, FileOf260BytesLoadsUpToTheViewer) {
  // The cut falls right after the viewer field, so AddAuthenticity at byte 260 and the tail behind
  // it keep their defaults.
  WriteImage(EncodeConfig(SampleRecord()), 260);
  ASSERT_EQ(ReadConfiguration(program_, false), 1);
  EXPECT_EQ(program_.options.ExternalViewer, "less -R");
  EXPECT_EQ(program_.options.AddAuthenticity, 0);
  EXPECT_EQ(program_.options.Tail[0], 0);
}

TEST_F(ConfigFileTest, ShortForeignOrSkippedFilesChangeNothing) {
  const Options defaults;
  ConfigImage image = EncodeConfig(SampleRecord());
  // One byte below the shortest accepted length: the file is refused as a whole, with no part of
  // it applied.
  WriteImage(image, 259);
  EXPECT_EQ(ReadConfiguration(program_, false), 0);
  image[0] = 'X';
  WriteImage(image, kConfigSize);
  EXPECT_EQ(ReadConfiguration(program_, false), 0);
  WriteImage(EncodeConfig(SampleRecord()), kConfigSize);
  // With true the call reports 1 but applies no settings, as the comparison with the defaults
  // confirms.
  EXPECT_EQ(ReadConfiguration(program_, true), 1);
  EXPECT_EQ(EncodeConfig(program_.options), EncodeConfig(defaults));
  program_.options.ConfigPath = dir_ + "/missing.cfg";
  EXPECT_EQ(ReadConfiguration(program_, false), 0);
}

TEST_F(ConfigFileTest, WriteCreatesTheDirectoryAndReadsBack) {
  setenv("ZAB_HOME", (dir_ + "/new/home").c_str(), 1);
  program_.options.ConfigPath = dir_ + "/new/home/ZAB.CFG";
  // The cast assigns only the ConfigRecord part of the options, so ConfigPath, set just before,
  // stays in place.
  static_cast<ConfigRecord&>(program_.options) = SampleRecord();
  ASSERT_EQ(WriteConfiguration(program_, false), 1);
  EXPECT_EQ(std::filesystem::file_size(program_.options.ConfigPath), kConfigSize);
  Program reader;
  reader.options.ConfigPath = program_.options.ConfigPath;
  ASSERT_EQ(ReadConfiguration(reader, false), 1);
  ConfigRecord expected = SampleRecord();
  expected.Backup = 0;
  EXPECT_EQ(EncodeConfig(reader.options), EncodeConfig(expected));
  // Nothing else was left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/new/home"),
                          std::filesystem::directory_iterator()),
            1);
  unsetenv("ZAB_HOME");
}

TEST_F(ConfigFileTest, UnwritableDirectoryIsACreateError) {
  setenv("ZAB_HOME", (dir_ + "/file/sub").c_str(), 1);
  // A regular file stands where a directory is needed, so creating the path fails whatever rights
  // the user running the test has.
  std::ofstream(dir_ + "/file") << "not a directory";
  program_.options.ConfigPath = dir_ + "/file/sub/ZAB.CFG";
  std::string out;
  program_.options.StdoutMode = 1;
  program_.console.output = [&](std::string_view text) { out += text; };
  int code = -1;
  try {
    WriteConfiguration(program_, false);
  } catch (const FatalExit& fatal) {
    // The exit code is in the low byte; higher bits can carry flags such as kExitFinalBit.
    code = fatal.code & 0xFF;
  }
  EXPECT_EQ(code, 2);
  // The host's reason on the same line.
  EXPECT_NE(out.find("Cannot create " + program_.options.ConfigPath + ": Not a directory"),
            std::string::npos)
      << out;
  unsetenv("ZAB_HOME");
}

TEST(ProgramDirectory, HomeVariables) {
  const char* savedHome = getenv("HOME");
  // Copied at once, because the setenv call on HOME below may invalidate the pointer that getenv
  // returned.
  std::string home = savedHome ? savedHome : "";
  setenv("ZAB_HOME", "/opt/zab/", 1);
  EXPECT_EQ(ProgramDirectory(), "/opt/zab");
  unsetenv("ZAB_HOME");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(ProgramDirectory(), "/cfg/zab");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(ProgramDirectory(), "/home/u/.config/zab");
  if (savedHome)
    setenv("HOME", home.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace zab
