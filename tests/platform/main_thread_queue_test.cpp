// The page's replies hold WebKit objects: whichever thread answers a call, every reply is
// answered and released on the main thread, which runs the queue.
#include "platform/shell/main_thread_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace glimmerton {
namespace {

// Where a reply was answered and released.
struct Trace {
  // Guards the fields below, since the main thread polls them while a reply may be writing them.
  std::mutex mutex;
  std::optional<std::thread::id> answered_on;
  std::optional<std::thread::id> released_on;
  std::optional<std::string> answer;  // the value as JSON text, or "error: " and the message

  bool released() {
    std::lock_guard lock(mutex);
    return released_on.has_value();
  }
};

// Keeps only a reference, so the Trace has to outlive the reply: even the destructor writes to it.
class TracedReply {
 public:
  explicit TracedReply(Trace& trace) : trace_(trace) {}
  ~TracedReply() {
    std::lock_guard lock(trace_.mutex);
    trace_.released_on = std::this_thread::get_id();
  }
  // The value is kept as JSON text, so json("done") is recorded with its quotes, six characters in
  // all. A second call would overwrite the first, which lets a test notice a double answer.
  void answer(const Result<json>& result) {
    std::lock_guard lock(trace_.mutex);
    trace_.answered_on = std::this_thread::get_id();
    trace_.answer = result ? to_compact(*result) : "error: " + result.error();
  }

 private:
  Trace& trace_;
};

// Runs the default main context on this thread until the condition holds (or 10 s pass).
template <class Condition>
bool run_main_until(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration must not block: a condition met by another thread need not wake the context,
    // and the deadline would go unchecked. The 1 ms sleep, taken only when nothing was dispatched,
    // keeps the loop from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets the main loop run whatever is already queued.
void run_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct Shell {
  std::shared_ptr<MainThreadQueue> queue = std::make_shared<MainThreadQueue>([](std::string) {});
  std::shared_ptr<ReplyTable<TracedReply>> replies = std::make_shared<ReplyTable<TracedReply>>(queue);
  // The body runs before the members are destroyed, so whatever shut() leaves in the main context
  // is dispatched while queue and table still exist.
  ~Shell() {
    queue->shut();
    run_pending();
  }
};

TEST(ReplyTable, AnswersAndReleasesOnTheMainThreadWhicheverThreadResponds) {
  enum class Worker { AnswersAndDrops, DropsUnanswered, HoldsUntilAnswered, AnswersOnMainThread };
  const struct {
    const char* name;
    Worker worker;
    bool answered;
  } cases[] = {
      {"a worker answers and drops its responder", Worker::AnswersAndDrops, true},
      {"a worker drops its responder unanswered", Worker::DropsUnanswered, false},
      // The main thread answers the page while the worker still holds the responder; the
      // worker's copy is the last one dropped.
      {"a worker drops its responder after the page has its answer", Worker::HoldsUntilAnswered, true},
      {"a synchronous command answers on the main thread", Worker::AnswersOnMainThread, true},
  };
  const auto main_thread = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    Trace trace;
    Responder respond = shell.replies->hold(std::make_unique<TracedReply>(trace));
    std::mutex mutex;
    std::condition_variable may_drop;
    bool answered_on_page = false;
    std::thread worker;
    if (c.worker == Worker::AnswersOnMainThread) {
      respond(json("done"));
      respond = nullptr;
    } else {
      // std::exchange empties the outer responder, so the worker holds the test's only copy and
      // resetting it is the last drop. The lambda is mutable to allow that reset.
      worker = std::thread([&, respond = std::exchange(respond, nullptr)]() mutable {
        if (c.worker != Worker::DropsUnanswered) respond(json("done"));
        if (c.worker == Worker::HoldsUntilAnswered) {
          std::unique_lock lock(mutex);
          // The predicate also covers a notification sent before this wait begins.
          may_drop.wait(lock, [&] { return answered_on_page; });
        }
        respond = nullptr;
      });
    }
    if (c.worker == Worker::HoldsUntilAnswered) {
      ASSERT_TRUE(run_main_until([&] {
        std::lock_guard lock(trace.mutex);
        return trace.answered_on.has_value();
      }));
      std::lock_guard lock(mutex);
      answered_on_page = true;
      may_drop.notify_all();
    }
    // Waits for the release, which every case reaches, and not for an answer, which the unanswered
    // case never gets.
    ASSERT_TRUE(run_main_until([&] { return trace.released(); }));
    if (worker.joinable()) worker.join();

    // The worker is joined and the reply destroyed, so nothing writes to the trace any more and it
    // is read without its lock.
    EXPECT_EQ(trace.released_on, main_thread);
    EXPECT_EQ(trace.answered_on.has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(trace.answered_on, main_thread);
      EXPECT_EQ(trace.answer, "\"done\"");
    }
    EXPECT_EQ(shell.replies->size(), 0u);
  }
}

TEST(ReplyTable, RepliesLeftWhenTheShellGoesAreReleasedWithItOnTheMainThread) {
  Trace trace;
  Responder respond;
  {
    Shell shell;
    respond = shell.replies->hold(std::make_unique<TracedReply>(trace));
  }
  // No main loop run is needed first, because the Shell destructor has already shut the queue and
  // drained the context.
  EXPECT_EQ(trace.released_on, std::this_thread::get_id());
  // A command finishing after the shell has gone reaches nothing.
  std::thread([respond = std::move(respond)] { respond(json("late")); }).join();
  run_pending();
  EXPECT_FALSE(trace.answered_on.has_value());
}

TEST(ReplyTable, AnswersOnlyOnceAndAfterTheCallsEvents) {
  std::vector<std::string> delivered;
  auto queue = std::make_shared<MainThreadQueue>([&](std::string batch) { delivered.push_back(batch); });
  auto replies = std::make_shared<ReplyTable<TracedReply>>(queue);
  Trace trace;
  auto channel = std::make_shared<PageChannel>(queue, queue->generation(), 7);
  Responder respond = replies->hold(std::make_unique<TracedReply>(trace), [channel] { channel->close(); });
  // The thread is joined before the main loop runs, so all four calls are made before the main
  // thread delivers anything. The outcome rests on the order of the calls, not on timing.
  std::thread([&] {
    channel->send(json("event"));
    respond(json("first"));
    respond(json("second"));
    channel->send(json("after the answer"));
  }).join();
  ASSERT_TRUE(run_main_until([&] { return trace.released(); }));
  EXPECT_EQ(trace.answer, "\"first\"");
  ASSERT_EQ(delivered.size(), 1u);
  // The entry starts with the 7 given to the channel; the event sent after the answer is absent.
  EXPECT_EQ(delivered[0], "[[7,0,\"event\"]]");
  queue->shut();
}

}  // namespace
}  // namespace glimmerton
