// BridgeProcess: the real tovan-bridge as a child process, driven one call at a time, for
// component tests whose steps depend on each other (sign in, approve, poll). Every read is
// bounded; the destructor closes the input, waits (bounded) and reaps the child.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/strict_json.hpp"

extern char** environ;

namespace glimmerton::testing {

inline const std::string BRIDGE_PATH = GLIMMERTON_BINARY_DIR "/tovan-bridge";

class BridgeProcess {
 public:
  explicit BridgeProcess(const std::vector<std::string>& options) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_storage = {BRIDGE_PATH};
    argv_storage.insert(argv_storage.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }

  ~BridgeProcess() {
    if (pid_ > 0) {
      finish();
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  void send_line(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t done = 0;
    while (in_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

  // Sends one call and waits for its answer line; the events before it are in `events`.
  json call(int id, const std::string& cmd, const json& args = json::object(), std::vector<json>* events = nullptr) {
    send_line(to_compact(json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    return answer(id, events);
  }

  // The answer line of the call with this id ({"id":..,"ok":..} or {"id":..,"error":..}),
  // or null when none came within the limit.
  json answer(int id, std::vector<json>* events = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::size_t i = 0;
      while (i < pending_.size()) {
        const json* line_id = member(pending_[i], "id");
        if (!line_id || *line_id != json(id)) {
          ++i;
          continue;
        }
        json line = std::move(pending_[i]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        if (!line.contains("event")) return line;
        if (events) events->push_back(line["event"]);
      }
      if (!read_more(deadline)) return nullptr;
    }
  }

  // Closes the input and reads everything up to the end; the exit status (-1 if killed).
  int finish() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_more(deadline)) {
    }
    if (pid_ <= 0) return exit_status_;
    if (!eof_) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
  }

  // Every byte the bridge wrote so far.
  const std::string& output() const { return output_; }
  // The pages the bridge was asked to open, in order.
  const std::vector<std::string>& opened() const { return opened_; }
  // Answer lines not yet collected by answer().
  const std::deque<json>& pending() const { return pending_; }

 private:
  // Reads at least one more chunk; false at the end of output or the deadline.
  bool read_more(std::chrono::steady_clock::time_point deadline) {
    if (eof_ || out_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      ADD_FAILURE() << "tovan-bridge did not answer in time";
      return false;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    partial_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
      const std::string line = partial_.substr(0, nl);
      partial_.erase(0, nl + 1);
      auto value = parse_strict(line);
      if (!value || !value->is_object()) {
        ADD_FAILURE() << "tovan-bridge wrote a line that is not a JSON object: " << line;
        continue;
      }
      if (const std::string* url = string_member(*value, "open")) opened_.push_back(*url);
      else pending_.push_back(std::move(*value));
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool eof_ = false;
  int exit_status_ = -1;
  std::string output_;
  std::string partial_;
  std::deque<json> pending_;
  std::vector<std::string> opened_;
};

}  // namespace glimmerton::testing
