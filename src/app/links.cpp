#include "app/links.hpp"

#include <string>

#include "connection/url.hpp"

namespace glimmerton {

Result<json> open_link(std::string_view url, const Environment& env) {
  if (url.size() > LINK_MAX_BYTES) return fail(MSG_LINK_TOO_LONG);
  // The parser lower-cases the scheme and serializes the address, so the system is handed the
  // page this check looked at and not another reading of the same text.
  const auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
    return fail(MSG_LINK_NOT_WEB);
  const std::string address = parsed->href();
  if (address.size() > LINK_MAX_BYTES) return fail(MSG_LINK_TOO_LONG);
  if (!env.open_url || !env.open_url(address)) return fail(MSG_OPEN_LINK);
  return json(nullptr);
}

}  // namespace glimmerton
