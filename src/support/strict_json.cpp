#include "support/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace glimmerton {

namespace {

// Builds the document like nlohmann's own DOM parser, refusing nesting deeper than
// MAX_JSON_DEPTH and, when keys must be unique, remembering the keys of each open object
// so that a repeated key fails the parse.
class BoundedSax : public nlohmann::json_sax<json> {
 public:
  enum class Keys { Unique, LastWins };
  BoundedSax(json& root, Keys keys) : root_(root), unique_keys_(keys == Keys::Unique) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.size() >= MAX_JSON_DEPTH || !put(json::object())) return false;
    if (unique_keys_) keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (unique_keys_ && !keys_.back().insert(k).second) return false;
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    if (unique_keys_) keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= MAX_JSON_DEPTH || !put(json::array())) return false;
    if (unique_keys_) keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    if (unique_keys_) keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Places a value in its container and, for objects and arrays, opens it.
  bool put(json&& value) {
    const bool container = value.is_object() || value.is_array();
    json* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(value);
      slot = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(value));
      slot = &stack_.back()->back();
    } else {
      slot = &(*stack_.back())[pending_key_];
      *slot = std::move(value);
    }
    if (container) stack_.push_back(slot);
    return true;
  }

  json& root_;
  bool unique_keys_;
  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
};

std::optional<json> parse_bounded(std::string_view text, BoundedSax::Keys keys) {
  // nlohmann's lexer reads a NUL byte as the end of the input, so "{}\0anything" would
  // pass as "{}". JSON has no place for a raw NUL (inside strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  json root;
  BoundedSax sax(root, keys);
  // sax_parse throws only from our handler; ours never throws except on allocation.
  try {
    if (!json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
  return root;
}

}  // namespace

std::optional<json> parse_strict(std::string_view text) { return parse_bounded(text, BoundedSax::Keys::Unique); }

std::optional<json> parse_lenient(std::string_view text) {
  return parse_bounded(text, BoundedSax::Keys::LastWins);
}

std::string to_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool only_keys(const json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& item : object.items()) {
    bool known = false;
    for (std::string_view key : allowed) known = known || item.key() == key;
    if (!known) return false;
  }
  return true;
}

}  // namespace glimmerton
