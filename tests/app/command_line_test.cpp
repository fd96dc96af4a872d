// The switch table, the ZAB variable against the command line, list files and
// the free arguments of the command line.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/work_block.h"
#include "archive/mask_list.h"
#include "archive/program.h"
#include "console/screen_io.h"
#include "core/exit_codes.h"
#include "core/memory.h"
#include "support/fatal_exit.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

using test::ExitCodeOf;

// A program with its work block and a silent output sink.
struct TestProgram {
  Program program;
  std::string out;
  TestProgram() {
    // The lambda keeps a pointer to this object, so a TestProgram must stay where it was built; a
    // copy would go on writing into the original's out.
    program.console.output = [this](std::string_view text) { out.append(text); };
    program.options.OutputRedirected = 1;
    // Runs during construction, so whatever ReserveMemory takes from the environment must be set
    // before the object exists, as the 64K test does with ZAB_WORKBLOCK.
    ReserveMemory(program);
  }
};

struct SwitchCase {
  const char* text;
  int exitCode;  // -1: accepted
  std::function<bool(const Options&)> check;
};

TEST(SwitchTable, EveryForm) {
  const Options defaults;
  // A bare volume number counts thousands, so v1440 is 1440000, while b, k and m stand for 1, 1024
  // and 1048576 bytes. Sizes past INT32_MAX are clamped, not refused: v3000000k would be
  // 3072000000. The e switch takes bits away from 0x27: s and h together remove 0x06, which leaves
  // 0x21. Trailing text is refused by some switches (v1x, ox) and accepted by others (m3x, o+x),
  // so a new row has to pin down its own switch.
  const std::vector<SwitchCase> cases = {
      {"m0", -1, [](const Options& o) { return o.Method == 0; }},
      {"m5", -1, [](const Options& o) { return o.Method == 5; }},
      {"m3x", -1, [](const Options& o) { return o.Method == 3; }},
      {"m6", 7, nullptr},
      {"m", 7, nullptr},
      {"mx", 7, nullptr},
      {"mm", -1, [](const Options& o) { return o.Multimedia == 1; }},
      {"MMF", -1, [](const Options& o) { return o.Multimedia == 2; }},
      {"mm-", -1, [](const Options& o) { return o.Multimedia == 0; }},
      {"v1440k", -1,
       [](const Options& o) {
         return o.VolumeSize == 1440 * 1024 && o.Volumes == 1 && o.VolumeAutoSize == 0;
       }},
      {"v1440", -1, [](const Options& o) { return o.VolumeSize == 1440000 && o.Volumes == 1; }},
      {"v500b", -1, [](const Options& o) { return o.VolumeSize == 500 && o.Volumes == 0; }},
      {"v2K", -1, [](const Options& o) { return o.VolumeSize == 2048 && o.Volumes == 1; }},
      {"v", -1, [](const Options& o) { return o.VolumeAutoSize == 1 && o.Volumes == 1; }},
      {"v0", -1, [](const Options& o) { return o.VolumeAutoSize == 1 && o.Volumes == 1; }},
      {"v99999999999k", -1,
       [](const Options& o) { return o.VolumeSize == INT32_MAX && o.Volumes == 1; }},
      {"v3000000k", -1, [](const Options& o) { return o.VolumeSize == INT32_MAX; }},
      {"v1m", -1,
       [](const Options& o) { return o.VolumeSize == 1048576 && o.Volumes == 1; }},
      {"v2M", -1, [](const Options& o) { return o.VolumeSize == 2 * 1048576; }},
      {"v5000m", -1, [](const Options& o) { return o.VolumeSize == INT32_MAX; }},
      {"v1x", 7, nullptr},
      {"v1kb", 7, nullptr},
      {"v1mb", 7, nullptr},
      {"v1.5m", 7, nullptr},
      {"vk", 7, nullptr},
      {"v+", 7, nullptr},
      {"v 1", 7, nullptr},
      {"vd", -1, [](const Options& o) { return o.EraseDisk == 1 && o.Volumes == 0; }},
      {"vdx", -1, [](const Options& o) { return o.EraseDisk == 1; }},
      {"ep", -1, [](const Options& o) { return o.ExcludePaths == 1; }},
      {"ep1", -1, [](const Options& o) { return o.ExcludePaths == 2; }},
      {"epX", -1, [](const Options& o) { return o.ExcludePaths == 2; }},
      {"esh", -1, [](const Options& o) { return o.IncludeAttributes == 0x21; }},
      {"EARHS", -1, [](const Options& o) { return o.IncludeAttributes == 0; }},
      {"ed", -1,
       [](const Options& o) { return o.SkipEmptyDirs == 1 && o.IncludeAttributes == 0x27; }},
      {"e", -1, [](const Options& o) { return o.IncludeAttributes == 0x27; }},
      {"eq", 7, nullptr},
      {"ems-", -1, [](const Options& o) { return o.UseEms == 0; }},
      {"ems", 7, nullptr},
      {"o+", -1, [](const Options& o) { return o.OverwriteMode == 1; }},
      {"o-", -1, [](const Options& o) { return o.OverwriteMode == 2; }},
      {"o+x", -1, [](const Options& o) { return o.OverwriteMode == 1; }},
      {"o", 7, nullptr},
      {"ox", 7, nullptr},
      {"tk", -1, [](const Options& o) { return o.ArchiveTime == 1; }},
      {"TL", -1, [](const Options& o) { return o.ArchiveTime == 2; }},
      {"t", 7, nullptr},
      {"tx", 7, nullptr},
      {"s", -1, [](const Options& o) { return o.Solid == 1; }},
      {"sx", -1, [](const Options& o) { return o.Solid == 0 && o.MakeSfx == 0; }},
      {"STD", -1, [](const Options& o) { return o.StdoutMode == 1 && o.Solid == 0; }},
      {"sfx", -1, [](const Options& o) { return o.MakeSfx == 1 && o.SfxModule.empty(); }},
      {"sfx/opt/mod.sfx", -1,
       [](const Options& o) { return o.MakeSfx == 1 && o.SfxModule == "/opt/mod.sfx"; }},
      {"f", -1, [](const Options& o) { return o.Freshen == 1; }},
      {"fx", -1, [](const Options& o) { return o.Freshen == 0; }},
      {"u", -1, [](const Options& o) { return o.Update == 1; }},
      {"ux", -1, [](const Options& o) { return o.Update == 0; }},
      {"r", -1, [](const Options& o) { return o.Recurse == 1 && o.RecoverySectors == 0; }},
      {"rx", -1, [](const Options& o) { return o.Recurse == 0; }},
      {"rr", -1, [](const Options& o) { return o.RecoverySectors == 255 && o.Recurse == 0; }},
      {"rr5", -1, [](const Options& o) { return o.RecoverySectors == 5; }},
      {"rrx", -1, [](const Options& o) { return o.RecoverySectors == 255; }},
      {"y", -1, [](const Options& o) { return o.AssumeYes == 1; }},
      {"yes", -1, [](const Options& o) { return o.AssumeYes == 1; }},
      {"av", -1, [](const Options& o) { return o.AddAuthenticity == 1 && o.NoAuthCheck == 0; }},
      {"av-", -1, [](const Options& o) { return o.AddAuthenticity == 0 && o.NoAuthCheck == 1; }},
      {"ax", -1, [](const Options& o) { return o.AddAuthenticity == 0 && o.NoAuthCheck == 0; }},
      {"bw", -1, [](const Options& o) { return o.ColourMode == 0 && o.Backup == 0; }},
      {"b", -1, [](const Options& o) { return o.Backup == 1 && o.ColourMode == 1; }},
      {"col", -1, [](const Options& o) { return o.ColourMode == 1; }},
      {"c-", -1, [](const Options& o) { return o.NoCommentDisplay == 1; }},
      {"cfg-", -1, [](const Options& o) { return o.NoCommentDisplay == 0; }},
      {"cx", -1, [](const Options& o) { return o.NoCommentDisplay == 0; }},
      {"ds", -1, [](const Options& o) { return o.NoSolidSort == 1; }},
      {"dh", -1, [](const Options& o) { return o.NoSharing == 1; }},
      {"dx", -1, [](const Options& o) { return o.NoSolidSort == 0 && o.NoSharing == 0; }},
      {"ialt", -1, [](const Options& o) { return o.RightAltOnly == 1; }},
      {"ix", -1, [](const Options& o) { return o.RightAltOnly == 0; }},
      {"$", -1, [](const Options& o) { return o.VolumeLabel == 1 && o.LabelDrive == 0; }},
      {"$a", -1, [](const Options& o) { return o.VolumeLabel == 1 && o.LabelDrive == 'A'; }},
      {"pMy Secret", -1, [](const Options& o) { return o.Password == "My Secret"; }},
      {"wtmp/work", -1, [](const Options& o) { return o.WorkDir == "tmp/work"; }},
      {"w", -1, [](const Options& o) { return o.WorkDir.empty(); }},
      {"z", -1, [](const Options& o) { return o.CommentFile == "\x01"; }},
      {"zNote.txt", -1, [](const Options& o) { return o.CommentFile == "Note.txt"; }},
      {"x", -1, [](const Options& o) { return o.exclusions.empty(); }},
      {"x*.bak", -1,
       [](const Options& o) { return o.exclusions == std::vector<std::string>{"*.bak"}; }},
      {"?", 0, nullptr},
      {"q", 7, nullptr},
      {"g", 7, nullptr},
      {"-", 7, nullptr},
      {"", 7, nullptr},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(std::string("switch -") + c.text);
    // A new program for each row keeps settings from leaking into the next check: "sx" expects
    // Solid to be 0 right after the "s" row has set it to 1.
    TestProgram test;
    // With false as the last argument the text is one switch taken whole, blanks included, which
    // is why "pMy Secret" gives a password with a space in it.
    int code = ExitCodeOf([&] { ParseSwitch(test.program, c.text, false); });
    EXPECT_EQ(code, c.exitCode);
    if (c.check) {
      EXPECT_TRUE(c.check(test.program.options));
    }
    // A usage error has to show both the banner and the switch list. The 0 of "?" is checked by
    // its code alone.
    if (c.exitCode == 7) {
      EXPECT_NE(test.out.find("ZAB 2.00 beta 3"), std::string::npos);
      EXPECT_NE(test.out.find("<Switches>"), std::string::npos);
    }
  }
}

TEST(SwitchTable, LongPasswordIsCutAt77) {
  TestProgram test;
  // The p is the switch letter; of the 100 characters after it the first 77 are kept, and the
  // excess causes no error exit.
  ParseSwitch(test.program, "p" + std::string(100, 'k'), false);
  EXPECT_EQ(test.program.options.Password, std::string(77, 'k'));
}

// A bare p reads the password from the console, so the script must hold keys for two full rounds:
// abc against abd fails and starts over, then pass against pass ends the prompt.
TEST(SwitchTable, PasswordAskedUntilBothEntriesAgree) {
  TestProgram test;
  auto& keys = UseScriptedKeys(test.program.console);
  keys.PushText("abc");
  keys.PushKey(key::kEnter);
  keys.PushText("abd");
  keys.PushKey(key::kEnter);  // differs: asked again
  keys.PushText("pasX");
  // Ctrl+Backspace takes back one character here: "pasX" becomes "pas", and the s completes
  // "pass".
  keys.PushKeys({key::kCtrlBackspace, 's', key::kEnter});
  keys.PushText("pass");
  keys.PushKey(key::kEnter);
  test.program.options.StdoutMode = 0;
  ParseSwitch(test.program, "p", false);
  EXPECT_EQ(test.program.options.Password, "pass");
  EXPECT_EQ(test.program.options.StdoutMode, 0);  // restored
  // An empty script shows that the second round really was read.
  EXPECT_EQ(keys.Remaining(), 0u);

  TestProgram cancelled;
  // Esc drops the x already typed and returns normally, so cancelling leaves the password empty
  // instead of ending the program.
  UseScriptedKeys(cancelled.program.console).PushKeys({'x', key::kEsc});
  ParseSwitch(cancelled.program, "p", false);
  EXPECT_TRUE(cancelled.program.options.Password.empty());
}

TEST(SwitchTable, ExclusionsLowerTheBudget) {
  TestProgram test;
  uint32_t before = test.program.memory.UsableSize;
  ParseSwitch(test.program, "x*.o", false);
  ParseSwitch(test.program, "x*.a", false);
  // Each stored mask is charged kBytesPerExclusion against the work memory, so two switches cost
  // twice that amount.
  EXPECT_EQ(test.program.memory.UsableSize, before - 2 * kBytesPerExclusion);
}

TEST(EnvironmentSwitches, EveryDashStartsOneSwitch) {
  TestProgram test;
  // With true the text is a whole line of switches. A dash opens a switch at the start of a word,
  // after a space or a tab. Words without one are skipped, and the dash inside /tmp/a-b stays part
  // of the path.
  ParseSwitch(test.program, "  -s\t-m5 stray words -ep1 -w/tmp/a-b", true);
  const Options& o = test.program.options;
  EXPECT_EQ(o.Solid, 1);
  EXPECT_EQ(o.Method, 5);
  EXPECT_EQ(o.ExcludePaths, 2);
  EXPECT_EQ(o.WorkDir, "/tmp/a-b");
}

TEST(EnvironmentSwitches, BadSwitchIsAUsageError) {
  TestProgram test;
  EXPECT_EQ(ExitCodeOf([&] { ParseSwitch(test.program, "-s -q", true); }), 7);
}

// Startup parsing in a scratch directory with ZAB_HOME and ZAB set.
class StartupTest : public ::testing::Test {
 protected:
  // Setting both variables before each test keeps values from the developer's own environment out
  // of the results.
  void SetUp() override {
    std::filesystem::create_directory(dir_ + "/home");
    setenv("ZAB_HOME", (dir_ + "/home").c_str(), 1);
    setenv("ZAB", "", 1);
  }
  // The environment belongs to the whole process, so values left here would reach later tests that
  // expect none.
  void TearDown() override {
    unsetenv("ZAB");
    unsetenv("ZAB_HOME");
  }
  // Binary mode keeps CR, LF and NUL bytes as given. The temporary stream closes at the end of the
  // statement, so the data is written out before a test parses it.
  void Write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << data;
  }
  // Parses the arguments (program name first); returns the exit code or -1.
  int Parse(TestProgram& test, std::vector<std::string> args) {
    args.insert(args.begin(), "zab");
    return ExitCodeOf([&] { ParseStartup(test.program, args); });
  }
  static std::vector<std::string> Names(Program& program) {
    std::vector<std::string> names;
    // The walk starts at the front wherever parsing left the position; each successful NextName
    // then moves CurrentName on by one.
    RewindNames(program);
    while (NextName(program)) names.push_back(program.names.CurrentName);
    return names;
  }
  // The directory is entered, so tests can pass relative names such as @LIST for files written
  // under dir_. It must stay declared before dir_, which is initialised from it.
  test::ScratchDir scratch_{"startup", test::ScratchDir::kEnter};
  std::string dir_ = scratch_.dir();
};

TEST_F(StartupTest, CommandLineOverridesEnvironment) {
  setenv("ZAB", "-s -m5", 1);
  TestProgram test;
  // Settings are overridden one by one, not as a set: -m1 beats the variable's -m5, while its -s
  // survives.
  ASSERT_EQ(Parse(test, {"a", "-m1", "arc", "f.txt"}), -1);
  EXPECT_EQ(test.program.options.Method, 1);
  EXPECT_EQ(test.program.options.Solid, 1);
}

TEST_F(StartupTest, ConfigThenEnvironmentThenCommandLine) {
  ConfigRecord record;
  record.Method = 2;
  record.AlwaysSolid = 1;
  record.SoundEnabled = 1;
  ConfigImage image = EncodeConfig(record);
  // The file goes where ZAB_HOME points. The variable's -m4 then beats the stored Method 2, while
  // AlwaysSolid and SoundEnabled come through because no later source touches them.
  std::ofstream(dir_ + "/home/ZAB.CFG", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), image.size());
  setenv("ZAB", "-m4", 1);
  {
    TestProgram test;
    ASSERT_EQ(Parse(test, {"l", "arc"}), -1);
    EXPECT_EQ(test.program.options.Method, 4);
    EXPECT_EQ(test.program.options.Solid, 1);  // the always-solid setting
    EXPECT_EQ(test.program.options.SoundEnabled, 1);
  }
  {
    TestProgram test;  // -cfg- skips the file and the variable
    // The switch stands after the command word and in capitals, yet it has to act before the file
    // and the variable are read. Method 3 and the two zeros are the defaults.
    ASSERT_EQ(Parse(test, {"l", "-CFG-", "arc"}), -1);
    EXPECT_EQ(test.program.options.Method, 3);
    EXPECT_EQ(test.program.options.Solid, 0);
    EXPECT_EQ(test.program.options.SoundEnabled, 0);
  }
  setenv("ZAB", "-q", 1);
  {
    TestProgram test;
    EXPECT_EQ(Parse(test, {"l", "arc"}), 7);
  }
  {
    TestProgram test;
    // ZAB still holds the bad -q, which does no harm because the variable is not read at all.
    EXPECT_EQ(Parse(test, {"l", "-cfg-", "arc"}), -1);
  }
}

TEST_F(StartupTest, FreeArguments) {
  std::filesystem::create_directory(dir_ + "/DATA");
  Write("LIST", "one.txt\r\ntwo.txt\tthree\n");
  struct Case {
    std::vector<std::string> args;
    std::string command, archive, extractPath;
    std::vector<std::string> names;
  };
  // For x the third argument is a destination if it ends in a slash or backslash or names an
  // existing directory, and the mask then falls back to *.*. NODIR fits neither case and stays a
  // mask; for a and d the same texts are names. The extension is added when the last path part has
  // no dot, so back.up/Arc gets .zab and arc.tar does not. Empty arguments are dropped before the
  // positions count.
  const std::vector<Case> cases = {
      {{"x", "arc", "out/"}, "X", "arc.zab", "out/", {"*.*"}},
      {{"x", "arc", "out\\"}, "X", "arc.zab", "out/", {"*.*"}},
      {{"a", "arc", "out/"}, "A", "arc.zab", "", {"out/"}},
      {{"d", "arc", "dir/"}, "D", "arc.zab", "", {"dir/"}},  // what to delete, not a destination
      {{"x", "arc", "DATA"}, "X", "arc.zab", "DATA/", {"*.*"}},
      {{"x", "arc", "NODIR"}, "X", "arc.zab", "", {"NODIR"}},
      {{"a", "arc", "DATA"}, "A", "arc.zab", "", {"DATA"}},
      {{"a", "arc", "@LIST"}, "A", "arc.zab", "", {"one.txt", "two.txt", "three"}},
      {{"a", "back.up/Arc", "b.txt"}, "A", "back.up/Arc.zab", "", {"b.txt"}},
      {{"a", "arc.tar", "b.txt"}, "A", "arc.tar", "", {"b.txt"}},
      {{"vt", "arc"}, "VT", "arc.zab", "", {"*.*"}},
      {{"", "x", "", "arc", ""}, "X", "arc.zab", "", {"*.*"}},
  };
  for (const Case& c : cases) {
    // Rows need at least two arguments, because the trace reads args[0] and args[1] directly and
    // tests only for the third.
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    TestProgram test;
    ASSERT_EQ(Parse(test, c.args), -1);
    EXPECT_EQ(test.program.options.Command, c.command);
    EXPECT_EQ(test.program.options.ArchiveName, c.archive);
    EXPECT_EQ(test.program.options.ExtractPath, c.extractPath);
    EXPECT_EQ(Names(test.program), c.names);
    EXPECT_EQ(test.program.options.ShellMode, 0);
  }
}

TEST_F(StartupTest, AtNameOfAnExistingFileIsAMask) {
  Write("@LIST", "x");
  // With both files present, reading the list would give the mask "other"; the result shows that
  // the literal name is tried first.
  Write("LIST", "other");
  TestProgram test;
  ASSERT_EQ(Parse(test, {"a", "arc", "@LIST"}), -1);
  EXPECT_EQ(Names(test.program), std::vector<std::string>{"@LIST"});
}

TEST_F(StartupTest, MissingListFileIsAnOpenError) {
  TestProgram test;
  // The message carries the name without its at sign. A missing list ends the program instead of
  // counting as an empty one.
  EXPECT_EQ(Parse(test, {"a", "arc", "@nothing"}), 6);
  EXPECT_NE(test.out.find("Cannot open nothing"), std::string::npos);
}

TEST_F(StartupTest, CommentFileTempDirAndSfxModule) {
  TestProgram test;
  // Text glued to the s command is the SFX module, looked for under ZAB_HOME, and = introduces the
  // comment file. Without -w, TempDir is the archive's own directory, so sub/arc gives "sub/".
  ASSERT_EQ(Parse(test, {"sMOD.SFX", "sub/arc", "=note.txt"}), -1);
  const Options& o = test.program.options;
  EXPECT_EQ(o.Command, "S");
  EXPECT_EQ(o.SfxModule, dir_ + "/home/MOD.SFX");
  EXPECT_EQ(o.CommentFile, "note.txt");
  EXPECT_EQ(o.TempDir, "sub/");
  TestProgram work;
  ASSERT_EQ(Parse(work, {"a", "-w/var/tmp", "sub/arc"}), -1);
  EXPECT_EQ(work.program.options.TempDir, "/var/tmp/");
}

TEST_F(StartupTest, ShellModeDecision) {
  // The file is empty, so the shell decision rests on its existence and not on its contents.
  Write("NAME.ZAB", "");
  struct Case {
    std::vector<std::string> args;
    int shell, enter;
    std::string archive;
  };
  // No free argument at all opens the shell, and an existing archive, alone or after en, is also
  // entered. A command word in front, as in x NAME.ZAB, keeps the shell closed.
  const std::vector<Case> cases = {
      {{}, 1, 0, ""},
      {{"-y"}, 1, 0, ""},
      {{"NAME.ZAB"}, 1, 1, "NAME.ZAB"},
      {{"en", "NAME.ZAB"}, 1, 1, "NAME.ZAB"},
      {{"NAME.ZAB", "x", "more"}, 1, 1, "NAME.ZAB"},  // an existing file: the rest is ignored
      {{"x", "NAME.ZAB"}, 0, 0, "NAME.ZAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    TestProgram test;
    // Starts at 1 so that the reset to 0 made for the shell can be seen.
    test.program.options.StdoutMode = 1;
    ASSERT_EQ(Parse(test, c.args), -1);
    EXPECT_EQ(test.program.options.ShellMode, c.shell);
    EXPECT_EQ(test.program.options.EnterArchive, c.enter);
    EXPECT_EQ(test.program.options.ArchiveName, c.archive);
    if (c.shell) {
      EXPECT_EQ(test.program.options.StdoutMode, 0);
      // The shell gets no *.* default, unlike a command that is run without masks.
      EXPECT_TRUE(Names(test.program).empty());
    }
  }
}

TEST_F(StartupTest, ListCommandsPrintTheBannerInStdoutMode) {
  TestProgram list;
  ASSERT_EQ(Parse(list, {"l", "arc"}), -1);
  EXPECT_EQ(list.program.options.StdoutMode, 1);
  EXPECT_NE(list.out.find("ZAB 2.00 beta 3"), std::string::npos);
  TestProgram bare;
  ASSERT_EQ(Parse(bare, {"lb", "arc"}), -1);
  // The bare listing may not even mention the program name, so this looks for ZAB alone and not
  // for the full banner.
  EXPECT_EQ(bare.out.find("ZAB"), std::string::npos);
}

class ListFileTest : public StartupTest {};

TEST_F(ListFileTest, WordsAcrossTheBufferAndLongWords) {
  // Words straddle the 100-byte buffer; an 85-character word is cut after 79.
  std::string longWord(85, 'w');
  // The word abcdef takes bytes 97 to 102: abc ends the first 100 bytes and def begins the next,
  // so the reader must carry a half-read word over a refill.
  std::string data = std::string(97, ' ') + "abcdef\r\n\t" + longWord + "  last";
  Write("list", data);
  TestProgram test;
  std::vector<std::string> words = ReadListFile(test.program, "list");
  // The 85 letters come out as 79 and 6: what lies past the cut becomes a further word and is not
  // dropped.
  EXPECT_EQ(words, (std::vector<std::string>{"abcdef", std::string(79, 'w'), "wwwwww", "last"}));
  Write("empty", " \n\n ");
  EXPECT_TRUE(ReadListFile(test.program, "empty").empty());
}

TEST_F(ListFileTest, LinesThatNameAFileAndQuotedNames) {
  std::filesystem::create_directory(dir_ + "/sub dir");
  Write("a b.txt", "x");
  Write("sub dir/c  d.c", "x");
  Write(" lead", "x");
  // 94 characters, so the name is longer than a word may be.
  const std::string longName = "./" + std::string(90, 'n') + ".c";
  Write(longName, "x");
  struct {
    const char* line;
    std::vector<std::string> names;
  } cases[] = {
      {"a b.txt", {"a b.txt"}},                    // names a file: one name
      {"  a b.txt \t", {"a b.txt"}},               // the same without its outer blanks
      {"./sub dir/c  d.c", {"./sub dir/c  d.c"}},  // find's output
      {"sub dir\\c  d.c", {"sub dir\\c  d.c"}},    // either separator
      {" lead", {" lead"}},                        // the line as it stands comes first
      {"one.txt two.txt", {"one.txt", "two.txt"}},  // names nothing: words
      {"\"x y.txt\" z \"\" w", {"x y.txt", "z", "w"}},
      {"\"open quote", {"open quote"}},
      {"a\"b c", {"a\"b", "c"}},  // a quote inside a word is a character
      {"*.c a b.txt", {"*.c", "a", "b.txt"}},
      {" \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitListLine(c.line), c.names) << c.line;
  // A name found on disk keeps its length; a word is cut after 79 characters.
  EXPECT_EQ(SplitListLine(longName), std::vector<std::string>{longName});
  // With the x added the text names no file and is split into words: of its 95 characters the
  // first word takes 79.
  EXPECT_EQ(SplitListLine(longName + "x").front(), longName.substr(0, 79));

  // Through the file: LF, CR LF, CR and NUL end lines (find and find -print0).
  Write("list", "./a b.txt\n\"q r\" s\r\nt u\r./sub dir/c  d.c");
  // The length is given because a plain C string would end at the first NUL: 9 characters, a NUL,
  // 16 characters and a NUL make 27.
  Write("list0", std::string("./a b.txt\0./sub dir/c  d.c\0", 27));
  TestProgram test;
  // CR LF adds no empty name between its two characters, and the last line needs no line end.
  EXPECT_EQ(ReadListFile(test.program, "list"),
            (std::vector<std::string>{"./a b.txt", "q r", "s", "t", "u", "./sub dir/c  d.c"}));
  EXPECT_EQ(ReadListFile(test.program, "list0"),
            (std::vector<std::string>{"./a b.txt", "./sub dir/c  d.c"}));
}

TEST_F(ListFileTest, NestedExclusionListsAndCycles) {
  Write("outer", "*.bak @inner *.tmp");
  Write("inner", "core @outer @inner *.o");
  TestProgram test;
  // A nested list is expanded where it is named, so the masks of inner land between *.bak and
  // *.tmp. Lists still being read are skipped when named again, here @outer and @inner inside
  // inner, which ends the cycle.
  ParseSwitch(test.program, "x@outer", false);
  EXPECT_EQ(test.program.options.exclusions,
            (std::vector<std::string>{"*.bak", "core", "*.o", "*.tmp"}));
  EXPECT_EQ(ExitCodeOf([&] { ParseSwitch(test.program, "x@missing", false); }), 6);
}

TEST_F(ListFileTest, ExclusionsMayNotReachTheFirst64K) {
  // A block of 70000 bytes leaves only 4464 above the first 64K (65536). The variable must be set
  // before the constructor reserves the block and is removed straight after it.
  setenv("ZAB_WORKBLOCK", "70000", 1);
  TestProgram test;
  unsetenv("ZAB_WORKBLOCK");
  std::string masks;
  // Each mask has 71 or 72 characters, below the 79 at which words are cut, so a line stays one
  // mask; the number makes every mask different.
  for (int i = 0; i < 80; i++) masks += std::string(70, 'a' + i % 26) + std::to_string(i) + "\n";
  Write("many", masks);
  EXPECT_EQ(ExitCodeOf([&] { ParseSwitch(test.program, "x@many", false); }), 8);
  EXPECT_NE(test.out.find("Not enough memory"), std::string::npos);
}

}  // namespace
}  // namespace zab
