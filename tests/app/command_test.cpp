// Argument extraction, dispatch and the async runtime of the command layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/dispatch.hpp"
#include "app/runtime.hpp"

namespace glimmerton {
namespace {

using namespace std::chrono_literals;

// Follows a call through the command layer: extractors turn raw arguments into typed values or an
// error text, dispatch finds the command by name and runs it on the calling thread or on a Runtime
// worker, and the callback gets the answer. The dispatch tests share a fixture whose run() turns
// that callback into a return value. The runtime tests build their own Runtime and let tasks
// capture locals by reference, so they wait for idle or destroy the runtime before they read the
// results.
class NullChannel final : public EventChannel {
 public:
  void send(const json&) override {}
};

// Leaves the channels empty; a test that needs one adds it afterwards. The second parameter may be
// any JSON value, which the test with an array relies on.
CommandArgs call(std::string command, json object) {
  CommandArgs args;
  args.command = std::move(command);
  args.object = std::move(object);
  return args;
}

// The outcome of one extraction as text: the value, or the message.
template <class T>
std::string outcome(const Result<T>& result, std::string (*show)(const T&)) {
  // Turning success and failure into one string lets a single table hold extractors with different
  // result types.
  return result ? show(*result) : "error: " + result.error();
}
std::string show_string(const std::string& s) { return s; }
std::string show_optional(const std::optional<std::string>& s) { return s ? *s : "<none>"; }
std::string show_bool(const bool& b) { return b ? "true" : "false"; }
std::string show_json(const json& j) { return to_compact(j); }

TEST(ArgumentExtraction, ReadsTypedValuesAndNamesCommandAndKeyOnFailure) {
  // Holds one value of each JSON kind, so every extractor can be given a wrong type. "pair" and
  // "absent" are left out on purpose to test missing keys.
  const auto args = call("set_expanded", json{{"expanded", true},
                                             {"name", "Redivo"},
                                             {"count", 3},
                                             {"nothing", nullptr},
                                             {"connection", json::object()},
                                             {"history", json::array()}});
  // The extractors run while this table is built; the loop below only compares text. A key that
  // holds null counts as present: "nothing" fails with a type error, "absent" with a missing key.
  const struct {
    std::string got, want;
  } cases[] = {
      {outcome(bool_arg(args, "expanded"), show_bool), "true"},
      {outcome(bool_arg(args, "pair"), show_bool),
       R"(error: invalid args "pair" for command "set_expanded": missing required key)"},
      {outcome(bool_arg(args, "name"), show_bool),
       R"(error: invalid args "name" for command "set_expanded": invalid type: string, expected a boolean)"},
      {outcome(bool_arg(args, "nothing"), show_bool),
       R"(error: invalid args "nothing" for command "set_expanded": invalid type: null, expected a boolean)"},
      {outcome(string_arg(args, "name"), show_string), "Redivo"},
      {outcome(string_arg(args, "count"), show_string),
       R"(error: invalid args "count" for command "set_expanded": invalid type: number, expected a string)"},
      {outcome(string_arg(args, "nothing"), show_string),
       R"(error: invalid args "nothing" for command "set_expanded": invalid type: null, expected a string)"},
      {outcome(string_arg(args, "absent"), show_string),
       R"(error: invalid args "absent" for command "set_expanded": missing required key)"},
      // An optional string is absent for null and for a missing key, never for another type.
      {outcome(optional_string_arg(args, "name"), show_optional), "Redivo"},
      {outcome(optional_string_arg(args, "nothing"), show_optional), "<none>"},
      {outcome(optional_string_arg(args, "absent"), show_optional), "<none>"},
      {outcome(optional_string_arg(args, "count"), show_optional),
       R"(error: invalid args "count" for command "set_expanded": invalid type: number, expected a string or null)"},
      {outcome(object_arg(args, "connection"), show_json), "{}"},
      {outcome(object_arg(args, "history"), show_json),
       R"(error: invalid args "history" for command "set_expanded": invalid type: sequence, expected a map)"},
      {outcome(array_arg(args, "history"), show_json), "[]"},
      {outcome(array_arg(args, "connection"), show_json),
       R"(error: invalid args "connection" for command "set_expanded": invalid type: map, expected a sequence)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ArgumentExtraction, ChannelsComeFromTheTransportNotFromPlainValues) {
  auto args = call("hosted_chat", json{{"plain", "not a channel"}});
  auto channel = std::make_shared<NullChannel>();
  // The key "events" exists only among the channels and "plain" only in the JSON object. That is
  // why the first is found, the second is a type error, and a key in neither place is missing.
  args.channels.emplace("events", channel);

  auto events = channel_arg(args, "events");
  ASSERT_TRUE(events);
  // Comparing addresses shows that the very channel put in is handed out, not a wrapper around it.
  EXPECT_EQ(events->get(), channel.get());
  EXPECT_EQ(channel_arg(args, "plain").error(),
            R"(invalid args "plain" for command "hosted_chat": invalid type: string, expected a channel)");
  EXPECT_EQ(channel_arg(args, "missing").error(),
            R"(invalid args "missing" for command "hosted_chat": missing required key)");
}

TEST(ArgumentExtraction, ArgumentsThatAreNotAnObjectLackEveryKey) {
  // With an array in place of the object, the lookup has to end in the ordinary missing key
  // message rather than in an exception from the JSON library.
  const auto args = call("begin_login", json::array({"https://a.test"}));
  EXPECT_EQ(string_arg(args, "base").error(), R"(invalid args "base" for command "begin_login": missing required key)");
}

Result<json> needs_flag(const CommandArgs& args, const Environment&) {
  auto flag = bool_arg(args, "flag");
  // Tests whether extraction worked, not the flag itself: a flag of false is a success and gives
  // the result false.
  if (!flag) return fail(flag.error());
  return json(*flag);
}
// Leaves by exception instead of returning an error. The dispatch tests expect a general message
// that names the command, without the exception's own text.
Result<json> throws(const CommandArgs&, const Environment&) { throw std::runtime_error("boom"); }
Result<json> refuses(const CommandArgs&, const Environment&) { return fail("Could not open website"); }

class DispatchTest : public ::testing::Test {
 protected:
  // run() wakes as soon as the promise is set, when the worker may still be inside the callback.
  // Waiting here lets it leave before the fixture is taken down.
  void TearDown() override { runtime.wait_idle(); }

  // Which thread ran the probe commands.
  Result<json> record_thread(const CommandArgs&, const Environment&) {
    // The probe may run on a worker while the test thread reads ran_on, so both sides take this
    // mutex.
    std::lock_guard lock(probe_mutex);
    ran_on = std::this_thread::get_id();
    return json(nullptr);
  }

  // Dispatches and waits (bounded) for the one answer; counts answers to catch doubles.
  std::optional<Result<json>> run(const std::string& name, json object = json::object()) {
    // Shared with the callback, because run() can give up after 10 seconds while the command is
    // still going. A promise on this stack frame would then be gone when the late answer arrives.
    auto answered = std::make_shared<std::promise<Result<json>>>();
    auto future = answered->get_future();
    const bool taken = dispatch(table, runtime, env, call(name, std::move(object)),
                                [this, answered](const Result<json>& answer) {
                                  // Counts before setting the value: once the future is ready the
                                  // test may read the counter, and a later increment could be
                                  // missed.
                                  ++answers;
                                  answered->set_value(answer);
                                });
    // An empty optional means the name was not taken, which is different from a taken call that
    // failed. Callers therefore unwrap twice, first the optional and then the Result.
    if (!taken) return std::nullopt;
    if (future.wait_for(10s) != std::future_status::ready) return Result<json>(fail("no answer in time"));
    return future.get();
  }

  std::mutex probe_mutex;
  std::thread::id ran_on;
  // Must be declared before the table, which copies it while being initialised; members are
  // initialised in the order of their declaration.
  const CommandFunction probe = [this](const CommandArgs& a, const Environment& e) { return record_thread(a, e); };
  const CommandSpec table[6] = {
      {"sync_probe", RunsAs::Sync, probe},          {"async_probe", RunsAs::Async, probe},
      {"async_flag", RunsAs::Async, needs_flag},    {"sync_throws", RunsAs::Sync, throws},
      {"async_throws", RunsAs::Async, throws},      {"sync_refuses", RunsAs::Sync, refuses},
  };
  // Passed to dispatch by every test here, though none of the commands in the table reads it.
  Environment env;
  std::atomic<int> answers{0};
  Runtime runtime;  // last: its tasks use everything above
};

TEST_F(DispatchTest, UnknownNamesAreNotTakenAndNothingIsAnswered) {
  // Wrong case, a trailing space and an empty name all miss, so names are matched exactly.
  for (const char* name : {"nope", "SYNC_PROBE", "sync_probe ", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run(name));
  }
  EXPECT_EQ(answers, 0);
  // The table keeps working after an unknown call.
  EXPECT_TRUE(run("sync_probe"));
}

TEST_F(DispatchTest, SynchronousCommandsAnswerOnTheCallingThreadBeforeDispatchReturns) {
  bool answered = false;
  // Capturing the local by reference works because a Sync command calls back before dispatch
  // returns, which is the very thing checked below.
  ASSERT_TRUE(dispatch(table, runtime, env, call("sync_probe", json::object()),
                       [&](const Result<json>& answer) {
                         answered = true;
                         EXPECT_EQ(*answer, json(nullptr));
                       }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(DispatchTest, AsynchronousCommandsRunOnAWorkerThread) {
  auto answer = run("async_probe");
  ASSERT_TRUE(answer);
  EXPECT_EQ(**answer, json(nullptr));
  std::lock_guard lock(probe_mutex);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // A default id would mean that the probe never ran. Without this check, the comparison above
  // would pass in that case too.
  EXPECT_NE(ran_on, std::thread::id());
}

TEST_F(DispatchTest, EveryTakenCallIsAnsweredOnceWithResultOrMessage) {
  const struct {
    std::string name;
    json args;
    std::string want;  // compact result, or "error: message"
  } cases[] = {
      {"async_flag", json{{"flag", true}}, "true"},
      {"async_flag", json::object(), R"(error: invalid args "flag" for command "async_flag": missing required key)"},
      {"async_flag", json{{"flag", "yes"}},
       R"(error: invalid args "flag" for command "async_flag": invalid type: string, expected a boolean)"},
      {"sync_refuses", json::object(), "error: Could not open website"},
      {"sync_throws", json::object(), R"(error: command "sync_throws" failed unexpectedly)"},
      {"async_throws", json::object(), R"(error: command "async_throws" failed unexpectedly)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + to_compact(c.args));
    auto answer = run(c.name, c.args);
    ASSERT_TRUE(answer);
    // The Result decides which form is built: compact JSON on success, or the prefixed message on
    // failure.
    EXPECT_EQ(*answer ? to_compact(**answer) : "error: " + answer->error(), c.want);
  }
  // Lets every task end before counting, so that a second answer arriving late is included. Six
  // cases must give exactly six answers.
  runtime.wait_idle();
  EXPECT_EQ(answers, static_cast<int>(std::size(cases)));
}

TEST(CommandTable, HasEachCommandOnceWithItsWayOfRunning) {
  const struct {
    const char* name;
    RunsAs runs_as;
  } expected[] = {
      {"settings", RunsAs::Async},      {"save_connection", RunsAs::Async}, {"begin_login", RunsAs::Async},
      {"poll_login", RunsAs::Async},    {"disconnect", RunsAs::Async},      {"games", RunsAs::Async},
      {"check_updates", RunsAs::Async}, {"open_website", RunsAs::Sync},     {"open_downloads", RunsAs::Sync},
      {"open_dashboard", RunsAs::Async}, {"hosted_chat", RunsAs::Async},    {"pending_request", RunsAs::Async},
      {"clear_pending", RunsAs::Async}, {"byok_chat", RunsAs::Async},     {"set_expanded", RunsAs::Sync},
      {"open_link", RunsAs::Sync},
      {"monitoring_projects", RunsAs::Async}, {"monitoring_add_project", RunsAs::Async},
      {"monitoring_set_paused", RunsAs::Async}, {"monitoring_repair", RunsAs::Async},
      {"monitoring_remove_project", RunsAs::Async}, {"monitoring_activity", RunsAs::Async},
      {"choose_project_folder", RunsAs::Async},
  };
  const auto table = command_table();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const CommandSpec* entry = find_command(table, e.name);
    // Stops the test when a name is missing, because the next line follows the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->runs_as, e.runs_as);
  }
  // Compares each pair of names once. A lookup by name returns a single entry, so it could not
  // reveal a second one with the same name.
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].name, table[j].name);
}

// Two tasks that each wait for the other finish only if they run at the same time.
TEST(RuntimeTest, RunsTasksConcurrently) {
  Runtime runtime;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      // The lock is given up during wait_for, which lets the other task in to raise the count. Run
      // one after the other, the first task would time out with arrived at 1 and only the second
      // would succeed, leaving met at 1.
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      if (changed.wait_for(lock, 10s, [&] { return arrived == 2; })) ++met;
    });
  }
  // The locals are declared after the runtime and so destroyed before it. Tasks must be done with
  // them before the scope ends.
  runtime.wait_idle();
  EXPECT_EQ(met, 2);
}

TEST(RuntimeTest, QueuesTasksBeyondTheThreadBoundAndRunsThemAll) {
  Runtime runtime(2);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0, peak = 0, done = 0;
  bool release = false;
  for (int i = 0; i < 5; ++i) {
    runtime.spawn([&] {
      std::unique_lock lock(mutex);
      // Counts itself in and updates the peak under the mutex, so the peak is the true number of
      // tasks between start and release.
      peak = std::max(peak, ++running);
      changed.notify_all();
      // Each task keeps its thread busy until release is set. Tasks that start later find it set
      // already and pass straight through.
      changed.wait_for(lock, 10s, [&] { return release; });
      --running;
      ++done;
    });
  }
  {
    std::unique_lock lock(mutex);
    // Waits until both threads are taken, so that the remaining three tasks have to queue. With
    // release still false, none can have finished.
    changed.wait_for(lock, 10s, [&] { return running == 2; });
    EXPECT_EQ(done, 0);
    // Set while holding the mutex, so a task cannot check the old value and then miss the
    // notification.
    release = true;
    changed.notify_all();
  }
  // Once idle, no task touches the counters any more, so they can be read without the mutex. All 5
  // tasks ran, yet never more than 2 at a time.
  runtime.wait_idle();
  EXPECT_EQ(done, 5);
  EXPECT_EQ(peak, 2);
}

TEST(RuntimeTest, DestructionFinishesQueuedTasksAndJoinsEveryThread) {
  // Declared outside the inner block so that it outlives the runtime, whose destructor still runs
  // tasks that use it.
  std::atomic<int> done{0};
  {
    // With one thread and a pause in each task, some of the four are normally still queued when
    // the block ends. There is no wait_idle here: the destructor alone has to run them all.
    Runtime runtime(1);
    for (int i = 0; i < 4; ++i)
      runtime.spawn([&] {
        std::this_thread::sleep_for(5ms);
        ++done;
      });
  }
  EXPECT_EQ(done, 4);
}

TEST(RuntimeTest, SurvivesATaskThatThrows) {
  // A single thread puts both tasks through the same worker. An exception that left the thread
  // function would end the whole process through std::terminate.
  Runtime runtime(1);
  std::atomic<bool> later{false};
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { later = true; });
  // Returns only if the task that threw is also counted as finished; otherwise the runtime would
  // never become idle.
  runtime.wait_idle();
  EXPECT_TRUE(later);
}

}  // namespace
}  // namespace glimmerton
