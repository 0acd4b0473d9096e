// games: the studio games the connected analyst key may ask about, passed on from the
// service as they came. Runs on its caller's task thread; thread-safe.
#pragma once

#include <cstddef>

#include "connection/environment.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr const char* MSG_INVALID_GAMES_RESPONSE = "Invalid games response";

// Largest games answer read.
inline constexpr std::size_t GAMES_BODY_LIMIT = 8 << 20;

// The service's answer unchanged; {"games": []} without a request in "byok" mode.
Result<json> games(const Environment& env);

}  // namespace glimmerton
