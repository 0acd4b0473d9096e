// Links in an answer, opened in the person's browser. Only absolute web addresses are handed
// to the system: anything else would start some other handler on the person's behalf.
// Thread-safe: no state of its own.
#pragma once

#include <cstddef>
#include <string_view>

#include "connection/environment.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr std::size_t LINK_MAX_BYTES = 2048;

inline constexpr const char* MSG_LINK_TOO_LONG = "This link is too long to open (at most 2,048 bytes)";
inline constexpr const char* MSG_LINK_NOT_WEB = "Only web links (http or https) can be opened";
inline constexpr const char* MSG_OPEN_LINK = "Could not open link";

// Null once the system has been asked to open the address (as parsed and serialized).
Result<json> open_link(std::string_view url, const Environment& env);

}  // namespace glimmerton
