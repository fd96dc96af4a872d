// Adding a file that changes while it is read: the entry holds the bytes that were read.
//
// The commands run in this process, so the test can change the file at a known point of
// the reading: its output sink sees the "Adding" line (the file is open and its size taken,
// nothing read yet) and every percentage (a fake clock lets each read print one), and it
// changes the file right then, before zab reads on.
#include "commands/add.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/dispatch.h"
#include "app/work_block.h"
#include "archive/cleanup.h"
#include "archive/program.h"
#include "codec/crc.h"
#include "core/exit_codes.h"
#include "core/memory.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"

namespace zab {
namespace {

using test::RandomData;
using test::TextData;

void WriteData(const std::string& path, const std::string& data) {
  std::filesystem::path where(path);
  if (where.has_parent_path()) std::filesystem::create_directories(where.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string ReadData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void AppendData(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << data;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The percentage printed last after position from ("\b\b\b\b" and "%3d%"), or -1.
int LastPercent(const std::string& out, size_t from) {
  size_t mark = out.rfind("\b\b\b\b");
  if (mark == std::string::npos || mark < from) return -1;
  return std::atoi(out.substr(mark + 4, 3).c_str());
}

// The size column of name's line in a listing, or -1.
long long ListedSize(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    long long size = -1;
    if (!(words >> first)) continue;
    if (first.starts_with("*")) first.erase(0, 1);  // an encrypted entry
    if (first == name && words >> size) return size;
  }
  return -1;
}

struct Outcome {
  int exitCode = -1;
  std::string out;
};

class ChangeWhileReadTest : public ::testing::Test {
 protected:
  // Runs one command line in this process; watch sees all stdout text so far after each
  // piece of it.
  static Outcome Run(std::vector<std::string> args,
                     const std::function<void(const std::string& out)>& watch = {}) {
    Program program;
    Outcome outcome;
    program.console.output = [&](std::string_view text) {
      outcome.out.append(text);
      if (watch) watch(outcome.out);
    };
    uint32_t now = 0;
    program.progress.clock = [&now] { return now += 1000; };  // every read shows its percentage
    // Plain text as on a terminal (-std), where the percentages are drawn: they
    // tell the watch how far the reading is.
    program.options.OutputRedirected = 0;
    args.insert(args.begin(), "zab");
    args.insert(args.begin() + 2, "-cfg-");
    args.insert(args.begin() + 3, "-std");
    try {
      InitCrcTable();
      ReserveMemory(program);
      ResetCommandState(program);
      ParseStartup(program, args);
      ComputeBudget(program);
      DispatchCommand(program);
      Cleanup(program, CLEAN_SCREEN | CLEAN_MEMORY);
      outcome.exitCode = program.run.ExitStatus & 0xFF;
    } catch (const FatalExit& fatal) {
      outcome.exitCode = fatal.code & 0xFF;
    }
    return outcome;
  }

  test::ScratchDir scratch_{"change", test::ScratchDir::kEnter};
  std::string dir_ = scratch_.dir();
};

// When the file is changed.
enum class When {
  kAtAdding,      // opened and its size taken, nothing read yet
  kMidRead,       // once the percentage read reaches percent
  kDuringReRead,  // when the store fallback reads the file again from its start
};

// How it is changed.
enum class What {
  kTruncate,  // cut to size bytes
  kAppend,    // size bytes appended
  kRewrite,   // new content of the same length
};

struct Case {
  const char* label;
  std::vector<std::string> switches;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  size_t changed;                                          // index into files
  When when;
  int percent;  // kMidRead
  What what;
  size_t size;  // kTruncate: the new length; kAppend: bytes appended
  // The entry was cut into a volume before the file's end was read: its size stands
  // there, so the missing bytes are stored as zeros.
  bool padded;
};

// Whether the extracted copy holds what the file held when it was read: a prefix of
// reference of at least atLeast bytes (made up with zeros to reference's size when padded).
void ExpectReadBytes(const std::string& extracted, const std::string& reference, size_t atLeast,
                     bool padded) {
  size_t same = 0;
  while (same < extracted.size() && same < reference.size() && extracted[same] == reference[same])
    same++;
  EXPECT_GE(same, atLeast);
  if (padded) {
    EXPECT_EQ(extracted.size(), reference.size());
    EXPECT_EQ(extracted.find_first_not_of('\0', same), std::string::npos)
        << "not zeros after the bytes read";
  } else {
    EXPECT_EQ(same, extracted.size()) << "not a prefix of the file";
  }
}

TEST_F(ChangeWhileReadTest, EntryHoldsTheBytesReadAndTheChangeIsReported) {
  const std::string text = TextData(300000, 1);
  const std::string random = RandomData(300000, 2);
  const std::string large = RandomData(400000, 3);
  const std::string small1 = TextData(5000, 4);
  const std::string small2 = TextData(5000, 5);
  const std::string small3 = TextData(5000, 6);
  // clang-format off
  const Case cases[] = {
      {"stored, cut before reading", {"-m0"}, {{"f.bin", random}}, 0, When::kAtAdding, 0,
       What::kTruncate, 100000, false},
      {"stored, cut midway", {"-m0"}, {{"f.bin", random}}, 0, When::kMidRead, 50, What::kTruncate,
       1000, false},
      {"fastest, cut midway", {"-m1"}, {{"f.txt", text}}, 0, When::kMidRead, 50, What::kTruncate,
       1000, false},
      {"best, cut midway", {"-m5"}, {{"f.txt", text}}, 0, When::kMidRead, 30, What::kTruncate,
       1000, false},
      {"normal, emptied before reading", {"-m3"}, {{"f.txt", text}}, 0, When::kAtAdding, 0,
       What::kTruncate, 0, false},
      {"store fallback, cut before reading", {"-m3"}, {{"f.bin", random}}, 0, When::kAtAdding, 0,
       What::kTruncate, 100000, false},
      {"store fallback, cut while it reads again", {"-m3"}, {{"f.bin", random}}, 0,
       When::kDuringReRead, 0, What::kTruncate, 100000, false},
      {"store fallback, grows while it reads again", {"-m3"}, {{"f.bin", random}}, 0,
       When::kDuringReRead, 0, What::kAppend, 5000, false},
      {"solid, middle file of a block cut", {"-s"},
       {{"a.txt", small1}, {"b.txt", small2}, {"c.txt", small3}}, 1, When::kAtAdding, 0,
       What::kTruncate, 1000, false},
      {"solid, middle file of a block grows", {"-s"},
       {{"a.txt", small1}, {"b.txt", small2}, {"c.txt", small3}}, 1, When::kAtAdding, 0,
       What::kAppend, 3000, false},
      {"solid, first file cut midway", {"-s", "-m2"},
       {{"a.txt", text}, {"b.txt", small2}, {"c.txt", small3}}, 0, When::kMidRead, 40,
       What::kTruncate, 2000, false},
      {"encrypted packed, cut midway", {"-m3", "-psecret"}, {{"f.txt", text}}, 0, When::kMidRead,
       50, What::kTruncate, 1000, false},
      {"encrypted stored, cut before reading", {"-m0", "-psecret"}, {{"f.bin", random}}, 0,
       When::kAtAdding, 0, What::kTruncate, 5001, false},
      {"volumes, cut before reading, fits one volume", {"-m0", "-v100000b"}, {{"f.bin", large}},
       0, When::kAtAdding, 0, What::kTruncate, 50000, false},
      {"volumes, stored, cut after the first volume", {"-m0", "-v100000b"}, {{"f.bin", large}},
       0, When::kAtAdding, 0, What::kTruncate, 250000, true},
      {"volumes, stored, cut midway", {"-m0", "-v100000b"}, {{"f.bin", large}}, 0,
       When::kMidRead, 60, What::kTruncate, 50000, true},
      {"volumes, packed, cut midway", {"-m3", "-v100000b"}, {{"f.bin", large}}, 0,
       When::kMidRead, 60, What::kTruncate, 50000, true},
      {"volumes, solid, first file cut midway", {"-m3", "-s", "-v100000b"},
       {{"a.bin", large}, {"b.txt", small2}}, 0, When::kMidRead, 60, What::kTruncate, 1000, true},
      {"stored, grows midway", {"-m0"}, {{"f.bin", random}}, 0, When::kMidRead, 50, What::kAppend,
       70000, false},
      {"packed, grows before reading", {"-m3"}, {{"f.txt", text}}, 0, When::kAtAdding, 0,
       What::kAppend, 70000, false},
      {"packed, rewritten in place before reading", {"-m3"}, {{"f.txt", text}}, 0,
       When::kAtAdding, 0, What::kRewrite, 0, false},
  };
  // clang-format on
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    std::string work = "case" + std::to_string(index++);
    std::filesystem::create_directory(work);
    std::filesystem::current_path(work);
    for (const auto& [name, content] : test.files) {
      WriteData(name, content);
      // An old time stamp, so that a rewrite is seen whatever the clock's resolution.
      timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(utimes(name.c_str(), times), 0);
    }
    const std::string& changedName = test.files[test.changed].first;
    std::string reference = test.files[test.changed].second;
    const std::string rewritten = TextData(reference.size(), 99);

    bool done = false;
    size_t addingAt = std::string::npos;
    bool sawFirstPass = false;
    auto watch = [&](const std::string& out) {
      if (done) return;
      if (addingAt == std::string::npos) {
        size_t found = out.find("Adding    " + changedName);
        if (found == std::string::npos) return;
        addingAt = found;
        if (test.when != When::kAtAdding) return;
      } else {
        int percent = LastPercent(out, addingAt);
        if (test.when == When::kMidRead && percent < test.percent) return;
        if (test.when == When::kDuringReRead) {
          if (percent == 100) sawFirstPass = true;
          if (!sawFirstPass || percent < 0 || percent == 100) return;
        }
        if (test.when == When::kAtAdding) return;
      }
      done = true;
      switch (test.what) {
        case What::kTruncate:
          std::filesystem::resize_file(changedName, test.size);
          break;
        case What::kAppend:
          AppendData(changedName, std::string(test.size, 'G'));
          break;
        case What::kRewrite:
          WriteData(changedName, rewritten);
          break;
      }
    };

    std::vector<std::string> add = {"a"};
    add.insert(add.end(), test.switches.begin(), test.switches.end());
    add.push_back("arc");
    for (const auto& file : test.files) add.push_back(file.first);
    Outcome added = Run(add, watch);
    ASSERT_TRUE(done) << added.out;
    EXPECT_EQ(added.exitCode, 1) << added.out;
    EXPECT_TRUE(Contains(added.out, changedName + ": file changed while it was read")) << added.out;

    std::vector<std::string> password;
    for (const std::string& option : test.switches)
      if (option.rfind("-p", 0) == 0) password.push_back(option);
    std::vector<std::string> check = {"t"};
    check.insert(check.end(), password.begin(), password.end());
    check.push_back("arc");
    Outcome tested = Run(check);
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_TRUE(Contains(tested.out, "All OK")) << tested.out;
    check[0] = "l";
    Outcome listed = Run(check);

    std::vector<std::string> extract = {"x", "-y"};
    extract.insert(extract.end(), password.begin(), password.end());
    extract.push_back("arc");
    extract.push_back("out/");
    Outcome extracted = Run(extract);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    for (size_t i = 0; i < test.files.size(); i++) {
      const auto& [name, content] = test.files[i];
      std::string back = ReadData("out/" + name);
      if (i != test.changed) {
        EXPECT_TRUE(back == content) << name << ": " << back.size() << " bytes";
        continue;
      }
      // The header's size is that of the data stored.
      EXPECT_EQ(ListedSize(listed.out, name), static_cast<long long>(back.size()));
      switch (test.what) {
        case What::kTruncate:
          ExpectReadBytes(back, reference, std::min(test.size, reference.size()), test.padded);
          break;
        case What::kAppend:  // the bytes up to the size at open, no more
          EXPECT_TRUE(back == reference) << back.size() << " bytes";
          break;
        case What::kRewrite:
          EXPECT_TRUE(back == rewritten) << back.size() << " bytes";
          break;
      }
    }
    std::filesystem::current_path("..");
  }
}

TEST_F(ChangeWhileReadTest, UnchangedFilesGiveNoWarning) {
  WriteData("f.txt", TextData(200000, 7));
  WriteData("g.bin", RandomData(100000, 8));
  for (const char* level : {"-m0", "-m3"}) {
    SCOPED_TRACE(level);
    std::filesystem::remove("arc.zab");
    Outcome added = Run({"a", level, "arc", "f.txt", "g.bin"});
    EXPECT_EQ(added.exitCode, 0) << added.out;
    EXPECT_FALSE(Contains(added.out, "changed while")) << added.out;
  }
}

TEST_F(ChangeWhileReadTest, MoveKeepsAFileThatChangedWhileItWasRead) {
  const std::string text = TextData(200000, 9);
  WriteData("keep.txt", text);
  WriteData("go.txt", "moved away");
  bool done = false;
  auto watch = [&](const std::string& out) {
    if (done || !Contains(out, "Adding    keep.txt")) return;
    done = true;
    AppendData("keep.txt", "written while it was read");
  };
  Outcome moved = Run({"m", "arc", "go.txt", "keep.txt"}, watch);
  ASSERT_TRUE(done);
  EXPECT_EQ(moved.exitCode, 1) << moved.out;
  EXPECT_FALSE(std::filesystem::exists("go.txt"));
  ASSERT_TRUE(std::filesystem::exists("keep.txt"));  // the archive holds less than the disk
  EXPECT_EQ(ReadData("keep.txt"), text + "written while it was read");
  Outcome extracted = Run({"x", "arc", "out/"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(ReadData("out/keep.txt"), text);
}

}  // namespace
}  // namespace zab
