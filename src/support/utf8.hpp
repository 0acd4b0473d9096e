// UTF-8 in one place: checking, decoding, encoding, counting and cutting text by code
// points. Every layer that reads outside text, or builds text from code points, uses these;
// no other file looks at UTF-8's bit patterns. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glimmerton {

// One code point read from the bytes at an offset.
struct Utf8Char {
  char32_t code_point = 0;
  // Bytes taken; 0 when the bytes there are not a well-formed sequence (no overlongs, no
  // surrogates, at most U+10FFFF).
  std::size_t length = 0;
  // When ill-formed: the maximal subpart that a lossy decoder replaces (at least 1).
  std::size_t bad_length = 0;
};

// The code point starting at `at` (which must be inside `bytes`).
Utf8Char utf8_decode_next(std::string_view bytes, std::size_t at);

// Appends the code point's bytes. Any value below 0x110000 is encoded as it is, a lone
// surrogate too (callers that take code points from outside check them first).
void utf8_append(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, as a lossy decoder would.
std::string utf8_lossy(std::string_view bytes);

// Number of code points in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The longest start of valid UTF-8 text that holds at most `max_code_points` code points;
// never cuts a character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_code_points);

// Where the character that ends just before `end` starts: `end` stepped back over at most
// three continuation bytes (and not before 0). For walking valid text backwards.
std::size_t utf8_previous_start(std::string_view text, std::size_t end);

}  // namespace glimmerton
