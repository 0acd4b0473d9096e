/*
 * Answers requests on the app's own scheme from a span of embedded assets, and tells app addresses
 * from foreign ones.
 */
#include "app/app_scheme.hpp"

namespace glimmerton {

std::string app_start_url() { return std::string(APP_ORIGIN) + "/"; }

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.starts_with(APP_ORIGIN) && (text.size() == APP_ORIGIN.size() || text[APP_ORIGIN.size()] == '/');
}

SchemeResponse app_scheme_response(std::span<const EmbeddedAsset> assets, std::string_view uri, std::string_view path,
                                   std::string_view content_security_policy) {
  const EmbeddedAsset* asset = find_asset(assets, path.empty() ? "/" : path);
  // A known path is not sufficient, since the full address must also start with the origin and its
  // slash.
  const bool found = asset != nullptr && uri.starts_with(app_start_url());
  SchemeResponse response;
  response.status = found ? 200 : 404;
  response.reason = found ? "OK" : "Not Found";
  // Chosen before the headers are built, because Content-Length is taken from this body, for the
  // 404 text as well.
  response.body = found ? asset->bytes : std::string_view("Not found");
  response.content_type = found ? content_type_for(asset->path) : "text/plain; charset=utf-8";
  response.headers = {
      {"Content-Type", std::string(response.content_type)},
      {"Content-Length", std::to_string(response.body.size())},
      {"X-Content-Type-Options", "nosniff"},
      // Every document, the 404 too: any of them may be opened in a frame or the view.
      {"Content-Security-Policy", std::string(content_security_policy)},
  };
  return response;
}

}  // namespace glimmerton
