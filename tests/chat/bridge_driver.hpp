// BridgeDriver: tovan-bridge as a child process, one call at a time, collecting the call's
// event lines in order and its answer. Every read is bounded.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/strict_json.hpp"

namespace glimmerton::testing::chat {

// After call() exactly one of `ok` and `error` is set. A success may carry a JSON null in `ok`, so
// test whether it is present, not what it holds. Events received before a failure are kept.
struct BridgeReply {
  std::vector<json> events;
  std::optional<json> ok;
  std::optional<std::string> error;
};

class BridgeDriver {
 public:
  explicit BridgeDriver(std::vector<std::string> options) {
    options.insert(options.begin(), GLIMMERTON_BINARY_DIR "/tovan-bridge");
    auto child = ChildProcess::spawn(options);
    if (!child) {
      ADD_FAILURE() << "bridge: " << child.error();
      return;
    }
    child_ = std::move(*child);
  }

  BridgeReply call(const std::string& command, const json& args) {
    BridgeReply reply;
    const int id = ++last_id_;
    const std::string line = to_compact(json{{"id", id}, {"cmd", command}, {"args", args}}) + "\n";
    // A pipe may take only part of the line, so the loop drops what was written and goes on with
    // the rest; a write interrupted by a signal is repeated.
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(child_.stdin_fd(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reply.error = "bridge: could not write the call";
        return reply;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    for (;;) {
      // The 60 seconds bound the wait for each line, not the whole call.
      auto next = child_.read_line(std::chrono::seconds(60), 1 << 20);
      if (!next) {
        ADD_FAILURE() << "bridge: no answer to " << command;
        reply.error = "bridge: no answer";
        return reply;
      }
      auto value = parse_strict(*next);
      // Skips lines that are not JSON objects or belong to another call. A missing id reads as
      // null, which equals no number.
      if (!value || !value->is_object() || value->value("id", json()) != id) continue;
      if (value->contains("event")) reply.events.push_back((*value)["event"]);
      if (value->contains("ok")) {
        reply.ok = (*value)["ok"];
        return reply;
      }
      if (const std::string* error = string_member(*value, "error")) {
        reply.error = *error;
        return reply;
      }
    }
  }

 private:
  ChildProcess child_;
  int last_id_ = 0;
};

}  // namespace glimmerton::testing::chat
