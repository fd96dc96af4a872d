// The self-extractor module run as the DOS program it is: archives made by zab
// (and a few built by hand) become EXE files that DOSBox runs headless; the files
// they extract are compared on the host byte for byte and the errorlevel checked.
//
// Each test is one DOSBox run (about a second) over a batch file that runs every
// case in its own directory with its keys in a file on standard input, its output
// in OUT.TXT and its errorlevel in EL.TXT. Without dosbox the tests are skipped.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/blocks.h"
#include "commands/sfx_module.h"
#include "support/archive_builder.h"
#include "support/cli_harness.h"
#include "support/sfx_data.h"

namespace zab::test {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The tests rely on equal arguments giving equal bytes: the VOL case compares its a.txt with a
// second call of Text(3000, 5).
std::string Text(size_t size, unsigned seed) { return SfxText(size, seed, "dos "); }
std::string Noise(size_t size, unsigned seed) { return SfxNoise(size, seed); }
std::string Audio(size_t size) { return SfxAudio(size); }
std::string BuiltIn() { return ModuleText(BuiltInSfxModule()); }

// One run of the module: in directory dir (below C:\), the command line, the keys.
struct DosRun {
  // The constructor lets emplace_back build a run from three strings; the results keep their
  // defaults until RunAll fills them in.
  DosRun(std::string d, std::string c, std::string k)
      : dir(std::move(d)), command(std::move(c)), keys(std::move(k)) {}
  // Written with backslashes, since it goes into the batch file's cd command as it is. CaseDir
  // turns it into a host path.
  std::string dir;
  std::string command;
  std::string keys;
  // Filled in after the run.
  std::string out;
  // Stays -1 if no level could be read. A 2 stands for 2 or more, as the batch file does not look
  // further.
  int errorlevel = -1;
};

// The helpers take DOS directory names and map them below the folder "dos", which DOSBox mounts as
// drive C. Tests prepare their case directories first, collect the runs, call RunAll once and then
// read the results.
class SfxDosBoxTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // A skip in SetUp keeps the test body from running at all.
    if (std::system("command -v dosbox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no dosbox";
  }

  // "UNSAFE\\IN" becomes dos/UNSAFE/IN. An empty name gives the root of drive C, which the path
  // tests use to look for stray files.
  std::string CaseDir(const std::string& dir) const {
    std::string path = dir;
    std::replace(path.begin(), path.end(), '\\', '/');
    return Path("dos/" + path);
  }

  // Runs zab in a case directory.
  RunResult ZabIn(const std::string& dir, const std::vector<std::string>& args,
                  RunOptions options = {}) {
    fs::create_directories(CaseDir(dir));
    // Archive names in the arguments are relative, so zab has to run inside the case directory.
    // The caller's other options are kept.
    options.cwd = CaseDir(dir);
    return Zab(args, options);
  }

  void Put(const std::string& dir, const std::string& name, const std::string& bytes) {
    // The parent folder is taken from the full name, so that "sub/c.txt" also creates sub.
    fs::create_directories(fs::path(CaseDir(dir) + "/" + name).parent_path());
    std::ofstream(CaseDir(dir) + "/" + name, std::ios::binary) << bytes;
  }

  // A file below a case directory, its name's components matched without regard to
  // case as DOS matches them (the module's names come out upper case).
  std::string Find(const std::string& dir, const std::string& name) const {
    std::string path = CaseDir(dir);
    std::string rest = name;
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // One path component is resolved per pass, each in the folder found by the pass before:
    // "sub/c.txt" can lead to SUB and then to C.TXT.
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string part = rest.substr(0, slash);
      rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
      std::string found;
      // With an error code the iterator does not throw if the path is missing or is no directory;
      // the search then finds nothing and returns an empty string.
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(path, error))
        if (Upper(entry.path().filename().string()) == Upper(part)) found = entry.path().string();
      if (found.empty()) return "";
      path = found;
    }
    return path;
  }

  // A file the module wrote, or "<missing>".
  std::string Got(const std::string& dir, const std::string& name) const {
    const std::string path = Find(dir, name);
    std::ifstream in(path, std::ios::binary);
    // The special text keeps a missing file apart from an empty one, which matters for e.txt.
    if (path.empty() || !in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every run in one DOSBox session.
  void RunAll(std::vector<DosRun>& runs) {
    const std::string root = Path("dos");
    fs::create_directories(root);
    std::string batch = "@echo off\r\n";
    for (size_t i = 0; i < runs.size(); i++) {
      DosRun& run = runs[i];
      fs::create_directories(CaseDir(run.dir));
      // Written even when there are no keys, because the command line redirects its input from
      // this file.
      std::ofstream(CaseDir(run.dir) + "/IN.TXT", std::ios::binary) << run.keys;
      const std::string label = "R" + std::to_string(i);
      batch += "cd \\" + run.dir + "\r\n";
      batch += run.command + " < IN.TXT > OUT.TXT\r\n";
      // DOS takes "if errorlevel N" as true for N or anything higher, so 2 must be tested before
      // 1. The number in the label keeps the jumps of one run apart from those of the others.
      batch += "if errorlevel 2 goto " + label + "B\r\n";
      batch += "if errorlevel 1 goto " + label + "A\r\n";
      batch += "echo 0> EL.TXT\r\ngoto " + label + "E\r\n";
      batch += ":" + label + "B\r\necho 2> EL.TXT\r\ngoto " + label + "E\r\n";
      batch += ":" + label + "A\r\necho 1> EL.TXT\r\n";
      // Back to the root, so that the next run does not start in this one's directory.
      batch += ":" + label + "E\r\ncd \\\r\n";
    }
    std::ofstream(root + "/RUN.BAT", std::ios::binary) << batch;
    std::ofstream(Path("dos.conf"))
        << "[sdl]\noutput=surface\n[cpu]\ncore=dynamic\ncycles=fixed 500000\n"
           "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[midi]\nmpu401=none\n";
    // The dummy SDL drivers let DOSBox run without a screen or sound device. HOME points into the
    // test's directory, and timeout ends a module that waits for a key it does not get; its
    // nonzero status then fails the check below.
    const std::string command = "cd '" + dir_ + "' && HOME='" + dir_ +
                                "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 "
                                "dosbox -conf dos.conf -c 'mount c \"" + root +
                                "\"' -c c: -c 'CALL RUN.BAT' -c exit >dosbox.log 2>&1";
    // On failure this leaves RunAll before any result is read, so the runs keep errorlevel -1.
    ASSERT_EQ(std::system(command.c_str()), 0) << "dosbox failed or timed out";
    for (DosRun& run : runs) {
      run.out = Got(run.dir, "OUT.TXT");
      std::string level = Got(run.dir, "EL.TXT");
      // The file holds a digit and a line end, so the first character is enough.
      run.errorlevel = level.empty() || level == "<missing>" ? -1 : level[0] - '0';
    }
  }
};

// Archives as zab writes them, extracted, tested and listed by the module.
TEST_F(SfxDosBoxTest, ExtractsTestsAndListsWhatZabMade) {
  // The mix covers data that pack well, data that do not, a file in a subdirectory and, below, an
  // empty file.
  const std::string a = Text(60000, 1), b = Noise(20000, 2), c = Text(9000, 3);
  const std::string sound = Audio(80000);
  auto files = [&](const std::string& dir) {
    Put(dir, "a.txt", a);
    Put(dir, "b.bin", b);
    Put(dir, "sub/c.txt", c);
    Put(dir, "e.txt", "");
  };
  const std::vector<std::string> names = {"a.txt", "b.bin", "sub/c.txt", "e.txt"};
  struct Made {
    std::string dir;
    std::vector<std::string> switches;
    std::string keys;
  } made[] = {
      {"PLAIN", {}, ""},
      {"SOLID", {"-s", "-m5"}, ""},
      {"CRYPT", {"-psecret"}, "secret\rY"},       // the question for all files: Y
      {"CRYPTS", {"-s", "-psecret"}, "secret\r"},  // solid: the password serves all
      {"COMMENT", {"-znote.txt"}, " "},             // a key after the comment
      {"AV", {"-av"}, ""},
  };
  // The -av case takes the maker's name from this variable, and the module must print it after
  // "by".
  RunOptions maker;
  maker.env["ZAB_AUTHENTICITY"] = "Test Maker";
  std::vector<DosRun> runs;
  for (const Made& m : made) {
    files(m.dir);
    if (m.dir == "COMMENT") Put(m.dir, "note.txt", "Made for DOS\r\n");
    std::vector<std::string> args = {"a", "-r", "-sfx"};
    args.insert(args.end(), m.switches.begin(), m.switches.end());
    args.insert(args.end(), {"arc", "a.txt", "b.bin", "sub/c.txt", "e.txt"});
    ASSERT_EQ(ZabIn(m.dir, args, maker).exitCode, 0) << m.dir;
    // The sources have to go before the run: the module would ask about overwriting them, and a
    // leftover could pass for an extracted file.
    for (const std::string& name : names) fs::remove(CaseDir(m.dir) + "/" + name);
    runs.emplace_back(m.dir, "ARC.EXE", m.keys);
  }
  // Multimedia compression, and an archive converted by command s.
  Put("MM", "sound.raw", sound);
  Put("MM", "a.txt", a);
  ASSERT_EQ(ZabIn("MM", {"a", "-mm", "-sfx", "arc", "sound.raw", "a.txt"}).exitCode, 0);
  fs::remove(CaseDir("MM") + "/sound.raw");
  fs::remove(CaseDir("MM") + "/a.txt");
  runs.emplace_back("MM", "ARC.EXE", "");
  Put("CONVERT", "a.txt", a);
  // The archive is first made as a plain .zab file, and command s then puts the module in front of
  // it.
  ASSERT_EQ(ZabIn("CONVERT", {"a", "-s", "arc", "a.txt"}).exitCode, 0);
  ASSERT_EQ(ZabIn("CONVERT", {"s", "arc.zab"}).exitCode, 0);
  fs::remove(CaseDir("CONVERT") + "/a.txt");
  runs.emplace_back("CONVERT", "ARC.EXE", "");
  // Three volumes: ARC.EXE, ARC.Z00, ARC.Z01.
  const std::string big = Noise(40000, 4);
  Put("VOL", "big.bin", big);
  Put("VOL", "a.txt", Text(3000, 5));
  RunResult volumes = ZabIn("VOL", {"a", "-sfx", "-v25000b", "arc", "big.bin", "a.txt"});
  ASSERT_EQ(volumes.exitCode, 0) << volumes.out;
  // The two checks fix the number of volumes at three, so the module has to change volumes twice.
  ASSERT_TRUE(fs::exists(CaseDir("VOL") + "/arc.z01"));
  ASSERT_FALSE(fs::exists(CaseDir("VOL") + "/arc.z02"));
  fs::remove(CaseDir("VOL") + "/big.bin");
  fs::remove(CaseDir("VOL") + "/a.txt");
  runs.emplace_back("VOL", "ARC.EXE", "");
  // Test and list, and the usage.
  for (const char* dir : {"TEST", "LIST", "USAGE"}) {
    fs::create_directories(CaseDir(dir));
    fs::copy_file(CaseDir("SOLID") + "/arc.exe", CaseDir(dir) + "/arc.exe");
  }
  runs.emplace_back("TEST", "ARC.EXE -t", "");
  runs.emplace_back("LIST", "ARC.EXE -V", "");
  // The module has no such command, so it shows its usage and ends with errorlevel 0.
  runs.emplace_back("USAGE", "ARC.EXE -x", "");

  RunAll(runs);

  for (const DosRun& run : runs) {
    // Adds the case and the module's whole output to any failure message in this pass.
    SCOPED_TRACE(run.dir + ": " + run.command + "\n" + run.out);
    EXPECT_TRUE(Contains(run.out, "ZAB SFX archive\r\nSFX module version 2.00\r\n"));
    if (run.command == "ARC.EXE -x") {
      EXPECT_TRUE(Contains(run.out, "Usage:  ZABSFX [-command]"));
      EXPECT_EQ(run.errorlevel, 0);
      continue;
    }
    EXPECT_EQ(run.errorlevel, 0);
    EXPECT_TRUE(Contains(run.out, "\r\n\r\nDone"));
    if (run.command == "ARC.EXE -V") {
      EXPECT_TRUE(Contains(run.out, "\r\na.txt"));
      EXPECT_TRUE(Contains(run.out, "\r\nsub\\c.txt"));
      // Listing must not write files; the sources were not copied here, so a.txt could come just
      // from the module.
      EXPECT_EQ(Got(run.dir, "a.txt"), "<missing>");
      continue;
    }
    if (run.command == "ARC.EXE -t") {
      // One Ok for each of the four files, the empty one included.
      EXPECT_EQ(Count(run.out, " Ok"), 4u);
      EXPECT_TRUE(Contains(run.out, "Testing a.txt"));
      EXPECT_EQ(Got(run.dir, "a.txt"), "<missing>");
      continue;
    }
    EXPECT_FALSE(Contains(run.out, "CRC FAILED"));
    if (run.dir == "MM") {
      EXPECT_TRUE(Got(run.dir, "sound.raw") == sound);
      EXPECT_TRUE(Got(run.dir, "a.txt") == a);
    } else if (run.dir == "CONVERT") {
      EXPECT_TRUE(Got(run.dir, "a.txt") == a);
    } else if (run.dir == "VOL") {
      EXPECT_TRUE(Got(run.dir, "big.bin") == big);
      EXPECT_EQ(Got(run.dir, "a.txt"), Text(3000, 5));
      // The module announces each further volume with its full DOS path.
      EXPECT_TRUE(Contains(run.out, "\r\n\r\nVolume C:\\VOL\\ARC.Z00\r\n"));
      EXPECT_TRUE(Contains(run.out, "\r\n\r\nVolume C:\\VOL\\ARC.Z01\r\n"));
    } else {
      EXPECT_TRUE(Got(run.dir, "a.txt") == a);
      EXPECT_TRUE(Got(run.dir, "b.bin") == b);
      EXPECT_TRUE(Got(run.dir, "sub/c.txt") == c);
      EXPECT_EQ(Got(run.dir, "e.txt"), "");
      // The check of the authenticity information prints an Ok of its own, which makes five in the
      // AV case.
      EXPECT_EQ(Count(run.out, " Ok"), 4u + (run.dir == "AV" ? 1u : 0u));
    }
    if (run.dir == "CRYPT") {
      // The six stars stand for the six letters of "secret". Being asked once shows that the Y
      // made the password serve for the remaining files.
      EXPECT_EQ(Count(run.out, "Enter password: ******"), 1u);
      EXPECT_TRUE(Contains(run.out, "Use this password for all encrypted files (Y/N): Y"));
    }
    if (run.dir == "CRYPTS") {
      EXPECT_EQ(Count(run.out, "Enter password: ******"), 1u);
      EXPECT_FALSE(Contains(run.out, "Use this password"));
    }
    if (run.dir == "COMMENT") {
      EXPECT_TRUE(Contains(run.out, "Made for DOS\r\n\t\tPress any key to continue or ESC to exit"));
    }
    if (run.dir == "AV") {
      EXPECT_TRUE(Contains(run.out, "\r\n\r\nVerifying authenticity information ...  Ok\r\n"));
      EXPECT_TRUE(Contains(run.out, "\r\n\r\nArchive arc.exe\r\ncreated at "));
      EXPECT_TRUE(Contains(run.out, "\r\nby Test Maker\r\n\r\nDone"));
    }
  }
}

// The questions, and damage: what is written, what is kept, what stops the run.
TEST_F(SfxDosBoxTest, QuestionsDamageAndRefusals) {
  const std::string f1 = Text(5000, 11), f2 = Text(6000, 12), f3 = Text(7000, 13);
  std::vector<DosRun> runs;
  // A file that exists, with each answer: Yes, No, All, Quit; and No in a solid archive.
  struct Answer {
    // Keys are read one per question. F1.TXT and F2.TXT exist, so Yes and No need two keys, while
    // All and Quit settle it with one. SOLN has F1.TXT alone and needs a single key.
    std::string dir;
    std::vector<std::string> switches;
    std::string keys;
  } answers[] = {
      {"OVY", {}, "yy"}, {"OVN", {}, "nn"}, {"OVA", {}, "a"}, {"OVQ", {}, "q"}, {"SOLN", {"-s"}, "n"},
  };
  for (const Answer& answer : answers) {
    Put(answer.dir, "f1.txt", f1);
    Put(answer.dir, "f2.txt", f2);
    Put(answer.dir, "f3.txt", f3);
    std::vector<std::string> args = {"a", "-sfx"};
    args.insert(args.end(), answer.switches.begin(), answer.switches.end());
    args.insert(args.end(), {"arc", "f1.txt", "f2.txt", "f3.txt"});
    ASSERT_EQ(ZabIn(answer.dir, args).exitCode, 0) << answer.dir;
    for (const char* name : {"f1.txt", "f2.txt", "f3.txt"}) fs::remove(CaseDir(answer.dir) + "/" + name);
    // The old files get upper-case names, as DOS would write them. The lower-case sources are
    // already gone, so the host does not hold two files that DOS would see as one.
    Put(answer.dir, "F1.TXT", "old one");
    if (answer.dir != "SOLN") Put(answer.dir, "F2.TXT", "old two");
    runs.emplace_back(answer.dir, "ARC.EXE", answer.keys);
  }

  // A damaged packed byte in the first file; a damaged header of the second.
  const std::string module = BuiltIn();
  for (const char* dir : {"CRCBAD", "HDRBAD"}) {
    Put(dir, "f1.txt", f1);
    Put(dir, "f2.txt", f2);
    ASSERT_EQ(ZabIn(dir, {"a", "-sfx", "arc", "f1.txt", "f2.txt"}).exitCode, 0);
    fs::remove(CaseDir(dir) + "/f1.txt");
    fs::remove(CaseDir(dir) + "/f2.txt");
    std::ifstream in(CaseDir(dir) + "/arc.exe", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // Skips the module, the marker and the main header, whose size is read from its bytes 5 and 6.
    // The file headers below keep their size at the same place.
    size_t first = module.size() + kMarkerSize + GetLe16(p + module.size() + kMarkerSize + 5);
    const uint16_t headSize = GetLe16(p + first + 5);
    const uint32_t packSize = GetLe32(p + first + 7);
    const size_t second = first + headSize + packSize;
    // CRCBAD hits the middle of the packed data of f1.txt. HDRBAD hits the second letter of the
    // second name, just after the fixed header: '2' XOR 0x55 is 'g', so the name no longer fits
    // the header's checksum.
    const size_t at = std::string(dir) == "CRCBAD" ? first + headSize + packSize / 2 : second + kFileHeaderSize + 1;
    PatchFile(CaseDir(dir) + "/arc.exe", at, {static_cast<uint8_t>(p[at] ^ 0x55)});
    runs.emplace_back(dir, "ARC.EXE", "");
  }

  // Names that would leave the current directory; a dictionary of 256 KB.
  {
    // The archive is put one level down so that a file written through "..\\" would land in
    // UNSAFE, where the test can look for it.
    fs::create_directories(CaseDir("UNSAFE\\IN"));
    ArchiveBuilder unsafe(CaseDir("UNSAFE\\IN") + "/arc.exe");
    unsafe.Raw(module);
    unsafe.Main();
    unsafe.Stored("..\\EVIL.TXT", "evil");
    unsafe.Stored("\\ROOT.TXT", "root");
    unsafe.Stored("C:DRIVE.TXT", "drive");
    unsafe.Stored("SUB\\..\\..\\UP.TXT", "up");
    // A harmless name at the end shows that the refusals do not stop the run.
    unsafe.Stored("GOOD.TXT", "good");
    fs::create_directories(CaseDir("BIGDICT"));
    ArchiveBuilder big(CaseDir("BIGDICT") + "/arc.exe");
    big.Raw(module);
    big.Main();
    EntryOptions dictionary;
    dictionary.dictionary = 2;
    big.Stored("WIDE.TXT", "wide window", dictionary);
  }
  runs.emplace_back("UNSAFE\\IN", "ARC.EXE", "");
  runs.emplace_back("BIGDICT", "ARC.EXE", "");
  // An archive placed more than 50000 bytes into the file is not found.
  {
    fs::create_directories(CaseDir("FAR"));
    ArchiveBuilder far(CaseDir("FAR") + "/arc.exe");
    far.Raw(module);
    // With the filler, the archive starts at the module's size plus 50000, beyond the range the
    // module searches.
    far.Raw(std::string(50000, 'x'));
    far.Main();
    far.Stored("A.TXT", "far away");
  }
  runs.emplace_back("FAR", "ARC.EXE", "");

  RunAll(runs);

  for (const DosRun& run : runs) {
    SCOPED_TRACE(run.dir + ": " + run.command + "\n" + run.out);
    const std::string& d = run.dir;
    if (d == "OVY") {
      EXPECT_EQ(run.errorlevel, 0);
      // Two questions for three files: f3.txt does not exist yet and is written without asking.
      EXPECT_EQ(Count(run.out, " already exists. Overwrite: Yes/No/All/Quit Y"), 2u);
      EXPECT_TRUE(Got(d, "f1.txt") == f1);
      EXPECT_TRUE(Got(d, "f2.txt") == f2);
      EXPECT_TRUE(Got(d, "f3.txt") == f3);
    } else if (d == "OVN") {
      EXPECT_EQ(run.errorlevel, 0);
      EXPECT_EQ(Count(run.out, " already exists. Overwrite: Yes/No/All/Quit N"), 2u);
      EXPECT_EQ(Got(d, "f1.txt"), "old one");
      EXPECT_EQ(Got(d, "f2.txt"), "old two");
      EXPECT_TRUE(Got(d, "f3.txt") == f3);
    } else if (d == "OVA") {
      EXPECT_EQ(run.errorlevel, 0);
      // After the answer All, F2.TXT is replaced without a question.
      EXPECT_EQ(Count(run.out, " already exists."), 1u);
      EXPECT_TRUE(Got(d, "f1.txt") == f1);
      EXPECT_TRUE(Got(d, "f2.txt") == f2);
      EXPECT_TRUE(Got(d, "f3.txt") == f3);
    } else if (d == "OVQ") {
      // Quit at the first question ends the run with an error: F2.TXT keeps its old content and
      // f3.txt is not created.
      EXPECT_EQ(run.errorlevel, 1);
      EXPECT_EQ(Got(d, "f1.txt"), "old one");
      EXPECT_EQ(Got(d, "f2.txt"), "old two");
      EXPECT_EQ(Got(d, "f3.txt"), "<missing>");
      EXPECT_FALSE(Contains(run.out, "Done"));
    } else if (d == "SOLN") {
      // The skipped file is still decoded: the files after it depend on it.
      EXPECT_EQ(run.errorlevel, 0);
      EXPECT_TRUE(Contains(run.out, "\r\n\tskipping ..."));
      EXPECT_EQ(Got(d, "f1.txt"), "old one");
      EXPECT_TRUE(Got(d, "f2.txt") == f2);
      EXPECT_TRUE(Got(d, "f3.txt") == f3);
      // The third Ok belongs to f1.txt, which was decoded and checked although it was not written.
      EXPECT_EQ(Count(run.out, " Ok"), 3u);
    } else if (d == "CRCBAD") {
      // Bad data spoil one file but not the run: f2.txt is still extracted and Done is printed,
      // while the errorlevel reports the failure.
      EXPECT_EQ(run.errorlevel, 1);
      EXPECT_EQ(Count(run.out, "\t    CRC FAILED"), 1u);
      EXPECT_TRUE(Got(d, "f2.txt") == f2);
      EXPECT_TRUE(Contains(run.out, "Done"));
    } else if (d == "HDRBAD") {
      // After a bad header the module cannot go on. What came before it is kept, but Done is not
      // printed.
      EXPECT_EQ(run.errorlevel, 1);
      EXPECT_TRUE(Contains(run.out, "\r\nBroken archive"));
      EXPECT_TRUE(Got(d, "f1.txt") == f1);
      EXPECT_FALSE(Contains(run.out, "Done"));
    } else if (d == "UNSAFE\\IN") {
      // The errorlevel is 1 even though GOOD.TXT is extracted.
      EXPECT_EQ(run.errorlevel, 1);
      for (const char* name : {"..\\EVIL.TXT", "\\ROOT.TXT", "C:DRIVE.TXT", "SUB\\..\\..\\UP.TXT"})
        EXPECT_TRUE(Contains(run.out, std::string("\r\nCannot create ") + name +
                                          ": the path leaves the current directory"))
            << name;
      EXPECT_EQ(Got(d, "GOOD.TXT"), "good");
      EXPECT_EQ(Got("UNSAFE", "EVIL.TXT"), "<missing>");
      EXPECT_EQ(Got("", "ROOT.TXT"), "<missing>");
      EXPECT_EQ(Got("", "UP.TXT"), "<missing>");
      EXPECT_EQ(Got(d, "DRIVE.TXT"), "<missing>");
      // The name is refused before any directory is made for it, so SUB must not exist either.
      EXPECT_EQ(Find(d, "SUB"), "");
    } else if (d == "BIGDICT") {
      EXPECT_EQ(run.errorlevel, 1);
      EXPECT_TRUE(Contains(run.out, "\r\nExtracting WIDE.TXT: unknown method"));
      // The entry is refused before its output file is created, so no empty WIDE.TXT is left.
      EXPECT_EQ(Got(d, "WIDE.TXT"), "<missing>");
    } else if (d == "FAR") {
      EXPECT_EQ(run.errorlevel, 1);
      EXPECT_TRUE(Contains(run.out, "\r\nBroken archive"));
    }
  }
}

}  // namespace
}  // namespace zab::test
