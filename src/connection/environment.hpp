// Environment: what the commands reach the outside world through. Built once by the
// desktop start-up or the bridge tool and passed to every command; holds no state of its own.
#pragma once

#include <functional>
#include <string>

#include "connection/credential_store.hpp"
#include "connection/http.hpp"

namespace glimmerton {

// Asks the system to open a URL in the default browser; true when that worked.
using UrlOpener = std::function<bool(const std::string& url)>;

struct Environment {
  CredentialStore* credentials = nullptr;
  HttpClientFactory* http = nullptr;
  UrlOpener open_url;
  HttpSettings http_settings;
  std::string website_origin;   // release document, website and download pages
  std::string provider_origin;  // the model provider's Messages API
};

}  // namespace glimmerton
