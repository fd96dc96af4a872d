// The module for DOS and Linux (-sxl): the same archives run in DOSBox as ARC.EXE
// and on this host as `sh arc.exe` under dash, bash and busybox sh; what each run
// writes is compared byte for byte with the DOS run, with its exit status and its
// output (line ends and the volume lines' paths aside). Then the Linux part alone:
// hostile archives and planted symlinks, odd file and directory names, the
// temporary file, modes and times.
//
// One DOSBox run for all cases; skipped without dosbox. The shells that are not
// installed are left out (scripts/setup.sh installs busybox).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "commands/sfx_module.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"
#include "support/sfx_data.h"
#include "support/tmux_session.h"

namespace zab::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Text(size_t size, unsigned seed) { return SfxText(size, seed, "linux "); }
std::string Noise(size_t size, unsigned seed) { return SfxNoise(size, seed); }
std::string Audio(size_t size) { return SfxAudio(size); }
std::string Dual() { return ModuleText(BuiltInDualSfxModule()); }

// The program's path, or "" when it is not installed.
std::string Which(const std::string& name) {
  std::string path;
  if (FILE* p = popen(("command -v " + name + " 2>/dev/null").c_str(), "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, p)) path = line;
    pclose(p);
  }
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// A shell that runs the module: its program and the arguments before the file.
struct Shell {
  std::string name;
  std::string program;
  std::vector<std::string> lead;
};

std::vector<Shell> Shells() {
  std::vector<Shell> shells;
  if (std::string p = Which("dash"); !p.empty()) shells.push_back({"dash", p, {}});
  if (std::string p = Which("bash"); !p.empty()) shells.push_back({"bash", p, {}});
  if (std::string p = Which("busybox"); !p.empty()) shells.push_back({"busybox", p, {"sh"}});
  return shells;
}

// Every file and directory below root, by its path with names upper-cased (DOS
// writes them so), except the module's own files and the runs' bookkeeping.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = Upper(fs::relative(entry.path(), root).string());
    const std::string leaf = Upper(entry.path().filename().string());
    if (leaf == "ARC.EXE" || leaf == "ARC.Z00" || leaf == "ARC.Z01" || leaf == "IN.TXT" ||
        leaf == "OUT.TXT" || leaf == "EL.TXT" || leaf == "RUN.BAT")
      continue;
    if (entry.is_directory()) {
      files[relative] = "<directory>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      files[relative] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

// Output as the Linux program writes it: LF line ends, the volume lines with the
// volume's file name only (DOS shows its full path), the final line end added.
std::string Normal(std::string out) {
  std::string text;
  for (size_t i = 0; i < out.size(); i++)
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) text += out[i];
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind("Volume ", 0) == 0) {
      const size_t name = line.find_last_of("\\/");
      line = "Volume " + Upper(line.substr(name == std::string::npos ? 7 : name + 1));
    }
    result += line;
    if (end < text.size()) result += '\n';
    at = end + 1;
  }
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

// One case: its directory below each runner's root, the arguments, the keys, and
// the exit status the DOS module is known to give.
struct Case {
  std::string dir;
  std::string args;
  std::string keys;
  int status;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class SfxDualTest : public CliTest {
 protected:
  std::string Made(const std::string& dir) const { return Path("made/" + dir); }

  void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(Made(dir) + "/" + name).parent_path());
    std::ofstream(Made(dir) + "/" + name, std::ios::binary) << bytes;
  }

  RunResult ZabIn(const std::string& dir, const std::vector<std::string>& args,
                  RunOptions options = {}) {
    fs::create_directories(Made(dir));
    options.cwd = Made(dir);
    return Zab(args, options);
  }

  // Archives made by zab with -sxl, and hand-built ones with the module in front.
  std::vector<Case> MakeCases() {
    const std::string a = Text(60000, 1), b = Noise(20000, 2), c = Text(9000, 3);
    std::vector<Case> cases;
    struct Zabbed {
      std::string dir;
      std::vector<std::string> switches;
      std::string keys;
    } made[] = {
        {"PLAIN", {}, ""},
        {"SOLID", {"-s", "-m5"}, ""},
        {"CRYPT", {"-psecret"}, "secret\rY"},
        {"CRYPTS", {"-s", "-psecret"}, "secret\r"},
        {"COMMENT", {"-znote.txt"}, " "},
        {"AV", {"-av"}, ""},
    };
    RunOptions maker;
    maker.env["ZAB_AUTHENTICITY"] = "Test Maker";
    for (const Zabbed& m : made) {
      Put(m.dir, "a.txt", a);
      Put(m.dir, "b.bin", b);
      Put(m.dir, "sub/c.txt", c);
      Put(m.dir, "e.txt", "");
      if (m.dir == "COMMENT") Put(m.dir, "note.txt", "Made for DOS and Linux\r\n");
      std::vector<std::string> args = {"a", "-r", "-sxl"};
      args.insert(args.end(), m.switches.begin(), m.switches.end());
      args.insert(args.end(), {"arc", "a.txt", "b.bin", "sub/c.txt", "e.txt"});
      EXPECT_EQ(ZabIn(m.dir, args, maker).exitCode, 0) << m.dir;
      for (const char* name : {"a.txt", "b.bin", "sub/c.txt", "e.txt", "note.txt"})
        fs::remove(Made(m.dir) + "/" + name);
      fs::remove(Made(m.dir) + "/sub");
      cases.push_back({m.dir, "", m.keys, 0});
    }
    Put("MM", "sound.raw", Audio(80000));
    Put("MM", "a.txt", a);
    EXPECT_EQ(ZabIn("MM", {"a", "-mm", "-sxl", "arc", "sound.raw", "a.txt"}).exitCode, 0);
    fs::remove(Made("MM") + "/sound.raw");
    fs::remove(Made("MM") + "/a.txt");
    cases.push_back({"MM", "", "", 0});
    Put("CONVERT", "a.txt", a);
    EXPECT_EQ(ZabIn("CONVERT", {"a", "-s", "arc", "a.txt"}).exitCode, 0);
    EXPECT_EQ(ZabIn("CONVERT", {"s", "-sxl", "arc.zab"}).exitCode, 0);
    fs::remove(Made("CONVERT") + "/a.txt");
    fs::remove(Made("CONVERT") + "/arc.zab");
    cases.push_back({"CONVERT", "", "", 0});
    Put("VOL", "big.bin", Noise(40000, 4));
    Put("VOL", "a.txt", Text(3000, 5));
    EXPECT_EQ(ZabIn("VOL", {"a", "-sxl", "-v25000b", "arc", "big.bin", "a.txt"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(Made("VOL") + "/arc.z01"));
    fs::remove(Made("VOL") + "/big.bin");
    fs::remove(Made("VOL") + "/a.txt");
    cases.push_back({"VOL", "", "", 0});
    for (const char* dir : {"TEST", "LIST", "USAGE"}) {
      fs::create_directories(Made(dir));
      fs::copy_file(Made("SOLID") + "/arc.exe", Made(dir) + "/arc.exe");
    }
    cases.push_back({"TEST", "-t", "", 0});
    cases.push_back({"LIST", "-V", "", 0});
    cases.push_back({"USAGE", "-x", "", 0});

    // The questions: a file that exists, with each answer.
    const std::string f1 = Text(5000, 11), f2 = Text(6000, 12), f3 = Text(7000, 13);
    const Case answers[] = {{"OVY", "", "yy", 0},
                            {"OVN", "", "nn", 0},
                            {"OVA", "", "a", 0},
                            {"OVQ", "", "q", 1},
                            {"SOLN", "-s", "n", 0}};
    for (const Case& answer : answers) {
      // Upper-case names: the file DOS finds is the file Linux finds.
      Put(answer.dir, "F1.TXT", f1);
      Put(answer.dir, "F2.TXT", f2);
      Put(answer.dir, "F3.TXT", f3);
      std::vector<std::string> args = {"a", "-sxl"};
      if (!answer.args.empty()) args.push_back(answer.args);
      args.insert(args.end(), {"arc", "F1.TXT", "F2.TXT", "F3.TXT"});
      EXPECT_EQ(ZabIn(answer.dir, args).exitCode, 0) << answer.dir;
      for (const char* name : {"F1.TXT", "F2.TXT", "F3.TXT"})
        fs::remove(Made(answer.dir) + "/" + name);
      Put(answer.dir, "F1.TXT", "old one");
      if (answer.dir != "SOLN") Put(answer.dir, "F2.TXT", "old two");
      cases.push_back({answer.dir, "", answer.keys, answer.status});
    }
    // Damage: a packed byte of the first file, the header of the second.
    const std::string module = Dual();
    for (const char* dir : {"CRCBAD", "HDRBAD"}) {
      Put(dir, "F1.TXT", f1);
      Put(dir, "F2.TXT", f2);
      EXPECT_EQ(ZabIn(dir, {"a", "-sxl", "arc", "F1.TXT", "F2.TXT"}).exitCode, 0);
      fs::remove(Made(dir) + "/F1.TXT");
      fs::remove(Made(dir) + "/F2.TXT");
      std::ifstream in(Made(dir) + "/arc.exe", std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
      const size_t first =
          module.size() + kMarkerSize + GetLe16(p + module.size() + kMarkerSize + 5);
      const uint16_t headSize = GetLe16(p + first + 5);
      const uint32_t packSize = GetLe32(p + first + 7);
      const size_t at = std::string(dir) == "CRCBAD"
                            ? first + headSize + packSize / 2
                            : first + headSize + packSize + kFileHeaderSize + 1;
      PatchFile(Made(dir) + "/arc.exe", at, {static_cast<uint8_t>(p[at] ^ 0x55)});
      cases.push_back({dir, "", "", 1});
    }
    // Names that would leave the current directory; a dictionary of 256 KB.
    {
      fs::create_directories(Made("UNSAFE/IN"));
      ArchiveBuilder unsafe(Made("UNSAFE/IN") + "/arc.exe");
      unsafe.Raw(module);
      unsafe.Main();
      unsafe.Stored("..\\EVIL.TXT", "evil");
      unsafe.Stored("\\ROOT.TXT", "root");
      unsafe.Stored("C:DRIVE.TXT", "drive");
      unsafe.Stored("SUB\\..\\..\\UP.TXT", "up");
      unsafe.Stored("GOOD.TXT", "good");
      fs::create_directories(Made("BIGDICT"));
      ArchiveBuilder big(Made("BIGDICT") + "/arc.exe");
      big.Raw(module);
      big.Main();
      EntryOptions dictionary;
      dictionary.dictionary = 2;
      big.Stored("WIDE.TXT", "wide window", dictionary);
    }
    cases.push_back({"UNSAFE/IN", "", "", 1});
    cases.push_back({"BIGDICT", "", "", 1});
    // An archive more than 50000 bytes into the file is not found.
    {
      fs::create_directories(Made("FAR"));
      ArchiveBuilder far(Made("FAR") + "/arc.exe");
      far.Raw(module);
      far.Raw(std::string(50000, 'x'));
      far.Main();
      far.Stored("A.TXT", "far away");
    }
    cases.push_back({"FAR", "", "", 1});
    return cases;
  }

  // All cases in one DOSBox session below root.
  std::map<std::string, Outcome> RunDos(const std::string& root, const std::vector<Case>& cases) {
    std::string batch = "@echo off\r\n";
    for (size_t i = 0; i < cases.size(); i++) {
      std::string dir = cases[i].dir;
      std::replace(dir.begin(), dir.end(), '/', '\\');
      std::ofstream(root + "/" + cases[i].dir + "/IN.TXT", std::ios::binary) << cases[i].keys;
      const std::string label = "R" + std::to_string(i);
      batch += "cd \\" + dir + "\r\n";
      batch += "ARC.EXE" + (cases[i].args.empty() ? "" : " " + cases[i].args) +
               " < IN.TXT > OUT.TXT\r\n";
      batch += "if errorlevel 2 goto " + label + "B\r\n";
      batch += "if errorlevel 1 goto " + label + "A\r\n";
      batch += "echo 0> EL.TXT\r\ngoto " + label + "E\r\n";
      batch += ":" + label + "B\r\necho 2> EL.TXT\r\ngoto " + label + "E\r\n";
      batch += ":" + label + "A\r\necho 1> EL.TXT\r\n";
      batch += ":" + label + "E\r\ncd \\\r\n";
    }
    std::ofstream(root + "/RUN.BAT", std::ios::binary) << batch;
    std::ofstream(Path("dos.conf"))
        << "[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=fixed 500000\n"
           "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[midi]\nmpu401=none\n";
    const std::string command = "cd '" + dir_ + "' && HOME='" + dir_ +
                                "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 "
                                "dosbox -conf dos.conf -c 'mount c \"" +
                                root + "\"' -c c: -c 'CALL RUN.BAT' -c exit >dosbox.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "dosbox failed or timed out";
    std::map<std::string, Outcome> outcomes;
    for (const Case& c : cases) {
      Outcome& o = outcomes[c.dir];
      std::ifstream out(root + "/" + c.dir + "/OUT.TXT", std::ios::binary);
      o.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
      std::ifstream level(root + "/" + c.dir + "/EL.TXT", std::ios::binary);
      char digit = 0;
      o.status = level.get(digit) ? digit - '0' : -1;
    }
    return outcomes;
  }

  Outcome RunShell(const Shell& shell, const std::string& cwd, const std::string& file,
                   const std::string& args, const std::string& keys, RunOptions options = {}) {
    options.program = shell.program;
    options.cwd = cwd;
    options.input = keys;
    if (!options.env.count("TMPDIR")) options.env["TMPDIR"] = Path("tmp");
    fs::create_directories(Path("tmp"));
    std::vector<std::string> argv = shell.lead;
    argv.push_back(file);
    if (!args.empty()) argv.push_back(args);
    RunResult r = Zab(argv, options);
    return {r.exitCode, r.out, r.err};
  }
};

TEST_F(SfxDualTest, TheSameArchivesGiveTheSameResultsInDosAndEveryShell) {
  if (Which("dosbox").empty()) GTEST_SKIP() << "no dosbox";
  const std::vector<Case> cases = MakeCases();
  const std::vector<Shell> shells = Shells();
  ASSERT_FALSE(shells.empty());
  fs::copy(Path("made"), Path("run-dos"), fs::copy_options::recursive);
  std::map<std::string, Outcome> dos = RunDos(Path("run-dos"), cases);
  const std::map<std::string, std::string> dosFiles = Snapshot(Path("run-dos"));

  // What DOS gave is what the module is known to do (tests/cli/sfx_dosbox_test.cpp
  // checks it in detail): the status of each case and a few files.
  for (const Case& c : cases)
    EXPECT_EQ(dos[c.dir].status, c.status) << c.dir << "\n" << dos[c.dir].out;
  EXPECT_TRUE(dosFiles.at("PLAIN/A.TXT") == Text(60000, 1));
  EXPECT_TRUE(dosFiles.at("CRYPT/SUB/C.TXT") == Text(9000, 3));
  EXPECT_TRUE(dosFiles.at("VOL/BIG.BIN") == Noise(40000, 4));
  EXPECT_EQ(dosFiles.at("UNSAFE/IN/GOOD.TXT"), "good");
  EXPECT_EQ(dosFiles.count("UNSAFE/EVIL.TXT"), 0u);

  for (const Shell& shell : shells) {
    SCOPED_TRACE(shell.name);
    const std::string root = Path("run-" + shell.name);
    fs::copy(Path("made"), root, fs::copy_options::recursive);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.dir);
      Outcome o = RunShell(shell, root + "/" + c.dir, "arc.exe", c.args, c.keys);
      EXPECT_EQ(o.status, dos[c.dir].status) << o.out << o.err;
      EXPECT_EQ(Normal(o.out), Normal(dos[c.dir].out));
      // The shell's one word about line 1 ("MZ"), nothing else.
      EXPECT_TRUE(Contains(o.err, "MZ")) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    const std::map<std::string, std::string> files = Snapshot(root);
    std::vector<std::string> differ;
    for (const auto& [name, bytes] : dosFiles)
      if (!files.count(name) || files.at(name) != bytes) differ.push_back(name);
    for (const auto& [name, bytes] : files)
      if (!dosFiles.count(name)) differ.push_back(name);
    EXPECT_TRUE(differ.empty()) << "first: " << (differ.empty() ? "" : differ[0]) << " of "
                                << differ.size();
    EXPECT_TRUE(fs::is_empty(Path("tmp"))) << "a temporary file was left";
  }
}

// Symlinks planted in the extraction directory (to a directory outside, to a file
// outside, to a file outside that does not exist yet, deeper down) and names that
// climb out: nothing outside changes, whatever is answered to the questions.
TEST_F(SfxDualTest, HostileArchivesWriteNothingOutside) {
  const std::string module = Dual();
  const Case plants[] = {{"all", "", "a", 1}, {"yes", "", "yyyyyy", 1}, {"quit", "", "q", 1}};
  for (const Shell& shell : Shells()) {
    for (const Case& plant : plants) {
      SCOPED_TRACE(shell.name + " " + plant.dir);
      const std::string root = Path(shell.name + "-" + plant.dir);
      fs::create_directories(root + "/outside");
      fs::create_directories(root + "/x/real");
      std::ofstream(root + "/outside/target.txt") << "keep";
      fs::create_directory_symlink("../outside", root + "/x/link");
      fs::create_symlink("../outside/target.txt", root + "/x/file.txt");
      fs::create_symlink("../outside/new.txt", root + "/x/dangling");
      fs::create_directory_symlink("../../outside", root + "/x/real/inner");
      {
        ArchiveBuilder hostile(root + "/x/arc.exe");
        hostile.Raw(module);
        hostile.Main();
        hostile.Stored("..\\evil.txt", "evil");
        hostile.Stored("sub\\..\\..\\up.txt", "up");
        hostile.Stored("\\root.txt", "root");
        hostile.Stored("link\\plant.txt", "through the link");
        hostile.Stored("real\\inner\\deep.txt", "through the deep link");
        hostile.Stored("file.txt", "over the link to a file");
        hostile.Stored("dangling", "over the dangling link");
        EntryOptions directory;
        directory.dictionary = 7;
        directory.fileAttr = 0x10;
        hostile.Stored("link", "", directory);
        hostile.Stored("link\\under.txt", "below the link again");
        hostile.Stored("good.txt", "good");
      }
      Outcome o = RunShell(shell, root + "/x", "arc.exe", "", plant.keys);
      EXPECT_EQ(o.status, plant.status) << o.out;
      std::vector<std::string> outside;
      for (const auto& entry : fs::directory_iterator(root + "/outside"))
        outside.push_back(entry.path().filename());
      EXPECT_EQ(outside, std::vector<std::string>{"target.txt"});
      std::ifstream target(root + "/outside/target.txt");
      EXPECT_EQ(
          std::string(std::istreambuf_iterator<char>(target), std::istreambuf_iterator<char>()),
          "keep");
      EXPECT_FALSE(fs::exists(root + "/evil.txt"));
      EXPECT_FALSE(fs::exists(Path("up.txt")));
      EXPECT_TRUE(fs::is_symlink(root + "/x/link"));
      EXPECT_TRUE(fs::is_symlink(root + "/x/real/inner"));
      for (const char* name : {"link\\plant.txt", "real\\inner\\deep.txt"})
        EXPECT_TRUE(Contains(o.out, std::string("\nCannot create ") + name)) << name << "\n"
                                                                             << o.out;
      if (plant.dir == "quit") {
        // Quit at the first question: the links stay as they were.
        EXPECT_TRUE(fs::is_symlink(root + "/x/file.txt"));
        EXPECT_FALSE(Contains(o.out, "Done"));
        continue;
      }
      EXPECT_TRUE(Contains(o.out, "\nCannot create link\\under.txt")) << o.out;
      // Written over: the link itself is replaced by a file, never what it points to.
      EXPECT_FALSE(fs::is_symlink(root + "/x/file.txt"));
      EXPECT_FALSE(fs::is_symlink(root + "/x/dangling"));
      std::ifstream over(root + "/x/file.txt");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(over), std::istreambuf_iterator<char>()),
                "over the link to a file");
      std::ifstream good(root + "/x/good.txt");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(good), std::istreambuf_iterator<char>()),
                "good");
    }
  }
}

// The script with a file and directories whose names hold spaces, quotes, "$", a
// leading "-" and a line end; the temporary file in $TMPDIR, or the next place
// when $TMPDIR is unusable, always removed. With tools missing or failing (a PATH
// of the test's own): the one message when nothing can run, and a copy cut short
// is never run (a shell would read a file the kernel refuses as a script); on
// another system the script says so and stops.
TEST_F(SfxDualTest, TheScriptTakesAnyNameAndCleansUp) {
  const std::vector<Shell> shells = Shells();
  ASSERT_FALSE(shells.empty());
  Put("src", "a.txt", Text(30000, 7));
  ASSERT_EQ(ZabIn("src", {"a", "-sxl", "arc", "a.txt"}).exitCode, 0);
  const std::string odd = "we'ird \"dir\" $HOME `x`\nline";
  const std::string oddFile = "-n 'a\" $(x) ;b.exe";
  const std::string oddTmp = Path("t m'p \"$x\"");
  fs::create_directories(oddTmp);
  std::ofstream(Path("not-a-dir")) << "file";
  const std::string cannotRun = oddFile +
                                ": cannot run the extractor: no place in $TMPDIR, /tmp, "
                                "/dev/shm or $HOME lets a program run\n";
  const std::string otherSystem = oddFile + ": the extractor is a program for Linux on x86-64\n";
  // All of the Linux program but its last 100 bytes: it still starts (and passes the
  // check that it runs) but lacks data.
  const std::string shortCopy = std::to_string(Dual().size() - 17418 - 100);
  struct Place {
    std::string name;
    std::string tmpdir;  // "" = unset
    // Tools of a PATH of its own: those named are missing ("") or replaced by a
    // script; none named = the tests' PATH.
    std::map<std::string, std::string> tools;
    int status;
    std::string message;
  } places[] = {
      {"odd-tmpdir", oddTmp, {}, 0, ""},
      {"tmpdir-is-a-file", Path("not-a-dir"), {}, 0, ""},
      {"tmpdir-unset", "", {}, 0, ""},
      {"no-mktemp", oddTmp, {{"mktemp", ""}}, 1, cannotRun},
      {"short-copy",
       oddTmp,
       {{"head", "exec " + Which("head") + " -c " + shortCopy}},
       1,
       cannotRun},
      {"other-system", oddTmp, {{"uname", "echo Linux aarch64"}}, 1, otherSystem},
  };
  for (const Shell& shell : shells) {
    for (const Place& place : places) {
      SCOPED_TRACE(shell.name + " " + place.name);
      const std::string cwd = Path(shell.name + "-" + place.name + "/" + odd);
      fs::create_directories(cwd);
      fs::copy_file(Made("src") + "/arc.exe", cwd + "/" + oddFile);
      RunOptions options;
      options.env["TMPDIR"] = place.tmpdir;
      if (!place.tools.empty()) {
        const std::string bin = Path("bin-" + shell.name + "-" + place.name);
        fs::create_directories(bin);
        for (const char* tool : {"uname", "mktemp", "tail", "head", "wc", "chmod", "rm"}) {
          const auto replaced = place.tools.find(tool);
          if (replaced == place.tools.end()) {
            fs::create_symlink(Which(tool), bin + "/" + tool);
          } else if (!replaced->second.empty()) {
            std::ofstream(bin + "/" + tool) << "#!/bin/sh\n" << replaced->second << "\n";
            fs::permissions(bin + "/" + tool, static_cast<fs::perms>(0755));
          }
        }
        options.env["PATH"] = bin;
      }
      Shell named = shell;
      named.lead.push_back("--");
      Outcome o = RunShell(named, cwd, oddFile, "", "", options);
      EXPECT_EQ(o.status, place.status) << o.out << o.err;
      if (place.status == 0) {
        std::ifstream in(cwd + "/a.txt", std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()) == Text(30000, 7));
      } else {
        EXPECT_TRUE(Contains(o.err, place.message)) << o.err;
        // The shell's word about line 1 and the message, nothing else.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(fs::exists(cwd + "/a.txt"));
      }
      EXPECT_TRUE(fs::is_empty(oddTmp)) << "a temporary file was left";
    }
  }
}

// Interrupted at the password question (Ctrl-C reaches the shell and the
// extractor): the temporary file goes all the same.
TEST_F(SfxDualTest, AnInterruptedRunLeavesNoTemporaryFile) {
  Put("src", "a.txt", Text(3000, 8));
  ASSERT_EQ(ZabIn("src", {"a", "-sxl", "-psecret", "arc", "a.txt"}).exitCode, 0);
  for (const Shell& shell : Shells()) {
    SCOPED_TRACE(shell.name);
    const std::string tmp = Path("tmp-" + shell.name);
    fs::create_directories(tmp);
    RunOptions options;
    options.env["TMPDIR"] = tmp;
    options.holdInput = true;
    options.timeoutMs = 20000;
    bool seen = false;
    options.whileRunning = [&](int pid) {
      // Wait for the extractor (the shell's child run from the temporary file with
      // the module's name) to ask, then interrupt both as Ctrl-C does.
      int child = 0;
      for (int i = 0; i < 2000 && child == 0; i++) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                               "/children");
        int candidate = 0;
        if (children >> candidate) {
          std::error_code error;
          const std::string exe =
              fs::read_symlink("/proc/" + std::to_string(candidate) + "/exe", error);
          // A process that ends meanwhile fails the read: C stdio, no exception.
          std::string args(4096, '\0');
          if (FILE* cmdline =
                  std::fopen(("/proc/" + std::to_string(candidate) + "/cmdline").c_str(), "rb")) {
            args.resize(std::fread(args.data(), 1, args.size(), cmdline));
            std::fclose(cmdline);
          }
          if (exe.rfind(tmp + "/zabsfx.", 0) == 0 && Contains(args, std::string("arc.exe", 8)))
            child = candidate;
        }
        if (child == 0) usleep(5000);
      }
      seen = child != 0;
      kill(pid, SIGINT);
      if (seen) kill(child, SIGINT);
    };
    Outcome o = RunShell(shell, Made("src"), "arc.exe", "", "", options);
    EXPECT_TRUE(seen) << o.out << o.err;
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file was left";
  }
}

// Modes and times as zab itself restores them: entries made on Linux keep their
// permission bits (less the umask), DOS entries get 0666 less the umask and lose
// the write bits when read-only; the time stamps are the local times stored.
TEST_F(SfxDualTest, ModesAndTimesAreRestoredAsZabRestoresThem) {
  const std::vector<Shell> shells = Shells();
  ASSERT_FALSE(shells.empty());
  const bool berlin = fs::exists("/usr/share/zoneinfo/Europe/Berlin");
  Put("src", "run.sh", "echo run\n");
  Put("src", "secret.txt", "secret");
  Put("src", "plain.txt", "plain");
  fs::permissions(Made("src/run.sh"), static_cast<fs::perms>(0754));
  fs::permissions(Made("src/secret.txt"), static_cast<fs::perms>(0600));
  fs::permissions(Made("src/plain.txt"), static_cast<fs::perms>(0664));
  // A directory's mode and time are set after the files below it are written.
  Put("src", "dir/deeper/inner.txt", "inner");
  fs::permissions(Made("src/dir/deeper"), static_cast<fs::perms>(0750));
  fs::permissions(Made("src/dir"), static_cast<fs::perms>(0705));
  for (const char* name : {"src/dir/deeper", "src/dir"})
    fs::last_write_time(Made(name), fs::last_write_time(Made(name)) - std::chrono::hours(24 * 400));
  RunOptions zone;
  if (berlin) zone.env["TZ"] = "Europe/Berlin";
  ASSERT_EQ(
      ZabIn("src", {"a", "-r", "-sxl", "arc", "run.sh", "secret.txt", "plain.txt", "dir"}, zone)
          .exitCode,
      0);
  // DOS entries: one read-only, one in winter, one in summer (other offsets in Berlin).
  {
    ArchiveBuilder dos(Made("src") + "/dos.exe");
    dos.Raw(Dual());
    dos.Main();
    EntryOptions readOnly;
    readOnly.fileAttr = 0x21;
    readOnly.fileTime = ((2019u - 1980u) << 9 | 1u << 5 | 15u) << 16 | (8u << 11 | 30u << 5 | 7u);
    dos.Stored("RO.TXT", "read only", readOnly);
    EntryOptions summer;
    summer.fileTime = ((2023u - 1980u) << 9 | 7u << 5 | 4u) << 16 | (23u << 11 | 59u << 5 | 29u);
    dos.Stored("SUMMER.TXT", "summer", summer);
    EntryOptions leap;
    leap.fileTime = ((2024u - 1980u) << 9 | 2u << 5 | 29u) << 16 | (0u << 11 | 0u << 5 | 0u);
    dos.Stored("LEAP.TXT", "leap day", leap);
  }
  for (int mask : {022, 077}) {
    for (const char* archive : {"arc.exe", "dos.exe"}) {
      SCOPED_TRACE(std::string(archive) + " umask " + std::to_string(mask));
      const std::string byZab = Path("zab-" + std::to_string(mask) + "-" + archive);
      fs::create_directories(byZab);
      RunOptions options = zone;
      options.umask = mask;
      options.cwd = byZab;
      ASSERT_EQ(Zab({"x", Made("src") + "/" + archive}, options).exitCode, 0);
      for (const Shell& shell : shells) {
        SCOPED_TRACE(shell.name);
        const std::string bySfx = Path(shell.name + "-" + std::to_string(mask) + "-" + archive);
        fs::create_directories(bySfx);
        fs::copy_file(Made("src") + "/" + archive, bySfx + "/" + archive);
        Outcome o = RunShell(shell, bySfx, archive, "", "", options);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        size_t compared = 0;
        for (const auto& entry : fs::recursive_directory_iterator(byZab)) {
          const std::string name = fs::relative(entry.path(), byZab);
          compared++;
          struct stat expected {
          }, got{};
          ASSERT_EQ(lstat(entry.path().c_str(), &expected), 0);
          ASSERT_EQ(lstat((bySfx + "/" + name).c_str(), &got), 0) << name;
          EXPECT_EQ(got.st_mode, expected.st_mode) << name;
          EXPECT_EQ(got.st_mtime, expected.st_mtime) << name;
        }
        EXPECT_EQ(compared, std::string(archive) == "arc.exe" ? 6u : 3u);
      }
    }
  }
}

// Names and a comment holding terminal codes: the comment's colours pass, codes
// that set a title or make the terminal answer do not, nor any in a name.
TEST_F(SfxDualTest, TerminalCodesFromTheArchiveAreDefused) {
  const std::vector<Shell> shells = Shells();
  ASSERT_FALSE(shells.empty());
  Put("codes", "a.txt", "a");
  Put("codes", "note.txt", "\x1b[1;31mred\x1b[0m \x1b]2;title\x07 \x1b[6n \x1b[c end\r\n");
  ASSERT_EQ(ZabIn("codes", {"a", "-sxl", "-znote.txt", "arc", "a.txt"}).exitCode, 0);
  {
    ArchiveBuilder named(Made("codes") + "/named.exe");
    named.Raw(Dual());
    named.Main();
    named.Stored("x\x1b]0;owned\x07y.txt", "named");
  }
  for (const Shell& shell : shells) {
    SCOPED_TRACE(shell.name);
    Outcome comment = RunShell(shell, Made("codes"), "arc.exe", "-t", " ");
    EXPECT_EQ(comment.status, 0) << comment.out;
    EXPECT_TRUE(Contains(comment.out, "\x1b[1;31mred\x1b[0m ?]2;title\x07 ?[6n ?[c end\n"))
        << comment.out;
    Outcome name = RunShell(shell, Made("codes"), "named.exe", "-v", "");
    EXPECT_EQ(name.status, 0) << name.out;
    EXPECT_TRUE(Contains(name.out, "\nx?]0;owned\x07y.txt\n")) << name.out;
    EXPECT_FALSE(Contains(name.out, "\x1b"));
  }
}

// Places mounted noexec (in a mount namespace of the run's own): the script goes
// on to the next place, and says so once when none lets the program run. $HOME
// is the test's directory bound to /var/tmp (the scratch directory is below /tmp,
// which the run covers).
TEST_F(SfxDualTest, NoexecPlacesAreSkipped) {
  if (std::system("unshare -m true >/dev/null 2>&1") != 0 || !fs::is_directory("/var/tmp"))
    GTEST_SKIP() << "no mount namespace";
  Put("src", "a.txt", Text(2000, 9));
  ASSERT_EQ(ZabIn("src", {"a", "-sxl", "arc", "a.txt"}).exitCode, 0);
  const std::string home = Path("home-dir");
  struct Setup {
    std::string name;
    bool homeToo;  // $HOME noexec as well
    int status;
  } setups[] = {
      {"home-runs", false, 0},
      {"nowhere", true, 1},
  };
  for (const Shell& shell : Shells()) {
    for (const Setup& setup : setups) {
      SCOPED_TRACE(shell.name + " " + setup.name);
      fs::create_directories(home);
      const std::string cwd = Path(shell.name + "-" + setup.name);
      fs::create_directories(cwd);
      fs::copy_file(Made("src") + "/arc.exe", cwd + "/arc.exe");
      std::string run = "mount --bind '" + home + "' /var/tmp || exit 99; ";
      if (setup.homeToo) run += "mount -o remount,bind,noexec /var/tmp || exit 99; ";
      run +=
          "for d in /tmp /dev/shm; do mount -t tmpfs -o noexec tmpfs $d || exit 99; done; exec '" +
          shell.program + "'";
      for (const std::string& lead : shell.lead) run += " " + lead;
      run += " arc.exe";
      RunOptions options;
      options.program = Which("unshare");
      options.cwd = cwd;
      options.env["TMPDIR"] = "";
      options.env["HOME"] = "/var/tmp";
      RunResult r = Zab({"-m", "/bin/sh", "-c", run}, options);
      ASSERT_NE(r.exitCode, 99) << r.err;
      EXPECT_EQ(r.exitCode, setup.status) << r.out << r.err;
      EXPECT_EQ(fs::exists(cwd + "/a.txt"), setup.status == 0);
      EXPECT_EQ(Contains(r.err, "cannot run the extractor"), setup.status != 0) << r.err;
      EXPECT_TRUE(fs::is_empty(home)) << "a temporary file was left";
    }
  }
}

// On a terminal (tmux): keys are taken without Enter and the password is not
// echoed; a cursor key is one key, not an Esc; the terminal is as it was after.
TEST_F(SfxDualTest, OnATerminalKeysNeedNoEnterAndEchoNothing) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "no tmux";
  Put("term", "a.txt", Text(4000, 10));
  Put("term", "note.txt", "A note\r\n");
  ASSERT_EQ(ZabIn("term", {"a", "-sxl", "-psecret", "-znote.txt", "arc", "a.txt"}).exitCode, 0);
  Put("term", "a.txt", "old");
  TmuxSession tmux("sfxdual");
  const std::string command = "cd " + Made("term") +
                              " && sh arc.exe; echo status=$?; stty -a | tr -s \" ;\" \"\\n\\n\" |"
                              " grep -x -e icanon -e -icanon -e echo -e -echo | tr \"\\n\" \" \";"
                              " echo; sleep 60";
  ASSERT_TRUE(tmux.Start(100, 30, command));
  EXPECT_TRUE(TmuxSession::Has(tmux.WaitFor("Press any key"), "A note"));
  tmux.Tmux("send-keys Up");  // a cursor key: any key, not Esc
  tmux.WaitFor("Enter password:");
  tmux.Tmux("send-keys secret");
  std::vector<std::string> pane = tmux.WaitFor("Enter password: ******");
  EXPECT_TRUE(TmuxSession::Has(pane, "Enter password: ******"));
  EXPECT_FALSE(TmuxSession::Has(pane, "secret"));
  tmux.Tmux("send-keys Enter");
  tmux.WaitFor("(Y/N):");
  tmux.Tmux("send-keys y");
  tmux.WaitFor("Overwrite:");
  tmux.Tmux("send-keys Down");  // ignored by the question
  tmux.Tmux("send-keys y");
  pane = tmux.WaitFor("status=");
  std::string shown;
  for (const std::string& line : pane) shown += line + "\n";
  EXPECT_TRUE(TmuxSession::Has(pane, "Overwrite: Yes/No/All/Quit Y")) << shown;
  EXPECT_TRUE(TmuxSession::Has(pane, "status=0"));
  EXPECT_TRUE(TmuxSession::Has(tmux.WaitFor("icanon echo"), "icanon echo"));
  std::ifstream in(Made("term") + "/a.txt", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) ==
              Text(4000, 10));
}

}  // namespace
}  // namespace zab::test
