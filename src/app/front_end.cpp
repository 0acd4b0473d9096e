/*
 * Finds the embedded file for a request path and the media type for a file's extension. Both
 * compare string views exactly, case included, and copy no text. The asset returned points into
 * the caller's span, so it lives only as long as that span's storage.
 */
#include "app/front_end.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace glimmerton {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path) {
  // Without a query or fragment the search gives npos, and substr keeps the whole path.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) request_path = ENTRY_DOCUMENT;
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const EmbeddedAsset& asset) { return asset.path == request_path; });
  return found == assets.end() ? nullptr : &*found;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr auto TYPES = std::to_array<std::pair<std::string_view, std::string_view>>({
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  });
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Only a dot in the last path segment starts an extension: "a.min.js" gives ".js", while
  // "v1.2/readme" has none and gets the default type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto extension = path.substr(dot);
    for (const auto& [suffix, type] : TYPES)
      if (suffix == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace glimmerton
