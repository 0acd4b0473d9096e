/*
 * Fetches the games list: the connection is read through credential_io, then one request with its
 * bearer token is sent and the parsed answer returned.
 */
#include "chat/games.hpp"

#include "connection/config.hpp"
#include "connection/credential_io.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"

namespace glimmerton {

Result<json> games(const Environment& env) {
  auto connection = credential_io<Config>([&]() -> Result<Config> { return config(env.credentials); });
  if (!connection) return fail(connection.error());
  // Answered before a client is built, so this mode succeeds even when no client could be made.
  if (connection->mode == "byok") return json{{"games", json::array()}};

  auto http = client(env);
  if (!http) return fail(http.error());
  HttpRequest request;
  request.url = connection->base + "/api/v1/desktop/games";
  request.headers.emplace_back("Authorization", "Bearer " + connection->token);
  auto response = checked(**http, request);
  if (!response) return fail(response.error());

  // The limit is 8,388,608 bytes. A failed read and unparsable text give the same message.
  auto body = read_body(**response, GAMES_BODY_LIMIT);
  if (!body) return fail(MSG_INVALID_GAMES_RESPONSE);
  // The reader's nesting bound keeps the page's copy of the answer safe to serialize.
  auto parsed = parse_lenient(*body);
  if (!parsed) return fail(MSG_INVALID_GAMES_RESPONSE);
  return std::move(*parsed);
}

}  // namespace glimmerton
