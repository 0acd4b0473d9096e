// Runtime: the asynchronous runtime of the command layer. Each asynchronous command runs
// as its own task on a worker thread; tasks run concurrently and end in any order.
//
// Bounded: at most max_threads worker threads exist at once (further tasks wait in FIFO
// order for a free one), and every thread is joined by the destructor, which first lets
// all queued and running tasks finish. spawn() and wait_idle() are thread-safe; calling
// wait_idle() from inside a task would wait for itself and is not allowed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace glimmerton {

class Runtime {
 public:
  static constexpr std::size_t DEFAULT_MAX_THREADS = 32;

  explicit Runtime(std::size_t max_threads = DEFAULT_MAX_THREADS);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the task; returns at once. A task must not throw (an escaping exception is
  // swallowed so that it cannot take the process down, but its call is then unanswered).
  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void worker_loop();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace glimmerton
