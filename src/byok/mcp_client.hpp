// The client side of the Glimmerton MCP server: one JSON-RPC 2.0 request per HTTP POST,
// no session, and the matching reply picked out of a plain JSON or event-stream body.
// Stateless and thread-safe; each call builds its own HTTP client.
#pragma once

#include <cstddef>
#include <string_view>

#include "connection/config.hpp"
#include "connection/environment.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2025-03-26";
inline constexpr std::size_t MCP_REPLY_LIMIT = 1'000'000;  // bytes of one reply body

inline constexpr const char* MSG_MCP_TOO_LARGE = "MCP result exceeds desktop limit";
inline constexpr const char* MSG_MCP_INTERRUPTED = "MCP connection interrupted";
inline constexpr const char* MSG_MCP_ENCODING = "Invalid MCP encoding";
inline constexpr const char* MSG_MCP_INVALID = "Invalid MCP response";
inline constexpr const char* MSG_MCP_REJECTED =
    "MCP rejected the request. Check token permissions and MCP budget.";
inline constexpr const char* MSG_MCP_MISSING = "Missing MCP result";
// Only when the system's entropy source fails to give a request id.
inline constexpr const char* MSG_MCP_NO_ID = "Could not create MCP request";

// Sends one request to `base` + "/mcp" with the connection's MCP key and gives the
// `result` of the reply whose `id` is this request's fresh UUID, or the user's message.
Result<json> rpc(std::string_view method, const json& params, const Config& connection,
                 const Environment& env);

// The `result` of the reply with this id, from a body that is either one JSON object or
// an event stream of "data:" lines (notifications and other ids are passed over).
Result<json> rpc_result(std::string_view body, std::string_view id);

}  // namespace glimmerton
