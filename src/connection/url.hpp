// URL parsing by the WHATWG URL Standard's basic URL parser, for absolute URLs only (there
// is never a base URL here). Used where the connection's origins are checked, so the host
// forms ("localhost", "127.0.0.1", "[::1]") and the path "/" come out exactly as a browser
// would produce them. Pure functions; thread-safe.
//
// Domain names go through libidn2's UTS #46 non-transitional processing with the standard
// letter-for-letter rules for ASCII labels; see url.cpp for where libidn2 is stricter than
// the standard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerton {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized: domain, dotted IPv4, "[...]" IPv6 or opaque
  std::optional<std::uint16_t> port;  // absent also when it is the scheme's default port
  std::string path;  // serialized: "/a/b" for a list path, the text itself for an opaque path
  std::optional<std::string> query;     // absent vs "" (a lone "?")
  std::optional<std::string> fragment;  // absent vs "" (a lone "#")

  // The URL serializer's output.
  std::string href() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The parsed URL, or nothing when the input is not an absolute URL. Input bytes that are
// not UTF-8 are read as U+FFFD, as a browser's decoder would.
std::optional<Url> parse_url(std::string_view input);

}  // namespace glimmerton
