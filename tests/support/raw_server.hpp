// RawServer: a scripted HTTP peer on 127.0.0.1 for tests of HTTP clients, down to the byte.
//
// It listens on a free loopback port and handles connections one after another, on its
// own thread. For each connection it reads one request (request line, headers and a
// Content-Length body), records it, takes the next script queued with `enqueue` and plays
// it: each step waits its pause (and, if asked, for `release()`), then sends its bytes as
// they stand; so any byte sequence, split anywhere, can be sent. After the last step the
// connection is closed (FIN), cut (RST) or held open without another byte until the client
// gives up. A connection for which no script is queued is closed without an answer.
//
//   RawServer server;
//   server.enqueue({{http_head(200, {{"Transfer-Encoding", "chunked"}}) + "5\r\nfirst\r\n",
//                    gated("0\r\n\r\n")}});
//   ... send a request to server.url("/stream"), read "first" ...
//   server.release();          // lets the gated step go out
//   EXPECT_EQ(server.gate_timeouts(), 0);
//   EXPECT_EQ(server.requests().at(0).path, "/stream");
//
//   server.enqueue({{http_head(200), {"partial", 50ms}}, RawEnding::Hold});  // then silence
//
// Every wait is bounded (a request must arrive within 10 s, a gate opens after 10 s at the
// latest and counts a gate time-out). The destructor stops the thread and closes every
// socket promptly. All member functions are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/unique_fd.hpp"

namespace glimmerton::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RawStep {
  std::string bytes;                   // sent exactly as they stand
  std::chrono::milliseconds pause{0};  // waited before sending
  bool await_release = false;          // before sending (after the pause), wait for release()

  RawStep(std::string bytes_to_send) : bytes(std::move(bytes_to_send)) {}  // NOLINT: a string is a step
  RawStep(const char* bytes_to_send) : bytes(bytes_to_send) {}              // NOLINT
  RawStep(std::string bytes_to_send, std::chrono::milliseconds pause_before)
      : bytes(std::move(bytes_to_send)), pause(pause_before) {}
};

// A step that goes out only once the test calls release().
RawStep gated(std::string bytes);

enum class RawEnding {
  Close,  // orderly close (FIN) after the last step
  Cut,    // abortive close (RST, via SO_LINGER 0) after the last step
  Hold,   // stay open and silent until the client closes or the server stops
};

struct RawScript {
  std::vector<RawStep> steps;
  RawEnding ending = RawEnding::Close;

  RawScript(std::vector<RawStep> steps_to_play, RawEnding then = RawEnding::Close)  // NOLINT
      : steps(std::move(steps_to_play)), ending(then) {}
};

struct RecordedRequest {
  std::string method;
  std::string path;     // the request target as sent, query included
  HeaderList headers;   // as received, in order
  std::string body;
  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

// "HTTP/1.1 {status} {reason}\r\n", the headers, an empty line: the head of an answer.
std::string http_head(int status, const HeaderList& headers = {});
// A complete answer with a Content-Length body.
std::string http_response(int status, std::string_view body, const HeaderList& headers = {});

class RawServer {
 public:
  RawServer();  // aborts the test run if no loopback port can be had
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by the path.
  std::string url(std::string_view path = "/") const;

  // The answer for the next connection that has no script yet (first in, first used).
  void enqueue(RawScript script);
  // Opens the gate of `count` steps that await release (now or later).
  void release(int count = 1);

  std::vector<RecordedRequest> requests() const;
  // True once at least `count` requests have been recorded; false after `limit`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  int connections() const;    // accepted so far
  int gate_timeouts() const;  // gated steps sent because release() did not come in time

 private:
  void run();
  void serve(UniqueFd connection);
  std::optional<RecordedRequest> read_request(int fd);
  bool play(int fd, const RawScript& script);
  bool pause_for(std::chrono::milliseconds duration);
  bool wait_gate();
  bool send_all(int fd, std::string_view bytes);
  void hold(int fd);
  bool stopping() const;

  UniqueFd listener_;
  UniqueFd stop_event_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<RawScript> scripts_;
  std::vector<RecordedRequest> requests_;
  int permits_ = 0;
  int connections_ = 0;
  int gate_timeouts_ = 0;

  std::thread thread_;
};

}  // namespace glimmerton::testing
