// monitoring_activity on a full store: 10,000 events recorded as hook mode records them
// (the adapter's events appended through the store), then the command's read (list the
// project, open the store read-only, sum the skills, take the newest events) timed many
// times. Prints the wall time's median, 95th percentile and slowest, and the median CPU
// time, for 50 and 500 events.
//
// usage: bench_monitoring_activity_bench [--runs N] [--dir DIR] [--read-for SECONDS]
//
// --read-for keeps reading, as an open screen would in a tight loop, for that long after
// printing "reading MONITORING_DIR PROJECT_ID PROJECT_DIR", so that hook runs can be timed
// against it (the hook's own bench, or any timer, pointed at those).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "claude_adapter/adapter.hpp"
#include "monitoring/monitoring.hpp"
#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/strict_json.hpp"
#include "telemetry_core/store.hpp"

namespace fs = std::filesystem;
using namespace glimmerton;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int EVENTS = 10000;
constexpr std::size_t RECENT_EVENTS_SHOWN = 50;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_monitoring_activity_bench: %s\n", what.c_str());
  std::exit(1);
}

// Sessions of five events each: start, a skill's three hook events, end.
std::string hook_input(int i, const fs::path& cwd) {
  static const char* EVENTS_OF_A_SESSION[] = {"SessionStart", "PreToolUse", "PostToolUse", "PostToolUseFailure", "SessionEnd"};
  const int session = i / 5;
  json input = {{"session_id", "session-" + std::to_string(session)},
                {"cwd", cwd.string()},
                {"hook_event_name", EVENTS_OF_A_SESSION[i % 5]}};
  if (i % 5 >= 1 && i % 5 <= 3) {
    input["tool_name"] = "Skill";
    input["tool_input"] = {{"skill", "skill-" + std::to_string(session % 20)}};
    input["tool_use_id"] = "toolu_" + std::to_string(session);
  }
  return input.dump();
}

// CPU time of this thread: on a busy machine the wall time also counts other programs.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  int read_for = 0;
  fs::path dir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/var/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--read-for") == 0) read_for = std::max(0, std::atoi(argv[i + 1]));
  }
  const fs::path root = dir / ("monitoring-bench-" + std::to_string(::getpid()));
  const fs::path project = root / "project";
  fs::create_directories(project);
  MonitoringPlace place{root / "monitoring", fs::absolute(argv[0]).parent_path() / "glimmerton-tovan"};
  auto added = add_project(place, project.string(), std::nullopt);
  if (!added) die(added.error());

  auto journal_directory = journal(place.directory, added->id);
  if (!journal_directory) die(journal_directory.error());
  auto key = identity(*journal_directory);
  if (!key) die(key.error());
  auto adapter = Adapter::create(project, Identity(*key), "unknown");
  if (!adapter) die("adapter");
  auto store = Store::open(*journal_directory / STORE_FILE, STORE_MAX_ROWS, MAX_EVENT_AGE_MS);
  if (!store) die("store");
  const std::int64_t start_ms = now() - EVENTS;
  for (int i = 0; i < EVENTS; ++i) {
    auto event = adapter->observe(hook_input(i, project), start_ms + i);
    if (!event || !*event || !store->append(**event, start_ms + i)) die("append " + std::to_string(i));
  }

  for (const std::size_t limit : {std::size_t{50}, std::size_t{500}}) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
      const double cpu_begin = thread_cpu_ms();
      const auto begin = Clock::now();
      auto activity = project_activity(place, added->id, limit);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      cpu.push_back(thread_cpu_ms() - cpu_begin);
      if (!activity || activity->stored != EVENTS || activity->recent.size() != limit) die("read");
    }
    std::printf("monitoring_activity, %d events, %zu newest: wall median %.2f ms, p95 %.2f ms, max %.2f ms; "
                "CPU median %.2f ms (%d runs)\n",
                EVENTS, limit, percentile(ms, 0.5), percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()),
                percentile(cpu, 0.5), runs);
  }
  if (read_for > 0) {
    std::printf("reading %s %s %s\n", place.directory.c_str(), added->id.c_str(), project.c_str());
    std::fflush(stdout);
    long reads = 0;
    const auto until = Clock::now() + std::chrono::seconds(read_for);
    while (Clock::now() < until) {
      if (!project_activity(place, added->id, RECENT_EVENTS_SHOWN)) die("read");
      ++reads;
    }
    std::printf("%ld reads\n", reads);
  }
  if (std::getenv("BENCH_KEEP") == nullptr) fs::remove_all(root);
  else std::printf("kept %s\n", root.c_str());
  return 0;
}
