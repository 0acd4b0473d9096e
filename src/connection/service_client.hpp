// The service client: every request of the application goes through `client` (fixed
// settings: user agent, no redirects, one total time-out, Accept "*/*" unless set) and
// `checked` (transport and status messages). Never retries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection/environment.hpp"
#include "connection/http.hpp"
#include "support/product.hpp"
#include "support/result.hpp"
#include "support/shared_texts.hpp"

namespace glimmerton {

inline constexpr const char* USER_AGENT = product::USER_AGENT;
inline constexpr const char* MSG_NO_CLIENT = shared_texts::NO_CLIENT;
inline constexpr const char* MSG_CONNECTION_FAILED =
    "Connection failed. The request may have run; do not resend a paid request blindly.";

// "Server returned HTTP {status}. Check connection, permissions and balance."
std::string status_message(int status);

Result<std::unique_ptr<HttpClient>> client(const Environment& env);

// The URL handed to the transport: the text parsed as a WHATWG URL and serialized, or
// nothing when it is not an http(s) URL with a host.
std::optional<std::string> request_url(std::string_view text);

// Sends the request to request_url(request.url); the response comes back with status 2xx
// and its body unread. A URL that does not parse fails like a transport failure.
Result<std::unique_ptr<HttpResponse>> checked(HttpClient& client, const HttpRequest& request);

}  // namespace glimmerton
