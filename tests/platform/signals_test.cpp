// Tests of the break flag that SIGINT, SIGTERM and SIGHUP set.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
}  // namespace zab::platform
