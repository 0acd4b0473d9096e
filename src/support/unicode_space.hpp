// White space in the Unicode sense (the White_Space property), for trimming user text
// and stream payloads. Bytes that are not well-formed UTF-8 are never taken for white
// space. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace glimmerton {

bool is_unicode_space(char32_t code_point);

// The text without Unicode white space at its start / at both ends.
std::string_view trim_start_unicode_space(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

}  // namespace glimmerton
