#include "connection/config.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "connection/url.hpp"
#include "support/text.hpp"
#include "support/unicode_space.hpp"

namespace glimmerton {

namespace {

constexpr const char* MSG_INVALID_URL = "Invalid server URL";
constexpr const char* MSG_NOT_ORIGIN = "Use an HTTPS server origin, or localhost for development";
constexpr const char* MSG_CREDENTIALS = "Enter the credentials required for this connection mode";

// The JSON keys in their written order, with the field each one holds.
constexpr std::array<std::pair<const char*, std::string Config::*>, 7> FIELDS{{
    {"base", &Config::base},
    {"dashboard", &Config::dashboard},
    {"mode", &Config::mode},
    {"token", &Config::token},
    {"providerKey", &Config::provider_key},
    {"mcpKey", &Config::mcp_key},
    {"model", &Config::model},
}};

bool is_local_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Characters the URL parser drops without a trace (surrounding C0 controls and spaces,
// tabs and line breaks anywhere): the checked URL would not be the text that is stored.
bool has_dropped_characters(std::string_view text) {
  if (text.empty()) return false;
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  if (c0_or_space(text.front()) || c0_or_space(text.back())) return true;
  return text.find_first_of("\t\n\r") != std::string_view::npos;
}

// Unicode White_Space; bytes that are not UTF-8 are not white space.
bool has_non_white_space(std::string_view text) { return !trim_unicode_space(text).empty(); }

}  // namespace

std::optional<Config> config_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Config config;
  for (const auto& [key, field] : FIELDS) {
    const std::string* text = string_member(value, key);
    if (!text) return std::nullopt;
    config.*field = *text;
  }
  return config;
}

std::optional<Config> config_from_text(std::string_view text) {
  const auto value = parse_strict(text);
  if (!value) return std::nullopt;
  return config_from_json(*value);
}

std::string config_to_text(const Config& config) {
  std::string out = "{";
  for (const auto& [key, field] : FIELDS) {
    if (out.size() > 1) out += ",";
    out += to_compact(json(key));
    out += ":";
    out += to_compact(json(config.*field));
  }
  out += "}";
  return out;
}

Result<std::string> base_url(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return fail(MSG_INVALID_URL);
  const bool local = url->host && is_local_host(*url->host);
  if (!(url->scheme == "https" || (url->scheme == "http" && local))) return fail(MSG_NOT_ORIGIN);
  if (!url->host || !url->username.empty() || !url->password.empty() || url->query ||
      url->fragment || url->path != "/") {
    return fail(MSG_NOT_ORIGIN);
  }
  // The text itself is what gets stored, shown and prefixed to request paths, so an
  // origin that would otherwise pass has to be exactly what the parser read.
  if (has_dropped_characters(text)) return fail(MSG_INVALID_URL);
  const std::string_view origin = without_trailing_slashes(text);
  // A request URL is the stored text followed by a path: that must still reach this
  // origin's root (a text ending in "\" would not: "\/" reads as the path "//").
  const auto joined = parse_url(std::string(origin) + "/");
  if (!joined || joined->host != url->host || joined->port != url->port || joined->path != "/") {
    return fail(MSG_NOT_ORIGIN);
  }
  return std::string(origin);
}

Result<Config> validate_connection(Config config) {
  auto base = base_url(config.base);
  if (!base) return fail(base.error());
  auto dashboard = base_url(config.dashboard);
  if (!dashboard) return fail(dashboard.error());
  config.base = std::move(*base);
  config.dashboard = std::move(*dashboard);
  if (config.mode == "byok" && !config.provider_key.empty() &&
      config.mcp_key.starts_with(MCP_KEY_PREFIX) && has_non_white_space(config.model)) {
    config.token.clear();
    return config;
  }
  if (config.mode == "key" && config.token.starts_with(ANALYST_KEY_PREFIX)) {
    config.provider_key.clear();
    config.mcp_key.clear();
    return config;
  }
  return fail(MSG_CREDENTIALS);
}

}  // namespace glimmerton
