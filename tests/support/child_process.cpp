/*
 * Starts helper programs for tests with posix_spawnp and talks to them through pipes. spawn()
 * builds the pipes, environment and argument list, then hands the parent's pipe ends and the
 * process ID to a ChildProcess. read_line() serves lines from a buffer that it refills under a
 * deadline. The ways to end a child all go through two helpers, one that polls with waitpid and
 * one that kills and reaps. The process ID is set to -1 as soon as it is given up, so a child is
 * not signalled after it was reaped.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

extern char** environ;

namespace glimmerton::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reaps pid if it ends before the deadline.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline, const std::function<void()>& between) {
  // Stays 0 if waitpid fails for a reason other than an interruption, so a child that was already
  // reaped elsewhere is reported as status 0.
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped != 0) return status;  // ended, or not ours to wait for any more
    // Runs after the check and before the deadline test, so even a limit of zero gives one check
    // and one call.
    if (between) between();
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// SIGKILL cannot be caught or ignored, so the blocking wait that follows needs no deadline of its
// own.
int kill_now(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct Pipe {
  UniqueFd read, write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other children. A stray copy of a write end would hold
  // the pipe open, and its reader would not see the end of input.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

int stop_process(pid_t pid, std::chrono::steady_clock::duration limit) {
  ::kill(pid, SIGTERM);
  if (const auto status = wait_until(pid, Clock::now() + limit, {})) return *status;
  return kill_now(pid);
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return fail("no program to start");
  auto in = make_pipe(), out = make_pipe();
  std::optional<Pipe> err;
  if (options.pipe_stderr) err = make_pipe();
  if (!in || !out || (options.pipe_stderr && !err)) return fail("pipe failed");

  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Drops an inherited entry whose name is being replaced: "PATH=/bin" is looked up as "PATH".
    // The child then sees one value for that name.
    if (!options.extra_env.contains(entry.substr(0, entry.find('=')))) env_storage.push_back(entry);
  }
  for (const auto& [name, value] : options.extra_env) env_storage.push_back(name + "=" + value);
  std::vector<std::string> args_storage = argv;
  std::vector<char*> args, envp;
  // Pointers are taken once the string vectors are complete. Growing a vector afterwards could
  // move its strings and leave the pointers dangling.
  for (auto& arg : args_storage) args.push_back(arg.data());
  args.push_back(nullptr);
  for (auto& entry : env_storage) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry close-on-exec, so the standard descriptors survive into
  // the program while the originals close.
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
  if (err) posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  pid_t pid = -1;
  // Returns the error number directly instead of setting errno, which is why rc goes to strerror
  // below.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("could not start " + argv[0] + ": " + std::strerror(rc));

  // Only the parent's ends move into the object. The child's ends close here when the function
  // returns, so its output reaches end of file once no process holds the other side.
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = std::move(in->write);
  child.stdout_ = std::move(out->read);
  if (err) child.stderr_ = std::move(err->read);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      pending_(std::move(other.pending_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process owned so far must be stopped before its ID is overwritten, or nothing would reap
    // it.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::steady_clock::duration limit, std::size_t max_length,
                                                   std::string* seen) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto feed = pending_.find('\n');
    if (feed != std::string::npos) {
      // The line feed is not counted. An overlong line stays in the buffer, so a later call with
      // the same limit fails on it again.
      if (feed > max_length) return std::nullopt;
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      return line;
    }
    if (pending_.size() > max_length) return std::nullopt;
    // Rounds up, so that 0.4 ms left becomes a wait of 1 ms instead of an early timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{stdout_.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t got = ::read(stdout_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // At end of output an unfinished last line is not returned; it stays in the buffer.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
    if (seen != nullptr) seen->append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::steady_clock::duration limit, const std::function<void()>& between) {
  if (pid_ <= 0) return 0;
  const auto status = wait_until(pid_, Clock::now() + limit, between);
  // A reaped ID can be reused by the system, so it must not be kept for a later signal.
  if (status) pid_ = -1;
  return status;
}

int ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return 0;
  return kill_now(std::exchange(pid_, -1));
}

int ChildProcess::stop(std::chrono::steady_clock::duration limit) {
  // Comes before the signal, and also when no process is left, so the descriptor is released
  // either way.
  close_stdin();
  if (pid_ <= 0) return 0;
  return stop_process(std::exchange(pid_, -1), limit);
}

Result<NodeServer> start_node_server(const std::vector<std::string>& script_and_args,
                                     std::chrono::steady_clock::duration limit) {
  std::vector<std::string> argv = {"node"};
  argv.insert(argv.end(), script_and_args.begin(), script_and_args.end());
  auto child = ChildProcess::spawn(argv);
  if (!child) return fail(child.error());
  const auto line = child->read_line(limit, 200);
  if (!line) return fail("no port line in time");
  // With exceptions turned off, bad text gives a discarded value, which fails the is_object() test
  // below. Each early return destroys the child and thereby stops it.
  const auto parsed = nlohmann::json::parse(*line, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("port") || !parsed["port"].is_number_integer() ||
      parsed["port"].get<int>() <= 0) {
    return fail("no port line, got \"" + *line + "\"");
  }
  return NodeServer{std::move(*child), parsed["port"].get<int>()};
}

}  // namespace glimmerton::testing
