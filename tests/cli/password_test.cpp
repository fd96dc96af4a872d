// Whole-program runs with passwords: encrypted archives written by a round trip
// through x, and the password never reaching a file or the output.
#include <filesystem>
#include <random>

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

}  // namespace
}  // namespace zab::test
