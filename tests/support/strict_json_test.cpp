/*
 * Holds the strict and the lenient JSON reader against the same texts. Both must bound nesting at
 * MAX_JSON_DEPTH and refuse whatever is not exactly one value; they part only on repeated keys.
 * The small builders make texts of an exact depth, so the bound is tried on both sides.
 */
#include "support/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glimmerton {
namespace {

// Depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One string value holding many brackets. Appended: g++ 12 at -O3 reports a false
// -Wrestrict inside libstdc++ for `"..." + std::string`.
std::string brackets_in_a_string() {
  std::string text = "[\"";
  text.append(1000, '[');
  text += "\"]";
  return text;
}

// Depth 2 gives {"a":{"a":1}}; the innermost number adds no level of its own.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// The sibling row reaches the bound exactly: one outer array plus MAX_JSON_DEPTH - 1 inside. A
// reader that never counted down at a closing bracket would refuse it.
TEST(JsonReaders, BoundNesting) {
  const struct {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"arrays at the bound", nested_arrays(MAX_JSON_DEPTH), true},
      {"arrays one past the bound", nested_arrays(MAX_JSON_DEPTH + 1), false},
      {"objects at the bound", nested_objects(MAX_JSON_DEPTH), true},
      {"objects one past the bound", nested_objects(MAX_JSON_DEPTH + 1), false},
      {"100,000 deep", nested_arrays(100'000), false},
      {"brackets inside a string do not count", brackets_in_a_string(), true},
      {"siblings do not add up", std::string("[").append(nested_arrays(MAX_JSON_DEPTH - 1)).append(",").append(nested_arrays(MAX_JSON_DEPTH - 1)).append("]"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_strict(c.text).has_value(), c.ok);
    EXPECT_EQ(parse_lenient(c.text).has_value(), c.ok);
  }
}

TEST(JsonReaders, StrictRefusesRepeatedKeysLenientKeepsTheLast) {
  const std::string text = R"({"a":{"k":1,"k":2}})";
  EXPECT_FALSE(parse_strict(text));
  const auto lenient = parse_lenient(text);
  ASSERT_TRUE(lenient);
  EXPECT_EQ((*lenient)["a"]["k"], 2);
  // The same key in two different objects is no repetition.
  EXPECT_TRUE(parse_strict(R"({"a":{"k":1},"b":{"k":2}})"));
}

TEST(JsonReaders, RefuseWhatIsNotOneValue) {
  using namespace std::string_literals;
  // A NUL byte would otherwise end the text for the parser: anything after it was ignored.
  for (const std::string& text : {""s, "[1,]"s, "{\"a\":1} 2"s, "1e999"s, "\"\\ud800\""s, "{}\0junk"s, "\":\"\0"s,
                                 "[1]\0"s, "\"a\0b\""s}) {
    // The s suffix keeps each text's full length, including what follows a NUL.
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_strict(text));
    EXPECT_FALSE(parse_lenient(text));
  }
}

}  // namespace
}  // namespace glimmerton
