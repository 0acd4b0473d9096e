// libFuzzer target: arbitrary bytes as a URL and as a server origin typed by the user.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/config.hpp"
#include "connection/service_client.hpp"
#include "connection/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glimmerton;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The serializer round-trips: its output parses to the same URL and serializes alike.
  if (const auto url = parse_url(text)) {
    const std::string href = url->href();
    const auto again = parse_url(href);
    if (!again || again->href() != href || !(*again == *url)) __builtin_trap();
  }

  // An accepted origin is the typed text without trailing "/", and a request built on it
  // goes to that origin's host and port, at the path joined to it.
  if (const auto origin = base_url(text)) {
    if (origin->empty() || origin->ends_with('/') || !text.starts_with(*origin)) __builtin_trap();
    const auto checked = parse_url(text);
    const auto request = request_url(*origin + "/api/v1/desktop/games");
    if (!checked || !request) __builtin_trap();
    const auto sent = parse_url(*request);
    if (!sent || sent->host != checked->host || sent->port != checked->port || sent->scheme != checked->scheme ||
        sent->path != "/api/v1/desktop/games" || sent->query || sent->fragment) {
      __builtin_trap();
    }
  }
  return 0;
}
