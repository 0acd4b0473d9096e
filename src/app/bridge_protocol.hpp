// The line protocol of tovan-bridge: one call per input line, one JSON object per output
// line. Pure functions and a line splitter; the tool itself does the I/O.
//
// Input:  {"id": <number>, "cmd": "<command>", "args": {...}}; an argument whose value is
//         {"$channel": true} becomes an event channel under that key.
// Output: {"id":N,"event":V} per channel message, then {"id":N,"ok":R} or
//         {"id":N,"error":"..."}; {"open":"<url>"} for each page opened.
// Messages never quote the input line: it may hold keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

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

bool is_channel_marker(const json& value);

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
