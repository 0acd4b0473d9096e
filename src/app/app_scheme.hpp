// The app's own scheme, where the page and its assets come from: what a request gets
// (status, content type, headers, body), decided without WebKit. The shell only hands the
// answer over.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/front_end.hpp"

namespace glimmerton {

inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

// The address the window opens.
std::string app_start_url();

// True for the app's origin itself and any address under it; false for nullptr.
bool is_app_uri(const char* uri);

struct SchemeResponse {
  int status = 0;
  std::string_view reason;
  std::string_view content_type;
  // Embedded in the module or a constant: outlives every response.
  std::string_view body;
  // Every header to send, in order (Content-Type included).
  std::vector<std::pair<std::string_view, std::string>> headers;
};

// The answer to a request for `uri`, whose path is `path` (an empty path is the root), from
// the embedded `assets`; every answer, a 404 too, carries `content_security_policy`.
SchemeResponse app_scheme_response(std::span<const EmbeddedAsset> assets, std::string_view uri, std::string_view path,
                                   std::string_view content_security_policy);

}  // namespace glimmerton
