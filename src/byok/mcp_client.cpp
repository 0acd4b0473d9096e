/*
 * Performs one JSON-RPC call over HTTP POST and returns the result member of its reply. rpc makes
 * a fresh id, sends the request, gathers the body under a size limit and checks its encoding.
 * rpc_result then accepts either a single JSON object or an event stream and picks the first
 * candidate carrying that id. Calls share no state here.
 */
#include "byok/mcp_client.hpp"

#include <optional>
#include <string>
#include <vector>

#include "support/unicode_space.hpp"
#include "connection/service_client.hpp"
#include "support/crypto.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// The reply candidates of an event-stream body: every "data:" line whose payload parses.
std::vector<json> stream_candidates(std::string_view text) {
  std::vector<json> candidates;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // A last line without a line feed is still processed; the empty view then ends the loop.
    text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    // A payload that does not parse is passed over, so one bad line does not lose a good reply
    // elsewhere in the stream.
    if (auto value = parse_lenient(trim_unicode_space(line.substr(5)))) {
      candidates.push_back(std::move(*value));
    }
  }
  return candidates;
}

Result<std::string> read_reply(HttpResponse& response) {
  std::string buffer;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail(MSG_MCP_INTERRUPTED);
    // A chunk without a value marks the end of the body.
    if (!*chunk) return buffer;
    buffer += **chunk;
    if (buffer.size() > MCP_REPLY_LIMIT) return fail(MSG_MCP_TOO_LARGE);
  }
}

}  // namespace

Result<json> rpc_result(std::string_view body, std::string_view id) {
  const std::string_view text = trim_start_unicode_space(body);
  std::vector<json> candidates;
  // The first character decides the format; the content type is not consulted.
  if (text.starts_with('{')) {
    auto value = parse_lenient(text);
    if (!value) return fail(MSG_MCP_INVALID);
    candidates.push_back(std::move(*value));
  } else {
    candidates = stream_candidates(text);
  }
  for (const json& candidate : candidates) {
    const std::string* candidate_id = string_member(candidate, "id");
    // Messages without this string id, such as notifications in the stream, are skipped.
    if (!candidate_id || *candidate_id != id) continue;
    // An error member takes precedence over a result, and its details are not passed on.
    if (candidate.contains("error")) return fail(MSG_MCP_REJECTED);
    if (const json* result = member(candidate, "result")) return *result;
    return fail(MSG_MCP_MISSING);
  }
  return fail(MSG_MCP_MISSING);
}

Result<json> rpc(std::string_view method, const json& params, const Config& connection,
                 const Environment& env) {
  const std::optional<std::string> id = new_uuid_v4();
  if (!id) return fail(MSG_MCP_NO_ID);

  auto http = client(env);
  if (!http) return fail(http.error());

  HttpRequest request;
  request.method = "POST";
  request.url = connection.base + "/mcp";
  request.headers = {
      {"Authorization", "Bearer " + connection.mcp_key},
      {"Accept", "application/json, text/event-stream"},
      {"MCP-Protocol-Version", std::string(MCP_PROTOCOL_VERSION)},
      {"Content-Type", "application/json"},
  };
  request.body = to_compact(json{{"jsonrpc", "2.0"}, {"id", *id}, {"method", std::string(method)}, {"params", params}});

  auto response = checked(**http, request);
  if (!response) return fail(response.error());

  auto body = read_reply(**response);
  if (!body) return fail(body.error());
  // Checked over the whole body, since a character may be split between chunks.
  if (!is_valid_utf8(*body)) return fail(MSG_MCP_ENCODING);
  return rpc_result(*body, *id);
}

}  // namespace glimmerton
