#include "platform/curl_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "connection/service_client.hpp"
#include "platform/cause_log.hpp"

namespace glimmerton {
namespace {

// Body bytes a response holds for its reader before it pauses the transfer. The reader
// gets them as one chunk, which keeps the work per chunk low on fast streams while the
// memory of a response stays bounded whatever the reader's pace.
constexpr std::size_t PENDING_LIMIT = 64 * 1024;
constexpr long RECEIVE_BUFFER_BYTES = 64 * 1024;
constexpr int MAX_POLL_MS = 1000;

bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, token_char);
}

// A line break or NUL in a value would let it forge further header lines.
bool valid_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first space.
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const auto digits = line.substr(space + 1, 3);
  int status = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return status;
}

std::string_view describe(BodyError::Kind kind) { return kind == BodyError::TimedOut ? "timed out" : "transport"; }

// A failure before curl had the request: nothing was sent.
BodyError not_sent(std::string detail) {
  BodyError error(BodyError::Transport, BodyError::Reach::NothingSent, std::move(detail));
  log_cause("http", "not sent", error.detail);
  return error;
}

// One request and its response: a multi handle driving one easy handle, so that the body
// can be pulled while it arrives. The callbacks point at this object, which therefore
// never moves.
class CurlResponse final : public HttpResponse {
 public:
  static Result<std::unique_ptr<CurlResponse>, BodyError> start(const HttpRequest& request,
                                                                const HttpSettings& settings);
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;
  ~CurlResponse() override { detach(); }

  int status() const override { return status_; }

  std::optional<std::string> header(std::string_view name) const override {
    for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
      if (same_name(it->first, name)) return it->second;
    }
    return std::nullopt;
  }

  Result<std::optional<std::string>, BodyError> next_chunk() override {
    if (!pending_.empty()) return take();
    if (finished_) return end_of_body();
    if (paused_) {
      // Unpausing hands over what curl held back, usually before curl_easy_pause returns.
      paused_ = false;
      if (const CURLcode code = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); code != CURLE_OK)
        finish(failure(BodyError::Transport, "resume", curl_easy_strerror(code), code));
      if (!pending_.empty()) return take();
      if (finished_) return end_of_body();
    }
    pump([this] { return !pending_.empty(); });
    if (!pending_.empty()) return take();
    return end_of_body();
  }

 private:
  CurlResponse() = default;

  Status<BodyError> configure(const HttpRequest& request, const HttpSettings& settings);

  // Drives the transfer until ready() holds or the transfer is over (finished_).
  template <class Ready>
  void pump(Ready ready) {
    for (;;) {
      int running = 0;
      if (const CURLMcode code = curl_multi_perform(multi_.get(), &running); code != CURLM_OK)
        return finish(failure(BodyError::Transport, "perform", curl_multi_strerror(code), code));
      collect();
      if (ready() || finished_) return;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return finish(failure(BodyError::TimedOut, "wait", "the time-out ran out", 0));
      const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), MAX_POLL_MS));
      if (const CURLMcode code = curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr); code != CURLM_OK) {
        return finish(failure(BodyError::Transport, "poll", curl_multi_strerror(code), code));
      }
    }
  }

  void collect() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode code = message->data.result;
      if (code == CURLE_OK) {
        finish(std::nullopt);
      } else {
        finish(failure(code == CURLE_OPERATION_TIMEDOUT ? BodyError::TimedOut : BodyError::Transport, "transfer",
                       error_text_[0] ? error_text_ : curl_easy_strerror(code), code));
      }
      return;  // the message points into the handle that finish() just detached
    }
  }

  // The failure of a step, with curl's account of it and whether any of the request went
  // out, logged once.
  BodyError failure(BodyError::Kind kind, std::string_view step, std::string_view text, int code) {
    long sent = 0;
    const bool known = curl_easy_getinfo(easy_.get(), CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK;
    const auto reach = known && sent == 0 ? BodyError::Reach::NothingSent : BodyError::Reach::MayHaveRun;
    std::string detail(step);
    detail.append(": curl ").append(std::to_string(code)).append(": ").append(text);
    detail.append(reach == BodyError::Reach::NothingSent ? " (nothing sent)" : " (the request may have run)");
    log_cause("http", describe(kind), detail);
    return BodyError(kind, reach, std::move(detail));
  }

  void finish(std::optional<BodyError> error) {
    if (finished_) return;
    finished_ = true;
    error_ = error;
    detach();
  }

  // Taking the handle out of the multi handle ends the transfer and closes its connection.
  void detach() {
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
    attached_ = false;
  }

  Result<std::optional<std::string>, BodyError> take() {
    std::optional<std::string> chunk(std::move(pending_));
    pending_.clear();
    return chunk;
  }

  Result<std::optional<std::string>, BodyError> end_of_body() const {
    if (error_) return fail_with(*error_);
    return std::optional<std::string>();
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    const std::size_t length = size * count;
    if (self->headers_done_) return length;  // trailers of a chunked body are not headers
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (1xx) answer's headers are forgotten.
      self->current_status_ = status_of(line);
      self->headers_.clear();
    } else if (line.empty()) {
      if (self->current_status_ >= 200) {
        self->status_ = self->current_status_;
        self->headers_done_ = true;
      }
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!self->headers_.empty()) {
        auto& value = self->headers_.back().second;
        value += ' ';
        value += trim(line);
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    const std::size_t length = size * count;
    if (!self->pending_.empty() && self->pending_.size() + length > PENDING_LIMIT) {
      // The reader is behind: curl keeps this piece and stops reading until resumed.
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.append(data, length);
    return length;
  }

  // Declared before the handles: curl reads them while the easy handle lives.
  std::string request_body_;
  std::unique_ptr<curl_slist, SlistDeleter> request_headers_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;  // cleaned up before the multi handle
  bool attached_ = false;
  std::chrono::steady_clock::time_point deadline_;

  int current_status_ = 0;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool headers_done_ = false;

  std::string pending_;  // body received and not yet handed out
  bool paused_ = false;
  bool finished_ = false;
  std::optional<BodyError> error_;
  char error_text_[CURL_ERROR_SIZE] = {};  // curl's own message of the last failure
};

Status<BodyError> CurlResponse::configure(const HttpRequest& request, const HttpSettings& settings) {
  CURL* easy = easy_.get();
  const std::string& method = request.method;
  if (!valid_token(method)) return fail_with(not_sent("configure: the method is not a token"));

  bool has_accept = false, has_content_type = false, has_expect = false;
  std::vector<std::string> lines;
  lines.reserve(request.headers.size() + 3);
  for (const auto& [name, value] : request.headers) {
    if (!valid_token(name) || !valid_header_value(value))
      return fail_with(not_sent("configure: a header's name or value cannot be sent"));
    if (same_name(name, "User-Agent")) continue;  // the product's own agent string always
    has_accept = has_accept || same_name(name, "Accept");
    has_content_type = has_content_type || same_name(name, "Content-Type");
    has_expect = has_expect || same_name(name, "Expect");
    // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_accept) lines.insert(lines.begin(), "Accept: */*");
  const bool sends_body = method != "HEAD" && (!request.body.empty() || method == "POST");
  // Send only what the request says: no form content type made up by curl, and no
  // "Expect: 100-continue" round trip before larger bodies.
  if (sends_body && !has_content_type) lines.emplace_back("Content-Type:");
  if (!has_expect) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* appended = curl_slist_append(request_headers_.get(), line.c_str());
    if (appended == nullptr) return fail_with(not_sent("configure: out of memory for the headers"));
    if (!request_headers_) request_headers_.reset(appended);
  }

  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, settings.total_timeout.count()));
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request_headers_.get()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_) == CURLE_OK;
  if (method == "HEAD") {
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else if (sends_body) {
    request_body_ = request.body;
    ok = ok &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size())) ==
             CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_body_.data()) == CURLE_OK;
    if (method != "POST") ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  } else if (method != "GET") {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  }
  if (!ok) return fail_with(not_sent("configure: curl refused an option"));
  return {};
}

Result<std::unique_ptr<CurlResponse>, BodyError> CurlResponse::start(const HttpRequest& request,
                                                                     const HttpSettings& settings) {
  std::unique_ptr<CurlResponse> response(new CurlResponse());
  response->deadline_ = std::chrono::steady_clock::now() + settings.total_timeout;
  response->multi_.reset(curl_multi_init());
  response->easy_.reset(curl_easy_init());
  if (!response->multi_ || !response->easy_) return fail_with(not_sent("start: curl gave no handle"));
  if (auto configured = response->configure(request, settings); !configured) {
    return fail_with(configured.error());
  }
  if (const CURLMcode code = curl_multi_add_handle(response->multi_.get(), response->easy_.get()); code != CURLM_OK) {
    return fail_with(not_sent(std::string("start: curl ") + curl_multi_strerror(code)));
  }
  response->attached_ = true;

  response->pump([&] { return response->headers_done_; });
  if (response->headers_done_) return response;
  // Over before a final status line: a transport failure, whatever curl's verdict.
  if (response->error_) return fail_with(*response->error_);
  return fail_with(response->failure(BodyError::Transport, "headers", "the transfer ended before a status line", 0));
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(const HttpSettings& settings) : settings_(settings) {}

  Result<std::unique_ptr<HttpResponse>, BodyError> send(const HttpRequest& request) override {
    auto response = CurlResponse::start(request, settings_);
    if (!response) return fail_with(response.error());
    return std::unique_ptr<HttpResponse>(std::move(*response));
  }

 private:
  HttpSettings settings_;
};

}  // namespace

std::unique_ptr<HttpClient> CurlHttpClientFactory::make(const HttpSettings& settings) {
  if (!curl_ready()) return nullptr;
  return std::make_unique<CurlHttpClient>(settings);
}

}  // namespace glimmerton
