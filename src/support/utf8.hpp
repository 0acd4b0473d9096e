// UTF-8 checks and code-point helpers shared by every layer that reads outside text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glimmerton {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, as a lossy decoder would.
std::string utf8_lossy(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace glimmerton
