// LoopbackHttp: a small HTTP server on 127.0.0.1 whose answers are computed from each
// request, for peers that must echo something back (a JSON-RPC id) or follow a script
// (the model provider). One request per connection, handled one after another on the
// server's thread; the handler returns the complete answer bytes, sent as they stand, and
// the connection is then closed. Every wait is bounded; the destructor stops promptly.
// requests() and the handler's own state must be thread-safe against the test thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/unique_fd.hpp"

namespace glimmerton::testing {

// Plays a scripted HTTP peer for tests: it accepts loopback connections one at a time, parses each
// request, records it and sends back whatever bytes the handler returns. The constructor binds and
// listens before it starts the thread, so a client may connect as soon as the object exists. The
// thread alternates between waiting for a connection and serving it, and each of its polls also
// watches an event descriptor that the destructor signals before joining. The recorded requests
// are the data shared with the test thread, and a mutex guards them.
struct LoopbackRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      // Header names match whatever their case, and ranges::equal also compares lengths, so
      // "Content" does not match "Content-Length". With repeated headers the first one wins.
      if (std::ranges::equal(key, name, [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

// A complete answer with a Content-Length body.
inline std::string http_answer(int status, std::string_view body,
                               std::string_view content_type = "application/json") {
  // The length counts bytes, not characters: a body of "{}" gives "Content-Length: 2". The reason
  // phrase is the fixed word "Status" for every code.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + std::string(content_type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

class LoopbackHttp {
 public:
  using Handler = std::function<std::string(const LoopbackRequest&)>;

  explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still zero here, so bind lets the kernel pick a free one and
    // getsockname reads it back. On failure the test is marked failed, no thread starts and port_
    // stays 0.
    if (!listener_ || !stop_ ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "loopback server: no port";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, because run() uses the listener, the stop descriptor and the handler through
    // this.
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackHttp() {
    if (stop_) {
      const std::uint64_t one = 1;
      // Nothing reads the event descriptor, so it stays readable after this write and every later
      // wait sees the stop too.
      [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
  }

  // The running thread holds this, so the object must stay where it was built.
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<LoopbackRequest> requests() const {
    // Returns a copy made under the lock, so the caller can inspect it while the server goes on
    // recording.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static constexpr auto REQUEST_LIMIT = std::chrono::seconds(20);
  static constexpr std::size_t MAX_REQUEST_BYTES = 64 * 1024 * 1024;

  // POLLIN revents of fd, 0 on time-out, -1 when stopping.
  int wait_readable(int fd, std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      // Rounded up, so 0.4 ms left polls for 1 ms rather than ending early. A deadline already
      // past is clamped to 0, which still checks the descriptors once.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (n < 0 && errno == EINTR) continue;
      // The stop descriptor is looked at first, so stopping wins even when fd has data as well.
      if (n < 0 || fds[1].revents) return -1;
      return n == 0 ? 0 : fds[0].revents;
    }
  }

  void run() {
    for (;;) {
      const int ready = wait_readable(listener_.get(), std::chrono::steady_clock::now() + std::chrono::hours(1));
      if (ready < 0) return;
      // The hour only bounds a single poll; an idle server starts another wait.
      if (ready == 0) continue;
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      auto request = read_request(connection.get());
      // A malformed, oversized or incomplete request is neither recorded nor answered; its
      // connection closes as it leaves scope.
      if (!request) continue;
      {
        // Recorded before the handler runs, so a client that has its answer will find its request
        // in requests(). The lock ends with this block, which lets the handler call requests()
        // without deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
      }
      const std::string answer = handler_(*request);
      std::string_view rest = answer;
      while (!rest.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. A send may take only part of the data, so the loop
        // drops what was sent and repeats.
        const ssize_t n = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::shutdown(connection.get(), SHUT_WR);
    }
  }

  std::optional<LoopbackRequest> read_request(int fd) const {
    // One deadline covers the whole request, so a client sending byte by byte does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_LIMIT;
    std::string data;
    LoopbackRequest request;
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    char buffer[16384];
    for (;;) {
      // The head is parsed once, when its blank line first arrives; later rounds only wait for the
      // body.
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        std::string_view head(data.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        const std::string_view request_line = head.substr(0, line_end);
        const auto first = request_line.find(' ');
        const auto second = request_line.find(' ', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
        request.method = request_line.substr(0, first);
        // For "POST /mcp HTTP/1.1" the spaces are at 4 and 9, so the path is the 4 characters from
        // index 5.
        request.path = request_line.substr(first + 1, second - first - 1);
        while (line_end != std::string_view::npos) {
          const std::size_t start = line_end + 2;
          line_end = head.find("\r\n", start);
          const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
          const auto colon = line.find(':');
          // A line without a colon is skipped; line_end has already moved on, so the loop still
          // advances.
          if (colon == std::string_view::npos) continue;
          std::string_view value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
          request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        if (auto length = request.header("Content-Length")) {
          std::from_chars(length->data(), length->data() + length->size(), body_length);
        }
        // Checked before waiting for the body, and it also keeps the sum below from overflowing.
        if (body_length > MAX_REQUEST_BYTES) return std::nullopt;
      }
      // The 4 is the blank line's "\r\n\r\n": with head_end 100 and a body of 20, the request is
      // complete at 124 bytes. Without a Content-Length the body is empty.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
        request.body = data.substr(head_end + 4, body_length);
        return request;
      }
      if (data.size() > MAX_REQUEST_BYTES || wait_readable(fd, deadline) <= 0) return std::nullopt;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed before the request was complete.
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }

  Handler handler_;
  UniqueFd listener_;
  UniqueFd stop_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<LoopbackRequest> requests_;
};

}  // namespace glimmerton::testing
