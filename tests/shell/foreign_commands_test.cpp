// Commands on ZIP, ARJ and LHA archives carried out by the host's archivers:
// the argument vectors built for each key, then the real programs driven
// from the archive panel by scripted keys.
//
// The archives are made in the test: ZIP and ARJ with zip and arj, LHA byte
// for byte (lhasa, the LHA program here, cannot make archives; it tests the
// one built). The tests that run the archivers are skipped where those are
// not installed (scripts/setup.sh installs them).
#include "app/work_block.h"
#include "shell/foreign_commands.h"

#include <fcntl.h>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/mask_list.h"
#include "core/break_handler.h"
#include "archive/cleanup.h"
#include "app/dispatch.h"
#include "core/exit_codes.h"
#include "core/memory.h"
#include "archive/program.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "shell/foreign_lists.h"
#include "shell/shell.h"
#include "shell/snapshot_keys.h"
#include "support/archive_builder.h"
#include "support/scratch_dir.h"

namespace zab {
namespace {

namespace fs = std::filesystem;
using platform::Screen;

constexpr KeyCode kF2 = key::kF1 + 1;
constexpr KeyCode kF3 = key::kF1 + 2;
constexpr KeyCode kF4 = key::kF1 + 3;
constexpr KeyCode kF5 = key::kF1 + 4;
constexpr KeyCode kF6 = key::kF1 + 5;
constexpr KeyCode kF7 = key::kF1 + 6;
constexpr KeyCode kF8 = key::kF1 + 7;
constexpr KeyCode kAltF5 = key::kAltF1 + 4;

using Args = std::vector<std::string>;

// ---- The argument vectors ----

TEST(ForeignArguments, EachKeyBecomesTheArchiversCommand) {
  // A name with blanks and shell characters, one with wildcard characters and
  // a leading '-', a directory's "*.*"; an archive name that begins with '-'.
  const std::vector<std::string> names = {"DIR\\a b;rm -rf ~", "-st*r?[1].txt", "DIR\\SUB\\*.*"};
  struct Case {
    int kind;
    std::string command;
    std::string destination;
    Args expected;
  };
  const std::string view(1, CMD_VIEW_EXTRACTED);
  const std::vector<Case> cases = {
      // ZIP: zip and unzip match names as patterns: wildcards and a leading '-' in brackets.
      {kForeignZip, view, "$ZAB$_AA.AAA/", {"unzip", "-j", "-d", "$ZAB$_AA.AAA/", "./-arc.zip"}},
      {kForeignZip, "E", "", {"unzip", "-j", "./-arc.zip"}},
      {kForeignZip, "E", "-out", {"unzip", "-j", "-d", "./-out", "./-arc.zip"}},
      {kForeignZip, "X", "/tmp/out", {"unzip", "-d", "/tmp/out", "./-arc.zip"}},
      {kForeignZip, "T", "/ignored", {"unzip", "-t", "./-arc.zip"}},
      {kForeignZip, "D", "", {"zip", "-d", "./-arc.zip"}},
      {kForeignZip, "C", "", {"zip", "-z", "./-arc.zip"}},
      {kForeignZip, "CF", "", {"zip", "-c", "./-arc.zip"}},
      {kForeignZip, "S", "", {"zip", "-A", "./-arc.zip"}},
      // ARJ: names through the list file, path matching, the work directory.
      {kForeignArj,
       view,
       "$ZAB$_AA.AAA/",
       {"arj", "e", "-p1", "-jyc", "-wwork dir", "-ht$ZAB$_AA.AAA/", "./-arc.zip", "!list file"}},
      {kForeignArj, "E", "", {"arj", "e", "-p1", "-jyc", "-wwork dir", "./-arc.zip", "!list file"}},
      {kForeignArj,
       "X",
       "out",
       {"arj", "x", "-p1", "-jyc", "-wwork dir", "-htout/", "./-arc.zip", "!list file"}},
      {kForeignArj, "T", "", {"arj", "t", "-p1", "-wwork dir", "./-arc.zip", "!list file"}},
      {kForeignArj, "D", "", {"arj", "d", "-p1", "-wwork dir", "./-arc.zip", "!list file"}},
      {kForeignArj, "C", "", {"arj", "c", "-z", "-wwork dir", "./-arc.zip"}},
      {kForeignArj, "CF", "", {"arj", "c", "-jz", "-p1", "-wwork dir", "./-arc.zip", "!list file"}},
      {kForeignArj, "S", "", {"arj", "y", "-je", "-wwork dir", "./-arc.zip"}},
      // LHA: lhasa reads no switches after its command letters.
      {kForeignLha, view, "$ZAB$_AA.AAA/", {"lha", "eiw=$ZAB$_AA.AAA/", "./-arc.zip"}},
      {kForeignLha, "E", "", {"lha", "ei", "./-arc.zip"}},
      {kForeignLha, "X", "x y", {"lha", "xw=x y", "./-arc.zip"}},
      {kForeignLha, "T", "", {"lha", "t", "./-arc.zip"}},
  };
  const Args zipNames = {"DIR/a b;rm -rf ~", "[-]st[*]r[?][[]1].txt", "DIR/SUB/*"};
  const Args lhaNames = {"DIR/a b;rm -rf ~", "-st*r?[1].txt", "DIR/SUB/*"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.command);
    ForeignRequest request;
    request.kind = c.kind;
    request.command = c.command;
    request.archive = "-arc.zip";
    request.names = names;
    request.workDir = "work dir";
    request.destination = c.destination;
    request.listFile = "list file";
    Args expected = c.expected;
    const bool takesNames = c.command != "C" && c.command != "S";
    if (takesNames && c.kind == kForeignZip)
      expected.insert(expected.end(), zipNames.begin(), zipNames.end());
    if (takesNames && c.kind == kForeignLha)
      expected.insert(expected.end(), lhaNames.begin(), lhaNames.end());
    EXPECT_EQ(ForeignArguments(request), expected);
  }
}

TEST(ForeignArguments, WholeLevelsPasswordsAndWhatLhasaCannotDo) {
  ForeignRequest request;
  request.kind = kForeignArj;
  request.command = "X";
  request.archive = "a.arj";
  request.listFile = "l";
  request.names = {"*.*"};
  request.allFiles = true;
  // Every entry: no path matching; "*.*" is "*" here, where it would need a dot.
  EXPECT_EQ(ForeignArguments(request), (Args{"arj", "x", "-jyc", "a.arj", "!l"}));
  EXPECT_EQ(ForeignListText(request), "*\n");
  // A password is asked for on the terminal, never put on the command line.
  request.askPassword = true;
  for (const char* command : {"E", "X", "T", "\x01"}) {
    request.command = command;
    Args args = ForeignArguments(request);
    EXPECT_EQ(args.end()[-3], "-g?") << command;
  }
  request.command = "D";
  EXPECT_EQ(ForeignArguments(request), (Args{"arj", "d", "a.arj", "!l"}));
  // Names in ARJ's list file: "/" separators; a name holding a line end would be two names.
  request.names = {"DIR\\a b;c", "bad\nname", "DIR\\*.*"};
  EXPECT_EQ(ForeignListText(request), "DIR/a b;c\nDIR/*\n");
  // No names (the cursor on "<RETURN>"): the whole archive.
  request.names.clear();
  request.allFiles = false;
  request.command = "T";
  request.askPassword = false;
  EXPECT_EQ(ForeignArguments(request), (Args{"arj", "t", "a.arj"}));

  // lhasa tests and extracts only; the keys offer nothing else.
  for (const char* command : {"D", "C", "CF", "S", "R", "K"})
    EXPECT_EQ(ForeignProgramName(kForeignLha, command), "") << command;
  EXPECT_EQ(ForeignProgramName(kForeignZip, "T"), "unzip");
  EXPECT_EQ(ForeignProgramName(kForeignZip, "D"), "zip");
  EXPECT_EQ(ForeignPackageName("lha"), "lhasa");
  EXPECT_EQ(ForeignPackageName("unzipsfx"), "unzip");
  EXPECT_EQ(ForeignPackageName("arj"), "arj");
}

// ---- The archivers driven from the archive panel ----

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// CRC-16 (polynomial 0xA001) as LHA stores it for each file.
uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

std::string Le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// An LHA archive of stored (-lh0-) files with level-0 headers.
std::string BuildLha(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, data] : files) {
    std::string lhaName = name;
    for (char& c : lhaName)
      if (c == '/') c = '\\';
    const std::string body = "-lh0-" + Le32(static_cast<uint32_t>(data.size())) +
                             Le32(static_cast<uint32_t>(data.size())) + Le32(test::kDosTime) +
                             std::string("\x20\x00", 2) +
                             std::string(1, static_cast<char>(lhaName.size())) + lhaName +
                             Le16(Crc16(data));
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    out += std::string(1, static_cast<char>(body.size())) +
           std::string(1, static_cast<char>(sum & 0xFF)) + body + data;
  }
  return out + std::string(1, '\0');
}

// A ZIP archive of one stored file (the CRC is not looked at before the
// program runs).
std::string OneFileZip(const std::string& name, const std::string& data) {
  const std::string sizes = Le32(0) + Le32(static_cast<uint32_t>(data.size())) +
                            Le32(static_cast<uint32_t>(data.size())) +
                            Le16(static_cast<uint32_t>(name.size())) + Le16(0);
  const std::string local =
      "PK\x03\x04" + Le16(20) + Le16(0) + Le16(0) + Le32(test::kDosTime) + sizes + name + data;
  const std::string central = "PK\x01\x02" + Le16(20) + Le16(20) + Le16(0) + Le16(0) +
                              Le32(test::kDosTime) + sizes + Le16(0) + Le16(0) + Le16(0) +
                              Le32(0x20) + Le32(0) + name;
  return local + central + "PK\x05\x06" + Le16(0) + Le16(0) + Le16(1) + Le16(1) +
         Le32(static_cast<uint32_t>(central.size())) + Le32(static_cast<uint32_t>(local.size())) +
         Le16(0);
}

// An ARJ archive of one stored file: the main header, one file header (each
// with a 30-byte fixed part, CRCs not looked at), the end.
std::string OneFileArj(const std::string& name, const std::string& data) {
  auto block = [](const std::string& fixed, const std::string& blockName) {
    const std::string basic = fixed + blockName + std::string(2, '\0');
    return std::string("\x60\xEA", 2) + Le16(static_cast<uint32_t>(basic.size())) + basic +
           Le32(0) + Le16(0);
  };
  const std::string fixed = std::string("\x1E\x0B\x01\x02\x00\x00\x00\x00", 8) +
                            Le32(test::kDosTime) + Le32(static_cast<uint32_t>(data.size())) +
                            Le32(static_cast<uint32_t>(data.size())) + Le32(0) + Le16(0) +
                            Le16(0x20) + Le16(0);
  return block(std::string(1, '\x1E') + std::string(29, '\0'), "t.arj") + block(fixed, name) +
         data + std::string("\x60\xEA\x00\x00", 4);
}

// The files of every test archive, in archive order: names with blanks and
// with shell characters that would run commands if a shell saw them.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "first file\n"},        {"b c.txt", "blank in the name\n"},
    {"x;touch pwned", "semicolon\n"}, {"$(touch pwned2)", "dollar\n"},
    {"DIR/d.txt", "inner d\n"},       {"DIR/e.txt", "inner e\n"},
};
// Panel rows in archive order (SortOrder 0): "<RETURN>", then these; DIR last.
constexpr int kRowA = 1, kRowBlank = 2, kRowSemicolon = 3, kRowDollar = 4;

struct Format {
  const char* name;
  int kind;
  const char* file;
  std::vector<const char*> programs;
};
const Format kZip{"zip", kForeignZip, "t.zip", {"zip", "unzip", "unzipsfx"}};
const Format kArj{"arj", kForeignArj, "t.arj", {"arj"}};
const Format kLha{"lha", kForeignLha, "t.lzh", {"lha"}};

class ForeignCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldDir_ = fs::current_path();
    dir_ = scratch_.dir();
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "source/DIR");
    // An even second well inside a minute: the archivers' 2-second rounding then
    // cannot carry into the minute, and the times compare field by field.
    const struct timeval times[2] = {{1715000010, 0}, {1715000010, 0}};
    for (const auto& [name, data] : kFiles) {
      std::ofstream(dir_ / "source" / name) << data;
      utimes((dir_ / "source" / name).c_str(), times);
    }
    fs::current_path(dir_ / "work");
    program_ = std::make_unique<Program>();
    program_->options.ShellMode = 1;
    program_->options.SortOrder = 0;  // the panel in archive order
    program_->run.ShellRestartSet = 1;
    program_->console.output = [](std::string_view) {};
    ReserveMemory(*program_);
    auto keys = std::make_unique<test::SnapshotKeys>(program_->console.screen);
    keys_ = keys.get();
    program_->console.keys = std::move(keys);
  }
  void TearDown() override {
    program_.reset();
    fs::current_path(oldDir_);
  }

  // Skips the test when a program of the format is not installed.
  bool Installed(const Format& format) {
    for (const char* name : format.programs)
      if (platform::FindProgram(name).empty()) return false;
    return true;
  }

  // Makes the format's test archive in the work directory.
  void MakeArchive(const Format& format, const std::string& password = "") {
    const std::string target = (dir_ / "work" / format.file).string();
    std::vector<std::string> names;
    for (const auto& entry : kFiles) names.push_back(entry.first);
    platform::ChildSetup setup;
    setup.directory = (dir_ / "source").string();
    Args args;
    if (format.kind == kForeignZip) {
      args = {"zip", "-q", target};
    } else if (format.kind == kForeignArj) {
      args = {"arj", "a", "-i"};
      if (!password.empty()) args.push_back("-g" + password);
      args.push_back(target);
    } else {
      std::ofstream(target, std::ios::binary) << BuildLha(kFiles);
      args = {"lha", "t", target};
      names.clear();
    }
    args.insert(args.end(), names.begin(), names.end());
    std::string output = Capture("", [&] {
      platform::ChildResult made = platform::RunProgram(args, setup);
      EXPECT_TRUE(made.started);
      EXPECT_EQ(made.status, 0);
    });
    ASSERT_TRUE(fs::exists(target)) << output;
  }

  // Runs body with standard input read from input and standard output and
  // error (where the archivers write) captured; returns what they wrote.
  std::string Capture(const std::string& input, const std::function<void()>& body) {
    const fs::path inFile = dir_ / "stdin", outFile = dir_ / "stdout";
    std::ofstream(inFile) << input;
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedIn = dup(0), savedOut = dup(1), savedErr = dup(2);
    const int in = open(inFile.c_str(), O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    close(in);
    close(out);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedIn);
    close(savedOut);
    close(savedErr);
    return ReadFile(outFile);
  }

  // Opens the archive in the shell, presses keys and runs the command they
  // choose with input on standard input; returns the archiver's output.
  // later are the keys of what the command shows (the viewer, a box).
  std::string RunKeys(const Format& format, const std::vector<KeyCode>& keys,
                      const std::string& input = "", const std::vector<KeyCode>& later = {}) {
    ResetNames(*program_);
    shell_.state = ShellState{};
    program_->options.ArchiveName = format.file;
    program_->options.EnterArchive = 1;
    keys_->shots.clear();
    for (KeyCode k : keys) keys_->PushKey(k);
    if (ShellNextCommand(*program_, shell_) != 1) {
      ADD_FAILURE() << "no command chosen";
      return "";
    }
    for (KeyCode k : later) keys_->PushKey(k);
    std::string output = Capture(input, [&] { DispatchCommand(*program_, &shell_.state); });
    ResetCommandState(*program_);
    return output;
  }

  // The headers of an archive as the archive panel lists them.
  std::vector<CachedHeader> Headers(const Format& format, bool* comment = nullptr) {
    std::vector<CachedHeader> headers;
    ArchiveTotals totals;
    bool commentPresent = false;
    auto opened = platform::OpenFile(format.file, platform::OpenMode::Read);
    if (!opened.ok()) return headers;
    ReadForeignHeaders(opened.value, format.kind, headers, totals, commentPresent);
    platform::CloseFile(opened.value);
    if (comment) *comment = commentPresent;
    return headers;
  }
  bool Holds(const Format& format, const std::string& name) {
    for (const CachedHeader& header : Headers(format))
      if (header.name == name) return true;
    return false;
  }

  // The names in the work directory that begin like a temporary name.
  std::vector<std::string> TempNames() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_ / "work")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("$ZAB$_", 0) == 0) left.push_back(name);
    }
    return left;
  }

  // No shell ran the names' shell characters.
  void ExpectNothingRan() {
    EXPECT_FALSE(fs::exists(dir_ / "work" / "pwned"));
    EXPECT_FALSE(fs::exists(dir_ / "work" / "pwned2"));
  }

  test::ScratchDir scratch_{"foreign"};  // removed with all in it after TearDown
  fs::path oldDir_;
  fs::path dir_;
  std::unique_ptr<Program> program_;
  Shell shell_;  // the shell's state between the calls, as the main flow keeps it
  test::SnapshotKeys* keys_ = nullptr;
};

#define SKIP_UNLESS_INSTALLED(format) \
  if (!Installed(format)) GTEST_SKIP() << (format).name << " is not installed"

// What the archivers made is what the panel lists: names, sizes, times.
TEST_F(ForeignCommandsTest, ArchivesMadeByTheArchiversAreListedAsTheyAre) {
  for (const Format* format : {&kZip, &kArj}) {
    SCOPED_TRACE(format->name);
    if (!Installed(*format)) continue;
    MakeArchive(*format);
    std::vector<CachedHeader> headers = Headers(*format);
    ASSERT_EQ(headers.size(), kFiles.size());
    for (size_t i = 0; i < kFiles.size(); i++) {
      std::string name = kFiles[i].first;
      for (char& c : name)
        if (c == '/') c = '\\';
      EXPECT_EQ(headers[i].name, name);
      EXPECT_EQ(headers[i].size, kFiles[i].second.size());
      // arj on this host stores Unix times; the panel shows DOS times.
      const auto stamp = platform::GetFileTime((dir_ / "source" / kFiles[i].first).string());
      ASSERT_TRUE(stamp.ok());
      EXPECT_EQ(headers[i].fileTime >> 16, stamp.value >> 16) << name;
      EXPECT_LE((headers[i].fileTime & 0xFFFF) - (stamp.value & 0xFFFF) + 1, 2u) << name;
    }
    fs::remove(format->file);
  }
}

TEST_F(ForeignCommandsTest, ExtractTwoSelectedFilesWithAndWithoutPathsAndTest) {
  for (const Format* format : {&kZip, &kArj, &kLha}) {
    SCOPED_TRACE(format->name);
    if (!Installed(*format)) continue;
    MakeArchive(*format);
    const std::string work = (dir_ / "work").string();
    // Into DIR, select d.txt and e.txt; F4 extracts them with their path.
    RunKeys(*format, {key::kEnd, key::kEnter, key::kDown, key::kSpace, key::kSpace, kF4});
    EXPECT_EQ(ReadFile("DIR/d.txt"), "inner d\n");
    EXPECT_EQ(ReadFile("DIR/e.txt"), "inner e\n");
    fs::remove_all("DIR");
    // The same two with F6: into the current directory, without the path.
    RunKeys(*format, {key::kEnd, key::kEnter, key::kDown, key::kSpace, key::kSpace, kF6});
    EXPECT_EQ(ReadFile("d.txt"), "inner d\n");
    EXPECT_EQ(ReadFile("e.txt"), "inner e\n");
    EXPECT_FALSE(fs::exists("DIR"));
    // The directory itself selected: everything below it, and no complaint
    // about a name that matched nothing (zip and lhasa know no directory names).
    std::string output = RunKeys(*format, {key::kEnd, key::kSpace, kF4});
    EXPECT_EQ(ReadFile("DIR/d.txt"), "inner d\n");
    EXPECT_EQ(ReadFile("DIR/e.txt"), "inner e\n");
    EXPECT_EQ(output.find("not matched"), std::string::npos) << output;
    fs::remove_all("DIR");
    // Names with blanks and shell characters, selected at the top level.
    std::vector<KeyCode> keys;
    for (int i = 0; i < kRowBlank; i++) keys.push_back(key::kDown);
    keys.insert(keys.end(), {key::kSpace, key::kSpace, key::kSpace, kF6});
    RunKeys(*format, keys);
    EXPECT_EQ(ReadFile("b c.txt"), "blank in the name\n");
    EXPECT_EQ(ReadFile("x;touch pwned"), "semicolon\n");
    EXPECT_EQ(ReadFile("$(touch pwned2)"), "dollar\n");
    ExpectNothingRan();
    // F2 tests the whole archive ('*' selects everything).
    output = RunKeys(*format, {'*', kF2});
    const char* passed = format->kind == kForeignZip   ? "No errors detected"
                         : format->kind == kForeignArj ? "6 file(s)"
                                                       : "Tested";
    EXPECT_NE(output.find(passed), std::string::npos) << output;
    EXPECT_EQ(TempNames(), std::vector<std::string>{});
    for (const char* name : {"d.txt", "e.txt", "b c.txt", "x;touch pwned", "$(touch pwned2)"})
      fs::remove(name);
    fs::remove(format->file);
  }
}

TEST_F(ForeignCommandsTest, DeleteAndCommentThroughZipAndArj) {
  for (const Format* format : {&kZip, &kArj}) {
    SCOPED_TRACE(format->name);
    if (!Installed(*format)) continue;
    MakeArchive(*format);
    // F8 on "x;touch pwned", confirmed.
    std::vector<KeyCode> keys(kRowSemicolon, key::kDown);
    keys.insert(keys.end(), {kF8, 'Y'});
    RunKeys(*format, keys);
    EXPECT_FALSE(Holds(*format, "x;touch pwned"));
    EXPECT_TRUE(Holds(*format, "$(touch pwned2)"));
    EXPECT_TRUE(Holds(*format, "a.txt"));
    ExpectNothingRan();

    // F5: the archive comment, typed on the terminal (here standard input).
    bool comment = false;
    Headers(*format, &comment);
    EXPECT_FALSE(comment);
    const std::string note = format->kind == kForeignZip ? "a zip note\n" : "an arj note\n\n";
    RunKeys(*format, {kF5}, note);
    Headers(*format, &comment);
    EXPECT_TRUE(comment);

    // Alt-F5 on a.txt: its file comment. A file a.txt here must not be
    // taken into the archive (zip -c would add a file of that name).
    std::ofstream("a.txt") << "the disk's own a.txt, longer than the archived one\n";
    keys.assign(kRowA, key::kDown);
    keys.push_back(kAltF5);
    RunKeys(*format, keys, format->kind == kForeignZip ? "file note\n" : "file note\n\n");
    for (const CachedHeader& header : Headers(*format)) {
      if (header.name != "a.txt") continue;
      EXPECT_EQ(header.headFlags & 0x08, 0x08);  // a file comment
      EXPECT_EQ(header.size, 11u);               // still the archived file
    }
    EXPECT_EQ(TempNames(), std::vector<std::string>{});
    fs::remove("a.txt");
    fs::remove(format->file);
  }
}

TEST_F(ForeignCommandsTest, SelfExtractingZipAndArj) {
  for (const Format* format : {&kZip, &kArj}) {
    SCOPED_TRACE(format->name);
    if (!Installed(*format)) continue;
    MakeArchive(*format);
    // arj converts the archive in place and asks first; zip makes "t" beside "t.zip".
    RunKeys(*format, {kF7}, "y\n");
    const std::string made = format->kind == kForeignZip ? "t" : format->file;
    const std::string image = ReadFile(made);
    EXPECT_EQ(image.substr(0, 4),
              "\x7F"
              "ELF");
    EXPECT_TRUE((fs::status(made).permissions() & fs::perms::owner_exec) != fs::perms::none);
    if (format->kind == kForeignZip) {
      // The joined program is a ZIP archive whose offsets zip has adjusted.
      std::string output = Capture("", [&] {
        EXPECT_EQ(platform::RunProgram({"unzip", "-tq", made}).status, 0);
      });
      EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
      EXPECT_TRUE(fs::exists(format->file));
    }
    EXPECT_EQ(TempNames(), std::vector<std::string>{});
    fs::remove(made);
    fs::remove(format->file);
  }
}

TEST_F(ForeignCommandsTest, ViewingLeavesNoTemporaryFileOrDirectory) {
  const fs::path viewerOut = dir_ / "viewed";
  const fs::path viewer = dir_ / "viewer";
  std::ofstream(viewer) << "#!/bin/sh\ncat \"$1\" > '" << viewerOut.string() << "'\n";
  fs::permissions(viewer, fs::perms::owner_all);
  for (const Format* format : {&kZip, &kArj, &kLha}) {
    SCOPED_TRACE(format->name);
    if (!Installed(*format)) continue;
    MakeArchive(*format);
    // F3 on "x;touch pwned": the built-in viewer shows it; Esc leaves.
    std::vector<KeyCode> keys(kRowSemicolon, key::kDown);
    keys.push_back(kF3);
    program_->options.ExternalViewer.clear();
    RunKeys(*format, keys, "", {key::kEsc});
    ASSERT_FALSE(keys_->shots.empty());
    const Screen& shown = keys_->shots.back();
    EXPECT_EQ(shown.RowText(1).substr(0, 17), "  View  x;touch p") << shown.RowText(1);
    EXPECT_EQ(shown.RowText(2), "semicolon");
    EXPECT_EQ(TempNames(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(program_->viewer.ViewerTempDir));
    ExpectNothingRan();

    // With an external viewer F3 hands it the extracted file.
    program_->options.ExternalViewer = viewer.string();
    keys.assign(kRowDollar, key::kDown);
    keys.push_back(kF3);
    RunKeys(*format, keys);
    EXPECT_EQ(ReadFile(viewerOut), "dollar\n");
    EXPECT_EQ(TempNames(), std::vector<std::string>{});
    ExpectNothingRan();
    fs::remove(viewerOut);
    fs::remove(format->file);
  }
}

// A fake unzip in front of the real one: it extracts what it is asked for,
// then is killed by Ctrl-C (SIGINT) as a user would break it off.
TEST_F(ForeignCommandsTest, ViewingBrokenOffByCtrlCLeavesNothing) {
  SKIP_UNLESS_INSTALLED(kZip);
  MakeArchive(kZip);
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "unzip") << "#!/bin/sh\n"
                               << platform::FindProgram("unzip")
                               << " \"$@\" >/dev/null\nkill -INT $$\n";
  fs::permissions(bin / "unzip", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  std::vector<KeyCode> keys(kRowA, key::kDown);
  keys.push_back(kF3);
  RunKeys(kZip, keys, "", {key::kEsc});
  EXPECT_EQ(keys_->shots.back().RowText(2), "first file");
  EXPECT_EQ(TempNames(), std::vector<std::string>{});

  // Ctrl-C while the viewer waits for a key ends the command; the clean-up
  // and the way out remove the directory all the same.
  platform::InstallBreakHandlers();
  ResetNames(*program_);
  shell_.state = ShellState{};
  program_->options.ArchiveName = kZip.file;
  program_->options.EnterArchive = 1;
  keys_->shots.clear();
  for (KeyCode k : keys) keys_->PushKey(k);
  ASSERT_EQ(ShellNextCommand(*program_, shell_), 1);
  keys_->PushKey(key::kDown);
  keys_->onRead = [this] {
    keys_->onRead = nullptr;
    EXPECT_FALSE(TempNames().empty());  // the file is being viewed
    platform::RequestBreak(SIGINT);
    CheckBreak(*program_);
  };
  int code = 0;
  Capture("", [&] {
    try {
      DispatchCommand(*program_, &shell_.state);
    } catch (const FatalExit& fatal) {
      code = fatal.code;
    }
  });
  EXPECT_EQ(code, EXIT_BREAK);
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
  setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(ForeignCommandsTest, ArjAsksForThePasswordOnTheTerminal) {
  SKIP_UNLESS_INSTALLED(kArj);
  MakeArchive(kArj, "secret");
  program_->options.Password = "secret";
  // F4 on a.txt: arj asks (here standard input answers), nothing on its command line.
  std::vector<KeyCode> keys(kRowA, key::kDown);
  keys.push_back(kF4);
  const std::string output = RunKeys(kArj, keys, "secret\n");
  EXPECT_EQ(ReadFile("a.txt"), "first file\n") << output;
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
}

TEST_F(ForeignCommandsTest, AMissingProgramNamesItsPackage) {
  struct Case {
    const Format* format;
    KeyCode key;
    std::string text;
  };
  const std::vector<Case> cases = {
      {&kZip, kF2, "Program unzip not found: install the package unzip"},
      {&kZip, kF8, "Program zip not found: install the package zip"},
      {&kArj, kF4, "Program arj not found: install the package arj"},
      {&kLha, kF3, "Program lha not found: install the package lhasa"},
  };
  // Archives of one file each, made by hand: the programs are not there.
  std::ofstream("t.zip", std::ios::binary) << OneFileZip("a.txt", "a");
  std::ofstream("t.arj", std::ios::binary) << OneFileArj("a.txt", "a");
  std::ofstream("t.lzh", std::ios::binary) << BuildLha({{"a.txt", "a"}});
  const std::string oldPath = std::getenv("PATH");
  fs::create_directories(dir_ / "empty");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    setenv("PATH", (dir_ / "empty").string().c_str(), 1);
    std::vector<KeyCode> keys = {key::kDown, c.key};
    if (c.key == kF8) keys.push_back('Y');
    RunKeys(*c.format, keys, "", {key::kEsc});  // Esc closes the box
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(keys_->shots.empty());
    const Screen& box = keys_->shots.back();
    bool found = false;
    for (int row = 1; row <= box.Rows(); row++)
      if (box.RowText(row).find(c.text) != std::string::npos) found = true;
    EXPECT_TRUE(found) << box.RowText(12) << "\n" << box.RowText(13);
  }
  EXPECT_EQ(TempNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zab
