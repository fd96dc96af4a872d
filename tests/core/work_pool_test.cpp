// The worker pool: every job runs once, Wait returns only when all are done,
// jobs run on several threads at once, and the destructor finishes the queue.
#include "core/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace zab {
namespace {

TEST(WorkPool, EveryJobRunsOnceAndWaitWaitsForAll) {
  for (int threads : {0, 1, 2, 8}) {
    WorkPool pool(threads);
    std::vector<std::atomic<int>> runs(500);
    for (int round = 0; round < 3; round++) {
      for (auto& count : runs) {
        pool.Submit([&count] {
          if (count.load() % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(50));
          count++;
        });
      }
      pool.Wait();
      for (size_t i = 0; i < runs.size(); i++) ASSERT_EQ(runs[i].load(), round + 1) << threads;
    }
  }
}

TEST(WorkPool, JobsRunOnSeveralThreadsAtOnce) {
  WorkPool pool(4);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  for (int i = 0; i < 4; i++) {
    pool.Submit([&] {
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Stay until the others came in too (or long enough to show they cannot).
      for (int wait = 0; wait < 2000 && most.load() < 4; wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --inside;
    });
  }
  pool.Wait();
  EXPECT_EQ(most.load(), 4);
}

TEST(WorkPool, DestructorRunsWhatIsQueued) {
  std::atomic<int> done{0};
  {
    WorkPool pool(2);
    for (int i = 0; i < 100; i++) pool.Submit([&done] { done++; });
  }
  EXPECT_EQ(done.load(), 100);
}

TEST(WorkPool, DefaultThreadCountIsWithinItsBounds) {
  EXPECT_GE(DefaultThreadCount(), 1);
  EXPECT_LE(DefaultThreadCount(), 16);
}

}  // namespace
}  // namespace zab
