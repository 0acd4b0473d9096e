// One pass over a streamed event's payload: checks that it is exactly one JSON value and
// reads the top-level "type" string, without building a document. The relay passes the
// text on unchanged, so a long answer costs one scan per byte. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "support/strict_json.hpp"

namespace glimmerton {

// What the relay looks at: whether the value's "type" is the string "done" or "error".
enum class EventKind { Other, Done, Error };

// The kind of the value, or nothing when the text (white space allowed around it) is not
// exactly one JSON value: the JSON grammar, surrogate escapes in pairs, no number too
// large for a double, no nesting deeper than MAX_JSON_DEPTH (the JSON readers' bound, so
// the page and the readers further on accept exactly what passes here). A repeated key counts by its last value. The text must already be
// valid UTF-8 (the relay checks each whole line first).
std::optional<EventKind> scan_event(std::string_view text);

}  // namespace glimmerton
