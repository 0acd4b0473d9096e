// Browser device sign-in and the saving of a pasted connection: the commands that create
// the one saved connection. Each runs on its caller's task thread; credential work goes
// through credential_io, network work through client/checked, never both at once.
// Thread-safe: no state of their own.
#pragma once

#include <memory>
#include <string_view>

#include "connection/config.hpp"
#include "connection/environment.hpp"
#include "connection/http.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr const char* MSG_INVALID_LOGIN_RESPONSE = "Invalid login response";
inline constexpr const char* MSG_INVALID_LOGIN_TOKEN = "Invalid login token";
inline constexpr const char* MSG_MISSING_LOGIN_CODE = "Missing login code";
inline constexpr const char* MSG_INVALID_LOGIN_CODE = "Invalid login code";

// Seconds for which the front end keeps polling, whatever the service says.
inline constexpr int LOGIN_EXPIRES_IN = 600;

// Largest sign-in answer read; anything longer is not a sign-in answer.
inline constexpr std::size_t LOGIN_BODY_LIMIT = 1 << 20;

// A request to start a sign-in, with the client that is to send it.
struct DeviceRequest {
  std::unique_ptr<HttpClient> client;
  HttpRequest request;
};

// POST base + "/api/v1/desktop/device" with the body {}; fails only when no client can be built.
Result<DeviceRequest> device_request(std::string_view base, const Environment& env);

// Starts a sign-in, saves the "signin" connection and opens the approval page.
// {"browserOpened": bool, "code": string, "expiresIn": 600}
Result<json> begin_login(std::string_view base, std::string_view dashboard, const Environment& env);

// true once the saved connection's key has been approved.
Result<json> poll_login(const Environment& env);

// Validates and saves a "key" or "byok" connection, replacing any saved one. null.
Result<json> save_connection(const Config& connection, const Environment& env);

}  // namespace glimmerton
