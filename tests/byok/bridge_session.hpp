// BridgeSession: tovan-bridge as a child process driven one call at a time, so that a
// call can depend on the one before (save a connection, then ask). Collects each call's
// events and its answer, and everything the process wrote, for checks that no secret
// ever leaves it. Every wait is bounded; the destructor closes the input and reaps.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace glimmerton::testing {

struct BridgeAnswer {
  std::vector<nlohmann::json> events;
  std::optional<nlohmann::json> ok;
  std::optional<std::string> error;  // also set when no answer came in time
};

class BridgeSession {
 public:
  explicit BridgeSession(std::vector<std::string> options) {
    options.insert(options.begin(), GLIMMERTON_BINARY_DIR "/tovan-bridge");
    auto child = ChildProcess::spawn(options, {.extra_env = {}, .pipe_stderr = true});
    if (!child) {
      ADD_FAILURE() << "bridge: " << child.error();
      return;
    }
    child_ = std::move(*child);
    ::fcntl(child_.stderr_fd(), F_SETFL, O_NONBLOCK);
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
      const ssize_t n = ::write(child_.stdin_fd(), rest.data(), rest.size());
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
    return child_.read_line(deadline - std::chrono::steady_clock::now(), MAX_LINE, &stdout_seen_);
  }

  void drain_stderr() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(child_.stderr_fd(), buffer, sizeof buffer);
      if (got <= 0) return;
      stderr_seen_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void stop() {
    if (!child_.running()) return;
    child_.close_stdin();  // the bridge ends once its input ends and its calls are answered
    auto status = child_.wait(std::chrono::seconds(20), [this] { drain_stderr(); });
    if (!status) {
      ADD_FAILURE() << "bridge did not end after its input closed";
      status = child_.kill_and_reap();
    }
    drain_stderr();
    // A sanitizer report (a leak found at exit, say) ends the bridge with a failure status.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      ADD_FAILURE() << "bridge ended with status " << *status << ": " << stderr_seen_;
    }
  }

  static constexpr std::size_t MAX_LINE = 64 << 20;

  ChildProcess child_;
  int last_id_ = 0;
  std::string stdout_seen_;
  std::string stderr_seen_;
};

}  // namespace glimmerton::testing
