// The pieces of the hosted answer's relay: the bounded line buffer, the event scan, the
// Unicode trim and the line rule over bodies split every way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chat/chat_fakes.hpp"
#include "chat/event_scan.hpp"
#include "chat/hosted_chat.hpp"
#include "chat/line_buffer.hpp"
#include "support/unicode_space.hpp"

namespace glimmerton {
namespace {

using testing::chat::BodyStep;
using testing::chat::RecordingChannel;
using testing::chat::ScriptedResponse;

// Feeds the chunks through a buffer and collects the lines; "!" marks a refused append.
std::vector<std::string> lines_of(const std::vector<std::string>& chunks, std::size_t limit = 1000) {
  // Taking out the complete lines after each append leaves just the unfinished line to count
  // against the limit when the next chunk arrives. Lines are copied into strings before the buffer
  // is touched again.
  LineBuffer buffer(limit);
  std::vector<std::string> lines;
  for (const auto& chunk : chunks) {
    // A refusal ends the run, so "!" can only be the last entry and later chunks are not fed.
    if (!buffer.append(chunk)) {
      lines.push_back("!");
      break;
    }
    while (auto line = buffer.next_line()) lines.emplace_back(*line);
  }
  // Bytes after the last line feed are dropped here without a trace: "a", "b\n", "c" gives just
  // "ab\n".
  return lines;
}

TEST(LineBuffer, TakesOutCompleteLinesOnly) {
  // Lines keep their line feed and a carriage return before it, an empty line comes out as "\n",
  // and empty chunks change nothing.
  const struct { std::vector<std::string> chunks; std::vector<std::string> lines; } cases[] = {
      {{"a\nb\n"}, {"a\n", "b\n"}},
      {{"a", "b\n", "c"}, {"ab\n"}},
      {{"\n\n"}, {"\n", "\n"}},
      {{"x\r\n", "\r", "\n"}, {"x\r\n", "\r\n"}},
      {{"", "one", "", "\ntwo\nthr", "ee\n"}, {"one\n", "two\n", "three\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.chunks), c.lines);
  }
}

TEST(LineBuffer, BoundCountsUnreadBytesAndTheNewChunk) {
  // Ten bytes under a limit of ten are accepted but hold no line feed, so the result is empty
  // rather than "!".
  EXPECT_EQ(lines_of({std::string(10, 'a')}, 10), std::vector<std::string>{});
  EXPECT_EQ(lines_of({std::string(11, 'a')}, 10), std::vector<std::string>{"!"});
  // Lines already taken out no longer count.
  EXPECT_EQ(lines_of({"abcd\n", "efghi", "\n"}, 6), (std::vector<std::string>{"abcd\n", "efghi\n"}));
  // With "abcd\n" gone, "efghij" fills all 6 bytes, so the line feed would be the seventh and is
  // refused although it would complete the line. In the case before, "efghi" and its line feed
  // come to exactly 6.
  EXPECT_EQ(lines_of({"abcd\n", "efghij", "\n"}, 6), (std::vector<std::string>{"abcd\n", "!"}));
  // A chunk of complete lines is judged whole, before any line leaves.
  EXPECT_EQ(lines_of({"a\nb\nc\n\n"}, 6), (std::vector<std::string>{"!"}));
}

// Whatever the chunking and line lengths, the lines are those of a plain split.
TEST(LineBuffer, AnyChunkingGivesTheSameLines) {
  // The fixed seed lets a failing round be repeated; the round number in the message tells which
  // one it was.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string body;
    std::vector<std::string> expected;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      // About a third of the lines run up to 2999 bytes and the rest up to 19. Length 0 is
      // possible and gives a bare line feed.
      const std::size_t length = random() % 3 == 0 ? random() % 3000 : random() % 20;
      // The letter changes from line to line, so lines that are swapped or joined do not compare
      // equal by accident.
      std::string line(length, static_cast<char>('a' + i % 26));
      line += '\n';
      body += line;
      expected.push_back(line);
    }
    // The tail has no line feed and is not in the expected lines, so a buffer that handed out
    // unfinished text would fail.
    body += "tail";
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size();) {
      // The added 1 keeps a chunk from being empty, which would stall the loop. The last size may
      // overshoot the body; substr then cuts it short and the loop ends.
      const std::size_t size = 1 + random() % (random() % 2 ? 7 : 5000);
      chunks.push_back(body.substr(at, size));
      at += size;
    }
    // The limit of 1,048,576 bytes is out of reach, since 39 lines of at most 3000 bytes plus the
    // tail stay under 118,000. No append should be refused here.
    ASSERT_EQ(lines_of(chunks, 1 << 20), expected) << "round " << round;
  }
}

// Whatever the line lengths and chunk sizes, each byte is searched once and moved at most
// once, and the memory held stays within the limit.
TEST(LineBuffer, WorkAndMemoryStayLinear) {
  const std::size_t limit = 100'000;
  // Lengths leave out the line feed, so limit - 1 makes a line that fills the buffer exactly. The
  // chunk sizes keep unread bytes plus the new chunk within the limit: growing lines stay below
  // 90,000, and 4,096 more still fits under 100,000.
  const struct { std::string name; std::vector<std::size_t> lines; std::size_t chunk; } cases[] = {
      {"tiny lines, tiny chunks", std::vector<std::size_t>(20'000, 3), 1},
      {"tiny lines, big chunks", std::vector<std::size_t>(20'000, 3), 9'999},
      {"one long line in one-byte chunks", {limit - 1}, 1},
      {"long after short", {1, limit - 20, 1, limit - 20, 1, limit - 20}, 7},
      {"lines across chunk edges", std::vector<std::size_t>(500, 997), 1'000},
      {"growing lines", [] { std::vector<std::size_t> v; for (std::size_t n = 1; n < 90'000; n += n / 3 + 1) v.push_back(n); return v; }(), 4'096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (std::size_t length : c.lines) body += std::string(length, 'x') + "\n";
    // These 50,000 bytes stay in the buffer at the end, so they test the bounds on work without
    // adding to the count of lines taken.
    body += std::string(limit / 2, 'y');  // an unfinished tail
    LineBuffer buffer(limit);
    std::size_t taken = 0;
    for (std::size_t at = 0; at < body.size(); at += c.chunk) {
      ASSERT_TRUE(buffer.append(std::string_view(body).substr(at, c.chunk)));
      while (buffer.next_line()) ++taken;
      // Checked after each chunk, because a buffer that grew too far and shrank again would pass a
      // check made at the end.
      ASSERT_LE(buffer.capacity(), limit);
    }
    EXPECT_EQ(taken, c.lines.size());
    // Searching the unfinished line again from its start on each append would break this. For the
    // long line in one-byte chunks that comes to about 5 billion bytes, against a body of 150,000.
    EXPECT_LE(buffer.bytes_scanned(), body.size());
    EXPECT_LE(buffer.bytes_moved(), body.size());
  }
}

TEST(UnicodeSpace, TrimsWhiteSpaceInTheUnicodeSense) {
  // The texts are UTF-8 bytes, and one white space character may take two or three of them. Space
  // between other characters stays, as in "a b". A hex escape swallows the hex digits after it, so
  // a letter from a to f placed right behind one would change the byte.
  const struct { std::string text; std::string trimmed; } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xc2\xa0x\xe2\x80\x83", "x"},                // no-break space, em space
      {"\xe3\x80\x80\xe2\x80\xa8q\xc2\x85", "q"},    // ideographic space, line separator, NEL
      {"\xe2\x80\x8bz", "\xe2\x80\x8bz"},            // zero-width space is not white space
      {"\xc3\xa9", "\xc3\xa9"},
      {" \x0b\x0c ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
  }
}

TEST(EventScan, AcceptsExactlyOneJsonValue) {
  // This nests arrays exactly to the limit and must pass; one more pair of brackets must not.
  const std::string deep_ok = std::string(MAX_JSON_DEPTH, '[') + std::string(MAX_JSON_DEPTH, ']');
  const std::string too_deep = "[" + deep_ok + "]";
  // No value means the text is refused, while Other is valid JSON that is neither done nor error.
  // The type counts only as a string at the top level, after its escapes are decoded, and the last
  // of repeated keys wins. A number too large for a double is refused, as 1e400 is, but one too
  // small, 1e-400, is accepted.
  const struct { std::string text; std::optional<EventKind> kind; } cases[] = {
      {R"({"type":"text_delta","text":"hi"})", EventKind::Other},
      {R"({"type":"done","conversationId":"c1"})", EventKind::Done},
      {R"({"type":"error","error":"no"})", EventKind::Error},
      {R"({"type":"d\u006fne"})", EventKind::Done},
      {R"({"type":"done","type":"text_delta"})", EventKind::Other},
      {R"({"type":"text_delta","type":"error"})", EventKind::Error},
      {R"({"type":"done "})", EventKind::Other},
      {R"({"type":["done"]})", EventKind::Other},
      {R"({"card":{"type":"done"}})", EventKind::Other},
      {R"(["done"])", EventKind::Other},
      {R"("done")", EventKind::Other},
      {"42", EventKind::Other},
      {"-0.5e-3", EventKind::Other},
      {"1e-400", EventKind::Other},
      {"null", EventKind::Other},
      {" \t{ \"a\" : [ true , false , null ] }\r\n", EventKind::Other},
      {"\"caf\xc3\xa9 \\ud83d\\udc26\"", EventKind::Other},
      {deep_ok, EventKind::Other},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{", std::nullopt},
      {"{}{}", std::nullopt},
      {"{} x", std::nullopt},
      {"{'a':1}", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {"[1,]", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {"+1", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {std::string(400, '9'), std::nullopt},
      {"NaN", std::nullopt},
      {"tru", std::nullopt},
      {"\"a\tb\"", std::nullopt},
      // Long strings, so that stops fall inside and across 8-byte words.
      {R"("abcdefghijklmnop\"qrstuvwxyz0123456789")", EventKind::Other},
      {R"({"type":"text_delta","text":"0123456789abcdef\\0123456789"})", EventKind::Other},
      {"\"0123456789abcdef\x01ghijklmnop\"", std::nullopt},
      {"\"0123456789abcdefghijklmnop", std::nullopt},
      {"{\"type\":\"done\",\"text\":\"caf\xc3\xa9 caf\xc3\xa9 caf\xc3\xa9 \xf0\x9f\x90\xa6\"}", EventKind::Done},
      {R"("\x")", std::nullopt},
      {R"("\ud83d")", std::nullopt},
      {R"("\udc26")", std::nullopt},
      {R"("\u12G4")", std::nullopt},
      {too_deep, std::nullopt},
      {"data", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(scan_event(c.text), c.kind);
  }
}

// The scan accepts exactly what the JSON library parses, on random token soup.
TEST(EventScan, AgreesWithTheJsonLibrary) {
  // Whole tokens are mixed with broken ones, such as a lone surrogate, a raw tab in a string and
  // an unclosed quote, so both valid and refused texts turn up.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", " ", "\n", "\"type\"", "\"done\"", "\"error\"", "\"a\\\"b\"", "\"\\u00e9\"",
      "\"\\ud83d\\udc26\"", "\"\\ud83d\"", "\"\\x\"", "\"\xc3\xa9\"", "\"\t\"", "0", "-1", "1.5", "1e3", "2E-2", "01",
      "1.", ".5", "-", "1e400", "true", "false", "null", "nul", "\"", "\\", "tru"};
  std::mt19937 random(11);
  int values = 0;
  for (int round = 0; round < 50'000; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    // Half the texts become the value of a "type" key; the piece "done" alone then gives
    // {"type":"done"}. Without this wrapping the Done and Error kinds would hardly be reached.
    if (random() % 2) text = "{\"type\":" + text + "}";
    SCOPED_TRACE(text);
    const auto scanned = scan_event(text);
    const auto parsed = parse_lenient(text);
    // Past this check scanned holds a value whenever parsed does, which the comparison of kinds
    // below relies on.
    ASSERT_EQ(scanned.has_value(), parsed.has_value());
    if (!parsed) continue;
    ++values;
    const std::string* type = string_member(*parsed, "type");
    const EventKind kind = !type ? EventKind::Other
                           : *type == "done" ? EventKind::Done
                           : *type == "error" ? EventKind::Error
                                              : EventKind::Other;
    ASSERT_EQ(*scanned, kind);
  }
  // Guards against a run in which nearly every text is refused and the kinds are hardly compared.
  EXPECT_GT(values, 1000);
}

struct Outcome {
  std::vector<std::string> events;
  std::string error;  // empty on success
};

// Runs one scripted body with status 200 through relay_stream and keeps the texts sent even when
// the relay fails, so a test can check what went out before the error.
Outcome relay(std::vector<BodyStep> steps) {
  ScriptedResponse response(200, std::move(steps));
  RecordingChannel channel;
  auto result = relay_stream(response, channel);
  // Success becomes an empty string, so one comparison covers both success and the exact message.
  return Outcome{channel.texts(), result ? "" : result.error()};
}

std::vector<BodyStep> in_one_chunk(const std::string& body) { return {body}; }

// These are bare JSON texts; the tests add the "data: " prefix and the line feed, since the
// channel is expected to receive the JSON alone.
const std::string DELTA = R"({"type":"text_delta","text":"Hello"})";
const std::string DONE = R"({"type":"done","conversationId":"c-1"})";
const std::string ERROR_EVENT = R"({"type":"error","error":"Warehouse offline"})";

TEST(RelayStream, FollowsTheLineRule) {
  // A line counts only with "data: ", space included, and only once its line feed has arrived.
  // Done does not stop the reading, so later events are still relayed. An error event is relayed
  // itself and then fails the stream. Invalid JSON fails it without being relayed, but a line that
  // is not UTF-8 is skipped.
  const struct { std::string name; std::string body; std::vector<std::string> events; std::string error; } cases[] = {
      {"two lines", "data: " + DELTA + "\ndata: " + DONE + "\n", {DELTA, DONE}, ""},
      {"crlf", "data: " + DELTA + "\r\ndata: " + DONE + "\r\n", {DELTA, DONE}, ""},
      {"unterminated done", "data: " + DELTA + "\ndata: " + DONE, {DELTA}, MSG_ENDED_EARLY},
      {"no done", "data: " + DELTA + "\n", {DELTA}, MSG_ENDED_EARLY},
      {"empty body", "", {}, MSG_ENDED_EARLY},
      {"ignored lines",
       "event: message\n: comment\n\nid: 4\ndata:" + DELTA + "\ndata\n" + "retry: 10\n\ndata: " + DONE + "\n\n",
       {DONE}, ""},
      {"white space only", "data: " + DELTA + "\ndata:  \t \n", {DELTA}, MSG_INVALID_ANALYST_RESPONSE},
      {"bare prefix", "data: \n", {}, MSG_INVALID_ANALYST_RESPONSE},
      {"not json", "data: {\"type\":\"text_delta\",\"text\":nope}\ndata: " + DONE + "\n", {},
       MSG_INVALID_ANALYST_RESPONSE},
      {"two values", "data: {} {}\n", {}, MSG_INVALID_ANALYST_RESPONSE},
      {"error event", "data: " + DELTA + "\ndata: " + ERROR_EVENT + "\ndata: " + DONE + "\n", {DELTA, ERROR_EVENT},
       MSG_ANALYST_FAILED},
      {"after done", "data: " + DONE + "\ndata: " + DELTA + "\ndata: {\"type\":\"usage\"}\n",
       {DONE, DELTA, "{\"type\":\"usage\"}"}, ""},
      {"error after done", "data: " + DONE + "\ndata: " + ERROR_EVENT + "\n", {DONE, ERROR_EVENT}, MSG_ANALYST_FAILED},
      {"not utf-8 skipped", "data: {\"type\":\"text_delta\",\"text\":\"\xff\"}\ndata: " + DONE + "\n", {DONE}, ""},
      {"unicode space trimmed", "data: \xc2\xa0" + DELTA + "\xe2\x80\x83\ndata: " + DONE + "\n", {DELTA, DONE}, ""},
      {"any value relayed", "data: 42\ndata: [\"done\"]\ndata: {\"type\":\"d\\u006fne\"}\n",
       {"42", "[\"done\"]", "{\"type\":\"d\\u006fne\"}"}, ""},
      {"relayed unchanged", "data: { \"type\" : \"text_delta\",\"text\":\"a\\u00e9\" }\ndata: " + DONE + "\n",
       {"{ \"type\" : \"text_delta\",\"text\":\"a\\u00e9\" }", DONE}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every split of the body into two chunks, and one byte per chunk, give the same.
    std::vector<std::vector<BodyStep>> splits = {in_one_chunk(c.body)};
    // Both halves hold at least one byte. For the empty body the loop does not run, and the
    // byte-wise split below has no steps at all.
    for (std::size_t at = 1; at < c.body.size(); ++at) {
      splits.push_back({c.body.substr(0, at), c.body.substr(at)});
    }
    std::vector<BodyStep> bytes;
    for (char ch : c.body) bytes.emplace_back(std::string(1, ch));
    splits.push_back(bytes);
    for (auto& steps : splits) {
      const Outcome outcome = relay(steps);
      ASSERT_EQ(outcome.events, c.events);
      ASSERT_EQ(outcome.error, c.error);
    }
  }
}

TEST(RelayStream, ErrorEventStopsReadingAndReadErrorsInterrupt) {
  // One event per chunk makes the number of pulled chunks show where reading stopped: 2 means the
  // chunk with done was not asked for.
  ScriptedResponse response(200, {"data: " + DELTA + "\n", "data: " + ERROR_EVENT + "\n", "data: " + DONE + "\n"});
  RecordingChannel channel;
  auto result = relay_stream(response, channel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), MSG_ANALYST_FAILED);
  EXPECT_EQ(response.pulled(), 2u);

  // A read error fails the relay even after done has been relayed, and both kinds give the same
  // message.
  for (const BodyError error : {BodyError::Transport, BodyError::TimedOut}) {
    const Outcome outcome = relay({"data: " + DELTA + "\n", "data: " + DONE + "\n", error});
    EXPECT_EQ(outcome.events, (std::vector<std::string>{DELTA, DONE}));
    EXPECT_EQ(outcome.error, MSG_STREAM_INTERRUPTED);
  }
  // Frames without data (trailers) are read past.
  const Outcome outcome = relay({"", "data: " + DONE, "", "\n", ""});
  // The line and its line feed come in separate chunks with an empty one between, and the event
  // still counts. An empty chunk is not the end of the body.
  EXPECT_EQ(outcome.events, std::vector<std::string>{DONE});
  EXPECT_EQ(outcome.error, "");
}

// A "data: " text_delta line of exactly `bytes` bytes, its line feed included.
std::string line_of(std::size_t bytes) {
  // The head takes 35 bytes and the tail 3, so line_of(100) holds 62 letters. Sizes below 38 must
  // not be asked for, because the unsigned subtraction would wrap round.
  const std::string head = "data: {\"type\":\"text_delta\",\"text\":\"";
  const std::string tail = "\"}\n";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST(RelayStream, LineBufferBoundIsTwoMillionBytes) {
  const std::string done_line = "data: " + DONE + "\n";
  const std::string full = line_of(LINE_BUFFER_LIMIT);
  // Lacks just the line feed, so the next one-byte chunk brings the buffer exactly to the bound.
  const std::string unfinished_max = full.substr(0, LINE_BUFFER_LIMIT - 1);
  // In the over-by-one case the first chunk fills the buffer without a line feed, and the second
  // has no room. In the last case two events have left the buffer, and the 6 bytes of "data: "
  // push the two halves over the bound. The done relayed earlier does not turn that into success.
  const struct { std::string name; std::vector<BodyStep> steps; std::size_t events; std::string error; } cases[] = {
      // A line of exactly the bound: its line feed arrives with the buffer full.
      {"line at the bound", {unfinished_max, "\n", done_line}, 2, ""},
      {"whole line in one chunk", {full, done_line}, 2, ""},
      {"one byte over while unfinished", {line_of(LINE_BUFFER_LIMIT + 1).substr(0, LINE_BUFFER_LIMIT), "\n"}, 0,
       MSG_RESPONSE_TOO_LARGE},
      {"over in one chunk of complete lines", {full + "\n"}, 0, MSG_RESPONSE_TOO_LARGE},
      {"unfinished line after events",
       {done_line, line_of(100), std::string("data: ") + std::string(LINE_BUFFER_LIMIT / 2, 'y'),
        std::string(LINE_BUFFER_LIMIT / 2, 'y')},
       2, MSG_RESPONSE_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = relay(c.steps);
    // Comparing counts keeps a failure from printing lines as long as the bound.
    EXPECT_EQ(outcome.events.size(), c.events);
    EXPECT_EQ(outcome.error, c.error);
  }
}

}  // namespace
}  // namespace glimmerton
