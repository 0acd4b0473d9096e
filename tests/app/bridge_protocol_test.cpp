// The line protocol of tovan-bridge: reading calls, writing answers, splitting input.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "app/bridge_protocol.hpp"

namespace glimmerton {
namespace {

// Pins the text form of the line protocol in both directions: one input line parsed into a call or
// into an error that carries an id, and answers, events and page requests written out as lines.
// Expected output is mostly compared as exact text, so a change in key order, spacing or escaping
// fails here. The tests share no state. Only the splitter keeps state between calls, so in its
// tests the order of the feed and finish calls matters.
TEST(BridgeProtocol, ReadsCallsAndTurnsChannelMarkersIntoChannelKeys) {
  auto call = parse_bridge_line(
      R"({"id": 7, "cmd": "hosted_chat", "args": {"question": "Why?", "events": {"$channel": 1},)"
      R"( "nested": {"inner": {"$channel": 2}}, "almost": {"$channel": 3, "x": 1}, "off": {"$channel": false}}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, json(7));
  EXPECT_EQ(call->command, "hosted_chat");
  EXPECT_EQ(call->channel_keys, std::vector<std::string>{"events"});
  // Only a top-level argument that is exactly the marker becomes a channel.
  EXPECT_EQ(call->args, json::parse(R"({"question": "Why?", "nested": {"inner": {"$channel": 2}},)"
                                    R"( "almost": {"$channel": 3, "x": 1}, "off": {"$channel": false}})"));

  // A fractional id is accepted, because any JSON number will do. Leaving out "args" gives an
  // empty object, while an explicit null is refused in the table of malformed lines below.
  auto bare = parse_bridge_line(R"({"id": 1.5, "cmd": "settings"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
  EXPECT_TRUE(bare->channel_keys.empty());
}

// The page's bridge and tovan-bridge mark a channel the same way: the id a whole number.
TEST(BridgeProtocol, AChannelMarkerIsExactlyOneWholeNumberUnderTheMarkersKey) {
  // The third value is 2^64 - 1, the largest std::uint64_t, so an id must not pass through a
  // signed integer or a double on its way. The boolean is refused although it would convert to 1.
  const struct {
    std::string value;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {R"({"$channel": 0})", 0},
      {R"({"$channel": 42})", 42},
      {R"({"$channel": 18446744073709551615})", 18446744073709551615ULL},
      {R"({"$channel": true})", std::nullopt},
      {R"({"$channel": -1})", std::nullopt},
      {R"({"$channel": 1.5})", std::nullopt},
      {R"({"$channel": "1"})", std::nullopt},
      {R"({"$channel": 1, "x": 1})", std::nullopt},
      {R"({"channel": 1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(channel_marker_id(json::parse(c.value)), c.id);
  }
  const auto split = split_channel_markers(json::parse(R"({"a": {"$channel": 4}, "b": 1, "c": {"$channel": 5}})"));
  EXPECT_EQ(split.plain, json::parse(R"({"b": 1})"));
  // Stops the test on a wrong count, because the lines below index both entries.
  ASSERT_EQ(split.channels.size(), 2u);
  EXPECT_EQ(split.channels[0].key, "a");
  EXPECT_EQ(split.channels[0].id, 4u);
  EXPECT_EQ(split.channels[1].key, "c");
  EXPECT_EQ(split.channels[1].id, 5u);
}

TEST(BridgeProtocol, TheReplyEnvelopeIsTheAnswerLineWithoutItsId) {
  // The keys go in as b, a and come out as a, b: the payload is sorted, so the text does not
  // depend on insertion order.
  EXPECT_EQ(reply_envelope(json{{"b", 1}, {"a", true}}), R"({"ok":{"a":true,"b":1}})");
  EXPECT_EQ(reply_envelope(json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(fail("Could not \"go\"")), R"({"error":"Could not \"go\""})");
  // The id stands before "error", although sorting would put it last.
  EXPECT_EQ(answer_line(9, fail("No")), "{\"id\":9,\"error\":\"No\"}\n");
}

TEST(BridgeProtocol, RefusesMalformedLinesWithTheIdWhenItIsKnown) {
  // The expected id is null unless a numeric id could be read from a valid object. The duplicate
  // "id" line is therefore answered with null, not with 1 or 2.
  const struct {
    std::string line;
    json id;
    std::string message;
  } cases[] = {
      {"not json", nullptr, "Invalid call: not valid JSON"},
      {R"({"id": 1, "cmd": "settings")", nullptr, "Invalid call: not valid JSON"},
      {R"({"id": 1, "id": 2, "cmd": "settings"})", nullptr, "Invalid call: not valid JSON"},
      {R"([1, "settings"])", nullptr, "Invalid call: not a JSON object"},
      {R"({"cmd": "settings"})", nullptr, "Invalid call: \"id\" must be a number"},
      {R"({"id": "1", "cmd": "settings"})", nullptr, "Invalid call: \"id\" must be a number"},
      {R"({"id": 4})", 4, "Invalid call: \"cmd\" must be a string"},
      {R"({"id": 4, "cmd": ["settings"]})", 4, "Invalid call: \"cmd\" must be a string"},
      {R"({"id": 5, "cmd": "settings", "args": []})", 5, "Invalid call: \"args\" must be an object"},
      {R"({"id": 5, "cmd": "settings", "args": null})", 5, "Invalid call: \"args\" must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto call = parse_bridge_line(c.line);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().id, c.id);
    EXPECT_EQ(call.error().message, c.message);
  }
}

TEST(BridgeProtocol, MessagesNeverQuoteTheLine) {
  // The text sits in the id field, so the call is refused for its id. The message may name the
  // field but not repeat its value.
  auto call = parse_bridge_line(R"({"id": "gl_tovan_secret", "cmd": "save_connection"})");
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message.find("gl_tovan_secret"), std::string::npos);
}

TEST(BridgeProtocol, WritesOneCompactLinePerAnswerEventAndPage) {
  EXPECT_EQ(answer_line(3, json{{"b", 1}, {"a", true}}), "{\"id\":3,\"ok\":{\"a\":true,\"b\":1}}\n");
  EXPECT_EQ(answer_line(3, json(nullptr)), "{\"id\":3,\"ok\":null}\n");
  // A null id answers a line whose own id could not be read. The newline inside the message is
  // escaped, so the only raw one ends the line.
  EXPECT_EQ(answer_line(nullptr, Result<json>(fail("Say \"hi\"\n"))), "{\"id\":null,\"error\":\"Say \\\"hi\\\"\\n\"}\n");
  EXPECT_EQ(event_line(9, json{{"type", "done"}}), "{\"id\":9,\"event\":{\"type\":\"done\"}}\n");
  EXPECT_EQ(raw_event_line(9, R"({"type": "text_delta", "text": "\u00e9"})"),
            "{\"id\":9,\"event\":{\"type\": \"text_delta\", \"text\": \"\\u00e9\"}}\n");
  EXPECT_EQ(open_line("http://127.0.0.1:5/settings/desktop?code=AB-1"),
            "{\"open\":\"http://127.0.0.1:5/settings/desktop?code=AB-1\"}\n");
  // Invalid UTF-8 from a lower layer still gives one valid JSON line.
  const auto line = answer_line(1, Result<json>(fail("bad \xff byte")));
  EXPECT_TRUE(parse_strict(line.substr(0, line.size() - 1)));
}

// Flattens items to text so that a whole feed can be compared as one list, with a marker in place
// of each overlong line.
std::vector<std::string> lines_of(const std::vector<LineSplitter::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.too_long ? "<too long>" : item.line);
  return out;
}

TEST(BridgeProtocol, SplitsInputIntoLinesAcrossReadsAndSkipsBlankOnes) {
  LineSplitter splitter(64);
  EXPECT_EQ(lines_of(splitter.feed("{\"id\":1}\n{\"id\"")), std::vector<std::string>{"{\"id\":1}"});
  // Only the newline is cut, so the carriage return stays in the line. The empty line and the one
  // of two spaces give no item, and the unfinished third line is held back.
  EXPECT_EQ(lines_of(splitter.feed(":2}\r\n\n  \n{\"id\":3}")), std::vector<std::string>{"{\"id\":2}\r"});
  auto last = splitter.finish();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->line, "{\"id\":3}");
  EXPECT_FALSE(splitter.finish());
}

TEST(BridgeProtocol, ReportsAnOverlongLineOnceAndGoesOn) {
  // With a limit of 8, "12345" is held, "6789" makes 9 characters and gives one report, and the
  // next ten are dropped up to the newline.
  LineSplitter splitter(8);
  std::vector<std::string> got;
  for (const auto& piece : {"12345", "6789", "0123456789", "\nshort\n", "123456789", "0"}) {
    for (auto& line : lines_of(splitter.feed(piece))) got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"<too long>", "short", "<too long>"}));
  // The second overlong line was already reported without its newline, so nothing is left over.
  // This call also ends the skipping, or the next feed would be taken for the rest of that line.
  EXPECT_FALSE(splitter.finish());
  // Exactly the limit is still a line.
  EXPECT_EQ(lines_of(splitter.feed("12345678\n")), std::vector<std::string>{"12345678"});
}

}  // namespace
}  // namespace glimmerton
