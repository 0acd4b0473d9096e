// Hook mode against its floor, side by side in one run:
//   (a) complete hook runs of the real executable (fork/exec, a SessionStart on standard
//       input, a new session each time so that every run inserts a row) into an existing
//       store and spool;
//   (b) the sqlite3 shell doing the store's work on its own database: the pragmas and the
//       schema batch, then the append transaction;
//   (c) one atomic, synced rewrite of a small file (temporary file, fsync, rename, fsync of
//       the directory), which is what the spool's replay costs on every run.
// Prints medians, the ratio a/(b+c) and the peak memory (max RSS) of (a) and (b).
//
// usage: bench_hook_bench [--runs N] [--dir DIR] [--binary PATH] [--sqlite3 PATH]
// DIR should be on the disk the monitoring directory lives on (default: $TMPDIR or
// /var/tmp), since fsync on a memory file system costs nothing.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* PROJECT_ID = "6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c";

struct Sample {
  double ms = 0;
  double cpu_ms = 0;  // user + system time of the child
  long max_rss_kib = 0;
};

double millis(const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3; }

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "hook_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void write_text(const fs::path& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    die("write " + path.string());
  }
  ::close(fd);
}

std::string json_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Runs a program with the given bytes on standard input (already in a pipe before the
// clock starts) and its output discarded; times fork to reaped exit.
Sample run_child(const std::vector<std::string>& argv, const std::string& input) {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) die("pipe");
  // Inputs here stay far below the pipe's capacity, so this never blocks.
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) die("pipe write");
  ::close(in[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(in[0], 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) die("wait4");
  const auto end = Clock::now();
  ::close(in[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "hook_bench: %s exited with %d\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          millis(usage.ru_utime) + millis(usage.ru_stime), usage.ru_maxrss};
}

// Temporary file, write, fsync, rename over the target, fsync the directory.
Sample atomic_rewrite(const fs::path& dir, const std::string& bytes) {
  const fs::path target = dir / "queue.json";
  const fs::path next = dir / "queue.next";
  const auto start = Clock::now();
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(next.c_str(), target.c_str()) != 0) {
    die("atomic rewrite");
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0) die("directory fsync");
  ::close(dfd);
  const auto end = Clock::now();
  return {std::chrono::duration<double, std::milli>(end - start).count(), 0, 0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

const char* SCHEMA_BATCH =
    "PRAGMA journal_mode=DELETE;\n"
    "PRAGMA secure_delete=ON;\n"
    "PRAGMA max_page_count=32768;\n"
    "CREATE TABLE IF NOT EXISTS events(id TEXT PRIMARY KEY, received_ms INTEGER NOT NULL, "
    "terminal INTEGER NOT NULL, body TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS events_time ON events(received_ms);\n"
    "CREATE TABLE IF NOT EXISTS stats(name TEXT PRIMARY KEY, value INTEGER NOT NULL);\n"
    "INSERT OR IGNORE INTO stats VALUES('evicted',0);\n";

// The append transaction with a row shaped like a stored SessionStart.
std::string append_script(int i, long long now_ms) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", i + 1);
  const std::string body =
      std::string("{\"schema_version\":1,\"event_id\":\"") + id +
      "\",\"project_id\":\"e3a66c1f5fbb9225bd26a4277369d0f3eed611be18751c409c04c3448d00381a\","
      "\"session_id\":\"e2c4a2436f9ba1d96967385cdae4b4cff0350bfd21387440e57caf897871afb7\","
      "\"invocation_id\":null,\"skill\":null,\"source_version\":\"unknown\",\"received_ms\":" +
      std::to_string(now_ms) + ",\"evidence\":\"observed\",\"activity\":{\"type\":\"session_started\"}}";
  return std::string(".timeout 50\n") + SCHEMA_BATCH + "BEGIN DEFERRED;\n" +
         "DELETE FROM events WHERE received_ms < " + std::to_string(now_ms - 604800000LL) + ";\n" +
         "INSERT OR IGNORE INTO events VALUES('" + id + "'," + std::to_string(now_ms) + ",0,'" + body +
         "');\nSELECT COUNT(*) FROM events;\nCOMMIT;\n";
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/var/tmp";
  std::string binary = (fs::read_symlink("/proc/self/exe").parent_path() / "glimmerton-tovan").string();
  std::string sqlite3 = "/usr/bin/sqlite3";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dir") base = argv[i + 1];
    else if (flag == "--binary") binary = argv[i + 1];
    else if (flag == "--sqlite3") sqlite3 = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--dir DIR] [--binary PATH] [--sqlite3 PATH]\n", argv[0]);
      return 2;
    }
  }

  std::string pattern = (fs::path(base) / "hook-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp in " + base);
  const fs::path root = pattern;
  const fs::path monitoring = root / "monitoring";
  const fs::path project = root / "project";
  const fs::path shell_dir = root / "shell";
  const fs::path rewrite_dir = root / "rewrite";
  fs::create_directories(project / "src");
  fs::create_directory(monitoring);
  fs::create_directory(shell_dir);
  fs::create_directory(rewrite_dir);
  ::chmod(monitoring.c_str(), 0700);
  write_text(monitoring / "projects.json",
             std::string("{\"projects\":[{\"id\":\"") + PROJECT_ID + "\",\"name\":\"bench\",\"path\":\"" +
                 json_escape(project.string()) + "\",\"paused\":false,\"hooksInstalled\":true}]}",
             0644);
  const fs::path shell_db = shell_dir / "events.sqlite";
  write_text(shell_db, "", 0600);

  const auto payload = [&](int i) {
    return "{\"session_id\":\"bench-" + std::to_string(i) +
           "\",\"transcript_path\":\"/home/dev/.claude/projects/bench/t.jsonl\",\"cwd\":\"" +
           json_escape((project / "src").string()) +
           "\",\"hook_event_name\":\"SessionStart\",\"source\":\"startup\",\"model\":\"claude-sonnet-4-5\"}";
  };
  const std::vector<std::string> hook_argv{binary, "--skill-hook", monitoring.string(), PROJECT_ID};
  const std::string spool_journal =
      "{\"events\":[],\"stats\":{\"queued\":0,\"dropped\":0,\"replayed\":0,\"expired\":0}}";

  // Warm-up: creates the key, the store and the spool; warms the page cache for all three.
  for (int i = 0; i < 5; ++i) {
    run_child(hook_argv, payload(-1 - i));
    run_child({sqlite3, shell_db.string()}, append_script(1000000 + i, wall_ms()));
    atomic_rewrite(rewrite_dir, spool_journal);
  }
  if (!fs::exists(monitoring / PROJECT_ID / "events.sqlite")) {
    std::fprintf(stderr, "hook_bench: the hook run did not create its store\n");
    return 1;
  }

  std::vector<double> a_ms, b_ms, c_ms, a_cpu, b_cpu, a_rss, b_rss;
  for (int i = 0; i < runs; ++i) {
    // Interleaved, so that drift of the machine affects all three alike.
    const Sample a = run_child(hook_argv, payload(i));
    const Sample b = run_child({sqlite3, shell_db.string()}, append_script(i, wall_ms()));
    const Sample c = atomic_rewrite(rewrite_dir, spool_journal);
    a_ms.push_back(a.ms);
    b_ms.push_back(b.ms);
    c_ms.push_back(c.ms);
    a_cpu.push_back(a.cpu_ms);
    b_cpu.push_back(b.cpu_ms);
    a_rss.push_back(static_cast<double>(a.max_rss_kib));
    b_rss.push_back(static_cast<double>(b.max_rss_kib));
  }

  const double a = median(a_ms), b = median(b_ms), c = median(c_ms);
  std::printf("hook_bench: %d runs in %s\n", runs, root.c_str());
  std::printf("%-44s %9s %9s\n", "", "median", "p90");
  std::printf("%-44s %8.3fms %8.3fms\n", "(a) hook run of glimmerton-tovan", a, percentile(a_ms, 0.9));
  std::printf("%-44s %8.3fms %8.3fms\n", "(b) sqlite3 shell: schema batch + append", b, percentile(b_ms, 0.9));
  std::printf("%-44s %8.3fms %8.3fms\n", "(c) atomic synced rewrite of a small file", c, percentile(c_ms, 0.9));
  std::printf("ratio a/(b+c): %.2f (goal <= 1.20)\n", a / (b + c));
  // On a busy machine wall time mostly measures the scheduler; CPU time does not.
  std::printf("CPU time (user+system), median: a %.3fms, b %.3fms; ratio a/b %.2f\n", median(a_cpu),
              median(b_cpu), median(a_cpu) / median(b_cpu));
  const double a_peak = *std::max_element(a_rss.begin(), a_rss.end());
  const double b_peak = *std::max_element(b_rss.begin(), b_rss.end());
  std::printf("peak memory (max RSS): a %.0f KiB (median %.0f), b %.0f KiB (median %.0f); ratio %.2f (goal <= 1.20)\n",
              a_peak, median(a_rss), b_peak, median(b_rss), a_peak / b_peak);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
