#include "chat/games.hpp"

#include <string>
#include <string_view>

#include "connection/config.hpp"
#include "connection/credential_io.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"

namespace glimmerton {

namespace {

// Nesting depth of a JSON text, counted outside strings. The answer is handed on whole and
// later serialized recursively, so an absurdly deep one is refused like a broken one.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

Result<json> games(const Environment& env) {
  auto connection = credential_io<Config>([&]() -> Result<Config> { return config(env.credentials); });
  if (!connection) return fail(connection.error());
  if (connection->mode == "byok") return json{{"games", json::array()}};

  auto http = client(env);
  if (!http) return fail(http.error());
  HttpRequest request;
  request.url = connection->base + "/api/v1/desktop/games";
  request.headers.emplace_back("Authorization", "Bearer " + connection->token);
  auto response = checked(**http, request);
  if (!response) return fail(response.error());

  auto body = read_body(**response, GAMES_BODY_LIMIT);
  if (!body || !nesting_within(*body, GAMES_MAX_DEPTH)) return fail(MSG_INVALID_GAMES_RESPONSE);
  auto parsed = parse_lenient(*body);
  if (!parsed) return fail(MSG_INVALID_GAMES_RESPONSE);
  return std::move(*parsed);
}

}  // namespace glimmerton
