// Whole-program runs on the standard streams: p gives only the file's bytes on
// standard output, a file or a pipe gets no backspaced progress, the messages
// that end a command badly reach standard error, --help, -h, --version and
// "--", and every failure of a file operation says why on its line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/cli_harness.h"
#include "support/test_data.h"

namespace zab::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Repeats one line of 49 bytes and cuts the result to size, so the text packs well and may end
// inside a line. For 100000 bytes it takes 2041 copies, 100009 bytes, and drops the last 9.
std::string TextData(size_t size) {
  std::string out;
  while (out.size() < size) out += "the archive holds lines of text, line after line\n";
  out.resize(size);
  return out;
}

// Every line of text ended by a line feed (standard error holds whole lines).
bool WholeLines(const std::string& text) { return text.empty() || text.back() == '\n'; }

class StreamsTest : public CliTest {
 protected:
  // A failed ASSERT leaves only this helper; the calling test goes on and reports its own failures
  // as well.
  void Add(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"a"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult added = Zab(all);
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  }
};

// ---- p ---------------------------------------------------------------------------

TEST_F(StreamsTest, PrintGivesTheFileBytesAloneOnStandardOutput) {
  // The tail holds what a text path would spoil: a line end that could be translated, an escape
  // sequence a terminal would act on, and a zero byte at which a C string would stop. The length
  // 10 is given so that the bytes behind the zero are kept.
  const std::string binary = RandomData(300000, 1) + std::string("\r\n\x1b[2J\0end", 10);
  const std::string text = TextData(100000);
  WriteFile("bin.dat", binary);
  WriteFile("text.txt", text);
  Add({"-m3", "arc", "bin.dat", "text.txt"});

  RunResult one = Zab({"p", "arc", "bin.dat"});
  EXPECT_EQ(one.exitCode, 0) << one.err;
  // Comparing inside EXPECT_TRUE keeps 300000 bytes of binary data out of a failure message; only
  // the size is shown.
  EXPECT_TRUE(one.out == binary) << one.out.size() << " bytes";
  EXPECT_TRUE(Contains(one.err, "ZAB 2.00 beta 3")) << one.err;
  EXPECT_TRUE(Contains(one.err, "Printing bin.dat")) << one.err;
  EXPECT_TRUE(Contains(one.err, "All OK")) << one.err;

  RunResult both = Zab({"p", "arc", "*.*"});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  // Two files come out in archive order with nothing between them, not even a line feed.
  EXPECT_TRUE(both.out == binary + text) << both.out.size() << " bytes";

  // Failures of p say so on standard error; standard output stays empty.
  RunResult missing = Zab({"p", "none", "bin.dat"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(Contains(missing.err, "Cannot open none.zab: No such file or directory"))
      << missing.err;
  RunResult badSwitch = Zab({"p", "-q", "arc", "bin.dat"});
  EXPECT_EQ(badSwitch.exitCode, 7);
  EXPECT_EQ(badSwitch.out, "");
  EXPECT_TRUE(Contains(badSwitch.err, "<Commands>")) << badSwitch.err;
}

// On a terminal too the file's bytes are all that p writes there: no screen is
// drawn, not even for a moment.
TEST_F(StreamsTest, PrintToATerminalWritesOnlyTheBytes) {
  WriteFile("f.txt", "hello\nworld\n");
  Add({"arc", "f.txt"});
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The slave can be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The strings the child needs are built before the fork, so that it only has to pass their
  // pointers on. Copying the name also matters because ptsname returns a buffer that a later call
  // may overwrite.
  const std::string slaveName = ptsname(master);
  const std::string binary = ZabPath();
  const std::string home = "ZAB_HOME=" + Path("home");
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    termios modes{};
    tcgetattr(slave, &modes);
    // With output processing on, the terminal turns each "\n" into "\r\n", and the text read from
    // the master would differ from the file.
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
    tcsetattr(slave, TCSANOW, &modes);
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(slave, 1);
    dup2(errPipe[1], 2);
    // The codes 126 and 127 tell a failed chdir or exec apart from the program's own result. _exit
    // is used so that the child does not run the exit handlers or flush the buffers it inherited
    // from the test.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>("ZAB="),
                   const_cast<char*>("TERM=xterm"), nullptr};
    execle(binary.c_str(), "zab", "p", "arc", "f.txt", static_cast<char*>(nullptr), env);
    _exit(127);
  }
  // The parent has to give up its copy of the write end, or reading errPipe[0] would never report
  // the end after the child has gone.
  close(errPipe[1]);
  std::string shown, err;
  char buffer[4096];
  pollfd fds[2] = {{master, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int status = 0;
  bool ended = false;
  // At most 200 waits of up to 50 ms each, so the loop ends after about 10 seconds even if the
  // child hangs. Both sources are read in turn, because a child blocked on a full pipe or terminal
  // would not finish.
  for (int rounds = 0; rounds < 200; rounds++) {
    if (poll(fds, 2, 50) > 0) {
      for (int i = 0; i < 2; i++) {
        // A hang-up counts as readable too, since bytes may still be waiting behind it; only the
        // read tells whether the source is empty.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          // On Linux, reading the master fails with EIO once the slave side is closed, so an error
          // counts as the end just like 0. poll skips entries with a negative descriptor.
          fds[i].fd = -1;
        } else {
          (i == 0 ? shown : err).append(buffer, static_cast<size_t>(n));
        }
      }
    }
    // A child can be reaped only once; the flag keeps later rounds from waiting for it again and
    // losing the status.
    if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
    // Leaving needs three things: the child has ended, standard error is at its end, and the
    // terminal has nothing more to give. Stopping as soon as the child ends could lose its last
    // output.
    if (ended && fds[1].fd < 0 && poll(fds, 1, 0) <= 0) break;
  }
  if (!ended) waitpid(child, &status, 0);
  close(master);
  close(errPipe[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(shown, "hello\nworld\n");
  EXPECT_TRUE(Contains(err, "All OK")) << err;
}

// A reader that went away (p ... | head -c 10): "Write error" with the pipe's reason.
TEST_F(StreamsTest, PrintIntoAPipeNobodyReadsSaysBrokenPipe) {
  WriteFile("big.bin", RandomData(3000000, 6));
  Add({"-m0", "arc", "big.bin"});
  int outPipe[2], errPipe[2];
  ASSERT_EQ(pipe(outPipe), 0);
  ASSERT_EQ(pipe(errPipe), 0);
  // This must come before the fork: a copy of the read end in the child would count as a reader,
  // and the write would block on a full pipe instead of failing.
  close(outPipe[0]);  // nobody reads
  const std::string binary = ZabPath();
  const std::string home = "ZAB_HOME=" + Path("home");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ignored signal stays ignored across exec. With the default action SIGPIPE would kill the
    // program before it could print its message.
    signal(SIGPIPE, SIG_IGN);  // as under a shell that ignores it: the write fails instead
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>("ZAB="), nullptr};
    execle(binary.c_str(), "zab", "p", "arc", "big.bin", static_cast<char*>(nullptr), env);
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  std::string err;
  char buffer[4096];
  // Standard error is read to its end before waitpid. The other way round, a child that filled the
  // pipe would wait for the reader while the test waited for the child.
  for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
    err.append(buffer, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The program has to exit by itself with 5, the same code the tests below expect for a full
  // disk; death by a signal fails WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << err;
  EXPECT_TRUE(Contains(err, "\nWrite error: Broken pipe\n")) << err;
}

// ---- Progress on a file or a pipe ------------------------------------------------------

TEST_F(StreamsTest, RedirectedOutputGetsOneLinePerFileAndNoBackspaces) {
  WriteFile("big.bin", RandomData(400000, 2));
  WriteFile("text.txt", TextData(200000));
  WriteFile("small.txt", "small");
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  // The order matters, since the cases share their archives: "solid" is made, gets big.bin, loses
  // text.txt and is tested at the end, and "extracted" reads what "packed" made. The volumes of
  // 150000 bytes split the 400000 bytes of big.bin into at least three parts.
  const std::vector<Case> cases = {
      {"packed", {"a", "-m1", "packed", "big.bin", "text.txt", "small.txt"}},
      {"stored", {"a", "-m0", "stored", "big.bin", "small.txt"}},
      {"volumes", {"a", "-m0", "-v150000b", "vol", "big.bin"}},
      {"solid", {"a", "-s", "solid", "text.txt", "small.txt"}},
      {"solid repacked", {"a", "-s", "solid", "big.bin"}},
      {"solid deleted", {"d", "solid", "text.txt"}},
      {"extracted", {"x", "-o+", "packed", "out/"}},
      {"tested", {"t", "solid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult run = Zab(c.args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find('\b'), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    // An entry's line ends with its mark (a file split over volumes: the line of its
    // last part), and shows no percentage.
    for (const char* start : {" Adding ", " ...  "}) {
      // Visits each place where an entry's line can start: " Adding " when packing, " ...  " for
      // other work on an entry.
      for (size_t at = run.out.find(start); at != std::string::npos;
           at = run.out.find(start, at + 1)) {
        std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        const std::string next = "\n\n Creating archive";
        // A line followed by an empty line and " Creating archive" belongs to a file that goes on
        // in the next volume, so it has no "Ok" yet. The check for a percentage still applies to
        // it.
        bool continues = run.out.compare(run.out.find('\n', at), next.size(), next) == 0;
        if (!continues) {
          EXPECT_TRUE(line.ends_with("  Ok ")) << line;
        }
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
      }
    }
  }
}

// ---- Standard error ---------------------------------------------------------------------

TEST_F(StreamsTest, FailingCommandsTellStandardErrorWhy) {
  WriteFile("f.txt", "data");
  WriteFile("big.bin", RandomData(200000, 3));
  Add({"-m0", "good", "f.txt"});
  WriteFile("bad.zab", ReadFile("good.zab"));
  std::string damaged = ReadFile("bad.zab");
  // The archive ends with the four stored bytes "data". The second to last, 't' (0x74), becomes
  // 0x21, '!', so the entry reads "da!a". Its length and the headers stay as they were, and only
  // the checksum can notice.
  damaged[damaged.size() - 2] ^= 0x55;  // in the stored data: the CRC fails
  WriteFile("bad.zab", damaged);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> err;  // lines standard error must hold
    // Comes last and has a default, so that only the "disk full" case needs to give it. There the
    // 200000 random bytes cannot be packed below the limit of 100000, and the write is sure to
    // fail.
    uint64_t fileSizeLimit = 0;
  };
  const std::vector<Case> cases = {
      {"missing archive",
       {"x", "none"},
       1,
       {"Cannot open none.zab: No such file or directory\n", "No files\n"}},
      {"no matching file", {"x", "good", "nothing.txt"}, 1, {"No files\n"}},
      {"crc error", {"t", "bad"}, 3, {": CRC failed\n", "Total errors: 1\n"}},
      {"nothing to add", {"a", "new", "nothing*.txt"}, 1, {"Warning:  no files\n"}},
      {"disk full", {"a", "full", "big.bin"}, 5, {"Write error: File too large\n"}, 100000},
      {"bad switch", {"a", "-q", "new", "f.txt"}, 7, {"<Commands>\n", "  r     Recurse"}},
      {"missing list file",
       {"a", "new", "@none.lst"},
       6,
       {"Cannot open none.lst: No such file or directory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    RunResult run = Zab(c.args, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    for (const std::string& line : c.err) {
      EXPECT_TRUE(Contains(run.err, line)) << line << "\n---\n" << run.err;
      // Standard output keeps the message too.
      EXPECT_TRUE(Contains(run.out, line.substr(0, line.size() - 1))) << run.out;
    }
    EXPECT_TRUE(WholeLines(run.err)) << run.err;
  }
  // A command that does what it was asked says nothing there.
  RunResult good = Zab({"t", "good"});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.err, "");
}

// ---- Help, version and the end of the switches --------------------------------------------

TEST_F(StreamsTest, HelpAndVersionGoToStandardOutputWithExitCode0) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    RunResult run = Zab({help});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.out, "<Commands>")) << run.out;
    EXPECT_TRUE(Contains(run.out, "dh            Disable file sharing")) << run.out;
    EXPECT_EQ(run.err, "");
  }
  RunResult version = Zab({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The whole output is compared, so neither a banner nor an empty line may come with the version.
  EXPECT_EQ(version.out, "zab 2.00 beta 3\n");
  EXPECT_EQ(version.err, "");
  // In the ZAB variable they are not switches of the command line.
  RunOptions inVariable;
  // The answer is exit code 7, as for an unknown switch, and not the help with 0. Nor is it 1, the
  // code for a missing archive, so the variable is checked before "none" is opened.
  inVariable.env["ZAB"] = "-h";
  EXPECT_EQ(Zab({"l", "none"}, inVariable).exitCode, 7);
}

TEST_F(StreamsTest, DoubleDashEndsTheSwitches) {
  WriteFile("-x", "a file named -x");
  WriteFile("-p", "a file named -p");
  // Both names would be read as switches without the "--" in front of them.
  RunResult added = Zab({"a", "arc", "--", "-x", "-p"});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  RunResult listed = Zab({"l", "arc"});
  EXPECT_TRUE(Contains(listed.out, "\n -x ")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "\n -p ")) << listed.out;
  // The file is removed first, so that the contents compared below can only come from the archive.
  ASSERT_EQ(unlink(Path("-x").c_str()), 0);
  RunResult extracted = Zab({"x", "arc", "--", "-x"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
  EXPECT_EQ(ReadFile("-x"), "a file named -x");
  RunResult printed = Zab({"p", "arc", "--", "-p"});
  EXPECT_EQ(printed.exitCode, 0) << printed.err;
  EXPECT_EQ(printed.out, "a file named -p");
  // Before "--" a switch is still a switch.
  EXPECT_EQ(Zab({"a", "-q", "arc", "--", "-p"}).exitCode, 7);
}

// ---- Reasons ----------------------------------------------------------------------------------

TEST_F(StreamsTest, DiskFullSaysFileTooLarge) {
  WriteFile("big.bin", RandomData(200000, 4));
  // Made without the limit, so that the archive is complete and the later extraction fails while
  // writing its output, not while reading.
  Add({"-m0", "arc", "big.bin"});
  RunOptions limited;
  limited.fileSizeLimit = 100000;
  RunResult added = Zab({"a", "-m0", "full", "big.bin"}, limited);
  EXPECT_EQ(added.exitCode, 5);
  EXPECT_TRUE(Contains(added.out, "\nWrite error: File too large\n")) << added.out;
  RunResult extracted = Zab({"x", "arc", "out/"}, limited);
  EXPECT_EQ(extracted.exitCode, 5);
  EXPECT_TRUE(Contains(extracted.out, "\nWrite error: File too large\n")) << extracted.out;
  // The part written before the limit was reached must be removed, or it could be taken for the
  // whole file.
  EXPECT_FALSE(Exists("out/big.bin"));
}

// The file system refuses a user: the message says so (root is run as nobody).
TEST_F(StreamsTest, PermissionDeniedIsSaid) {
  WriteFile("open.txt", "anyone may read this");
  WriteFile("secret.txt", "only the owner");
  // The modes are set explicitly, so that the umask of whoever runs the tests does not decide who
  // may read the two files.
  ASSERT_EQ(chmod(Path("secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod(Path("open.txt").c_str(), 0644), 0);
  Add({"arc", "open.txt"});
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
  // mkdir takes the bits of the umask away from the mode it is given; chmod sets exactly 0555,
  // which lets others enter the directory but not write to it.
  ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
  RunOptions asUser;
  asUser.unprivileged = true;

  RunResult extracted = Zab({"x", "arc", "ro/"}, asUser);
  // Checked before anything else is expected of the run: with this code the program was not run as
  // the other user, and its result says nothing about permissions.
  if (extracted.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(extracted.exitCode, 1) << extracted.out;
  EXPECT_TRUE(Contains(extracted.out, "Cannot create ro/open.txt: Permission denied"))
      << extracted.out;

  // Run as nobody, the owner's file cannot be read (as the owner it can).
  RunResult added = Zab({"a", "mine", "open.txt", "secret.txt"}, asUser);
  // Only a test run by root switches to another user. Otherwise the program runs as the owner of
  // secret.txt and may read it, so there is no refusal to check.
  if (geteuid() == 0) {
    EXPECT_EQ(added.exitCode, 1) << added.out;
    EXPECT_TRUE(Contains(added.out, "Cannot open secret.txt: Permission denied")) << added.out;
  }

  // Here the archive itself cannot be created, which ends the command with 2 and not with 1 as for
  // a single file, and the reason has to appear on both streams.
  RunResult inReadOnly = Zab({"a", "ro/arc", "open.txt"}, asUser);
  EXPECT_EQ(inReadOnly.exitCode, 2) << inReadOnly.out;
  EXPECT_TRUE(Contains(inReadOnly.out, "File create error: Permission denied")) << inReadOnly.out;
  EXPECT_TRUE(Contains(inReadOnly.err, "File create error: Permission denied")) << inReadOnly.err;
  // Gives the owner write permission again, so that the directory can be handled normally when the
  // test is over.
  chmod(Path("ro").c_str(), 0755);
}

}  // namespace
}  // namespace zab::test
