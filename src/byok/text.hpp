// Text helpers of the byok module: white space in the Unicode sense (the White_Space
// property), as the question and the MCP event-stream payloads are trimmed. In a namespace
// of their own so that they never clash with another module's helpers. Pure.
#pragma once

#include <string_view>

namespace glimmerton::byok {

bool is_unicode_space(char32_t code_point);

// The text without Unicode white space at its start / at both ends. Bytes that are not
// well-formed UTF-8 are never taken for white space.
std::string_view trim_start_unicode(std::string_view text);
std::string_view trim_unicode(std::string_view text);

}  // namespace glimmerton::byok
