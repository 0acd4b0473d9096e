#include "connection/service_client.hpp"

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

Result<std::unique_ptr<HttpResponse>> checked(HttpClient& client, const HttpRequest& request) {
  auto response = client.send(request);
  // A time-out before the status line is a transport failure like any other: the
  // request may still have reached the service.
  if (!response || !*response) return fail(MSG_CONNECTION_FAILED);
  const int status = (*response)->status();
  if (status < 200 || status > 299) return fail(status_message(status));
  return std::move(*response);
}

}  // namespace glimmerton
