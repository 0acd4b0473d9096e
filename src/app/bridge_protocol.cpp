/*
 * Turns input bytes into calls and results into output lines. LineSplitter cuts the stream into
 * lines, parse_bridge_line makes a call of one line and takes the channel markers out of its
 * arguments, and the line builders write events and the final answer under the call's id. The
 * envelope without an id is built from the same reply_members, so the two reply forms cannot drift
 * apart.
 */
#include "app/bridge_protocol.hpp"

namespace glimmerton {

namespace {

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The members of the reply envelope, without its braces.
std::string reply_members(const Result<json>& answer) {
  std::string text = to_compact(json(std::string(answer ? REPLY_OK : REPLY_ERROR)));
  text.append(":").append(answer ? to_compact(*answer) : to_compact(json(answer.error())));
  return text;
}

}  // namespace

std::optional<std::uint64_t> channel_marker_id(const json& value) {
  // Exactly one member and an unsigned id are required; {"$channel": -1} or a marker with an extra
  // key stays an ordinary argument.
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const json* id = member(value, CHANNEL_MARKER);
  if (!id || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

bool is_channel_marker(const json& value) { return channel_marker_id(value).has_value(); }

SplitArgs split_channel_markers(json args) {
  SplitArgs split;
  for (auto& [key, value] : args.items()) {
    if (const auto id = channel_marker_id(value)) split.channels.push_back({key, *id});
    else split.plain[key] = std::move(value);
  }
  return split;
}

std::string reply_envelope(const Result<json>& answer) {
  std::string text = "{";
  text.append(reply_members(answer)).append("}");
  return text;
}

Result<BridgeCall, BridgeLineError> parse_bridge_line(std::string_view line) {
  auto parsed = parse_strict(line);
  // Until a numeric id has been read, errors carry a null id; later ones carry the caller's own.
  if (!parsed) return fail_with(BridgeLineError{nullptr, "Invalid call: not valid JSON"});
  if (!parsed->is_object()) return fail_with(BridgeLineError{nullptr, "Invalid call: not a JSON object"});
  const json* id = member(*parsed, "id");
  if (!id || !id->is_number()) return fail_with(BridgeLineError{nullptr, "Invalid call: \"id\" must be a number"});

  BridgeCall call;
  call.id = *id;
  const std::string* cmd = string_member(*parsed, "cmd");
  if (!cmd) return fail_with(BridgeLineError{call.id, "Invalid call: \"cmd\" must be a string"});
  call.command = *cmd;
  // Absent "args" are allowed and leave the call's empty object in place.
  if (const json* args = member(*parsed, "args")) {
    if (!args->is_object()) return fail_with(BridgeLineError{call.id, "Invalid call: \"args\" must be an object"});
    auto split = split_channel_markers(*args);
    call.args = std::move(split.plain);
    // The marker's own id is dropped here and only its key is kept.
    for (auto& channel : split.channels) call.channel_keys.push_back(std::move(channel.key));
  }
  return call;
}

// The id is echoed in front of the envelope members, for example {"id":7,"ok":null}.
std::string answer_line(const json& id, const Result<json>& answer) {
  std::string line = "{\"id\":";
  line.append(to_compact(id)).append(",").append(reply_members(answer)).append("}\n");
  return line;
}

std::string event_line(const json& id, const json& event) {
  return "{\"id\":" + to_compact(id) + ",\"event\":" + to_compact(event) + "}\n";
}

std::string raw_event_line(const json& id, std::string_view event_text) {
  std::string line = "{\"id\":" + to_compact(id) + ",\"event\":";
  line.append(event_text);
  line += "}\n";
  return line;
}

std::string open_line(std::string_view url) { return "{\"open\":" + to_compact(json(std::string(url))) + "}\n"; }

std::vector<LineSplitter::Item> LineSplitter::feed(std::string_view bytes) {
  std::vector<Item> out;
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    // With no newline found, the piece is all the remaining bytes.
    const auto piece = bytes.substr(0, newline);
    if (!skipping_) {
      // Checked before appending, so the buffer never exceeds the limit. With a limit of 4, "abc"
      // followed by "de\n" makes 3 + 2 and is reported as too long, while a line of exactly 4
      // bytes passes.
      if (partial_.size() + piece.size() > max_line_) {
        out.push_back({{}, true});
        partial_.clear();
        skipping_ = true;
      } else {
        partial_.append(piece);
      }
    }
    // The unfinished line, or the skipping state, is carried over to the next feed.
    if (newline == std::string_view::npos) break;
    if (!skipping_ && !blank(partial_)) out.push_back({std::move(partial_), false});
    // Also brings the string back to a known empty state after the move above.
    partial_.clear();
    skipping_ = false;
    bytes.remove_prefix(newline + 1);
  }
  return out;
}

std::optional<LineSplitter::Item> LineSplitter::finish() {
  std::optional<Item> last;
  // An overlong last line gives nothing here, as feed has already reported it. The state is reset
  // either way.
  if (!skipping_ && !blank(partial_)) last = Item{std::move(partial_), false};
  partial_.clear();
  skipping_ = false;
  return last;
}

}  // namespace glimmerton
