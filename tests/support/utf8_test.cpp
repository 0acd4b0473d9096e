/*
 * Pins down the UTF-8 helpers on fixed byte strings: decoding and encoding one code point,
 * replacing ill-formed bytes, and counting, cutting and stepping back by whole characters.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmerton {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndMeasuresIllFormedOnes) {
  const struct {
    const char* what;
    std::string bytes;
    char32_t code_point;
    // A well-formed row has a length and no bad_length, an ill-formed one the reverse. bad_length
    // is how far a reader skips: E2 80 41 gives 2, because 41 starts a character of its own.
    std::size_t length;
    std::size_t bad_length;
  } cases[] = {
      {"ASCII", "A", U'A', 1, 0},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, 0},
      {"three bytes", "\xE2\x80\xA6", U'\u2026', 3, 0},
      {"four bytes", "\xF0\x9F\x90\xA6", U'\U0001F426', 4, 0},
      {"the highest scalar value", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, 0},
      {"a lone continuation byte", "\x80", 0, 0, 1},
      {"an overlong two-byte form", "\xC0\xAF", 0, 0, 1},
      {"an overlong three-byte form", "\xE0\x80\xAF", 0, 0, 1},
      {"a surrogate", "\xED\xA0\x80", 0, 0, 1},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 1},
      {"cut after two of four bytes", "\xF0\x9F\x90", 0, 0, 3},
      {"a wrong third byte", "\xE2\x80\x41", 0, 0, 2},
  };
  for (const auto& c : cases) {
    const Utf8Char decoded = utf8_decode_next(c.bytes, 0);
    EXPECT_EQ(decoded.code_point, c.code_point) << c.what;
    EXPECT_EQ(decoded.length, c.length) << c.what;
    EXPECT_EQ(decoded.bad_length, c.bad_length) << c.what;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.length != 0) << c.what;
    if (c.length != 0) {
      std::string encoded;
      utf8_append(encoded, c.code_point);
      EXPECT_EQ(encoded, c.bytes) << c.what << ": encoding gives the bytes back";
    }
  }
}

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  // The cut sequence becomes one U+FFFD, while C0 AF below becomes two. The literal is split
  // before b because b is a hex digit and would join the \x escape.
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x90" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8, CountsAndCutsByCodePoint) {
  const std::string text = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x90\xA6z";  // a é … 🐦 z
  // Eleven bytes (1+2+3+4+1) but five code points.
  EXPECT_EQ(utf8_length(text), 5u);
  const struct {
    std::size_t max;
    std::string prefix;
  } cuts[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE2\x80\xA6"},
      {4, "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x90\xA6"},
      {5, text},
      {99, text},
  };
  for (const auto& c : cuts) EXPECT_EQ(utf8_prefix(text, c.max), c.prefix) << c.max;
}

TEST(Utf8, StepsBackToTheStartOfTheLastCharacter) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x90\xA6";
  // The characters start at bytes 0, 1 and 3 of seven, so the steps go 7, 3, 1, 0; at 0 there is
  // nowhere further back.
  EXPECT_EQ(utf8_previous_start(text, text.size()), 3u);
  EXPECT_EQ(utf8_previous_start(text, 3), 1u);
  EXPECT_EQ(utf8_previous_start(text, 1), 0u);
  EXPECT_EQ(utf8_previous_start(text, 0), 0u);
}

}  // namespace
}  // namespace glimmerton
