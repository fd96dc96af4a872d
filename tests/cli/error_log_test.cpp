// The error log: with logging on in ZAB.CFG, each damage found is one line of
// ZAB.LOG under a heading per archive; with logging off no file is made.
#include <cstdio>
#include <regex>

#include "app/config.h"
#include "core/options.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

class ErrorLogTest : public CliTest {
 protected:
  void WriteSetup(bool logErrors) {
    ConfigRecord record;
    record.LogErrors = logErrors ? 1 : 0;
    ConfigImage image = EncodeConfig(record);
    WriteFile("home/ZAB.CFG", std::string(image.begin(), image.end()));
  }

  // An archive of two stored files whose data are then damaged.
  void MakeDamagedArchive(const std::string& name) {
    WriteFile("one.txt", std::string(3000, 'a'));
    WriteFile("two.txt", std::string(3000, 'b'));
    ASSERT_EQ(Zab({"a", "-m0", name, "one.txt", "two.txt"}).exitCode, 0);
    std::string data = ReadFile(name + ".zab");
    data[data.find("one.txt") + 100] ^= 1;
    data[data.find("two.txt") + 100] ^= 1;
    WriteFile(name + ".zab", data);
  }
};

TEST_F(ErrorLogTest, CrcFailuresAreLoggedUnderOneHeadingPerArchive) {
  WriteSetup(true);
  MakeDamagedArchive("first");
  MakeDamagedArchive("second");
  EXPECT_EQ(Zab({"t", "first"}).exitCode, 3);
  EXPECT_EQ(Zab({"t", "second"}).exitCode, 3);
  std::string log = ReadFile("home/ZAB.LOG");
  const std::regex expected(
      "\r\n\r\n--------  [ 0-9]{2} [A-Z][a-z]{2} [0-9]{4}, archive first.zab\r\n"
      "\r\n[0-9]{2}:[0-9]{2}:[0-9]{2}  one.txt      CRC failed"
      "\r\n[0-9]{2}:[0-9]{2}:[0-9]{2}  two.txt      CRC failed"
      "\r\n\r\n--------  [ 0-9]{2} [A-Z][a-z]{2} [0-9]{4}, archive second.zab\r\n"
      "\r\n[0-9]{2}:[0-9]{2}:[0-9]{2}  one.txt      CRC failed"
      "\r\n[0-9]{2}:[0-9]{2}:[0-9]{2}  two.txt      CRC failed");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// Damage of the block chain is one line each: a cut, a block that cannot be
// one (the walk ends there just as at a cut), and broken headers.
TEST_F(ErrorLogTest, DamagedHeadersAndCutsAreLoggedOnce) {
  WriteSetup(true);
  WriteFile("one.txt", std::string(3000, 'a'));
  WriteFile("two.txt", std::string(3000, 'b'));
  ASSERT_EQ(Zab({"a", "-m0", "good", "one.txt", "two.txt"}).exitCode, 0);
  const std::string good = ReadFile("good.zab");
  const size_t second = good.find("two.txt") - 32;  // the second file header
  struct Case {
    const char* what;
    std::string line;  // after the time and its two blanks
  };
  const Case cases[] = {
      {"cut", "Unexpected end of archive"},
      {"HeadSize below 7", "Unexpected end of archive"},
      {"file header", "two.txt      file header broken"},
      {"main header", "Archive header broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    const std::string what = c.what;
    if (what == "cut") bytes.resize(second + 10);
    if (what == "HeadSize below 7") bytes[second + 5] = 0x02;  // 39 becomes 2
    if (what == "file header") bytes[second + 20] ^= 0x40;     // FileTime
    if (what == "main header") bytes[7 + 7] ^= 0x01;           // Reserved1
    WriteFile("arc.zab", bytes);
    std::remove(Path("home/ZAB.LOG").c_str());
    EXPECT_NE(Zab({"t", "arc"}).exitCode, 0);
    std::string log = ReadFile("home/ZAB.LOG");
    const std::string heading =
        "\r\n\r\n--------  [ 0-9]{2} [A-Z][a-z]{2} [0-9]{4}, archive arc.zab\r\n";
    const std::regex expected(heading + "\r\n[0-9]{2}:[0-9]{2}:[0-9]{2}  " + c.line);
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
  }
}

TEST_F(ErrorLogTest, LoggingOffWritesNoFile) {
  WriteSetup(false);
  MakeDamagedArchive("arc");
  EXPECT_EQ(Zab({"t", "arc"}).exitCode, 3);
  EXPECT_FALSE(Exists("home/ZAB.LOG"));
}

}  // namespace
}  // namespace zab::test
