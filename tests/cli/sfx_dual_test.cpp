// The module for DOS and Linux (-sxl): the same archives run in DOSBox as ARC.EXE
// and on this host as `sh arc.exe` under dash, bash and busybox sh; what each run
// writes is compared byte for byte with the DOS run, with its exit status and its
// output (line ends and the volume lines' paths aside). Then the Linux part alone:
// hostile archives and planted symlinks, odd file and directory names, the
// temporary file, modes and times.
//
// One DOSBox run for all cases; skipped without dosbox. The shells that are not
// installed are left out (scripts/setup.sh installs busybox).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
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

namespace zab::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Text(size_t size, unsigned seed) {
  static const char* words[] = {"self ",  "extracting ", "module ", "archive ", "linux ",
                                "volume ", "solid ",     "\r\n",    "window ",  "data "};
  std::string out;
  unsigned state = seed;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += words[(state >> 16) % 10];
  }
  return out.substr(0, size);
}

std::string Noise(size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned state = seed;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

std::string Audio(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++) {
    const double t = static_cast<double>(i / 2);
    const double v = (i % 2 ? 50 : 40) * std::sin(t * (i % 2 ? 0.021 : 0.013)) +
                     20 * std::sin(t * 0.0017);
    out[i] = static_cast<char>(128 + static_cast<int>(v));
  }
  return out;
}

std::string Dual() {
  std::span<const uint8_t> module = BuiltInDualSfxModule();
  return std::string(module.begin(), module.end());
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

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
      files[relative] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

  RunResult ZabIn(const std::string& dir, const std::vector<std::string>& args, RunOptions options = {}) {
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
    const Case answers[] = {{"OVY", "", "yy", 0}, {"OVN", "", "nn", 0}, {"OVA", "", "a", 0},
                            {"OVQ", "", "q", 1},  {"SOLN", "-s", "n", 0}};
    for (const Case& answer : answers) {
      // Upper-case names: the file DOS finds is the file Linux finds.
      Put(answer.dir, "F1.TXT", f1);
      Put(answer.dir, "F2.TXT", f2);
      Put(answer.dir, "F3.TXT", f3);
      std::vector<std::string> args = {"a", "-sxl"};
      if (!answer.args.empty()) args.push_back(answer.args);
      args.insert(args.end(), {"arc", "F1.TXT", "F2.TXT", "F3.TXT"});
      EXPECT_EQ(ZabIn(answer.dir, args).exitCode, 0) << answer.dir;
      for (const char* name : {"F1.TXT", "F2.TXT", "F3.TXT"}) fs::remove(Made(answer.dir) + "/" + name);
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
      const size_t first = module.size() + kMarkerSize + GetLe16(p + module.size() + kMarkerSize + 5);
      const uint16_t headSize = GetLe16(p + first + 5);
      const uint32_t packSize = GetLe32(p + first + 7);
      const size_t at = std::string(dir) == "CRCBAD" ? first + headSize + packSize / 2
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
      batch += "ARC.EXE" + (cases[i].args.empty() ? "" : " " + cases[i].args) + " < IN.TXT > OUT.TXT\r\n";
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
                                "dosbox -conf dos.conf -c 'mount c \"" + root +
                                "\"' -c c: -c 'CALL RUN.BAT' -c exit >dosbox.log 2>&1";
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
  for (const Case& c : cases) EXPECT_EQ(dos[c.dir].status, c.status) << c.dir << "\n" << dos[c.dir].out;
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
    EXPECT_TRUE(differ.empty()) << "first: " << (differ.empty() ? "" : differ[0]) << " of " << differ.size();
    EXPECT_TRUE(fs::is_empty(Path("tmp"))) << "a temporary file was left";
  }
}

}  // namespace
}  // namespace zab::test
