/*
 * Creates the saved connection, either by a device sign-in in the browser or from values handed
 * in. begin_login asks the service for a token and a code, stores the token as a "signin"
 * connection and then tries to open the approval page. poll_login keeps nothing from that call: it
 * reads the connection back from the credential store and asks the service about its token, so it
 * needs an earlier save. save_connection skips the network and stores a validated connection.
 */
#include "connection/sign_in.hpp"

#include <string>

#include "connection/credential_io.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"

namespace glimmerton {

namespace {

constexpr std::string_view DEVICE_PATH = "/api/v1/desktop/device";
constexpr std::string_view APPROVAL_PATH = "/settings/desktop?code=";

// The code goes into the approval address as it came, so only characters that need no
// escaping there are accepted.
bool valid_code(std::string_view code) {
  // "12aB-9f" passes; "12G" fails at the G, and "1&2" at the ampersand, which would otherwise
  // start a new query parameter.
  for (const char c : code) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The whole answer as JSON of any shape, or "Invalid login response".
Result<json> login_answer(HttpResponse& response) {
  // A broken connection, a time-out and a body over the limit all end in the same message here;
  // the cause in BodyError is dropped.
  auto body = read_body(response, LOGIN_BODY_LIMIT);
  if (!body) return fail(MSG_INVALID_LOGIN_RESPONSE);
  auto parsed = parse_lenient(*body);
  if (!parsed) return fail(MSG_INVALID_LOGIN_RESPONSE);
  return std::move(*parsed);
}

}  // namespace

Result<DeviceRequest> device_request(std::string_view base, const Environment& env) {
  auto http = client(env);
  if (!http) return fail(http.error());
  DeviceRequest out{std::move(*http), HttpRequest{}};
  out.request.method = "POST";
  out.request.url = std::string(base) + std::string(DEVICE_PATH);
  out.request.headers.emplace_back("Content-Type", "application/json");
  out.request.body = "{}";
  return out;
}

Result<json> begin_login(std::string_view base_text, std::string_view dashboard_text, const Environment& env) {
  // Both origins are checked before anything is sent.
  auto base = base_url(base_text);
  if (!base) return fail(base.error());
  auto dashboard = base_url(dashboard_text);
  if (!dashboard) return fail(dashboard.error());

  auto start = device_request(*base, env);
  if (!start) return fail(start.error());
  auto response = checked(*start->client, start->request);
  if (!response) return fail(response.error());
  auto answer = login_answer(**response);
  // The connection is released before any credential work: no request stays open.
  response->reset();
  start->client.reset();
  if (!answer) return fail(answer.error());

  const std::string* token = string_member(*answer, "token");
  // The token is judged before the code, so an answer with both wrong reports the token.
  if (!token || token->size() < 9 || !token->starts_with(ANALYST_KEY_PREFIX)) return fail(MSG_INVALID_LOGIN_TOKEN);
  const std::string* code = string_member(*answer, "code");
  if (!code) return fail(MSG_MISSING_LOGIN_CODE);
  if (!valid_code(*code)) return fail(MSG_INVALID_LOGIN_CODE);

  // Saved before the page opens, since poll_login takes the token from the store; if saving fails,
  // no approval page is shown.
  Config connection{*base, *dashboard, "signin", *token, "", "", ""};
  auto saved = credential_io<void>([&]() -> Result<void> { return persist(env.credentials, connection); });
  if (!saved) return fail(saved.error());

  const std::string approval = *dashboard + std::string(APPROVAL_PATH) + *code;
  // An empty open_url is tested first because calling it would throw. A browser that does not open
  // is no error: the result carries false along with the code.
  const bool opened = env.open_url && env.open_url(approval);

  json result = json::object();
  result["browserOpened"] = opened;
  result["code"] = *code;
  result["expiresIn"] = LOGIN_EXPIRES_IN;
  return result;
}

Result<json> poll_login(const Environment& env) {
  auto connection = credential_io<Config>([&]() -> Result<Config> { return config(env.credentials); });
  if (!connection) return fail(connection.error());

  auto http = client(env);
  if (!http) return fail(http.error());
  // The method stays at its default, GET, which sets this request apart from the POST to the same
  // path.
  HttpRequest request;
  request.url = connection->base + std::string(DEVICE_PATH);
  request.headers.emplace_back("Authorization", "Bearer " + connection->token);
  auto response = checked(**http, request);
  if (!response) return fail(response.error());
  auto answer = login_answer(**response);
  if (!answer) return fail(answer.error());

  const std::string* status = string_member(*answer, "status");
  // A missing status, or one other than "active", gives false rather than an error; a status code
  // outside 2xx has already failed in checked.
  return json(status && *status == "active");
}

Result<json> save_connection(const Config& connection, const Environment& env) {
  auto saved = credential_io<void>([&]() -> Result<void> {
    auto valid = validate_connection(connection);
    if (!valid) return fail(valid.error());
    // What is stored is the value validate_connection returned, not the caller's argument.
    return persist(env.credentials, *valid);
  });
  if (!saved) return fail(saved.error());
  return json(nullptr);
}

}  // namespace glimmerton
