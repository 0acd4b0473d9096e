// The hook run itself: arguments, approval, key, input, lock, event, delivery. A hook is
// started many times a day by the agent, so nothing here does work before it is needed.
#include <time.h>
#include <unistd.h>

#include <limits>
#include <optional>

#include "claude_adapter/adapter.hpp"
#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/utf8.hpp"
#include "telemetry_core/retry_spool.hpp"
#include "telemetry_core/store.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

constexpr const char* SOURCE_VERSION = "unknown";

// Library failures carry kinds, not texts; at this boundary they all read the same.
const char* err(AdapterError) { return MSG_PRIVATE_DATA; }
const char* err(const Error&) { return MSG_PRIVATE_DATA; }

bool active(const Project& p) { return !p.paused && p.hooks_installed; }

// Stores the event, or queues it when the store cannot take it.
Status<> deliver(const fs::path& journal_directory, const Event& event, std::int64_t time) {
  auto spool = RetrySpool::open(journal_directory / SPOOL_DIRECTORY, SPOOL_MAX_ITEMS, MAX_EVENT_AGE_MS);
  auto store = Store::open(journal_directory / STORE_FILE, STORE_MAX_ROWS, MAX_EVENT_AGE_MS);
  if (store && spool) {
    if (auto replayed = spool->replay(*store, time); !replayed) {
      // Whatever could not be replayed stays queued for a later run.
    }
    if (store->append(event, time)) return {};
    if (auto queued = spool->enqueue(event); !queued) return fail(err(queued.error()));
    return {};
  }
  if (store) {
    if (store->append(event, time)) return {};
    return fail(err(spool.error()));
  }
  if (spool) {
    if (auto queued = spool->enqueue(event); !queued) return fail(err(queued.error()));
    return {};
  }
  return fail(err(spool.error()));
}

// One hook run after the arguments were accepted. A quiet stop is success.
Status<> record(const HookArguments& arguments, int stdin_fd) {
  const fs::path monitoring = arguments.monitoring_directory;
  if (auto prepared = private_dir(monitoring); !prepared) return prepared;
  const bool report = arguments.call == HookCall::Report;

  auto state = read_state(monitoring);
  if (!state) return fail(state.error());
  auto approved = project(*state, arguments.project_id);
  if (!approved) return fail(approved.error());
  if (!active(*approved)) return {};

  auto journal_directory = journal(monitoring, approved->id);
  if (!journal_directory) return fail(journal_directory.error());
  auto key = identity(*journal_directory);
  if (!key) return fail(key.error());
  auto adapter = Adapter::create(approved->path, Identity(*key), SOURCE_VERSION);
  if (!adapter) return fail(err(adapter.error()));

  auto input = bounded_input(stdin_fd);
  if (!input) return fail(err(input.error()));

  auto lock = project_operation_lock(*journal_directory);
  if (!lock) return fail(lock.error());

  // The project may have been paused or removed while this run was waiting for input.
  auto current_state = read_state(monitoring);
  if (!current_state) return fail(current_state.error());
  auto current = project(*current_state, arguments.project_id);
  if (!current) return fail(current.error());
  if (!active(*current)) return {};

  const std::int64_t time = now();
  std::optional<Event> event;
  if (report) {
    auto reported = adapter->report(*input, time);
    if (!reported) return fail(err(reported.error()));
    event = std::move(*reported);
  } else {
    auto observed = adapter->observe(*input, time);
    if (!observed) return fail(err(observed.error()));
    if (!*observed) return {};
    event = std::move(**observed);
  }
  return deliver(*journal_directory, *event, time);
}

}  // namespace

HookArguments hook_arguments(const std::vector<std::string>& args) {
  HookArguments result;
  if (args.size() < 2) return result;
  if (args[1] == SWITCH_HOOK) {
    result.call = HookCall::Observe;
  } else if (args[1] == SWITCH_REPORT) {
    result.call = HookCall::Report;
  } else {
    return result;
  }
  // A path or ID that is not text cannot name an approved project.
  if (args.size() != 4 || !is_valid_utf8(args[2]) || !is_valid_utf8(args[3])) {
    result.call = HookCall::Invalid;
    return result;
  }
  result.monitoring_directory = args[2];
  result.project_id = args[3];
  return result;
}

HookOutcome run_hook(const std::vector<std::string>& args, int stdin_fd) {
  const HookArguments arguments = hook_arguments(args);
  switch (arguments.call) {
    case HookCall::NotHook:
      return {};
    case HookCall::Invalid:
      return {true, MSG_INVALID_ARGUMENTS};
    case HookCall::Observe:
    case HookCall::Report:
      break;
  }
  auto recorded = record(arguments, stdin_fd);
  return {true, recorded ? std::string() : std::move(recorded.error())};
}

bool handle_hook(int argc, const char* const* argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  // The outcome message is dropped: hook mode never writes to the agent's streams.
  return run_hook(args, STDIN_FILENO).hook_mode;
}

std::int64_t epoch_millis(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  const std::int64_t millis = nanoseconds / 1000000;
  if (seconds > (MAX - millis) / 1000) return MAX;
  return seconds * 1000 + millis;
}

std::int64_t now() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return epoch_millis(ts.tv_sec, ts.tv_nsec);
}

}  // namespace glimmerton
