// A fixed set of worker threads that run submitted jobs.
//
// Jobs run in no particular order and on any worker; a job must not throw
// (an exception that escapes a job ends the process). Submit and Wait are for
// the thread that owns the pool; the destructor waits for every job submitted
// so far, so whatever a job refers to must outlive the pool or its Wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zab {

class WorkPool {
 public:
  // threads below 1 count as 1.
  explicit WorkPool(int threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void Submit(std::function<void()> job);
  // Returns when every job submitted so far has finished.
  void Wait();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable allDone_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  size_t waiting_ = 0;  // workers asleep on jobReady_
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The threads the machine runs at once (at least 1, at most 16).
int DefaultThreadCount();

}  // namespace zab
