#include "platform/url_opener.hpp"

#include <gio/gio.h>

namespace glimmerton {

bool open_url_with_system(const std::string& url) {
  // Only web pages are ever opened; another scheme would start some other handler.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok != FALSE;
}

}  // namespace glimmerton
