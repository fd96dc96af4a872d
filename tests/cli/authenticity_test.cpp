// Authenticity records (-av, -av-): the check when an archive is opened, the
// creator lines after it was processed, updates, damage and volumes.
#include <cstdint>
#include <string>
#include <vector>

#include "app/config.h"
#include "core/options.h"
#include "support/cli_harness.h"

namespace zab::test {
namespace {

constexpr const char* kUserText = "Test Maker, QA department";

// Reads four bytes, low byte first, without a bounds check, so at + 3 must lie inside data. Going
// through uint8_t keeps a char of 0x80 or more from being sign-extended into the higher bytes.
uint32_t Le32(const std::string& data, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
}

// Main header of an archive without an extractor module: marker 7 bytes, then
// HeadCrc(2) HeadType(1) HeadFlags(2) HeadSize(2) Reserved(2) AuthPos(4).
uint16_t MainFlags(const std::string& data) {
  // Offset 10 is the 7-byte marker plus HeadCrc and HeadType (7 + 2 + 1). AuthPos, after flags,
  // size and reserved bytes, is at 16 in the same way.
  return static_cast<uint16_t>(static_cast<uint8_t>(data[10]) | static_cast<uint8_t>(data[11]) << 8);
}
uint32_t AuthPos(const std::string& data) { return Le32(data, 16); }

class AuthenticityTest : public CliTest {
 protected:
  // Runs the command with the user text in the environment, from where -av takes it for the
  // creator line.
  RunResult Run(std::vector<std::string> args) {
    RunOptions options;
    options.env["ZAB_AUTHENTICITY"] = kUserText;
    return Zab(args, options);
  }
  // Call it before the command whose errors should show up in home/ZAB.LOG.
  void LogOn() {
    ConfigRecord record;
    record.LogErrors = 1;
    ConfigImage image = EncodeConfig(record);
    WriteFile("home/ZAB.CFG", std::string(image.begin(), image.end()));
  }
  void MakeFiles() {
    std::string text;
    // The repetitive lines pack well, yet leave enough packed data for the tests that flip a byte
    // 40 bytes after the file name.
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i * 7) + " of the sample\n";
    WriteFile("one.txt", text);
    WriteFile("two.txt", std::string(5000, 'b') + text.substr(0, 3000));
  }
};

TEST_F(AuthenticityTest, NewArchiveListsOkThenCreatorLines) {
  MakeFiles();
  RunResult added = Run({"a", "-av", "arc", "one.txt", "two.txt"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_NE(added.out.find(" Adding authenticity verification "), std::string::npos);

  std::string data = ReadFile("arc.zab");
  EXPECT_EQ(MainFlags(data) & 0x20, 0x20);
  const uint32_t pos = AuthPos(data);
  // Stops the test before the record's bytes are indexed. pos is an offset from the start of the
  // archive file.
  ASSERT_LT(pos + 14, data.size());
  EXPECT_EQ(static_cast<uint8_t>(data[pos + 2]), 0x76);  // HeadType
  EXPECT_EQ(data[pos + 8], '4');                          // Method: packed
  EXPECT_EQ(static_cast<uint8_t>(data[pos + 9]), 20);     // AvVer

  RunResult listed = Run({"l", "arc"});
  EXPECT_EQ(listed.exitCode, 0);
  const size_t ok = listed.out.find("\n\n Verifying authenticity information ...  Ok\n");
  ASSERT_NE(ok, std::string::npos) << listed.out;
  const size_t creator = listed.out.find("\n Archive arc.zab\n created at ");
  ASSERT_NE(creator, std::string::npos) << listed.out;
  // The verdict has to come before the file list and the creator lines after it. If "one.txt" were
  // not listed, find would return npos, the largest value, and the second comparison would fail.
  EXPECT_LT(ok, listed.out.find("one.txt"));
  EXPECT_GT(creator, listed.out.find("one.txt"));
  EXPECT_NE(listed.out.find(std::string("\n by ") + kUserText + "\n"), std::string::npos);

  RunResult tested = Run({"t", "arc"});
  EXPECT_EQ(tested.exitCode, 0);
  EXPECT_NE(tested.out.find(" Verifying authenticity information ...  Ok"), std::string::npos);
  EXPECT_NE(tested.out.find(" created at "), std::string::npos);
}

TEST_F(AuthenticityTest, UpdateWithAvSaysModifiedWithoutAvDropsRecord) {
  MakeFiles();
  ASSERT_EQ(Run({"a", "-av", "arc", "one.txt"}).exitCode, 0);
  // Updating an archive that already has a record turns the heading from "created at" into
  // "modified at".
  ASSERT_EQ(Run({"a", "-av", "arc", "two.txt"}).exitCode, 0);
  RunResult listed = Run({"l", "arc"});
  EXPECT_NE(listed.out.find(" Verifying authenticity information ...  Ok"), std::string::npos);
  EXPECT_NE(listed.out.find("\n Archive arc.zab\n modified at "), std::string::npos) << listed.out;

  WriteFile("three.txt", "three");
  ASSERT_EQ(Run({"a", "arc", "three.txt"}).exitCode, 0);
  std::string data = ReadFile("arc.zab");
  // An update without -av must clear both the flag and the position, or the header would still
  // point to a record that is gone.
  EXPECT_EQ(MainFlags(data) & 0x20, 0);
  EXPECT_EQ(AuthPos(data), 0u);
  listed = Run({"l", "arc"});
  EXPECT_EQ(listed.out.find("authenticity"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(" by "), std::string::npos);
  EXPECT_NE(listed.out.find("three.txt"), std::string::npos);
}

TEST_F(AuthenticityTest, FlippedPackedByteFailsAndIsLogged) {
  LogOn();
  MakeFiles();
  ASSERT_EQ(Run({"a", "-av", "arc", "one.txt", "two.txt"}).exitCode, 0);
  std::string data = ReadFile("arc.zab");
  // The first match is the name in the file's header; 40 bytes from its start is 33 past its end.
  // Flipping one bit there leaves the record itself intact, so the check ends in "Failed" and not
  // in a corrupt record.
  data[data.find("one.txt") + 40] ^= 0x10;  // inside one.txt's packed data
  WriteFile("arc.zab", data);

  RunResult listed = Run({"l", "arc"});
  EXPECT_NE(listed.out.find(" Verifying authenticity information ...  Failed\n"), std::string::npos)
      << listed.out;
  // A failed check must also hold back the creator lines, as their text could not be vouched for.
  EXPECT_EQ(listed.out.find(" created at "), std::string::npos);
  std::string log = ReadFile("home/ZAB.LOG");
  EXPECT_NE(log.find("Invalid authenticity information"), std::string::npos) << log;
}

TEST_F(AuthenticityTest, DamagedRecordIsCorrupt) {
  LogOn();
  MakeFiles();
  ASSERT_EQ(Run({"a", "-av", "arc", "one.txt"}).exitCode, 0);
  std::string data = ReadFile("arc.zab");
  // The damage is in the record, not in the files. They are still listed, and the log says
  // "corrupt" where altered file data gives "Invalid".
  data[AuthPos(data) + 12] ^= 0x01;  // AvCrc: the header CRC no longer matches
  WriteFile("arc.zab", data);
  RunResult listed = Run({"l", "arc"});
  EXPECT_NE(listed.out.find("one.txt"), std::string::npos);
  EXPECT_EQ(listed.out.find(" Ok\n Archive"), std::string::npos);
  EXPECT_EQ(listed.out.find(" created at "), std::string::npos);
  std::string log = ReadFile("home/ZAB.LOG");
  EXPECT_NE(log.find("Authenticity information corrupt"), std::string::npos) << log;
}

TEST_F(AuthenticityTest, UserTextIsCutAt160Characters) {
  MakeFiles();
  // 170 characters, so the cut leaves the 150 x and "0123456789". The line break in the expected
  // text makes a longer line fail.
  const std::string longText = std::string(150, 'x') + "0123456789ABCDEFGHIJ";
  RunOptions options;
  options.env["ZAB_AUTHENTICITY"] = longText;
  ASSERT_EQ(Zab({"a", "-av", "arc", "one.txt"}, options).exitCode, 0);
  // Listed without the variable set, so the text can come just from the archive's record.
  RunResult listed = Zab({"l", "arc"});
  EXPECT_NE(listed.out.find("\n by " + longText.substr(0, 160) + "\n"), std::string::npos)
      << listed.out;
}

TEST_F(AuthenticityTest, AvMinusSkipsTheCheck) {
  MakeFiles();
  ASSERT_EQ(Run({"a", "-av", "arc", "one.txt"}).exitCode, 0);
  std::string data = ReadFile("arc.zab");
  // The same damage that makes the check fail elsewhere, so a silent listing shows that the check
  // was skipped, not that it passed.
  data[data.find("one.txt") + 40] ^= 0x10;
  WriteFile("arc.zab", data);
  RunResult listed = Run({"l", "-av-", "arc"});
  EXPECT_EQ(listed.out.find("authenticity"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Failed"), std::string::npos);
  EXPECT_EQ(listed.out.find(" by "), std::string::npos);
}

TEST_F(AuthenticityTest, EveryVolumeCarriesAStoredRecordThatVerifies) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 30000; i++) {
    // A fixed generator whose unsigned overflow wraps by definition, so the bytes are the same on
    // every run. With 30000 bytes stored and at most 12000 per volume, at least three volumes are
    // needed.
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  WriteFile("big.bin", noise);
  RunResult added = Run({"a", "-m0", "-av", "-v12000b", "vol", "big.bin"});
  ASSERT_EQ(added.exitCode, 0) << added.out;
  std::vector<std::string> names = List();
  int volumes = 0;
  for (const std::string& name : names) {
    // rfind with position 0 tests for a prefix, which leaves out big.bin and other files.
    if (name.rfind("vol.", 0) != 0) continue;
    volumes++;
    std::string data = ReadFile(name);
    EXPECT_LE(data.size(), 12000u) << name;
    EXPECT_EQ(MainFlags(data) & 0x21, 0x21) << name;  // volume, authenticity
    const uint32_t pos = AuthPos(data);
    // The stored record has a fixed length of 319 bytes. The assertion also keeps the index on the
    // next line in range.
    ASSERT_EQ(pos + 319, data.size()) << name;          // the record ends the volume
    EXPECT_EQ(data[pos + 8], '0') << name;               // Method: stored
    RunResult listed = Run({"l", name});
    EXPECT_NE(listed.out.find(" Verifying authenticity information ...  Ok"), std::string::npos)
        << name << listed.out;
    EXPECT_NE(listed.out.find(" created at "), std::string::npos) << name;
  }
  // Without this the loop could match no name and the test would pass with nothing checked.
  EXPECT_GE(volumes, 3);
  RunResult tested = Run({"t", "vol"});
  EXPECT_EQ(tested.exitCode, 0) << tested.out;
  EXPECT_EQ(tested.out.find("Failed"), std::string::npos);
  // Each later volume is checked as the test steps into it: after its heading,
  // before the line of the file continued there.
  for (const std::string& name : names) {
    // Picks the later volumes by name; the archive named on the command line is opened at the
    // start, not stepped into.
    if (name.rfind("vol.z0", 0) != 0) continue;
    const size_t heading = tested.out.find(" Testing archive " + name);
    ASSERT_NE(heading, std::string::npos) << name << tested.out;
    // The search starts at this volume's heading, so an earlier volume's verdict is not taken for
    // it. A missing verdict gives npos, which fails the comparison below.
    const size_t verified = tested.out.find(" Verifying authenticity information ...  Ok", heading);
    EXPECT_LT(verified, tested.out.find("     ...     big.bin", heading)) << name << tested.out;
  }
}

}  // namespace
}  // namespace zab::test
