// Config: the one saved connection, its exact JSON form, and the checks a connection
// passes before it is saved. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

// Agreed with the service: analyst keys (and device sign-in keys) and MCP keys.
inline constexpr std::string_view ANALYST_KEY_PREFIX = "gl_tovan_";
inline constexpr std::string_view MCP_KEY_PREFIX = "gl_mcp_";

struct Config {
  std::string base;
  std::string dashboard;
  std::string mode;  // "signin", "key" or "byok"
  std::string token;
  std::string provider_key;  // JSON key "providerKey"
  std::string mcp_key;       // JSON key "mcpKey"
  std::string model;

  friend bool operator==(const Config&, const Config&) = default;
};

// Reads the JSON form: all seven keys required, strings only, no key twice, unknown keys
// ignored. Nothing when the text or value does not match.
std::optional<Config> config_from_text(std::string_view text);
std::optional<Config> config_from_json(const json& value);

// Compact, keys in the fixed order base, dashboard, mode, token, providerKey, mcpKey, model.
std::string config_to_text(const Config& config);

// The text as a bare server origin without trailing "/", or the user's message.
Result<std::string> base_url(std::string_view text);

// Both origins through base_url, then the credential rule of the mode.
Result<Config> validate_connection(Config config);

}  // namespace glimmerton
