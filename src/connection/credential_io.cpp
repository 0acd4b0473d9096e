#include "connection/credential_io.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "connection/credential_worker.hpp"

namespace glimmerton {

namespace {

// Serialises credential work; guards no data of its own. `poisoned` is set when an
// operation throws while the lock is held and is never cleared: the store may have been
// left half-changed, so nothing touches it again until the process restarts.
struct PoisonableMutex {
  std::mutex mutex;
  bool poisoned = false;
};

PoisonableMutex CREDENTIAL_IO_LOCK;

using Task = std::packaged_task<Result<json>()>;

// One dedicated blocking thread that runs queued tasks in the order they were posted.
// It lives for the rest of the process once started: it may be inside a store call that
// waits for the user when the process exits, so it is detached and never joined, and the
// worker object is never destroyed for the same reason.
class CredentialWorker {
 public:
  // False when the thread could not be started; the task is then dropped.
  bool post(Task task) {
    std::lock_guard guard(mutex_);
    if (!started_) {
      try {
        std::thread(&CredentialWorker::run, this).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    queue_.push_back(std::move(task));
    ready_.notify_one();
    return true;
  }

  bool on_worker_thread() const {
    std::lock_guard guard(mutex_);
    return started_ && worker_id_ == std::this_thread::get_id();
  }

 private:
  void run() {
    {
      std::lock_guard guard(mutex_);
      worker_id_ = std::this_thread::get_id();
    }
    for (;;) {
      Task task;
      {
        std::unique_lock guard(mutex_);
        ready_.wait(guard, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  bool started_ = false;
  std::thread::id worker_id_;
};

CredentialWorker& worker() {
  static auto* instance = new CredentialWorker;
  return *instance;
}

// Runs on the worker: the operation under the lock, or the poisoned message without it.
// An exception leaves the packaged task, which the caller sees as "nothing delivered".
Result<json> run_locked(const std::function<Result<json>()>& operation) {
  std::unique_lock guard(CREDENTIAL_IO_LOCK.mutex);
  if (CREDENTIAL_IO_LOCK.poisoned) return fail(MSG_CREDENTIAL_INTERRUPTED);
  try {
    return operation();
  } catch (...) {
    CREDENTIAL_IO_LOCK.poisoned = true;
    throw;
  }
}

}  // namespace

bool on_credential_worker() { return worker().on_worker_thread(); }

std::optional<Result<json>> run_credential_operation(std::function<Result<json>()> operation) {
  // An operation that posts another one would wait for itself for ever.
  if (worker().on_worker_thread()) return std::nullopt;

  Task task([operation = std::move(operation)] { return run_locked(operation); });
  auto delivered = task.get_future();
  if (!worker().post(std::move(task))) return std::nullopt;
  try {
    return delivered.get();
  } catch (...) {
    // The operation threw, or the task was dropped unrun (broken promise).
    return std::nullopt;
  }
}

}  // namespace glimmerton
