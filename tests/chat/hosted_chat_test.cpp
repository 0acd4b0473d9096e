// hosted_chat on the in-memory store and a recording HTTP fake: argument rules, the
// check-and-save of the pending request, and the request that goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chat/chat_fakes.hpp"
#include "chat/hosted_chat.hpp"
#include "chat/recovery.hpp"
#include "chat/recovery_on_worker.hpp"
#include "connection/config.hpp"
#include "support/memory_store.hpp"

namespace glimmerton {
namespace {

using testing::chat::FakeHttp;
using testing::MemoryStore;
using testing::read_pending_on_worker;
using testing::save_pending_on_worker;
using testing::chat::RecordingChannel;

// At 36 characters this id sits inside the accepted 16 to 100. It is the default of question(), so
// two plain question() calls in one test describe the same request, which the resend tests rely
// on.
constexpr const char* REQUEST_ID = "3f2b6c1e-8d4a-4b7e-9c0d-1a2b3c4d5e6f";
// Tests put "data: " before this text and a newline after it to make a stream line. The events
// channel is then expected to hold the bare JSON.
const std::string DONE = R"({"type":"done","conversationId":"c-9"})";

// The conversation id is left unset, which request_record turns into a JSON null. Tests that need
// one assign it afterwards.
ChatRequest question(std::string text = "Why did day-7 retention drop?", std::string request_id = REQUEST_ID) {
  return ChatRequest{"star-harbor", std::move(text), std::nullopt, std::move(request_id)};
}

TEST(ChatArguments, FollowTheirRules) {
  std::string three_byte_max;
  // 6666 characters of 3 bytes make 19998 bytes, and one more makes 20001. No such text hits 20000
  // exactly, so the ASCII rows cover the exact limit. The pair shows that bytes are counted: 6667
  // characters are already refused.
  for (int i = 0; i < 6666; ++i) three_byte_max += "\xe6\xbc\xa2";
  // The length rows come in pairs on either side of a limit: 20000 bytes for the question, 16 and
  // 100 characters for the request id, 100 for the game id. The Unicode row holds U+3000, U+00A0
  // and a newline, so a blank check that knows just ASCII spaces would fail it. The last row shows
  // that the conversation id may hold slashes, dots and wide spaces.
  const struct { std::string name; ChatRequest request; bool ok; } cases[] = {
      {"plain", question(), true},
      {"20000 ASCII bytes", question(std::string(20000, 'q')), true},
      {"19998 bytes of 3-byte characters", question(three_byte_max), true},
      {"20001 bytes", question(three_byte_max + "\xe6\xbc\xa2"), false},
      {"20001 ASCII bytes", question(std::string(20001, 'q')), false},
      {"spaces only", question("   "), false},
      {"unicode spaces only", question("\xe3\x80\x80\xc2\xa0\n"), false},
      {"empty", question(""), false},
      {"sent untrimmed", question("  padded  "), true},
      {"not UTF-8", question("bad \xff"), false},
      {"request id of 16", question("q", std::string(16, 'r')), true},
      {"request id of 15", question("q", std::string(15, 'r')), false},
      {"request id of 100", question("q", std::string(100, 'r')), true},
      {"request id of 101", question("q", std::string(101, 'r')), false},
      {"request id with dot", question("q", "abcdefgh.ijklmnop"), false},
      {"request id with slash", question("q", "abcdefgh/ijklmnop"), false},
      {"game id empty", ChatRequest{"", "q", std::nullopt, REQUEST_ID}, false},
      {"game id of 100", ChatRequest{std::string(100, 'g'), "q", std::nullopt, REQUEST_ID}, true},
      {"game id of 101", ChatRequest{std::string(101, 'g'), "q", std::nullopt, REQUEST_ID}, false},
      {"game id with space", ChatRequest{"star harbor", "q", std::nullopt, REQUEST_ID}, false},
      {"game id non-ASCII", ChatRequest{"caf\xc3\xa9", "q", std::nullopt, REQUEST_ID}, false},
      {"any conversation id", ChatRequest{"g", "q", std::string("../ \xe2\x80\x83"), REQUEST_ID}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_chat_request(c.request), c.ok);
  }
}

TEST(ChatArguments, RecordHoldsTheFourValues) {
  // The exact text matters: an unset conversation id is written as null and not left out, and the
  // keys come in alphabetical order without spaces.
  EXPECT_EQ(to_compact(request_record(question())),
            std::string(R"({"conversationId":null,"gameId":"star-harbor","question":"Why did day-7 retention drop?",)") +
                R"("requestId":")" + REQUEST_ID + R"("})");
  ChatRequest with_conversation = question();
  with_conversation.conversation_id = "c-1";
  EXPECT_EQ(request_record(with_conversation)["conversationId"], "c-1");
  // A conversation id alone makes a different record, so adding one to a pending question no
  // longer counts as repeating it.
  EXPECT_NE(request_record(with_conversation), request_record(question()));
}

// The environment points at this fixture's own store and HTTP fake, so a test can swap either
// pointer before it calls hosted_chat. Each test starts connected in "key" mode with
// gl_tovan_first, the token that saved records are matched against.
class HostedChat : public ::testing::Test {
 protected:
  void SetUp() override {
    env.credentials = &store;
    env.http = &http;
    connect("gl_tovan_first", "key");
  }
  // Writes the connection item straight into the store. The first address is the one the chat
  // request goes to; it appears in the URL checked below.
  void connect(const std::string& token, const std::string& mode) {
    const Config config{"http://127.0.0.1:9", "http://127.0.0.1:8", mode, token, "", "", ""};
    store.put(SERVICE_NAME, "connection", config_to_text(config));
  }
  // Queues one reply whose body arrives as a single chunk. Replies are used in order, one for each
  // request sent.
  void answer(std::string body, int status = 200) { http.answers.push_back({status, {std::move(body)}}); }
  // The outer result says whether the read worked, the inner optional whether a record exists. A
  // failed read is reported as a test failure here and then looks like "no record" to the caller,
  // since a function with a return value cannot use ASSERT.
  std::optional<PendingRequest> pending() {
    auto record = read_pending_on_worker(&store);
    EXPECT_TRUE(record);
    return record ? *record : std::nullopt;
  }

  MemoryStore store;
  FakeHttp http;
  Environment env;
  RecordingChannel events;
};

TEST_F(HostedChat, SavesThePendingRequestThenSendsTheQuestion) {
  std::optional<PendingRequest> pending_at_send;
  // The record is read while the request is being sent. Looking after hosted_chat returns could
  // not tell a save before the send from one after it.
  http.on_send = [&](const HttpRequest&) { pending_at_send = pending(); };
  answer("data: " + DONE + "\n");
  // The padding and the newline must come through unchanged in both the saved record and the body.
  ChatRequest request = question("  padded question \n");
  request.conversation_id = "c-1";
  auto result = hosted_chat(request, events, env);
  ASSERT_TRUE(result) << result.error();
  // The command's own result is null; the answer's content reaches the caller through the events
  // channel.
  EXPECT_TRUE(result->is_null());
  EXPECT_EQ(events.texts(), std::vector<std::string>{DONE});

  ASSERT_TRUE(pending_at_send);
  EXPECT_EQ(pending_at_send->token, "gl_tovan_first");
  EXPECT_EQ(pending_at_send->request, request_record(request));

  ASSERT_EQ(http.sent.size(), 1u);
  const HttpRequest& sent = http.sent[0];
  EXPECT_EQ(sent.method, "POST");
  // The game id travels in the path and the request id in a header, so the body below carries just
  // the conversation id and the question.
  EXPECT_EQ(sent.url, "http://127.0.0.1:9/api/v1/desktop/games/star-harbor/agent/chat");
  // Comparing whole vectors fixes the order of the headers and also fails on an extra one.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer gl_tovan_first"},
      {"X-Glimmerton-Request-Id", REQUEST_ID},
      {"Content-Type", "application/json"}};
  EXPECT_EQ(sent.headers, headers);
  EXPECT_EQ(sent.body, R"({"conversationId":"c-1","question":"  padded question \n"})");
  // The command never removes the pending request; the front end clears it.
  EXPECT_TRUE(pending());
}

// Tells whether a message is in the shared list of failures that mean nothing was sent. A wrong
// entry there would mislead the user about a paid request, so tests check both membership and
// absence.
bool named_not_sent(std::string_view message) {
  return std::find(shared_texts::NOT_SENT.begin(), shared_texts::NOT_SENT.end(), message) != shared_texts::NOT_SENT.end();
}

// Each refusal is one of the failures the page knows were never sent.
TEST_F(HostedChat, RefusesBeforeTouchingAnything) {
  // Each row breaks one precondition and keeps the others, so the message names that precondition
  // alone.
  const struct { std::string name; std::string mode; bool connected; bool has_client; ChatRequest request; std::string message; } cases[] = {
      {"invalid arguments", "key", true, true, question(" "), MSG_INVALID_CHAT_REQUEST},
      {"byok connection", "byok", true, true, question(), MSG_CHOOSE_HOSTED},
      {"no connection", "key", false, true, question(), "Connect your tovan first"},
      {"no client", "key", true, false, question(), "Could not create network client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's store already holds a connection, so the "no connection" row needs an empty
    // one.
    MemoryStore fresh;
    env.credentials = &fresh;
    env.http = c.has_client ? &http : nullptr;
    if (c.connected) {
      const Config config{"http://127.0.0.1:9", "http://127.0.0.1:8", c.mode, "gl_tovan_first", "", "", ""};
      fresh.put(SERVICE_NAME, "connection", config_to_text(config));
    }
    // Counted after the connection is written: 1 when connected, 0 when not. An unchanged size
    // afterwards shows that no index or piece was saved.
    const std::size_t items = fresh.size();
    auto result = hosted_chat(c.request, events, env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_TRUE(named_not_sent(result.error()));
    EXPECT_EQ(fresh.size(), items);
    EXPECT_TRUE(http.sent.empty());
  }
}

TEST_F(HostedChat, AnotherPendingQuestionOfTheConnectionBlocksANewOne) {
  // The stream ends without a "done" event, so the call fails after the request was sent and its
  // record stays pending.
  answer(std::string("data: ") + R"({"type":"text_delta","text":"partial"})" + "\n");
  auto first = hosted_chat(question(), events, env);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), MSG_ENDED_EARLY);

  auto other = hosted_chat(question("A different question", "req-other-000000001"), events, env);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), MSG_RECOVER_FIRST);
  // Still the one request from the first call: the refused question never reached the network.
  EXPECT_EQ(http.sent.size(), 1u);

  // The same four values again: the recovery of the same paid request.
  answer("data: " + DONE + "\n");
  auto again = hosted_chat(question(), events, env);
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(http.sent.size(), 2u);
  // Equal headers include the request id, so the resend carries the same identity as the first
  // attempt.
  EXPECT_EQ(http.sent[1].headers, http.sent[0].headers);
  EXPECT_EQ(http.sent[1].body, http.sent[0].body);
  EXPECT_EQ(pending()->request, request_record(question()));
}

TEST_F(HostedChat, ARecordOfAnotherTokenIsReplaced) {
  // Plants a record under a token other than the connected one. Unlike a pending question of the
  // same connection, it must not block the new question.
  ASSERT_TRUE(save_pending_on_worker(&store, PendingRequest{"gl_tovan_old", request_record(question("Old", "req-old-00000000001"))}));
  answer("data: " + DONE + "\n");
  auto result = hosted_chat(question(), events, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(pending()->token, "gl_tovan_first");
  EXPECT_EQ(pending()->request, request_record(question()));
  // Leaving the old record's single piece behind would make this 4.
  EXPECT_EQ(store.size(), 3u);  // connection, index, one piece
}

TEST_F(HostedChat, FailuresAfterSavingKeepThePendingRequest) {
  // An empty answer list means the fake has no reply to give. The "cut" row delivers one chunk and
  // then a transport error in the middle of the body.
  const struct { std::string name; std::vector<FakeHttp::Answer> answers; std::string message; } cases[] = {
      {"no response", {}, "Connection failed. The request may have run; do not resend a paid request blindly."},
      {"payment required", {{402, {}}}, "Server returned HTTP 402. Check connection, permissions and balance."},
      {"redirect", {{302, {}}}, "Server returned HTTP 302. Check connection, permissions and balance."},
      {"cut", {{200, {std::string("data: {}\n"), BodyError::Transport}}}, MSG_STREAM_INTERRUPTED},
  };
  // The store is shared between rows. The first row saves the record, and the later ones pass the
  // pending check because they repeat the same four values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttp fresh_http;
    fresh_http.answers = c.answers;
    env.http = &fresh_http;
    auto result = hosted_chat(question(), events, env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    // The request may have run by this point, so the message must not be one that promises it was
    // never sent.
    EXPECT_FALSE(named_not_sent(result.error()));
    ASSERT_TRUE(pending());
    EXPECT_EQ(pending()->request, request_record(question()));
  }
}

TEST_F(HostedChat, RecoveryStoreFailuresStopTheQuestion) {
  // The index announces two pieces but only piece 0 is stored, so the earlier request cannot be
  // rebuilt. Nothing may be sent while it is unknown what is pending.
  store.put(SERVICE_NAME, PENDING_ACCOUNT, R"({"generation":"g","parts":2})");
  store.put(SERVICE_NAME, recovery_account("g", 0), R"({"token":"gl_tovan_first",)");
  auto incomplete = hosted_chat(question(), events, env);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), MSG_RECOVERY_INCOMPLETE);
  EXPECT_TRUE(named_not_sent(incomplete.error()));
  EXPECT_TRUE(http.sent.empty());

  // Without the index the leftover piece is not looked at, so the next call finds no record and
  // gets as far as saving its own.
  ASSERT_TRUE(store.remove(SERVICE_NAME, PENDING_ACCOUNT));
  store.fail(MemoryStore::Op::Write, ItemError::Failure);
  auto unsaved = hosted_chat(question(), events, env);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(), MSG_RECOVERY_SAVE);
  EXPECT_TRUE(named_not_sent(unsaved.error()));
  EXPECT_TRUE(http.sent.empty());

  // A record too long to read back is refused before it is stored or sent.
  store.fail(MemoryStore::Op::Write, std::nullopt);
  ChatRequest huge = question();
  // 256 pieces of 500 characters are 128000, which this id fills alone; the JSON around it goes
  // past the bound. The id is used because a question is capped at 20000 bytes.
  huge.conversation_id = std::string(MAX_RECOVERY_PARTS * RECOVERY_PIECE_CHARS, 'c');
  auto too_large = hosted_chat(huge, events, env);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), MSG_RECOVERY_TOO_LARGE);
  EXPECT_TRUE(named_not_sent(too_large.error()));
  EXPECT_TRUE(http.sent.empty());
  EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace glimmerton
