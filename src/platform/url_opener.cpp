#include "platform/url_opener.hpp"

#include <gio/gio.h>

#include "connection/url.hpp"
#include "platform/cause_log.hpp"
#include "platform/glib_handles.hpp"

namespace glimmerton {

std::optional<std::string> openable_url(std::string_view url) {
  // Only web pages are ever opened; another scheme would start some other handler. The
  // parser lower-cases the scheme, so "HTTPS://..." is a web page too, and the system gets
  // the serialized URL: the page the check looked at, in a form every opener reads.
  const auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || !parsed->host) return std::nullopt;
  return parsed->href();
}

bool open_url_with_system(const std::string& url) {
  const auto openable = openable_url(url);
  if (!openable) return false;
  GErrorSlot error;
  if (g_app_info_launch_default_for_uri(openable->c_str(), nullptr, error.out())) return true;
  // The address itself stays out of the log: a sign-in address carries its code.
  log_cause("url opener", "not opened", describe_gerror("launch the default handler", error.get()));
  return false;
}

}  // namespace glimmerton
