/*
 * Splits a posted message into token and JSON, with the cheap tests ahead of the parser: size,
 * token, NUL bytes, strict parse, then shape. A wrong token has its own message; the other
 * refusals share one.
 */
#include "app/page_call.hpp"

namespace glimmerton {

namespace {

// Compares every byte whatever the first difference is, so that timing tells nothing.
bool carries_token(std::string_view message, std::string_view token) {
  // An empty token would skip the loop and match any message, and a message shorter than the token
  // would be read past its end.
  if (token.empty() || message.size() < token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(message[i] ^ token[i]);
  return difference == 0;
}

}  // namespace

Result<PageCall> read_page_call(std::string_view message, std::string_view token) {
  if (message.size() > MAX_PAGE_CALL_BYTES) return fail(MSG_BAD_CALL);
  if (!carries_token(message, token)) return fail(MSG_NOT_OUR_PAGE);
  const std::string_view text = message.substr(token.size());
  if (text.find('\0') != std::string_view::npos) return fail(MSG_BAD_CALL);
  auto parsed = parse_strict(text);
  if (!parsed) return fail(MSG_BAD_CALL);
  const std::string* kind = string_member(*parsed, "kind");
  const std::string* name = string_member(*parsed, "name");
  // Points into the parsed document, so the arguments are moved out at the end without a copy, and
  // parsed must outlive this pointer.
  json* args = parsed->is_object() && parsed->contains("args") ? &parsed->at("args") : nullptr;
  if (!kind || !name || !args || !args->is_object()) return fail(MSG_BAD_CALL);
  PageCall call;
  if (*kind == "command") call.kind = CallKind::Command;
  else if (*kind == "builtin") call.kind = CallKind::Builtin;
  else return fail(MSG_BAD_CALL);
  call.name = *name;
  call.args = std::move(*args);
  return call;
}

}  // namespace glimmerton
