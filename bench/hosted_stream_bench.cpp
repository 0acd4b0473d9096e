// Throughput of the hosted answer's relay. A loopback server streams answers of 1, 10 and
// 100 MB made of small "text_delta" events; each goes through hosted_chat (credential
// step, libcurl, line buffer, event scan) to an event channel that writes bridge-style
// event lines to /dev/null, and, in the same run, through the pipeline
//
//   curl -sN URL | grep '^data: ' > /dev/null
//
// Goals: the relay within 2x of the pipeline's time, and the relay's time per MB at
// 100 MB within 1.3x of its time per MB at 1 MB. Each size runs several times; the
// medians are shown. The pipeline's figures for small sizes are dominated by starting
// curl and grep.
//
//   bench_hosted_stream_bench [--sizes=1,10,100] [--relay-only]   (the latter for profiling)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/memory_credential_store.hpp"
#include "chat/hosted_chat.hpp"
#include "connection/config.hpp"
#include "connection/credential_io.hpp"
#include "connection/vault.hpp"
#include "platform/curl_http.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton {
namespace {

using Clock = std::chrono::steady_clock;
// Decimal megabytes, so sizes, rates and the per-MB figures all share one unit.
constexpr std::size_t MB = 1'000'000;
constexpr const char* PATH = "/api/v1/desktop/games/star-harbor/agent/chat";

// An answer of about `bytes` bytes: many small text deltas, then "done".
std::string make_answer(std::size_t bytes) {
  static const char* const WORDS[] = {"retention ", "fell ", "after ", "the ", "patch; ", "players ",
                                      "quit ", "at ", "the ", "harbour ", "boss, ", "attempts ",
                                      "rose ", "from ", "3 ", "to ", "9. "};
  std::string body;
  body.reserve(bytes + 256);
  std::size_t i = 0;
  while (body.size() < bytes) {
    std::string text;
    // Four words per event from a list of 17: the index runs on between events, so the texts
    // differ from one to the next and the sequence repeats only after 17 events. The words hold no
    // quotes or backslashes, so they need no JSON escaping.
    for (int k = 0; k < 4; ++k) text += WORDS[i++ % (sizeof WORDS / sizeof *WORDS)];
    body += "data: {\"type\":\"text_delta\",\"text\":\"" + text + "\"}\n\n";
  }
  body += "data: {\"type\":\"done\",\"conversationId\":\"conv-bench\"}\n\n";
  return body;
}

// Serves the current answer to every connection, one at a time, until stopped.
class AnswerServer {
 public:
  // The port stays zero in the bind, so the kernel picks a free one and getsockname reads it back
  // for origin(). The thread starts only once the socket listens; a client that connects before
  // the first accept waits in the backlog.
  AnswerServer() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("bench server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The flag is set before the shutdown: the shutdown wakes a blocked accept4, and run() must then
  // find stopping_ true to leave its loop. The join comes before listener_ is closed by its own
  // destructor.
  ~AnswerServer() {
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  // Borrows the string without copying it, so it has to outlive the requests served from it. Must
  // be called before the first request, as body_ starts null and run() dereferences it.
  void set_answer(const std::string* body) { body_ = body; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void run() {
    while (!stopping_) {
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept goes back to the loop condition, which is how the destructor's shutdown
      // ends the thread.
      if (!connection) continue;
      if (!read_request(connection.get())) continue;
      const std::string& body = *body_;
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      if (!send_all(connection.get(), head)) continue;
      // The peer may stop reading early (grep quits at its first match): that ends it.
      if (!send_all(connection.get(), body)) continue;
      ::shutdown(connection.get(), SHUT_WR);
      char sink[4096];
      // After the end of the answer has been signalled, this waits until the peer closes (0) or
      // fails (negative). Connections are served one at a time, so the next request is not
      // accepted before then.
      while (::recv(connection.get(), sink, sizeof sink, 0) > 0) {
      }
    }
  }
  // Reads until the blank line and the whole announced body have arrived. For curl's "{}" the
  // length is 2, so with the blank line at offset 200 it needs 206 bytes. Without a Content-Length
  // in this spelling the body counts as empty. Returns false if the peer closes or fails first.
  static bool read_request(int fd) {
    std::string data;
    char buffer[8192];
    for (;;) {
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t body = 0;
        if (const auto at = data.find("Content-Length: "); at != std::string::npos && at < end) {
          body = std::strtoul(data.c_str() + at + 16, nullptr, 10);
        }
        if (data.size() >= end + 4 + body) return true;
      }
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
  // error return; otherwise SIGPIPE would kill the whole benchmark.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 20), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  const std::string* body_ = nullptr;
  std::thread thread_;
};

// Writes each event as the bridge does, one {"id":1,"event":...} line, to /dev/null.
class NullLineChannel final : public EventChannel {
 public:
  // The reserve is twice the flush threshold, so a line shorter than 64 KiB never makes the buffer
  // grow.
  NullLineChannel() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) { buffer_.reserve(1 << 17); }
  ~NullLineChannel() override { flush(); }
  void send(const json& value) override { send_text(to_compact(value)); }
  // The text is inserted verbatim, so it must already be one compact JSON value without line
  // breaks. Lines collect until 64 KiB are pending, which spreads the cost of a write over many
  // events.
  void send_text(std::string_view text) override {
    buffer_ += "{\"id\":1,\"event\":";
    buffer_ += text;
    buffer_ += "}\n";
    ++events_;
    if (buffer_.size() >= (1 << 16)) flush();
  }
  std::size_t events() const { return events_; }

 private:
  // Writes everything pending, continuing after partial writes. On an error the rest is dropped,
  // since the buffer is cleared either way.
  void flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_.get(), rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
  }
  UniqueFd fd_;
  std::string buffer_;
  std::size_t events_ = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so the caller's order is kept. The run counts used here (15, 7 and 3) are odd, so
// the middle element is the exact median.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Times the shell from its start to the exit of the pipeline. Only a failure to launch (-1) is
// reported; the elapsed time is returned in either case.
double run_shell(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  if (status == -1) std::fprintf(stderr, "could not run: %s\n", command.c_str());
  return elapsed;
}

}  // namespace
}  // namespace glimmerton

int main(int argc, char** argv) {
  using namespace glimmerton;
  std::vector<std::size_t> sizes = {1, 10, 100};
  bool relay_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--sizes=")) {
      sizes.clear();
      // strtok writes into its input, so it works on an own copy of the list. "--sizes=1,100"
      // replaces the default with {1, 100}.
      std::string list(arg.substr(8));
      for (char* part = std::strtok(list.data(), ","); part; part = std::strtok(nullptr, ",")) {
        sizes.push_back(std::strtoul(part, nullptr, 10));
      }
    } else if (arg == "--relay-only") {
      relay_only = true;
    } else {
      std::fprintf(stderr, "usage: %s [--sizes=1,10,100] [--relay-only]\n", argv[0]);
      return 2;
    }
  }

  AnswerServer server;
  MemoryCredentialStore store;
  CurlHttpClientFactory http;
  Environment env;
  env.credentials = &store;
  env.http = &http;
  const Config connection{server.origin(), server.origin(), "key", "gl_tovan_bench", "", "", ""};
  // hosted_chat gets no Config, only the environment that points to this store, so the connection
  // has to be saved before the first run.
  if (!credential_io<void>([&]() -> Result<void> { return persist(&store, connection); })) {
    std::fprintf(stderr, "could not save the connection\n");
    return 1;
  }
  const ChatRequest request{"star-harbor", "Where do players quit?", std::nullopt,
                            "bench-request-0000000001"};
  const std::string url = server.origin() + PATH;
  const std::string curl = "curl -sN -X POST -H 'Content-Type: application/json' -d '{}' '" + url + "'";

  std::printf("%8s %8s | %11s %11s | %11s %11s | %11s %5s\n", "size", "events", "relay MB/s", "relay ms/MB",
              "curl MB/s", "curl ms/MB", "relay/curl", "runs");
  double relay_per_mb_first = 0, relay_per_mb_last = 0;
  for (const std::size_t size : sizes) {
    const std::string answer = make_answer(size * MB);
    server.set_answer(&answer);
    // Uses the real length, which is a little over the nominal size, so that the rates are exact.
    const double mb = static_cast<double>(answer.size()) / MB;
    const int runs = size <= 1 ? 15 : size <= 10 ? 7 : 3;

    std::vector<double> relay, pipeline;
    std::size_t events = 0;
    for (int run = 0; run < runs; ++run) {
      NullLineChannel channel;
      const auto start = Clock::now();
      auto result = hosted_chat(request, channel, env);
      // The time is taken before the channel is destroyed, so its last partial buffer, under 64
      // KiB, is flushed outside the measurement.
      relay.push_back(seconds_since(start));
      if (!result) {
        std::fprintf(stderr, "relay failed: %s\n", result.error().c_str());
        return 1;
      }
      events = channel.events();
      // Relay and pipeline alternate, so a change in the machine's load touches both. With
      // --relay-only a fixed 1.0 s is used, and the curl columns and the ratio are then not
      // measurements.
      pipeline.push_back(relay_only ? 1.0 : run_shell(curl + " | grep '^data: ' > /dev/null"));
    }
    const double relay_s = median(relay), pipeline_s = median(pipeline);
    const double per_mb = relay_s * 1000 / mb;
    // Zero means not set yet, so the first listed size stays as the base while the last one keeps
    // being overwritten. The closing ratio therefore compares smallest with largest only for an
    // ascending list.
    if (relay_per_mb_first == 0) relay_per_mb_first = per_mb;
    relay_per_mb_last = per_mb;
    std::printf("%6zuMB %8zu | %11.1f %11.3f | %11.1f %11.3f | %10.2fx %5d\n", size, events, mb / relay_s, per_mb,
                mb / pipeline_s, pipeline_s * 1000 / mb, relay_s / pipeline_s, runs);
  }
  if (sizes.size() > 1) {
    std::printf("relay time per MB, largest vs smallest answer: %.2fx (goal: within 1.3x)\n",
                relay_per_mb_last / relay_per_mb_first);
  }
  std::printf("goal: relay within 2x of the curl | grep pipeline (relay/curl above)\n");
  return 0;
}
