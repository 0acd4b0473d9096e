// Strict JSON reading: nlohmann's parser never throws here, and objects that repeat a
// key are refused (the plain parser keeps the last value silently).
//
// Both readers refuse documents nested deeper than MAX_JSON_DEPTH. nlohmann parses
// without recursion, but copying, comparing and dumping a document recurse once per
// level: a reply of a few hundred kilobytes nested 100,000 deep would overflow a
// thread's stack. Every document read from outside goes through one of these readers,
// so nothing deeper ever reaches a copy or a dump.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace glimmerton {

using json = nlohmann::json;

// Arrays and objects inside one another, the outermost counting as 1. No document this
// system exchanges comes near it.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// The parsed document, or nothing when the text is not one JSON value, an object
// anywhere in it repeats a key, or it is nested deeper than MAX_JSON_DEPTH.
std::optional<json> parse_strict(std::string_view text);

// The parsed document (duplicate keys allowed, the last one wins), or nothing when the
// text is not one JSON value or is nested deeper than MAX_JSON_DEPTH.
std::optional<json> parse_lenient(std::string_view text);

// Compact serialisation that never throws; invalid UTF-8 in strings is replaced.
std::string to_compact(const json& value);

// Typed member access on an object: nullptr when absent or of another type.
const json* member(const json& object, std::string_view key);
const std::string* string_member(const json& object, std::string_view key);

// True when every key of the object is one of the allowed ones.
bool only_keys(const json& object, std::initializer_list<std::string_view> allowed);

}  // namespace glimmerton
