// One call from the page as the shell receives it: the text the page's bridge posted, made
// of the page's token and the JSON of {kind, name, args}. Read before anything else is done
// with it: bounded in size, refused when it does not carry the token that only the top
// frame's bridge holds, refused when it is not exactly one JSON object of that shape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

// Larger calls are refused unread: no call of this app comes near it.
inline constexpr std::size_t MAX_PAGE_CALL_BYTES = std::size_t{1} << 20;

inline constexpr const char* MSG_NOT_OUR_PAGE = "Calls are accepted only from the app's own page";
inline constexpr const char* MSG_BAD_CALL = "Invalid call: expected {kind, name, args}";

enum class CallKind { Command, Builtin };

struct PageCall {
  CallKind kind = CallKind::Command;
  std::string name;
  json args = json::object();
};

// `message` is every byte the page posted (a NUL included); `token` the page's token.
Result<PageCall> read_page_call(std::string_view message, std::string_view token);

}  // namespace glimmerton
