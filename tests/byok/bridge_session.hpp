// BridgeSession: tovan-bridge as a child process driven one call at a time, so that a
// call can depend on the one before (save a connection, then ask). Collects each call's
// events and its answer, and everything the process wrote, for checks that no secret
// ever leaves it. Every wait is bounded; the destructor closes the input and reaps.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/unique_fd.hpp"

extern char** environ;

namespace glimmerton::testing {

struct BridgeAnswer {
  std::vector<nlohmann::json> events;
  std::optional<nlohmann::json> ok;
  std::optional<std::string> error;  // also set when no answer came in time
};

class BridgeSession {
 public:
  explicit BridgeSession(std::vector<std::string> options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "bridge: pipe failed";
      return;
    }
    UniqueFd child_in(in_pipe[0]), child_out(out_pipe[1]), child_err(err_pipe[1]);
    in_.reset(in_pipe[1]);
    out_.reset(out_pipe[0]);
    err_.reset(err_pipe[0]);
    ::fcntl(err_.get(), F_SETFL, O_NONBLOCK);

    std::vector<std::string> args = {GLIMMERTON_BINARY_DIR "/tovan-bridge"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, child_err.get(), 2);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "bridge: could not start: " << std::strerror(rc);
    }
  }

  ~BridgeSession() { stop(); }
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  BridgeAnswer call(const std::string& command, const nlohmann::json& args,
                    std::chrono::seconds limit = std::chrono::seconds(120)) {
    BridgeAnswer answer;
    const int id = ++last_id_;
    const std::string line = nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(in_.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        answer.error = "bridge: could not write the call";
        return answer;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto next = read_line(deadline);
      if (!next) {
        answer.error = "bridge: no answer in time";
        ADD_FAILURE() << *answer.error << " to " << command;
        return answer;
      }
      const auto value = nlohmann::json::parse(*next, nullptr, false);
      if (!value.is_object() || value.value("id", nlohmann::json()) != id) continue;
      if (value.contains("event")) answer.events.push_back(value["event"]);
      if (value.contains("ok")) {
        answer.ok = value["ok"];
        return answer;
      }
      if (value.contains("error")) {
        answer.error = value["error"].is_string() ? value["error"].get<std::string>() : value["error"].dump();
        return answer;
      }
    }
  }

  // Everything written on stdout and stderr so far.
  std::string output() {
    drain_stderr();
    return stdout_seen_ + stderr_seen_;
  }

 private:
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto feed = pending_.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return line;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_.get(), POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t got = ::read(out_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
      stdout_seen_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void drain_stderr() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(err_.get(), buffer, sizeof buffer);
      if (got <= 0) return;
      stderr_seen_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void stop() {
    if (pid_ <= 0) return;
    in_.reset();  // the bridge ends once its input ends and its calls are answered
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      drain_stderr();
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "bridge did not end after its input closed";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain_stderr();
    // A sanitizer report (a leak found at exit, say) ends the bridge with a failure status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "bridge ended with status " << status << ": " << stderr_seen_;
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  UniqueFd in_, out_, err_;
  int last_id_ = 0;
  std::string pending_;
  std::string stdout_seen_;
  std::string stderr_seen_;
};

}  // namespace glimmerton::testing
