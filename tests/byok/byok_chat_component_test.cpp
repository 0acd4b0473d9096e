// byok_chat end to end through tovan-bridge: the MCP server is the official SDK's (both
// reply forms) or, for replies the SDK never sends, a loopback server of our own; the
// model provider is a scripted loopback Messages API.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "byok/bridge_session.hpp"
#include "byok/loopback_http.hpp"
#include "support/mcp_sdk_server.hpp"
#include "support/standin.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {
namespace {

using testing::BridgeAnswer;
using testing::BridgeSession;
using testing::http_answer;
using testing::LoopbackHttp;
using testing::LoopbackRequest;
using testing::McpSdkServer;

// Both keys are distinctive strings, because TearDown searches everything the bridge wrote for
// them and a chance match would fail the test.
constexpr const char* MCP_KEY = "gl_mcp_sdk_secret_4711";
constexpr const char* PROVIDER_KEY = "sk-provider-secret-0815";

// The tools the SDK server lists that the loop may offer, in listing order. The comparison below
// depends on filtering that keeps this order.
const std::vector<std::string> ALLOWED_IN_SERVER_ORDER = {
    "run_sql",           "list_games",           "get_game_brief",        "list_playtest_jobs",
    "get_playtest_report", "get_starting_context", "search_studio_context", "list_playtest_findings"};

json tool_use(const std::string& id, const std::string& name, json input = json::object()) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
json reply(json content, const std::string& stop_reason) {
  return {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", std::move(content)},
          {"stop_reason", stop_reason}};
}

// The Messages API on loopback: answers the scripted replies in order, then end_turn "done".
class ScriptedProvider {
 public:
  // Starts a new script: unused replies are dropped and the position goes back to zero. The
  // server's request log is not cleared, so requests() keeps counting across scripts.
  void script(std::vector<json> replies) {
    std::lock_guard lock(mutex_);
    replies_ = std::move(replies);
    next_ = 0;
  }
  std::string origin() const { return server_.origin(); }
  std::vector<LoopbackRequest> requests() const { return server_.requests(); }
  std::vector<json> bodies() const {
    std::vector<json> found;
    // Unreadable bodies become null, so an index here matches the same index in requests().
    for (const auto& request : requests()) found.push_back(parse_strict(request.body).value_or(json()));
    return found;
  }

 private:
  std::string answer(const LoopbackRequest&) {
    // The server's callback and script() share replies_ and next_, hence the lock.
    std::lock_guard lock(mutex_);
    // Past the last scripted reply the model simply finishes, so a test that scripts one tool turn
    // still gets an answer.
    const json next = next_ < replies_.size() ? replies_[next_++] : reply(json::array({text_block("done")}), "end_turn");
    return http_answer(200, next.dump());
  }

  std::mutex mutex_;
  std::vector<json> replies_;
  std::size_t next_ = 0;
  // Declared last so that it is built after the mutex and replies its callback uses, and destroyed
  // before them.
  LoopbackHttp server_{[this](const LoopbackRequest& request) { return answer(request); }};
};

// Both keys are filled in for either mode, so when a "key" connection is refused, missing
// credentials cannot be the cause. The token is set in that mode alone.
json byok_connection(const std::string& base, const std::string& mode = "byok") {
  return {{"base", base}, {"dashboard", base}, {"mode", mode}, {"token", mode == "key" ? "gl_tovan_k" : ""},
          {"providerKey", PROVIDER_KEY}, {"mcpKey", MCP_KEY}, {"model", "claude-test-model"}};
}

// Each test runs once per reply form of the SDK server, plain JSON and event stream, with the same
// expectations for both.
class ByokChatTest : public ::testing::TestWithParam<McpSdkServer::Mode> {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp here, before the bridge exists, which is why bridge_ is optional.
    if (!McpSdkServer::installed()) GTEST_SKIP() << McpSdkServer::NOT_INSTALLED;
    sdk_.emplace(GetParam(), MCP_KEY);
    ASSERT_TRUE(sdk_->ok());
    // The provider's origin is a start option of the bridge, so the provider must already be
    // listening. It is, since it starts with the fixture.
    bridge_.emplace(std::vector<std::string>{"--vault=memory", "--provider=" + provider_.origin()});
    save(byok_connection(sdk_->origin()));
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no bridge to look at.
    if (!bridge_) return;
    // Covers stdout and stderr of the whole test, including the answers to save_connection and any
    // error text.
    const std::string output = bridge_->output();
    EXPECT_EQ(output.find(MCP_KEY), std::string::npos) << "the MCP key left the process";
    EXPECT_EQ(output.find(PROVIDER_KEY), std::string::npos) << "the provider key left the process";
  }

  void save(const json& connection) {
    const BridgeAnswer saved = bridge_->call("save_connection", {{"connection", connection}});
    // A failed assertion here returns from save() alone; the calling test carries on with the
    // connection saved before.
    ASSERT_TRUE(saved.ok.has_value()) << saved.error.value_or("");
  }

  BridgeAnswer ask(const std::string& question = "How is Moonfall doing?", const json& history = json::array()) {
    // The channel reference makes the bridge write events as separate lines, which call() collects
    // into BridgeAnswer::events.
    return bridge_->call("byok_chat", {{"question", question}, {"history", history}, {"events", {{"$channel", 1}}}});
  }

  // Reads the server's own log, so these are requests that really arrived there, in order.
  std::vector<json> mcp_methods() const {
    std::vector<json> methods;
    for (const json& entry : sdk_->log()) methods.push_back(entry["body"]["method"]);
    return methods;
  }
  std::vector<json> tool_calls() const {
    std::vector<json> calls;
    for (const json& entry : sdk_->log()) {
      if (entry["body"]["method"] == "tools/call") calls.push_back(entry["body"]["params"]);
    }
    return calls;
  }

  std::optional<McpSdkServer> sdk_;
  ScriptedProvider provider_;
  // Declared last, so it is destroyed first: the bridge ends while both servers are still up.
  std::optional<BridgeSession> bridge_;
};

void expect_error(const BridgeAnswer& answer, const std::string& message) {
  // The message dereferences ok, but gtest evaluates it only when the check fails, and then ok has
  // a value.
  EXPECT_FALSE(answer.ok.has_value()) << answer.ok->dump();
  EXPECT_EQ(answer.error.value_or("<no error>"), message);
}

TEST_P(ByokChatTest, AnswersWithTheToolsOfTheMcpServer) {
  // The third call names a game that does not exist. Its result is flagged as an error, yet the
  // loop continues and the model still answers.
  const json first = json::array({text_block("Checking."), tool_use("tu_1", "list_games"),
                                  tool_use("tu_2", "get_game_brief", {{"gameId", "moonfall"}}),
                                  tool_use("tu_3", "get_game_brief", {{"gameId", "no-such-game"}})});
  provider_.script({reply(first, "tool_use"),
                    reply(json::array({text_block("Moonfall is a tactics game."), text_block("Ember Run too.")}),
                          "end_turn")});
  const BridgeAnswer answer = ask("How is Moonfall doing?",
                                  json::array({{{"role", "user"}, {"content", "Hi"}},
                                               {{"role", "assistant"}, {"content", "Hello!"}}}));
  ASSERT_TRUE(answer.ok.has_value()) << answer.error.value_or("");
  EXPECT_EQ(*answer.ok, "Moonfall is a tactics game.\nEmber Run too.");
  EXPECT_EQ(answer.events, (std::vector<json>{{{"type", "tool_start"}, {"name", "list_games"}},
                                              {{"type", "tool_start"}, {"name", "get_game_brief"}},
                                              {{"type", "tool_start"}, {"name", "get_game_brief"}}}));

  EXPECT_EQ(mcp_methods(), (std::vector<json>{"initialize", "tools/list", "tools/call", "tools/call", "tools/call"}));
  EXPECT_EQ(tool_calls().at(1), (json{{"name", "get_game_brief"}, {"arguments", {{"gameId", "moonfall"}}}}));
  // A set drops duplicates, so five entries for five requests prove that no id was used twice.
  std::set<std::string> ids;
  for (const json& entry : sdk_->log()) {
    EXPECT_EQ(entry["accept"], "application/json, text/event-stream");
    EXPECT_EQ(entry["protocolVersion"], "2025-03-26");
    // Checked on each logged request: the client carries no session id from one request to the
    // next.
    EXPECT_EQ(entry["sessionId"], nullptr);
    ids.insert(entry["body"]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 5u);

  const auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), PROVIDER_KEY);
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  const std::vector<json> bodies = provider_.bodies();
  EXPECT_EQ(bodies[0]["model"], "claude-test-model");
  EXPECT_EQ(bodies[0]["max_tokens"], 2048);
  EXPECT_TRUE(bodies[0]["system"].get<std::string>().starts_with("You are Tovan, a game studio assistant."));
  std::vector<std::string> offered;
  for (const json& tool : bodies[0]["tools"]) {
    offered.push_back(tool["name"]);
    EXPECT_TRUE(tool["description"].is_string());
    EXPECT_EQ(tool["input_schema"]["type"], "object");
  }
  // update_game_notes is not in the expected list, and the order is the server's.
  EXPECT_EQ(offered, ALLOWED_IN_SERVER_ORDER);
  EXPECT_EQ(bodies[0]["messages"], json::array({{{"role", "user"}, {"content", "Hi"}},
                                                {{"role", "assistant"}, {"content", "Hello!"}},
                                                {{"role", "user"}, {"content", "How is Moonfall doing?"}}}));

  const json messages = bodies[1]["messages"];
  // Two history entries, the question, the assistant's tool turn and one message with all results.
  // The last two are indexes 3 and 4.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[3], (json{{"role", "assistant"}, {"content", first}}));
  const json results = messages[4]["content"];
  EXPECT_EQ(messages[4]["role"], "user");
  ASSERT_EQ(results.size(), 3u);
  // Results follow the order of the tool_use blocks, and the call for the unknown game is the one
  // marked as an error.
  const std::vector<std::pair<std::string, bool>> expected = {{"tu_1", false}, {"tu_2", false}, {"tu_3", true}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i]["type"], "tool_result");
    EXPECT_EQ(results[i]["tool_use_id"], expected[i].first);
    EXPECT_EQ(results[i]["is_error"], expected[i].second);
    // The whole MCP result, as compact JSON text.
    const auto result = parse_strict(results[i]["content"].get<std::string>());
    ASSERT_TRUE(result.has_value());
    // Parsing and writing the text again yields the same string, so it was already compact and in
    // the writer's key order.
    EXPECT_EQ(to_compact(*result), results[i]["content"]);
    EXPECT_TRUE((*result)["content"].is_array());
  }
  // Shows that the server's real data for the tu_2 call reached the provider, not just a
  // well-formed wrapper.
  EXPECT_NE(results[1]["content"].get<std::string>().find("Moonfall Tactics"), std::string::npos);
}

TEST_P(ByokChatTest, TheSixthRepliesToolsRunBeforeTheSixStepLimit) {
  std::vector<json> replies;
  // One reply more than the loop may use, so that an extra step would be counted instead of ending
  // on the default "done".
  for (int i = 0; i < 7; ++i) replies.push_back(reply(json::array({tool_use("t" + std::to_string(i), "list_games")}), "tool_use"));
  provider_.script(replies);
  const BridgeAnswer answer = ask();
  expect_error(answer, "Reached the six-step limit. Narrow your question before starting another paid request.");
  EXPECT_EQ(provider_.requests().size(), 6u);
  // Six calls for six replies: the last reply's tool runs before the limit is reported.
  EXPECT_EQ(tool_calls().size(), 6u);
  EXPECT_EQ(answer.events.size(), 6u);
}

TEST_P(ByokChatTest, ThirteenToolsInOneReplyMakeTwelveCalls) {
  json blocks = json::array();
  for (int i = 0; i < 13; ++i) blocks.push_back(tool_use("t" + std::to_string(i), "get_starting_context"));
  provider_.script({reply(blocks, "tool_use")});
  const BridgeAnswer answer = ask();
  // The limit is reached inside the reply, so twelve calls and their events have happened and the
  // provider is not asked again.
  expect_error(answer, "Reached the 12-call MCP limit for this question");
  EXPECT_EQ(tool_calls().size(), 12u);
  EXPECT_EQ(answer.events.size(), 12u);
  EXPECT_EQ(provider_.requests().size(), 1u);
}

TEST_P(ByokChatTest, AToolThatWasNotOfferedIsNeverCalled) {
  provider_.script({reply(json::array({tool_use("t", "update_game_notes", {{"gameId", "moonfall"}, {"notes", "x"}})}),
                          "tool_use")});
  const BridgeAnswer answer = ask();
  expect_error(answer, "The model requested an unavailable tool");
  // The arguments look complete, so the refusal rests on the tool's name. Neither a call nor an
  // event may come from it.
  EXPECT_TRUE(tool_calls().empty());
  EXPECT_TRUE(answer.events.empty());
}

TEST_P(ByokChatTest, AStopForAnyOtherReasonFailsEvenWithText) {
  // The text looks like the start of an answer, but it must not be passed off as a complete one.
  provider_.script({reply(json::array({text_block("Moonfall is")}), "max_tokens")});
  expect_error(ask(), "Provider stopped before completing the answer");
}

TEST_P(ByokChatTest, ToolOutputIsBoundedAtOneHundredThousandBytes) {
  // resultBytes makes the server pad its result to that length, measured as the compact JSON the
  // loop passes on.
  provider_.script({reply(json::array({tool_use("a", "run_sql", {{"query", "q"}, {"resultBytes", 100'000}})}), "tool_use")});
  const BridgeAnswer fits = ask();
  ASSERT_TRUE(fits.ok.has_value()) << fits.error.value_or("");
  // Request 0 carried the question and request 1 the tool result; its last message holds the
  // result text.
  EXPECT_EQ(provider_.bodies().at(1)["messages"].back()["content"][0]["content"].get<std::string>().size(), 100'000u);

  provider_.script({reply(json::array({tool_use("a", "run_sql", {{"query", "q"}, {"resultBytes", 100'001}})}), "tool_use")});
  // One byte more ends the question, on the same bridge that has just answered one.
  expect_error(ask(), "Tool output too large; narrow your question");
}

json entries(std::size_t count) {
  json history = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    history.push_back({{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", "entry " + std::to_string(i)}});
  }
  return history;
}

TEST_P(ByokChatTest, OnlyTheLastTwelveHistoryEntriesCount) {
  json history = entries(20);
  history[2] = {{"role", "system"}, {"content", "dropped unchecked"}};
  const BridgeAnswer answer = ask("Next?", history);
  ASSERT_TRUE(answer.ok.has_value()) << answer.error.value_or("");
  // Index 8 is the first of the last twelve among 20 entries, so the system entry at index 2 is
  // dropped without being checked.
  json expected(history.begin() + 8, history.end());
  expected.push_back({{"role", "user"}, {"content", "Next?"}});
  EXPECT_EQ(provider_.bodies().at(0)["messages"], expected);

  // Index 12 lies within the last twelve, so the same kind of entry now fails the question.
  history[12] = {{"role", "system"}, {"content", "checked"}};
  // The log also holds the requests of the first question. Remembering its size lets the check
  // below look at the second question alone.
  const std::size_t before = sdk_->log().size();
  expect_error(ask("Next?", history), "Invalid conversation history");
  // Found only after initialize and tools/list, before any model call.
  const std::vector<json> methods = mcp_methods();
  EXPECT_EQ(std::vector<json>(methods.begin() + static_cast<long>(before), methods.end()),
            (std::vector<json>{"initialize", "tools/list"}));
  // The one request comes from the first question; the second never reached the provider.
  EXPECT_EQ(provider_.requests().size(), 1u);
}

TEST_P(ByokChatTest, AHostedConnectionIsRefusedBeforeAnyNetworkCall) {
  // Replaces the connection saved in SetUp and differs from it in mode and token.
  save(byok_connection(sdk_->origin(), "key"));
  expect_error(ask(), "Invalid BYOK request");
  EXPECT_TRUE(sdk_->log().empty());
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_P(ByokChatTest, AWrongMcpKeyEndsWithTheStatusMessage) {
  json connection = byok_connection(sdk_->origin());
  // The server was started with MCP_KEY and answers any other key with 401. The question ends
  // there, before a paid model request is made.
  connection["mcpKey"] = "gl_mcp_not_this_one";
  save(connection);
  expect_error(ask(), "Server returned HTTP 401. Check connection, permissions and balance.");
  EXPECT_TRUE(provider_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothReplyForms, ByokChatTest,
                         ::testing::Values(McpSdkServer::Mode::Json, McpSdkServer::Mode::EventStream),
                         [](const auto& info) {
                           // These names become part of the test names, so they may hold only
                           // letters, digits and underscores.
                           return info.param == McpSdkServer::Mode::Json ? "PlainJson" : "EventStream";
                         });

// Replies the SDK never sends, from a loopback MCP server of our own: `initialize` gets
// the case's answer, `tools/list` an empty list, and the model ends its turn at once.
TEST(ByokChatReplies, EdgeCasesOfTheMcpReply) {
  // Members are passed as raw text, so a case can send combinations a JSON builder would make
  // awkward, such as a null error next to a result.
  const auto rpc_reply = [](const std::string& id, const std::string& members) {
    return R"({"jsonrpc":"2.0","id":")" + id + "\"," + members + "}";
  };
  const auto padded = [&](const std::string& id, std::size_t size) {
    std::string body = rpc_reply(id, R"("result":{})");
    // Fills up with spaces after the opening brace. Whitespace there is valid JSON, so the length
    // is the one thing that differs between the two size cases. The size must not be smaller than
    // the body, or the subtraction would wrap around.
    body.insert(1, size - body.size(), ' ');
    return http_answer(200, body);
  };
  // In most failing cases one detail of the initialize reply is off. An error member counts even
  // when it is null, and a numeric id does not match the string id that was sent.
  const struct {
    std::string name;
    std::function<std::string(const std::string& id)> initialize;
    std::optional<std::string> message;  // nothing: the question is answered
  } cases[] = {
      {"plain JSON after a line feed", [&](const std::string& id) { return http_answer(200, "\n" + rpc_reply(id, R"("result":{})")); },
       std::nullopt},
      {"notification first, CR LF, data without a space",
       [&](const std::string& id) {
         // The first event is a notification without an id and must be passed over. The second
         // holds the reply, with CR LF line ends and no space after "data:".
         return http_answer(200,
                            "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\r\n\r\n"
                            "event: message\r\ndata:" + rpc_reply(id, R"("result":{})") + "\r\n\r\n",
                            "text/event-stream");
       },
       std::nullopt},
      {"error null beside result", [&](const std::string& id) { return http_answer(200, rpc_reply(id, R"("error":null,"result":{})")); },
       "MCP rejected the request. Check token permissions and MCP budget."},
      {"numeric id", [](const std::string&) { return http_answer(200, R"({"jsonrpc":"2.0","id":1,"result":{}})"); },
       "Missing MCP result"},
      {"exactly 1,000,000 bytes", [&](const std::string& id) { return padded(id, 1'000'000); }, std::nullopt},
      {"1,000,001 bytes", [&](const std::string& id) { return padded(id, 1'000'001); },
       "MCP result exceeds desktop limit"},
      {"invalid UTF-8 in an ignored line",
       [&](const std::string& id) {
         // The bad byte is in a comment line that an event-stream reader ignores. It is refused
         // all the same, so the encoding check covers more than the data lines.
         return http_answer(200, ": caf\xe9\ndata: " + rpc_reply(id, R"("result":{})") + "\n", "text/event-stream");
       },
       "Invalid MCP encoding"},
      {"not JSON", [](const std::string&) { return http_answer(200, "{\"jsonrpc\":"); }, "Invalid MCP response"},
      {"empty 202", [](const std::string&) { return http_answer(202, ""); }, "Missing MCP result"},
      {"status 403", [](const std::string&) { return http_answer(403, "{}"); },
       "Server returned HTTP 403. Check connection, permissions and balance."},
      {"body cut short",
       [](const std::string&) {
         // Promises 100 bytes and delivers 5, so the connection closes in the middle of the body.
         return std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"id\"");
       },
       "MCP connection interrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttp mcp([&](const LoopbackRequest& request) {
      const json body = parse_strict(request.body).value_or(json::object());
      const std::string id = body.value("id", "");
      // The case's reply goes to initialize alone. If the bridge accepts it, tools/list gets an
      // ordinary empty list.
      if (body.value("method", "") == "initialize") return c.initialize(id);
      return http_answer(200, rpc_reply(id, R"("result":{"tools":[]})"));
    });
    ScriptedProvider provider;
    provider.script({reply(json::array({text_block("fine")}), "end_turn")});
    // Each case has its own servers and bridge, so request counts start at zero and a failure
    // cannot affect the next case.
    BridgeSession bridge({"--vault=memory", "--provider=" + provider.origin()});
    ASSERT_TRUE(bridge.call("save_connection", {{"connection", byok_connection(mcp.origin())}}).ok.has_value());
    const BridgeAnswer answer =
        bridge.call("byok_chat", {{"question", "q"}, {"history", json::array()}, {"events", {{"$channel", 1}}}});
    if (c.message) {
      expect_error(answer, *c.message);
      // The question ended at initialize; tools/list was never sent.
      EXPECT_EQ(mcp.requests().size(), 1u);
    } else {
      ASSERT_TRUE(answer.ok.has_value()) << answer.error.value_or("");
      EXPECT_EQ(*answer.ok, "fine");
      // An empty tool list is acceptable, and the provider then receives an empty array.
      EXPECT_TRUE(provider.bodies().at(0)["tools"].empty());
    }
    // The key must be on each MCP request, including those whose reply is refused.
    for (const auto& request : mcp.requests()) EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + MCP_KEY);
  }
}

// Copying or serializing a document recurses per level: replies nested 100,000 deep (a few
// hundred kilobytes, well inside the size bounds) are refused as unreadable, and the
// bridge goes on answering.
TEST(ByokChatReplies, DeeplyNestedRepliesAreRefusedAndTheBridgeKeepsAnswering) {
  // The brackets balance, so this is valid JSON and its depth is the sole reason to refuse it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Written by the test and read in the server's callback, hence atomic.
  std::atomic<bool> deep_mcp{true};
  LoopbackHttp mcp([&](const LoopbackRequest& request) {
    const json body = parse_strict(request.body).value_or(json::object());
    const std::string id = body.value("id", "");
    // While the flag is set even initialize gets the deep result, so the first question ends
    // before any provider call.
    const std::string result = deep_mcp ? deep : R"({"tools":[]})";
    return http_answer(200, R"({"jsonrpc":"2.0","id":")" + id + R"(","result":)" + result + "}");
  });
  LoopbackHttp provider([&](const LoopbackRequest&) {
    // The nesting hides in an extra member of a text block. Without it the reply would be an
    // ordinary finished answer.
    return http_answer(200, R"({"content":[{"type":"text","text":"x","extra":)" + deep + R"(}],"stop_reason":"end_turn"})");
  });
  BridgeSession bridge({"--vault=memory", "--provider=" + provider.origin()});
  ASSERT_TRUE(bridge.call("save_connection", {{"connection", byok_connection(mcp.origin())}}).ok.has_value());
  const auto ask = [&] {
    return bridge.call("byok_chat", {{"question", "q"}, {"history", json::array()}, {"events", {{"$channel", 1}}}});
  };

  expect_error(ask(), "Invalid MCP response");
  // An answer to another command shows that the process survived and still holds the saved
  // connection.
  EXPECT_EQ(bridge.call("settings", json::object()).ok.value_or(json())["mode"], "byok");

  // With MCP replies readable again, the same question gets as far as the provider and meets the
  // deep reply there.
  deep_mcp = false;
  expect_error(ask(), "Invalid provider response");
  EXPECT_EQ(bridge.call("settings", json::object()).ok.value_or(json())["mode"], "byok");
}

// The stand-in service plays both the MCP server and the model provider, so that
// bring-your-own-AI can be tried without any account.
TEST(ByokChatStandin, AnswersFromTheSampleStudioInBothReplyForms) {
  testing::Standin standin;
  ASSERT_TRUE(standin.ok());
  BridgeSession bridge({"--vault=memory", "--provider=" + standin.origin()});
  ASSERT_TRUE(bridge.call("save_connection", {{"connection", byok_connection(standin.origin())}}).ok.has_value());
  for (const char* scenario : {"null", R"({"events": true})"}) {
    SCOPED_TRACE(scenario);
    standin.set_scenario("mcp", scenario);
    const BridgeAnswer answer =
        bridge.call("byok_chat", {{"question", "How is Star Harbor doing?"}, {"history", json::array()},
                                  {"events", {{"$channel", 1}}}});
    ASSERT_TRUE(answer.ok.has_value()) << answer.error.value_or("");
    EXPECT_NE(answer.ok->get<std::string>().find("Harbour boss difficulty"), std::string::npos) << *answer.ok;
    EXPECT_EQ(answer.events.at(0), (json{{"type", "tool_start"}, {"name", "get_starting_context"}}));
    // Four events mean four tool calls in each question.
    EXPECT_EQ(answer.events.size(), 4u);
  }
  const json state = standin.state();
  // Three model requests per question, for two questions.
  EXPECT_EQ(state["counters"]["messages"], 6);
  // Each question makes one initialize, one tools/list and four tools/call requests, which is 6,
  // and 12 for both.
  EXPECT_EQ(state["counters"]["mcp"], 12);
  // Called once in each round, so both reply forms went through the same tools.
  EXPECT_EQ(state["mcp"]["metered"]["list_games"], 2);
  EXPECT_FALSE(state["mcp"]["metered"].contains("update_game_notes"));
}

}  // namespace
}  // namespace glimmerton
