/*
 * Runs one server thread that accepts a connection, reads and records its request, plays the
 * script at the front of the queue and applies its ending before it turns to the next connection.
 * The test's threads share state with it under mutex_, and changed_ announces new requests,
 * permits and the stop. Socket waits go through wait_fd, which also watches stop_event_, while
 * pauses and gates wait on changed_, so stopping has to wake both. A helper that returns false
 * ends the exchange, and serve then skips the scripted ending.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace glimmerton::testing {
namespace {

constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;
constexpr std::size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
constexpr auto REQUEST_LIMIT = std::chrono::seconds(10);
constexpr auto GATE_LIMIT = std::chrono::seconds(10);

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// Folds only ASCII letters, so the result does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // Other codes still get a reason word, so the status line keeps its three parts.
    default: return "Status";
  }
}

// Waits until fd is ready for `events` or the stop event fires. Returns fd's revents, 0 on
// time-out, -1 when stopping.
int wait_fd(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // The stop is looked at first, so it wins even when fd is ready too.
    if (fds[1].revents) return -1;
    // The result may be an error or hang-up flag rather than the asked event; the caller's next
    // recv or send then brings out the cause.
    return n == 0 ? 0 : fds[0].revents;
  }
}

// Rounds up, so 0.4 ms left waits 1 ms instead of timing out early. A passed deadline gives 0,
// since a negative time-out would make poll wait forever.
int ms_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

RawStep gated(std::string bytes) {
  RawStep step(std::move(bytes));
  step.await_release = true;
  return step;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::string http_head(int status, const HeaderList& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

// The length is counted from the body and added after the given headers: the body "hi" gets
// "Content-Length: 2".
std::string http_response(int status, std::string_view body, const HeaderList& headers) {
  HeaderList all = headers;
  all.emplace_back("Content-Length", std::to_string(body.size()));
  return http_head(status, all) + std::string(body);
}

RawServer::RawServer() {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) die("raw server socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("raw server bind");
  if (::listen(listener_.get(), 16) != 0) die("raw server listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) die("getsockname");
  port_ = ntohs(address.sin_port);
  // Nothing reads this event, so once written it stays readable and every later wait_fd sees the
  // stop.
  stop_event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_event_) die("raw server eventfd");
  // Started last, because run() uses the listener and the stop event at once. Clients can connect
  // as soon as the constructor returns, since the socket is already listening.
  thread_ = std::thread([this] { run(); });
}

// Sets the flag under the mutex, so a waiter cannot miss it between checking its condition and
// falling asleep. The notification wakes pauses and gates, the event wakes poll, and the join
// comes before any member is destroyed.
RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  const std::uint64_t one = 1;
  if (::write(stop_event_.get(), &one, sizeof one) < 0) std::perror("raw server stop");
  thread_.join();
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::enqueue(RawScript script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

// Permits add up and are kept: after release(2) the next two gated steps pass without waiting, and
// a third waits.
void RawServer::release(int count) {
  {
    std::lock_guard lock(mutex_);
    permits_ += count;
  }
  // Wakes all waiters, because gates, pauses and wait_for_requests share this condition, and a
  // single wake-up could go to the wrong one.
  changed_.notify_all();
}

// Returns a copy, as the server thread may append to the list at any time.
std::vector<RecordedRequest> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

int RawServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int RawServer::gate_timeouts() const {
  std::lock_guard lock(mutex_);
  return gate_timeouts_;
}

bool RawServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void RawServer::run() {
  while (!stopping()) {
    // Waits without a time limit; a negative result means the stop or a failed poll.
    const int ready = wait_fd(listener_.get(), POLLIN, stop_event_.get(), -1);
    if (ready < 0) return;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    {
      std::lock_guard lock(mutex_);
      // Counted before the request is read, so a connection that sends no complete request appears
      // here but not in requests().
      ++connections_;
    }
    serve(std::move(connection));
  }
}

void RawServer::serve(UniqueFd connection) {
  const int fd = connection.get();
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto request = read_request(fd);
  // An incomplete request is not recorded and uses up no script; the next connection gets it.
  if (!request) return;
  std::optional<RawScript> script;
  {
    std::lock_guard lock(mutex_);
    // Recording and taking the script happen under one lock. Once wait_for_requests sees this
    // request its script is already chosen, so a script queued after that goes to a later
    // connection.
    requests_.push_back(std::move(*request));
    if (!scripts_.empty()) {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  changed_.notify_all();
  if (!script || !play(fd, *script)) return;

  switch (script->ending) {
    case RawEnding::Close: {
      ::shutdown(fd, SHUT_WR);
      // Unread input would turn the close into a reset.
      char sink[4096];
      // Takes only what has already arrived, so a client that keeps the connection open cannot
      // block the loop.
      while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      break;
    }
    case RawEnding::Cut: {
      // Lingering switched on with zero seconds makes the close discard unsent data and send a
      // reset.
      const linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      break;
    }
    case RawEnding::Hold:
      hold(fd);
      break;
  }
}

std::optional<RecordedRequest> RawServer::read_request(int fd) {
  // One deadline covers the whole request, so a client sending byte by byte does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + REQUEST_LIMIT;
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t body_length = 0;
  RecordedRequest request;
  char buffer[16384];
  for (;;) {
    // The head is parsed once, when its empty line has arrived; after that head_end is set and
    // later rounds only wait for the body.
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos && data.size() > MAX_HEAD_BYTES) return std::nullopt;
      if (head_end != std::string::npos) {
        std::string_view head(data.data(), head_end);
        const auto line_end = head.find("\r\n");
        const std::string_view request_line = head.substr(0, line_end);
        const auto first = request_line.find(' ');
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, giving the method "GET" and the 6
        // characters "/a?b=1" as the path. What follows the second space is not checked.
        const auto second = request_line.find(' ', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
        request.method = request_line.substr(0, first);
        request.path = request_line.substr(first + 1, second - first - 1);
        std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!rest.empty()) {
          const auto end = rest.find("\r\n");
          const std::string_view line = rest.substr(0, end);
          // The head ends before the final line break, so its last line has none and leaves the
          // rest empty.
          rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
          const auto colon = line.find(':');
          // A line without a colon is skipped, and the request still counts.
          if (colon == std::string_view::npos) continue;
          request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        }
        if (const auto length = request.header("Content-Length")) {
          // The whole value must be a number in range: "12x", "-1" and an overflowing value all
          // reject the request. Without this header the length stays 0 and the request is complete
          // at the end of its head.
          const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), body_length);
          if (ec != std::errc() || end != length->data() + length->size() || body_length > MAX_BODY_BYTES) {
            return std::nullopt;
          }
        }
      }
    }
    // The 4 is the length of the "\r\n\r\n" after the head: with head_end 100 and a body of 5, 109
    // bytes are needed. Bytes beyond that are dropped.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      request.body = data.substr(head_end + 4, body_length);
      return request;
    }
    const int ready = wait_fd(fd, POLLIN, stop_event_.get(), ms_until(deadline));
    // Both a time-out (0) and the stop (-1) give up the request.
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// The order within a step is pause, gate, send. A step with empty bytes sends nothing but still
// waits.
bool RawServer::play(int fd, const RawScript& script) {
  for (const auto& step : script.steps) {
    if (step.pause.count() > 0 && !pause_for(step.pause)) return false;
    if (step.await_release && !wait_gate()) return false;
    if (!send_all(fd, step.bytes)) return false;
  }
  return true;
}

bool RawServer::pause_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The condition is checked again after each wake-up, so a release or a new request does not
  // shorten the pause. Only stopping does, and then the result is false.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

// Returns false only when stopping. After the time limit the step goes out anyway and is counted,
// so a forgotten release shows up in gate_timeouts() instead of hanging the test; no permit is
// used up then.
bool RawServer::wait_gate() {
  std::unique_lock lock(mutex_);
  const bool opened = changed_.wait_for(lock, GATE_LIMIT, [&] { return stopping_ || permits_ > 0; });
  if (stopping_) return false;
  if (opened) {
    --permits_;
  } else {
    ++gate_timeouts_;
  }
  return true;
}

bool RawServer::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
    // MSG_DONTWAIT keeps the thread out of a blocking send, where the stop event could not reach
    // it.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // send may take only part: of 10 bytes with 4 taken, 6 remain for the next round.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A client that stops reading must not keep the server from stopping.
      if (wait_fd(fd, POLLOUT, stop_event_.get(), -1) < 0) return false;
      continue;
    }
    return false;  // the client has gone
  }
  return true;
}

// Reads and discards whatever the client sends, so that its close is noticed as a recv of 0.
// Nothing is sent meanwhile, and the return lets serve end the connection.
void RawServer::hold(int fd) {
  char sink[4096];
  for (;;) {
    const int ready = wait_fd(fd, POLLIN, stop_event_.get(), -1);
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace glimmerton::testing
