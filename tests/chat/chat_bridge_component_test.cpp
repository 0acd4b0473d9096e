// The hosted chat and recovery commands end to end: tovan-bridge as a child process, its
// event lines, and the local stand-in service with its paid-request counts.
#include <gtest/gtest.h>

#include <string>

#include "chat/bridge_driver.hpp"
#include "support/standin.hpp"

namespace glimmerton {
namespace {

using testing::chat::BridgeDriver;
using testing::chat::BridgeReply;
using testing::Standin;

constexpr const char* REQUEST_ID = "9d7f3c2a-1b4e-4f6a-8c0d-2e3f4a5b6c7d";

class ChatBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin.ok());
    standin.set_scenario("chat", R"({"paceMs": 0})");
    const auto saved = bridge.call("save_connection",
                                   {{"connection",
                                     {{"base", standin.origin()},
                                      {"dashboard", standin.origin()},
                                      {"mode", "key"},
                                      {"token", "gl_tovan_bridge_test"},
                                      {"providerKey", ""},
                                      {"mcpKey", ""},
                                      {"model", ""}}}});
    // A fatal failure in SetUp keeps the test body from running, so no test asks without a saved
    // connection.
    ASSERT_TRUE(saved.ok) << saved.error.value_or("");
  }

  // With the default arguments a second ask() repeats the same question under the same request id,
  // which makes it a retry and not a new question.
  BridgeReply ask(const std::string& question = "Where do players quit?",
                            const std::string& request_id = REQUEST_ID) {
    // The doubled braces around "$channel" make the object {"$channel": 1}; a single pair would
    // make the array ["$channel", 1].
    return bridge.call("hosted_chat", {{"requestId", request_id},
                                       {"gameId", "star-harbor"},
                                       {"conversationId", nullptr},
                                       {"question", question},
                                       {"events", {{"$channel", 1}}}});
  }
  json chat_state() { return standin.state()["chat"]; }

  Standin standin{{"--demo"}};
  BridgeDriver bridge{{"--vault=memory"}};
};

TEST_F(ChatBridge, AnswerArrivesAsEventLinesInOrder) {
  standin.set_scenario("chat", R"({"paceMs": 5, "text": "Quits cluster at the harbour boss."})");
  const auto answer = ask();
  ASSERT_TRUE(answer.ok) << answer.error.value_or("");
  EXPECT_TRUE(answer.ok->is_null());
  std::vector<std::string> types;
  std::string text;
  for (const auto& event : answer.events) {
    types.push_back(event.value("type", ""));
    if (event.value("type", "") == "text_delta") text += event.value("text", "");
  }
  // The scenario text has six words and six text_delta events are expected, so a new text may need
  // a new list. The insight_card stands at index 8, which the title check below relies on.
  const std::vector<std::string> expected = {"tool_start", "tool_call", "text_delta", "text_delta", "text_delta",
                                             "text_delta", "text_delta", "text_delta", "insight_card", "done"};
  EXPECT_EQ(types, expected);
  EXPECT_EQ(text, "Quits cluster at the harbour boss.");
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the id begins with "conv-".
  EXPECT_EQ(answer.events.back()["conversationId"].get<std::string>().rfind("conv-", 0), 0u);
  EXPECT_EQ(answer.events[8]["card"]["title"], "Harbour boss difficulty");

  // The front end clears the pending request once the answer is complete.
  EXPECT_EQ(bridge.call("pending_request", json::object()).ok.value_or(nullptr)["requestId"], REQUEST_ID);
  EXPECT_TRUE(bridge.call("clear_pending", {{"requestId", REQUEST_ID}}).ok);
  // `ok` has to be present and hold null; an error reply, which leaves it empty, would not compare
  // equal.
  EXPECT_EQ(bridge.call("pending_request", json::object()).ok, json(nullptr));
}

TEST_F(ChatBridge, BrokenAnswerIsRecoveredWithoutASecondCharge) {
  standin.set_scenario("chat", R"({"paceMs": 0, "stream": "cut"})");
  const auto cut = ask();
  EXPECT_EQ(cut.error, "Stream interrupted. Retry with the same request ID.");
  // Events relayed before the cut stay in the reply next to the error.
  EXPECT_EQ(cut.events.size(), 3u);

  const auto pending = bridge.call("pending_request", json::object());
  ASSERT_TRUE(pending.ok);
  EXPECT_EQ(*pending.ok, (json{{"conversationId", nullptr},
                               {"gameId", "star-harbor"},
                               {"question", "Where do players quit?"},
                               {"requestId", REQUEST_ID}}));
  // While a question is pending, another one is refused, and an id that does not match cannot
  // clear it. The record has to outlast both refusals for the retry below to recover it.
  EXPECT_EQ(ask("Something else", "req-something-else-01").error,
            "Recover or explicitly dismiss the unfinished request before asking a new question");
  EXPECT_EQ(bridge.call("clear_pending", {{"requestId", "req-something-else-01"}}).error,
            "Recovery request does not match");

  standin.set_scenario("chat", R"({"paceMs": 0})");
  const auto recovered = ask();
  ASSERT_TRUE(recovered.ok) << recovered.error.value_or("");
  EXPECT_EQ(recovered.events.back()["type"], "done");
  const json state = chat_state();
  // The cut call and the recovery are two attempts under one request id, and the repeated id is
  // not charged again.
  EXPECT_EQ(state["attempts"][REQUEST_ID], 2);
  EXPECT_EQ(state["charges"][REQUEST_ID], 1);
}

// Nothing clears the pending request between the cases, so each pass retries the same question,
// even after a success. Seven calls therefore end with one charge. The "after-done" case shows
// that an event following "done" is still relayed and does not spoil the success.
TEST_F(ChatBridge, FailuresOfTheServiceEndTheCall) {
  const struct { std::string scenario; std::string error; std::string last_event; } cases[] = {
      {R"({"status": 402})", "Server returned HTTP 402. Check connection, permissions and balance.", ""},
      {R"({"paceMs": 0, "stream": "error-event"})", "The analyst could not finish this answer", "error"},
      {R"({"paceMs": 0, "stream": "not-json"})", "Invalid analyst response", "text_delta"},
      {R"({"paceMs": 0, "stream": "long-line"})", "Response exceeds desktop limit", "text_delta"},
      {R"({"paceMs": 0, "stream": "end-early"})",
       "The answer ended before completion. Retry the same request to recover it.", "text_delta"},
      {R"({"paceMs": 0, "stream": "after-done"})", "", "usage"},
      {R"({"paceMs": 0, "stream": "crlf"})", "", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    standin.set_scenario("chat", c.scenario);
    const auto answer = ask();
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    } else {
      EXPECT_EQ(answer.error, c.error);
    }
    // An empty `last_event` means that no event at all may arrive, as with status 402, where the
    // call fails before any stream is read.
    if (c.last_event.empty()) {
      EXPECT_TRUE(answer.events.empty());
    } else {
      ASSERT_FALSE(answer.events.empty());
      EXPECT_EQ(answer.events.back()["type"], c.last_event);
    }
    // The question stays pending after every failure.
    EXPECT_EQ(bridge.call("pending_request", json::object()).ok.value_or(nullptr)["requestId"], REQUEST_ID);
  }
  EXPECT_EQ(chat_state()["charges"][REQUEST_ID], 1);
}

}  // namespace
}  // namespace glimmerton
