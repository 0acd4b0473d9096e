// The service client: every request of the application goes through `client` (fixed
// settings: user agent, no redirects, one total time-out, Accept "*/*" unless set) and
// `checked` (transport and status messages). Never retries.
#pragma once

#include <memory>
#include <string>

#include "connection/environment.hpp"
#include "connection/http.hpp"
#include "support/result.hpp"

namespace glimmerton {

inline constexpr const char* USER_AGENT = "Glimmerton-Tovan/0.3.0-rc.2";
inline constexpr const char* MSG_NO_CLIENT = "Could not create network client";
inline constexpr const char* MSG_CONNECTION_FAILED =
    "Connection failed. The request may have run; do not resend a paid request blindly.";

// "Server returned HTTP {status}. Check connection, permissions and balance."
std::string status_message(int status);

Result<std::unique_ptr<HttpClient>> client(const Environment& env);

// Sends the request; the response comes back with status 2xx and its body unread.
Result<std::unique_ptr<HttpResponse>> checked(HttpClient& client, const HttpRequest& request);

}  // namespace glimmerton
