/*
 * Trims by decoding one code point at a time from either end and returns a view into the caller's
 * bytes, so nothing is copied.
 */
#include "support/unicode_space.hpp"

#include <cstddef>

#include "support/utf8.hpp"

namespace glimmerton {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = utf8_decode_next(text, i);
    if (c.length == 0 || !is_unicode_space(c.code_point)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_start_unicode_space(text);
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = utf8_previous_start(text, end);
    const Utf8Char c = utf8_decode_next(text, start);
    // The decoded length must reach exactly to end. A stray continuation byte or a cut sequence at
    // the tail gives another length and stops the trim.
    if (c.length != end - start || !is_unicode_space(c.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace glimmerton
