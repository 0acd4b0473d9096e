#include "support/unicode_space.hpp"

#include <cstddef>
#include <cstdint>

namespace glimmerton {

namespace {

// Every white-space code point is at most three bytes long in UTF-8.
struct Decoded {
  char32_t code_point;
  std::size_t length;  // 0 when the bytes are not a white-space candidate
};

Decoded decode_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  const auto continuation = [&](std::size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && continuation(i + 1)) {
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
    const char32_t cp = static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) |
                                              (byte(i + 2) & 0x3F));
    if (cp >= 0x800) return {cp, 3};
  }
  return {0, 0};
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_start_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_at(text, i);
    if (d.length == 0 || !is_unicode_space(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_start_unicode_space(text);
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the first byte of the last character (at most three bytes back).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Decoded d = decode_at(text, start);
    if (d.length != end - start || !is_unicode_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace glimmerton
