// The worker pool: one queue, a mutex and two condition variables.
#include "core/work_pool.h"

#include <algorithm>
#include <utility>

namespace zab {
namespace {

// More threads than this bring nothing to an archiver's jobs and cost memory.
constexpr int kThreadLimit = 16;

}  // namespace

WorkPool::WorkPool(int threads) {
  const int count = std::max(threads, 1);
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkPool::Submit(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(job));
    // A worker that is busy takes the job when it is done: no wake-up needed.
    wake = waiting_ > 0;
  }
  if (wake) jobReady_.notify_one();
}

void WorkPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  allDone_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Queued jobs still run after the stop request: the destructor waits for them.
    waiting_++;
    jobReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    waiting_--;
    if (queue_.empty()) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    running_++;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    running_--;
    if (queue_.empty() && running_ == 0) allDone_.notify_all();
  }
}

int DefaultThreadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores), 1, kThreadLimit);
}

}  // namespace zab
