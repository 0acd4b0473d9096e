// Small helpers on plain text and integers shared by both sides. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace glimmerton {

// The text without its trailing "/" characters. A text of slashes only keeps its first,
// so the root directory stays "/".
constexpr std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// a - b, clamped to the range of int64 instead of overflowing.
constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

}  // namespace glimmerton
