// The bridge protocol both transports of the command table speak, the page's bridge in the
// window and tovan-bridge on a pipe: the channel marker and the reply envelope, then the
// line form of tovan-bridge. Pure functions and a line splitter; the transports do the I/O.
//
// Channel marker: a top-level argument whose value is exactly {"$channel": <id>}, the id a
//         whole number the caller chose, becomes an event channel under that key.
// Reply envelope: {"ok": result} or {"error": "message"}.
//
// tovan-bridge, one call per input line, one JSON object per output line:
// Input:  {"id": <number>, "cmd": "<command>", "args": {...}}.
// Output: {"id":N,"event":V} per channel message, then the envelope with the id first,
//         {"id":N,"ok":R} or {"id":N,"error":"..."}; {"open":"<url>"} for each page opened.
// Messages never quote the input line: it may hold keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr std::string_view CHANNEL_MARKER = "$channel";

// The channel's id when `value` is a channel marker.
std::optional<std::uint64_t> channel_marker_id(const json& value);
bool is_channel_marker(const json& value);

struct ChannelMarker {
  std::string key;
  std::uint64_t id;
};

struct SplitArgs {
  json plain = json::object();  // every argument that is not a channel marker
  std::vector<ChannelMarker> channels;
};

// Takes the channel markers out of a call's arguments (a JSON object).
SplitArgs split_channel_markers(json args);

inline constexpr std::string_view REPLY_OK = "ok";
inline constexpr std::string_view REPLY_ERROR = "error";

// The reply envelope's JSON text.
std::string reply_envelope(const Result<json>& answer);

struct BridgeCall {
  json id;  // a JSON number, echoed back as it came
  std::string command;
  json args = json::object();  // channel markers removed
  std::vector<std::string> channel_keys;
};

struct BridgeLineError {
  json id;  // null when the line gave no usable id
  std::string message;
};

Result<BridgeCall, BridgeLineError> parse_bridge_line(std::string_view line);

// Each a complete output line, newline included.
std::string answer_line(const json& id, const Result<json>& answer);
std::string event_line(const json& id, const json& event);
// An event given as the text of exactly one JSON value without line breaks, passed on as is.
std::string raw_event_line(const json& id, std::string_view event_text);
std::string open_line(std::string_view url);

inline constexpr const char* MSG_LINE_TOO_LONG = "Invalid call: line too long";

// Splits a byte stream into lines without holding more than max_line bytes of one line.
// A line over the limit is reported once (too_long) and skipped up to its newline.
class LineSplitter {
 public:
  struct Item {
    std::string line;
    bool too_long = false;
  };

  explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

  std::vector<Item> feed(std::string_view bytes);
  // The last line when the stream ended without a newline.
  std::optional<Item> finish();

 private:
  std::size_t max_line_;
  std::string partial_;
  bool skipping_ = false;
};

}  // namespace glimmerton
