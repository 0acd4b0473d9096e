/*
 * Decodes, encodes, measures and cuts UTF-8. Checking and lossy conversion both step through the
 * bytes with the one decoder, so they agree on what is ill-formed. Counting and cutting look only
 * at which bytes are continuation bytes and therefore rely on valid input.
 */
#include "support/utf8.hpp"

#include <cstdint>

namespace glimmerton {

namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Char utf8_decode_next(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, 0};
  std::size_t need = 0;
  // Range of the first continuation byte. Some lead bytes narrow it below; later continuation
  // bytes take the full 80 to BF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // Bytes 80 to C1 and F5 to FF cannot start a well-formed sequence, so exactly one byte is bad.
    return {0, 0, 1};
  }
  // Counts the lead byte and the continuation bytes accepted so far. For E2 82 41 the loop accepts
  // 82, stops at 41 and reports 2, so a lossy decoder replaces two bytes and still reads the A.
  std::size_t bad = 1;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, 0, bad};
    const std::uint8_t b = byte(i + k);
    const std::uint8_t low = k == 1 ? lo : 0x80;
    const std::uint8_t high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return {0, 0, bad};
    cp = (cp << 6) | (b & 0x3F);
    bad = k + 1;
  }
  return {cp, need + 1, 0};
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = utf8_decode_next(bytes, i);
    if (c.length == 0) return false;
    i += c.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = utf8_decode_next(bytes, i);
    if (c.length == 0) {
      out += "\xEF\xBF\xBD";
      // bad_length is at least 1 here, so the loop moves forward.
      i += c.bad_length;
    } else {
      out.append(bytes.substr(i, c.length));
      i += c.length;
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if (!is_continuation(static_cast<std::uint8_t>(c))) ++count;
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<std::uint8_t>(text[i]))) continue;
    // Tested only at the first byte of a character, so the continuation bytes of the last counted
    // one are kept. A limit of 0 gives an empty view.
    if (count == max_code_points) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::size_t utf8_previous_start(std::string_view text, std::size_t end) {
  if (end == 0) return 0;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<std::uint8_t>(text[start]))) --start;
  return start;
}

}  // namespace glimmerton
