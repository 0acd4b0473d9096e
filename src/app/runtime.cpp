#include "app/runtime.hpp"

#include <algorithm>

namespace glimmerton {

Runtime::Runtime(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Workers drain the queue before they leave, so nothing started is dropped.
  for (auto& thread : threads_) thread.join();
}

void Runtime::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Reuse a waiting worker; otherwise grow up to the bound; beyond it the task queues.
  if (idle_threads_ >= queue_.size() || threads_.size() >= max_threads_) {
    lock.unlock();
    work_ready_.notify_one();
    return;
  }
  threads_.emplace_back([this] { worker_loop(); });
}

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (queue_.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Dispatch answers every call itself; a throwing task must not end the process.
    }
    task = nullptr;  // release what the task captured before counting it as done
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace glimmerton
