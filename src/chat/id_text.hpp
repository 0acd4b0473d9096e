// The identifier alphabet agreed with the service and the front end: game IDs, request IDs
// and recovery generations are ASCII letters, digits, "-" and "_". Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace glimmerton {

constexpr bool is_id_text(std::string_view text, std::size_t min_bytes, std::size_t max_bytes) {
  if (text.size() < min_bytes || text.size() > max_bytes) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace glimmerton
