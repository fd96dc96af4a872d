// Whole-program runs with passwords: encrypted archives written by a round trip
// through x, and the password never reaching a file or the output.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/cli_harness.h"

namespace zab::test {
namespace {

constexpr const char* kPassword = "Secr3t-Pw";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Mixed(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    out += "line " + std::to_string(random() % 500) + " ";
    out += static_cast<char>(random());
  }
  out.resize(size);
  return out;
}

class PasswordTest : public CliTest {
 protected:
  // No file below the scratch directory holds the password.
  void ExpectPasswordInNoFile() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = std::filesystem::relative(entry.path(), dir_);
      EXPECT_FALSE(Contains(ReadFile(relative), kPassword)) << relative;
    }
  }
};

TEST_F(PasswordTest, AskedPasswordEncryptsVolumesAndNeverAppears) {
  WriteFile("big.bin", Mixed(90001, 1));
  WriteFile("small.txt", Mixed(1001, 2));
  for (const char* level : {"-m0", "-m3"}) {
    std::string archive = std::string("vol") + level;
    RunOptions typed;
    typed.input = std::string(kPassword) + "\n" + kPassword + "\n";
    RunResult added = Zab({"a", "-p", level, "-v30000b", archive, "big.bin", "small.txt"}, typed);
    ASSERT_EQ(added.exitCode, 0) << level << added.out;
    EXPECT_FALSE(Contains(added.out + added.err, kPassword));
    std::string out = std::string("out") + level;
    RunResult extracted = Zab({"x", std::string("-p") + kPassword, archive, out + "/"});
    ASSERT_EQ(extracted.exitCode, 0) << level << extracted.out;
    EXPECT_FALSE(Contains(extracted.out, kPassword));
    EXPECT_EQ(ReadFile(out + "/big.bin"), ReadFile("big.bin")) << level;
    EXPECT_EQ(ReadFile(out + "/small.txt"), ReadFile("small.txt")) << level;
    RunResult wrong = Zab({"t", "-pwrong", archive});
    EXPECT_EQ(wrong.exitCode, 3) << level;
  }
  ExpectPasswordInNoFile();
}

TEST_F(PasswordTest, EncryptedStoredDataArePaddedToWholeBlocks) {
  WriteFile("odd.bin", Mixed(1001, 3));
  ASSERT_EQ(Zab({"a", "-m0", std::string("-p") + kPassword, "arc", "odd.bin"}).exitCode, 0);
  // Marker 7 + main header 13 + file header 32 + name 7, then 1001 bytes padded to 1008.
  EXPECT_EQ(ReadFile("arc.zab").size(), 7u + 13 + 32 + 7 + 1008);
  RunResult listed = Zab({"v", "arc"});
  EXPECT_TRUE(Contains(listed.out, " 1001     1008 ")) << listed.out;
}

TEST_F(PasswordTest, DifferentEntriesAreAskedAgain) {
  WriteFile("a.txt", "a");
  RunOptions typed;
  typed.input = "first\nsecond\nsame\nsame\n";
  RunResult added = Zab({"a", "-p", "arc", "a.txt"}, typed);
  ASSERT_EQ(added.exitCode, 0) << added.out;
  EXPECT_TRUE(Contains(added.out + added.err, "Passwords do not match"));
  EXPECT_EQ(Zab({"t", "-psame", "arc"}).exitCode, 0);
}

// The "Max core file size" line of /proc/<pid>/limits.
std::string CoreLimitLine(int pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max core file size", 0) == 0) return line;
  return "";
}

bool CoreLimitIsZero(const std::string& line) {
  const std::string label = "Max core file size";
  if (line.rfind(label, 0) != 0) return false;
  std::istringstream fields(line.substr(label.size()));
  std::string soft;
  fields >> soft;
  return soft == "0";
}

// With "ulimit -c unlimited", a zab holding a password has a core size limit
// of 0 and is not dumpable: a crash (here SIGABRT, whose default is a core
// dump) leaves no core file with the password in it. Before, such a core
// held the password in clear several times.
TEST_F(PasswordTest, NoCoreDumpWhileAPasswordIsInMemory) {
  WriteFile("a.txt", "a");
  struct {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      // Waits for the archive comment on standard input with the password parsed.
      {{"a", std::string("-p") + kPassword, "-z", "arc", "a.txt"}, ""},
      // Waits for the second entry of the password.
      {{"a", "-p", "arc", "a.txt"}, std::string(kPassword) + "\n"},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.input = c.input;
    options.holdInput = true;
    options.coreDumps = true;
    std::string limit;
    std::string commandLine;
    options.whileRunning = [&](int pid) {
      for (int tries = 0; tries < 500 && !CoreLimitIsZero(limit); tries++) {
        usleep(10000);
        limit = CoreLimitLine(pid);
      }
      // The arguments are overwritten just after start-up: give it that moment.
      for (int tries = 0; tries < 200; tries++) {
        std::ifstream shown("/proc/" + std::to_string(pid) + "/cmdline");
        std::getline(shown, commandLine, '\n');
        if (!Contains(commandLine, kPassword)) break;
        usleep(10000);
      }
      kill(pid, SIGABRT);
    };
    RunResult run = Zab(c.args, options);
    EXPECT_EQ(run.exitCode, 128 + SIGABRT) << c.args[1] << run.out << run.err;
    EXPECT_TRUE(CoreLimitIsZero(limit)) << c.args[1] << ": " << limit;
    // Nor do ps and /proc/<pid>/cmdline show it once zab runs.
    EXPECT_TRUE(Contains(commandLine, "arc")) << commandLine;
    EXPECT_FALSE(Contains(commandLine, kPassword)) << commandLine;
    for (const std::string& name : List())
      EXPECT_NE(name.rfind("core", 0), 0u) << c.args[1] << ": " << name;
  }
}

}  // namespace
}  // namespace zab::test
