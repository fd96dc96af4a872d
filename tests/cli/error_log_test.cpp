// The error log: with logging on in ZAB.CFG, each damage found is one line of
// ZAB.LOG under a heading per archive; with logging off no file is made.
#include <regex>

#include "frame/config.h"
#include "frame/options.h"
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

TEST_F(ErrorLogTest, LoggingOffWritesNoFile) {
  WriteSetup(false);
  MakeDamagedArchive("arc");
  EXPECT_EQ(Zab({"t", "arc"}).exitCode, 3);
  EXPECT_FALSE(Exists("home/ZAB.LOG"));
}

}  // namespace
}  // namespace zab::test
