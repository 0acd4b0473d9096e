#include "connection/service_client.hpp"

#include "connection/url.hpp"

namespace glimmerton {

std::string status_message(int status) {
  return "Server returned HTTP " + std::to_string(status) +
         ". Check connection, permissions and balance.";
}

Result<std::unique_ptr<HttpClient>> client(const Environment& env) {
  if (env.http == nullptr) return fail(MSG_NO_CLIENT);
  auto made = env.http->make(env.http_settings);
  if (!made) return fail(MSG_NO_CLIENT);
  return made;
}

std::optional<std::string> request_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host) return std::nullopt;
  return url->href();
}

Result<std::unique_ptr<HttpResponse>> checked(HttpClient& client, const HttpRequest& request) {
  // The transport gets the URL as our parser serializes it, never the joined text itself:
  // libcurl reads some valid forms differently (or not at all), and the request must go
  // exactly where the origin check looked.
  auto url = request_url(request.url);
  if (!url) return fail(MSG_CONNECTION_FAILED);
  HttpRequest sent = request;
  sent.url = std::move(*url);
  auto response = client.send(sent);
  // A time-out before the status line is a transport failure like any other: the
  // request may still have reached the service.
  if (!response || !*response) return fail(MSG_CONNECTION_FAILED);
  const int status = (*response)->status();
  if (status < 200 || status > 299) return fail(status_message(status));
  return std::move(*response);
}

}  // namespace glimmerton
