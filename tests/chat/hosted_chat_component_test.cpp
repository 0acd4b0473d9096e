// hosted_chat against real parts: the Secret Service keyring, libcurl, and a loopback
// server that sends any bytes, split anywhere, with pauses and cuts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_component_fixture.hpp"
#include "chat/hosted_chat.hpp"
#include "chat/recovery.hpp"
#include "support/raw_server.hpp"

namespace glimmerton {
namespace {

using namespace std::chrono_literals;
using testing::http_head;
using testing::RawEnding;
using testing::RawScript;
using testing::RawServer;
using testing::RawStep;
using testing::chat::WaitingChannel;

constexpr const char* TOKEN = "gl_tovan_component";
constexpr const char* REQUEST_ID = "5b7c0f7e-2f1d-4c55-9a3e-0c6f1e2d3a4b";
// Left open, without the closing quote and brace, so that a case can cut it inside the arrow,
// which takes three bytes. DELTA_CLOSED is built from it; strings at this level are initialised
// from top to bottom, so the order has to stay.
const std::string DELTA = "{\"type\":\"text_delta\",\"text\":\"Day 7 \xe2\x86\x92 33% ";
const std::string DELTA_CLOSED = DELTA + "\"}";
const std::string DONE = R"({"type":"done","conversationId":"conv-1"})";
const std::string ERROR_EVENT = R"({"type":"error","error":"Warehouse offline"})";

// A chunked body states its own end, so a connection closed without the last chunk can be told
// from a finished one.
std::string head() { return http_head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}); }
// One chunk of a chunked body.
std::string chunk(const std::string& data) {
  char size[32];
  // The size line counts bytes in hexadecimal: 26 bytes of data give "1a". Empty data would give
  // the same bytes as LAST_CHUNK and end the body.
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}
const std::string LAST_CHUNK = "0\r\n\r\n";

ChatRequest question() { return ChatRequest{"star-harbor", "What changed after 1.4?", std::nullopt, REQUEST_ID}; }

class HostedChatComponent : public testing::chat::RealParts {
 protected:
  void SetUp() override {
    // The base SetUp has to run first: it clears the app's keyring items, which would wipe out a
    // connection saved before it.
    RealParts::SetUp();
    connect(server.url(""), TOKEN);
  }
  Result<json> ask(WaitingChannel& events, const ChatRequest& request = question()) {
    return hosted_chat(request, events, env);
  }

  RawServer server;
};

// An event counts only once its line feed is in: "unterminated done" carries the full text of DONE
// but ends as MSG_ENDED_EARLY. Closing the connection is a clean end for a body without chunks,
// which gives the same message when "done" is missing, but it interrupts a chunked body that has
// had no last chunk.
TEST_F(HostedChatComponent, RelaysTheStreamHoweverItIsCut) {
  std::string many;
  std::vector<std::string> many_events;
  for (int i = 0; i < 300; ++i) {
    const std::string event = R"({"type":"text_delta","text":"word )" + std::to_string(i) + R"( "})";
    many += "data: " + event + "\n\n";
    many_events.push_back(event);
  }
  many_events.push_back(DONE);
  const std::string delta_line = "data: " + DELTA_CLOSED + "\n";
  const std::string arrow_split = "data: " + DELTA;  // split inside the three bytes of the arrow
  // find() gives the index of the arrow's first byte; adding 1 leaves that byte in the first chunk
  // and the other two in the next.
  const std::size_t inside_arrow = arrow_split.find("\xe2\x86\x92") + 1;
  // In the "error event" case the server holds the connection open, so the call has to end on the
  // event itself. The event is relayed as it came, the DONE after it is not, and the result is
  // MSG_ANALYST_FAILED instead of the event's own text.
  const struct {
    std::string name;
    std::vector<RawStep> steps;
    RawEnding ending;
    std::vector<std::string> events;
    std::string error;  // empty: null result
  } cases[] = {
      {"two lines", {head() + chunk(delta_line + "data: " + DONE + "\n") + LAST_CHUNK}, RawEnding::Close,
       {DELTA_CLOSED, DONE}, ""},
      {"crlf", {head() + chunk("data: " + DELTA_CLOSED + "\r\n\r\ndata: " + DONE + "\r\n") + LAST_CHUNK},
       RawEnding::Close, {DELTA_CLOSED, DONE}, ""},
      {"line split across chunks and reads",
       {head() + chunk(delta_line.substr(0, 9)), {chunk(delta_line.substr(9) + "da"), 20ms},
        {chunk("ta: " + DONE.substr(0, 5)), 20ms}, {chunk(DONE.substr(5)), 20ms}, {chunk("\n") + LAST_CHUNK, 20ms}},
       RawEnding::Close, {DELTA_CLOSED, DONE}, ""},
      {"split inside a character",
       {head() + chunk(arrow_split.substr(0, inside_arrow)), {chunk(arrow_split.substr(inside_arrow) + "\"}\n"), 20ms},
        {chunk("data: " + DONE + "\n") + LAST_CHUNK, 20ms}},
       RawEnding::Close, {DELTA_CLOSED, DONE}, ""},
      {"many lines in one chunk", {head() + chunk(": hello\nevent: x\n\n" + many + "data: " + DONE + "\n") + LAST_CHUNK},
       RawEnding::Close, many_events, ""},
      {"read until close", {http_head(200, {{"Connection", "close"}}) + delta_line, {"data: " + DONE + "\n", 20ms}},
       RawEnding::Close, {DELTA_CLOSED, DONE}, ""},
      {"unterminated done", {head() + chunk(delta_line + "data: " + DONE) + LAST_CHUNK}, RawEnding::Close,
       {DELTA_CLOSED}, MSG_ENDED_EARLY},
      {"closed cleanly before done", {http_head(200, {{"Connection", "close"}}) + delta_line}, RawEnding::Close,
       {DELTA_CLOSED}, MSG_ENDED_EARLY},
      {"cut before done", {head() + chunk(delta_line), {chunk("data: {\"type\":"), 20ms}}, RawEnding::Cut,
       {DELTA_CLOSED}, MSG_STREAM_INTERRUPTED},
      {"chunked body closed early", {head() + chunk(delta_line)}, RawEnding::Close, {DELTA_CLOSED},
       MSG_STREAM_INTERRUPTED},
      {"not json", {head() + chunk(delta_line + "data: {\"type\":\"text_delta\",\"text\":oops}\n") + LAST_CHUNK},
       RawEnding::Close, {DELTA_CLOSED}, MSG_INVALID_ANALYST_RESPONSE},
      {"error event", {head() + chunk(delta_line + "data: " + ERROR_EVENT + "\n"), {chunk("data: " + DONE + "\n"), 20ms}},
       RawEnding::Hold, {DELTA_CLOSED, ERROR_EVENT}, MSG_ANALYST_FAILED},
      {"events after done", {head() + chunk("data: " + DONE + "\n" + delta_line) + LAST_CHUNK}, RawEnding::Close,
       {DONE, DELTA_CLOSED}, ""},
      {"payment required", {testing::http_response(402, R"({"error":"balance"})")}, RawEnding::Close, {},
       "Server returned HTTP 402. Check connection, permissions and balance."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(RawScript(c.steps, c.ending));
    WaitingChannel events;
    // Each case asks with the same request id, so the question left pending by the case before
    // does not block it.
    auto result = ask(events);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->is_null());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    // Checked after failures too: whatever was relayed before the error stays delivered, byte for
    // byte.
    EXPECT_EQ(events.texts(), c.events);
    // Whatever happened, the question stays pending until the front end clears it.
    EXPECT_EQ(pending_request(env).value(), request_record(question()));
  }
}

// Nothing is cleared between the attempts, so the second is a recovery and has to look exactly
// like the first. The request id travels in a header and not in the body, and a missing
// conversation is sent as an explicit null.
TEST_F(HostedChatComponent, SendsTheQuestionWithItsRequestIdAgainOnRecovery) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    server.enqueue(RawScript({head() + chunk("data: " + DONE + "\n") + LAST_CHUNK}));
    WaitingChannel events;
    ASSERT_TRUE(ask(events));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/desktop/games/star-harbor/agent/chat");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_EQ(request.header("X-Glimmerton-Request-Id"), REQUEST_ID);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Glimmerton-Tovan/0.3.0-rc.2");
    EXPECT_EQ(request.body, R"({"conversationId":null,"question":"What changed after 1.4?"})");
  }
  auto cleared = clear_pending(REQUEST_ID, env);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE(pending_request(env).value().is_null());
  // pending_request also gives null for a record it merely hides, such as one of another
  // connection. Asking the keyring directly shows that the item itself is gone.
  EXPECT_EQ(lookup("pending-request"), "");
}

// Each event reaches the channel as soon as its line is in, not when the body ends.
TEST_F(HostedChatComponent, EventsArriveWhileTheStreamIsPaused) {
  server.enqueue(RawScript({head() + chunk("data: " + DELTA_CLOSED + "\n"), testing::gated(chunk("data: " + DONE + "\n")),
                            LAST_CHUNK}));
  WaitingChannel events;
  Result<json> result = fail("not run");
  std::thread asking([&] { result = ask(events); });
  // The wait is bounded, and its outcome is only stored here. The gate has to be released and the
  // thread joined before any fatal assertion, because leaving the function with a joinable
  // std::thread ends the process. `result` is also written by that thread, so it may be read only
  // after the join.
  const bool first_arrived = events.wait_for(1);
  server.release();
  asking.join();
  EXPECT_TRUE(first_arrived);
  EXPECT_EQ(server.gate_timeouts(), 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events.texts(), (std::vector<std::string>{DELTA_CLOSED, DONE}));
}

// A "data: " line that makes the body exactly 2,000,000 bytes passes however the
// transport cuts it; one byte more of an unfinished line fails.
TEST_F(HostedChatComponent, LineBufferBoundHoldsOverTheNetwork) {
  const std::string start = "data: {\"type\":\"done\",\"conversationId\":\"c\",\"pad\":\"";
  const std::string end = "\"}\n";
  const std::string at_bound = start + std::string(LINE_BUFFER_LIMIT - start.size() - end.size(), 'p') + end;
  ASSERT_EQ(at_bound.size(), LINE_BUFFER_LIMIT);
  std::vector<RawStep> steps = {head() + chunk("data: " + DELTA_CLOSED + "\n")};
  // Cuts 2,000,000 bytes into six chunks of 300,000 and one of 200,000. The delta line sent first
  // does not count towards the bound, since it has already been consumed.
  for (std::size_t at = 0; at < at_bound.size(); at += 300'000) steps.emplace_back(chunk(at_bound.substr(at, 300'000)));
  steps.emplace_back(LAST_CHUNK);
  server.enqueue(RawScript(steps));
  WaitingChannel events;
  auto result = ask(events);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(events.texts().size(), 2u);
  // "data: " takes 6 bytes and the line feed 1, which leaves 1,999,993.
  EXPECT_EQ(events.texts()[1].size(), LINE_BUFFER_LIMIT - 7);  // without "data: " and the line feed

  // With its 6-byte prefix this makes 2,000,001 bytes and no line feed. The line feed in the next
  // chunk comes too late to save it.
  const std::string over = "data: " + std::string(LINE_BUFFER_LIMIT + 1 - 6, 'x');
  server.enqueue(RawScript({head() + chunk("data: " + DELTA_CLOSED + "\n") + chunk(over), chunk("\n") + LAST_CHUNK}));
  WaitingChannel more;
  auto refused = ask(more);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MSG_RESPONSE_TOO_LARGE);
  EXPECT_EQ(more.texts(), std::vector<std::string>{DELTA_CLOSED});
}

TEST_F(HostedChatComponent, PendingQuestionsAreTiedToTheirConnection) {
  server.enqueue(RawScript({head() + chunk("data: " + DELTA_CLOSED + "\n")}, RawEnding::Cut));
  WaitingChannel events;
  EXPECT_EQ(ask(events).error(), MSG_STREAM_INTERRUPTED);

  ChatRequest other = question();
  other.question = "Another question";
  other.request_id = "req-another-0000001";
  EXPECT_EQ(ask(events, other).error(), MSG_RECOVER_FIRST);
  // Still one request: the second question was refused before anything was sent.
  EXPECT_EQ(server.requests().size(), 1u);

  // Under another key the record is invisible, cannot be cleared, and gives way.
  connect(server.url(""), "gl_tovan_other_key");
  EXPECT_TRUE(pending_request(env).value().is_null());
  EXPECT_EQ(clear_pending(REQUEST_ID, env).error(), MSG_RECOVERY_MISMATCH);
  server.enqueue(RawScript({head() + chunk("data: " + DONE + "\n") + LAST_CHUNK}));
  WaitingChannel replaced;
  // The new question succeeds and overwrites the record that belonged to the first key, as the
  // next check shows.
  ASSERT_TRUE(ask(replaced, other));
  EXPECT_EQ(pending_request(env).value(), request_record(other));
  EXPECT_EQ(server.requests().back().header("X-Glimmerton-Request-Id"), "req-another-0000001");
}

// Saving the byok connection replaces the one from SetUp. The refusal has to come before any side
// effect, so neither a connection to the server nor a pending record may exist afterwards.
TEST_F(HostedChatComponent, ByokConnectionsAreRefused) {
  connect(server.url(""), "", "byok");
  WaitingChannel events;
  EXPECT_EQ(ask(events).error(), MSG_CHOOSE_HOSTED);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_EQ(lookup("pending-request"), "");
}

}  // namespace
}  // namespace glimmerton
