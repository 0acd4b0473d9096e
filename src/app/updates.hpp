// The update check and the pages opened in the default browser. check_updates and
// open_dashboard run on a task thread (open_dashboard's credential read through
// credential_io); open_website and open_downloads are quick and run where they are called.
// Thread-safe: no state of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "connection/environment.hpp"
#include "support/product.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr const char* CURRENT_VERSION = product::VERSION;
inline constexpr const char* RELEASE_PATH = "/downloads/tovan/latest.json";

inline constexpr const char* MSG_UNREADABLE_RELEASE = "Could not read release information";
inline constexpr const char* MSG_MISSING_RELEASE_VERSION = "Missing release version";
inline constexpr const char* MSG_OPEN_WEBSITE = "Could not open website";
inline constexpr const char* MSG_OPEN_DOWNLOADS = "Could not open downloads";
inline constexpr const char* MSG_OPEN_BROWSER = "Could not open browser";

inline constexpr std::size_t RELEASE_BODY_LIMIT = 1 << 20;

// {"available": bool, "current": CURRENT_VERSION, "latest": the published version}
Result<json> check_updates(const Environment& env);

// The answer of check_updates for the release document's text.
Result<json> release_answer(std::string_view body);

// Each answers null once the system has been asked to open the page.
Result<json> open_website(const Environment& env);
Result<json> open_downloads(const Environment& env);
Result<json> open_dashboard(const Environment& env);

// The website origin in use: the environment's, else the build's, without trailing "/".
std::string website_origin(const Environment& env);

}  // namespace glimmerton
