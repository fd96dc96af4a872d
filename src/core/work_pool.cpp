// The worker pool.
#include "core/work_pool.h"

#include <algorithm>
#include <utility>

#include "platform/process.h"
#include "platform/signals.h"

namespace zab {
namespace {

thread_local int currentWorker = -1;

}  // namespace

int DefaultThreadCount() {
  int usable = platform::UsableProcessorCount();
  int hardware = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency returns 0 when it cannot tell, and that must not pull the count down.
  if (hardware > 0) usable = std::min(usable, hardware);
  return std::max(usable, 1);
}

WorkPool::WorkPool(int threads) {
  int count = std::max(threads, 1);
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) workers_.emplace_back([this, i] { WorkerLoop(i); });
}

WorkPool::~WorkPool() {
  {
    // The flag changes under the mutex so that a worker about to sleep cannot miss it; the lock is
    // released before the joins because workers need it to leave their loop.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  taskReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  taskReady_.notify_one();
}

void WorkPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  allDone_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

int WorkPool::CurrentWorker() { return currentWorker; }

void WorkPool::WorkerLoop(int index) {
  currentWorker = index;
  platform::BlockBreakSignalsInThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    taskReady_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // Counted under the same lock as the removal, so Wait never finds the queue empty and nothing
    // running while this task is still to run.
    running_++;
    lock.unlock();
    task();
    // The lock is held until the next wait, past the end of this iteration, so Wait returns only
    // after the task's captures are destroyed.
    lock.lock();
    running_--;
    if (tasks_.empty() && running_ == 0) allDone_.notify_all();
  }
}

}  // namespace zab
