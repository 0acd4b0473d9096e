// libFuzzer target: arbitrary bytes as the hosted analyst's streamed answer, delivered in
// chunks whose sizes come from the first input byte; and each whole input as one event's
// payload, where the event check must accept exactly what the JSON reader accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chat/event_scan.hpp"
#include "chat/hosted_chat.hpp"
#include "support/utf8.hpp"

namespace {

using namespace glimmerton;

class ChunkedResponse : public HttpResponse {
 public:
  ChunkedResponse(std::string_view body, std::size_t step) : body_(body), step_(step) {}
  int status() const override { return 200; }
  std::optional<std::string> header(std::string_view) const override { return std::nullopt; }
  Result<std::optional<std::string>, BodyError> next_chunk() override {
    if (body_.empty()) return std::optional<std::string>();
    const std::size_t n = std::min(step_, body_.size());
    std::string chunk(body_.substr(0, n));
    body_.remove_prefix(n);
    return std::optional<std::string>(std::move(chunk));
  }

 private:
  std::string_view body_;
  std::size_t step_;
};

// Every relayed event must be one JSON value the page can read.
class CheckingChannel : public EventChannel {
 public:
  void send(const json&) override {}
  void send_text(std::string_view text) override {
    if (!parse_lenient(text)) __builtin_trap();
    ++sent;
  }
  std::size_t sent = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (is_valid_utf8(text)) {
    const auto kind = scan_event(text);
    const auto parsed = parse_lenient(text);
    if (kind.has_value() != parsed.has_value()) __builtin_trap();
    if (kind) {
      const std::string* type = parsed->is_object() ? string_member(*parsed, "type") : nullptr;
      const EventKind expected = !type ? EventKind::Other
                                 : *type == "done" ? EventKind::Done
                                 : *type == "error" ? EventKind::Error
                                                    : EventKind::Other;
      if (*kind != expected) __builtin_trap();
    }
  }

  if (size == 0) return 0;
  ChunkedResponse response(text.substr(1), static_cast<std::size_t>(data[0]) + 1);
  CheckingChannel events;
  // Success needs a "done" event, and every event handled was relayed first.
  if (relay_stream(response, events) && events.sent == 0) __builtin_trap();
  return 0;
}
