// The worker pool: every task runs, in the order given on one thread, and the
// workers leave the break signals to the thread that owns the pool.
#include "core/work_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zab {
namespace {

TEST(WorkPoolTest, WaitReturnsWhenEveryTaskHasRun) {
  WorkPool pool(8);
  EXPECT_EQ(pool.ThreadCount(), 8);
  std::atomic<int> done{0};
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 500; i++) pool.Submit([&done] { done++; });
    pool.Wait();
    EXPECT_EQ(done.load(), 500 * (round + 1));
  }
}

TEST(WorkPoolTest, TasksStartInTheOrderGiven) {
  WorkPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 100; i++)
    pool.Submit([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
  pool.Wait();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; i++) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(WorkPoolTest, WorkersBlockTheBreakSignals) {
  WorkPool pool(2);
  std::atomic<int> blocked{0};
  for (int i = 0; i < 2; i++)
    pool.Submit([&blocked] {
      sigset_t mask;
      sigemptyset(&mask);
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      if (sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGHUP))
        blocked++;
    });
  pool.Wait();
  EXPECT_EQ(blocked.load(), 2);
}

TEST(WorkPoolTest, AlwaysAtLeastOneThread) {
  EXPECT_GE(DefaultThreadCount(), 1);
  WorkPool pool(0);
  EXPECT_EQ(pool.ThreadCount(), 1);
  bool ran = false;
  pool.Submit([&ran] { ran = true; });
  pool.Wait();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zab
