// The HTTP seam: libcurl in production (platform/), real loopback servers in tests.
// A response is handed back once its status line and headers are in; its body is then
// read chunk by chunk as it arrives. Thread-compatible: one client per operation.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace glimmerton {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
};

// Why a request or its body failed. Callers decide on the kind: Transport (the connection
// failed or broke) or TimedOut (the time-out ran out). Whether the request may have reached
// the service (MayHaveRun) or certainly did not (NothingSent: no connection was made) is kept
// for the log and the tests, as is the transport's own account of the cause; never a secret.
struct BodyError {
  enum class Kind { Transport, TimedOut };
  static constexpr Kind Transport = Kind::Transport;
  static constexpr Kind TimedOut = Kind::TimedOut;
  enum class Reach { MayHaveRun, NothingSent };

  BodyError(Kind kind = Kind::Transport, Reach reach = Reach::MayHaveRun, std::string detail = {})  // NOLINT: a kind is an error
      : kind(kind), reach(reach), detail(std::move(detail)) {}
  friend bool operator==(const BodyError& error, Kind kind) { return error.kind == kind; }
  friend bool operator==(const BodyError& a, const BodyError& b) { return a.kind == b.kind; }

  Kind kind;
  Reach reach;
  std::string detail;
};

class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  // Header lookup, case-insensitive by name; the last value when repeated.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  // The next piece of the body as it arrives; an empty optional at the end of the body.
  virtual Result<std::optional<std::string>, BodyError> next_chunk() = 0;
};

// The whole remaining body, or BodyError; over max_bytes is reported as Transport after
// reading no more than max_bytes + 1 bytes. Written once for every caller.
Result<std::string, BodyError> read_body(HttpResponse& response, std::size_t max_bytes);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the status line and headers. The error is the
  // transport failure (nothing received); status codes are judged by `checked`.
  virtual Result<std::unique_ptr<HttpResponse>, BodyError> send(const HttpRequest& request) = 0;
};

// Fixed client settings; only the time-out is injectable, and only tests change it.
struct HttpSettings {
  std::chrono::milliseconds total_timeout{std::chrono::seconds(240)};
};

class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  // A new client with the fixed settings, or nothing when one cannot be built.
  virtual std::unique_ptr<HttpClient> make(const HttpSettings& settings) = 0;
};

}  // namespace glimmerton
