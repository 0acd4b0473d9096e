/*
 * Turns the loosely typed arguments of a call into C++ values, or into a message that names the
 * command and the key. The extractors look their key up in the JSON object through find, tell an
 * absent key from a value of the wrong type, and return a copy that does not depend on the
 * arguments' lifetime. Event channels come first from a map of their own, and the JSON object is
 * consulted only to word the error.
 */
#include "app/command.hpp"

#include <string>

namespace glimmerton {

namespace {

// The JSON type as the shell names it in its messages.
std::string_view type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    // The JSON library's remaining kinds, binary and discarded, end here.
    default: return "value";
  }
}

std::string missing(const CommandArgs& args, std::string_view key) {
  return arg_error(args, key, "missing required key");
}

std::string wrong_type(const CommandArgs& args, std::string_view key, const json& value,
                       std::string_view expected) {
  return arg_error(args, key,
                   "invalid type: " + std::string(type_name(value)) + ", expected " + std::string(expected));
}

// The argument's value, or nothing when the key is absent (or the arguments are no object).
const json* find(const CommandArgs& args, std::string_view key) {
  if (!args.object.is_object()) return nullptr;
  return member(args.object, key);
}

}  // namespace

// For the key "requestId" of the command "clear_pending" with nothing sent, the result reads:
// invalid args "requestId" for command "clear_pending": missing required key.
std::string arg_error(const CommandArgs& args, std::string_view key, std::string_view detail) {
  std::string message = "invalid args \"";
  message += key;
  message += "\" for command \"";
  message += args.command;
  message += "\": ";
  message += detail;
  return message;
}

Result<std::string> string_arg(const CommandArgs& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value) return fail(missing(args, key));
  if (!value->is_string()) return fail(wrong_type(args, key, *value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const CommandArgs& args, std::string_view key) {
  const json* value = find(args, key);
  // An absent key and an explicit null both give an empty optional. An empty string is kept as a
  // value, so it stays distinct from null.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrong_type(args, key, *value, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<bool> bool_arg(const CommandArgs& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value) return fail(missing(args, key));
  if (!value->is_boolean()) return fail(wrong_type(args, key, *value, "a boolean"));
  return value->get<bool>();
}

Result<json> object_arg(const CommandArgs& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value) return fail(missing(args, key));
  if (!value->is_object()) return fail(wrong_type(args, key, *value, "a map"));
  return *value;
}

Result<json> array_arg(const CommandArgs& args, std::string_view key) {
  const json* value = find(args, key);
  if (!value) return fail(missing(args, key));
  if (!value->is_array()) return fail(wrong_type(args, key, *value, "a sequence"));
  return *value;
}

Result<std::shared_ptr<EventChannel>> channel_arg(const CommandArgs& args, std::string_view key) {
  // A null pointer stored under the key counts as no channel, so a caller may dereference a
  // successful result without a further check. The map's transparent comparator lets the
  // string_view be looked up without building a string.
  if (auto it = args.channels.find(key); it != args.channels.end() && it->second) return it->second;
  // A plain value under the key is a value of the wrong type, not a channel.
  if (const json* value = find(args, key)) return fail(wrong_type(args, key, *value, "a channel"));
  return fail(missing(args, key));
}

}  // namespace glimmerton
