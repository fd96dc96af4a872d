// Tests of the break flag that SIGINT, SIGTERM and SIGHUP set.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace zab::platform {
namespace {

TEST(BreakSignals, SetTheFlagOnly) {
  InstallBreakHandlers();
  ClearBreakRequest();
  EXPECT_FALSE(BreakRequested());
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    raise(signalNumber);  // the process lives on
    EXPECT_TRUE(BreakRequested());
    EXPECT_EQ(LastBreakSignal(), signalNumber);
    ClearBreakRequest();
    EXPECT_FALSE(BreakRequested());
  }
  // While a child runs, Ctrl-C reaches the child, not this process.
  EXPECT_EQ(RunCommandLine("kill -INT $PPID; exit 3"), 3);
  EXPECT_FALSE(BreakRequested());
  raise(SIGINT);
  EXPECT_TRUE(BreakRequested());  // the handler is back afterwards
  ClearBreakRequest();
}

// SIGTERM and SIGHUP ask the program to end; a Ctrl-C after them does not take
// that back, and a Ctrl-C alone is only a break.
TEST(BreakSignals, TerminationIsNotedApart) {
  InstallBreakHandlers();
  struct Case {
    std::vector<int> signals;
    bool end;
  };
  const Case cases[] = {{{SIGINT}, false},          {{SIGTERM}, true},        {{SIGHUP}, true},
                        {{SIGTERM, SIGINT}, true}, {{SIGINT, SIGHUP}, true}};
  for (const Case& c : cases) {
    ClearBreakRequest();
    for (int signalNumber : c.signals) raise(signalNumber);
    EXPECT_TRUE(BreakRequested());
    EXPECT_EQ(EndRequested(), c.end) << c.signals.front();
    EXPECT_EQ(LastBreakSignal(), c.signals.back());
    ClearBreakRequest();
    EXPECT_FALSE(EndRequested());
    EXPECT_FALSE(BreakRequested());
  }
}

// A file-size limit gives EFBIG (a write error) instead of ending the process.
TEST(BreakSignals, FileSizeLimitIsAWriteErrorNotDeath) {
  InstallBreakHandlers();
  char path[] = "/tmp/zab_fsize_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &small);
  FileResult<size_t> put = WriteFile(fd, "0123456789", 10);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(put.error, FileError::DiskFull);
  EXPECT_EQ(put.value, 4u);
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace zab::platform
