/*
 * Answers the update check and opens the website, downloads and dashboard pages. The first three
 * build their address on website_origin, while the dashboard's comes from the stored connection.
 * The check fetches the release document and hands its body to release_answer, which works on the
 * text alone and needs no network.
 */
#include "app/updates.hpp"

#include <string_view>

#include "app/build_settings.hpp"
#include "connection/config.hpp"
#include "connection/credential_io.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"
#include "support/text.hpp"

namespace glimmerton {

namespace {

// A missing opener counts as a failed open, so callers need only one message for both.
bool open(const Environment& env, const std::string& url) { return env.open_url && env.open_url(url); }

}  // namespace

// An origin set in the environment wins over the one built in. Trailing slashes are dropped
// because callers add a path that starts with its own.
std::string website_origin(const Environment& env) {
  return std::string(without_trailing_slashes(env.website_origin.empty() ? std::string_view(build_settings::WEBSITE_ORIGIN)
                                                                         : std::string_view(env.website_origin)));
}

Result<json> check_updates(const Environment& env) {
  auto http = client(env);
  if (!http) return fail(http.error());
  HttpRequest request;
  request.url = website_origin(env) + RELEASE_PATH;
  auto response = checked(**http, request);
  if (!response) return fail(response.error());

  // The size limit applies while reading; a body that cannot be read gets the same message as one
  // that does not parse.
  auto body = read_body(**response, RELEASE_BODY_LIMIT);
  if (!body) return fail(MSG_UNREADABLE_RELEASE);
  return release_answer(*body);
}

Result<json> release_answer(std::string_view body) {
  auto document = parse_lenient(body);
  if (!document) return fail(MSG_UNREADABLE_RELEASE);
  const std::string* latest = string_member(*document, "version");
  if (!latest) return fail(MSG_MISSING_RELEASE_VERSION);

  json result = json::object();
  // Compared as text and not by order: 1.2 and 1.2.0 differ, so that pair counts as an available
  // update.
  result["available"] = *latest != CURRENT_VERSION;
  result["current"] = CURRENT_VERSION;
  result["latest"] = *latest;
  return result;
}

Result<json> open_website(const Environment& env) {
  if (!open(env, website_origin(env) + "/")) return fail(MSG_OPEN_WEBSITE);
  return json(nullptr);
}

Result<json> open_downloads(const Environment& env) {
  if (!open(env, website_origin(env) + "/tovan/")) return fail(MSG_OPEN_DOWNLOADS);
  return json(nullptr);
}

// Failures to read the connection or to form its address keep their own messages; MSG_OPEN_BROWSER
// is left for the last step, when the address was ready but did not open.
Result<json> open_dashboard(const Environment& env) {
  auto connection = credential_io<Config>([&]() -> Result<Config> { return config(env.credentials); });
  if (!connection) return fail(connection.error());
  // base_url already drops trailing "/", so the page path is never doubled.
  auto dashboard = base_url(connection->dashboard);
  if (!dashboard) return fail(dashboard.error());
  if (!open(env, *dashboard + "/settings/desktop")) return fail(MSG_OPEN_BROWSER);
  return json(nullptr);
}

}  // namespace glimmerton
