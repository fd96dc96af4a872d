// A fixed set of worker threads that run submitted tasks.
//
// Tasks start in the order they were submitted (first in, first out), so a task
// that waits for an earlier one never waits for a task that has not started.
// Submit and Wait are called from one thread, the pool's owner; tasks run on the
// workers, which keep the break signals away from themselves (the owner's
// thread polls them). A task must not throw: one that does ends the program,
// as an exception leaving a thread does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zab {

// The threads worth starting on this machine: the processors the process may
// run on, at least 1.
int DefaultThreadCount();

class WorkPool {
 public:
  // Starts max(threads, 1) workers.
  explicit WorkPool(int threads);
  // Drops the tasks not started yet, waits for the running ones and ends the workers.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void Submit(std::function<void()> task);
  // Returns when every task submitted so far has run.
  void Wait();

  int ThreadCount() const { return static_cast<int>(workers_.size()); }
  // The number (0 to ThreadCount() - 1) of the worker running the calling
  // task, or -1 outside a pool's workers. A task can keep state per worker by
  // it, so that the state stays with one thread (and its core's cache).
  static int CurrentWorker();

 private:
  void WorkerLoop(int index);

  std::mutex mutex_;
  std::condition_variable taskReady_;
  std::condition_variable allDone_;
  std::deque<std::function<void()>> tasks_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zab
