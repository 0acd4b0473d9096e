// ChildProcess: a program started by a test fixture with its standard input and output
// (and, on request, its error output) on pipes, owned like a file descriptor: moving
// hands it on, destruction stops and reaps it. Every wait here is bounded.
//
//   auto child = ChildProcess::spawn({"node", "script.mjs"});
//   if (!child) ADD_FAILURE() << child.error();
//   auto line = child->read_line(std::chrono::seconds(20));
//
// start_node_server() covers the common case of a Node.js script that prints
// {"port": N} once it listens. One thread at a time per object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton::testing {

struct SpawnOptions {
  // Added to (or replacing entries of) this process's environment.
  std::map<std::string, std::string> extra_env;
  // Otherwise the child writes to this process's standard error.
  bool pipe_stderr = false;
};

class ChildProcess {
 public:
  static constexpr auto STOP_LIMIT = std::chrono::seconds(5);

  // argv[0] is a program path, or a name looked up on PATH. The error says what failed.
  static Result<ChildProcess> spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  // False once reaped (and for a default-constructed object).
  bool running() const { return pid_ > 0; }
  int stdin_fd() const { return stdin_.get(); }
  int stdout_fd() const { return stdout_.get(); }
  int stderr_fd() const { return stderr_.get(); }  // -1 unless piped
  void close_stdin() { stdin_.reset(); }

  // The next line on stdout without its line feed, waiting at most `limit`; nothing on
  // timeout, end of output or a line longer than max_length. Every byte read is also
  // appended to `seen` when given.
  std::optional<std::string> read_line(std::chrono::steady_clock::duration limit, std::size_t max_length = 4096,
                                       std::string* seen = nullptr);

  // The wait status once the child has ended (reaped), or nothing if it still runs after
  // `limit`. `between` is called between checks, e.g. to drain a pipe the child writes to.
  std::optional<int> wait(std::chrono::steady_clock::duration limit, const std::function<void()>& between = {});
  // SIGKILL and reap; the wait status.
  int kill_and_reap();
  // Closes stdin, sends SIGTERM, waits at most `limit`, then kills; reaps in any case.
  // The wait status, or 0 when nothing was running.
  int stop(std::chrono::steady_clock::duration limit = STOP_LIMIT);

 private:
  pid_t pid_ = -1;
  UniqueFd stdin_, stdout_, stderr_;
  std::string pending_;  // read from stdout past the last line returned
};

// SIGTERM to `pid`, a wait of at most `limit`, then SIGKILL; reaps it in any case and
// returns its wait status. For children started some other way.
int stop_process(pid_t pid, std::chrono::steady_clock::duration limit);

// A Node.js server script that prints {"port": N} on stdout once it listens on loopback.
struct NodeServer {
  ChildProcess process;
  int port = 0;  // 0 while not started
};

// Runs `node script_and_args...` and waits at most `limit` for its port line; a child that
// gives none is stopped again.
Result<NodeServer> start_node_server(const std::vector<std::string>& script_and_args,
                                     std::chrono::steady_clock::duration limit);

}  // namespace glimmerton::testing
