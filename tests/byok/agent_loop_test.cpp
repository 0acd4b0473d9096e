/*
 * Runs byok_chat in-process against a scripted HTTP fake and checks which requests it sends, in
 * what order, and which message ends a question; one last test calls tool_result_block directly.
 * The fixture's single request handler plays both the MCP server and the model provider, told
 * apart by URL suffix. A test sets up tools and queues provider replies, calls ask(), then reads
 * back the recorded bodies and channel events. The handler reads fixture state at call time, so
 * all setup must come before ask().
 */
#include "byok/agent_loop.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "byok/fake_http.hpp"
#include "byok/mcp_client.hpp"
#include "connection/config.hpp"
#include "connection/credential_store.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"
#include "support/memory_store.hpp"

namespace glimmerton {
namespace {

using testing::FakeHttp;
using testing::FakeReply;

// Stores a copy of each event behind a mutex, and values() hands out a copy too, so a test can
// compare events without holding the lock.
class RecordingChannel final : public EventChannel {
 public:
  void send(const json& value) override {
    std::lock_guard lock(mutex_);
    values_.push_back(value);
  }
  std::vector<json> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  // Mutable because values() is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<json> values_;
};

// "t0", "t1", ...: appended, since g++ 12 at -O3 reports a false -Wrestrict inside
// libstdc++ for `"t" + std::to_string(i)`.
std::string numbered(std::string prefix, int i) {
  prefix += std::to_string(i);
  return prefix;
}

json tool_use(const std::string& id, const std::string& name, json input = json::object()) {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
// Content and stop reason are the two parts the tests vary; cases that need a malformed reply
// build the JSON by hand instead.
json reply(json content, const std::string& stop_reason) {
  return {{"id", "msg"}, {"type", "message"}, {"content", std::move(content)}, {"stop_reason", stop_reason}};
}

// Uses the MCP spelling inputSchema. The provider must receive the same schema as input_schema,
// which the first test checks.
json listed_tool(const std::string& name) {
  return {{"name", name},
          {"description", "about " + name},
          {"inputSchema", {{"type", "object"}, {"properties", json::object()}}}};
}

// A byok connection in an in-memory store, a fake MCP server and a scripted provider.
class AgentLoopTest : public ::testing::Test {
 protected:
  AgentLoopTest() {
    // The service is on port 9 and the provider on port 8, so a request sent to the wrong origin
    // shows up in its URL. The fields are positional, and the empty string is the token, which
    // byok mode does without.
    save(Config{"http://127.0.0.1:9", "http://127.0.0.1:9", "byok", "", "sk-provider", "gl_mcp_secret",
                "model-x"});
    env_.credentials = &store_;
    env_.http = &http_;
    env_.provider_origin = "http://127.0.0.1:8";
    for (std::string_view name : ALLOWED_TOOLS) tools_.push_back(listed_tool(std::string(name)));
    // Listed by the server but not among ALLOWED_TOOLS, so the model asking for it must be
    // refused.
    tools_.push_back(listed_tool("update_game_notes"));
  }

  // The same service and account pair is used each time, so a later save replaces the connection
  // the constructor stored.
  void save(const Config& connection) {
    store_.put(SERVICE_NAME, CONNECTION_ACCOUNT, config_to_text(connection));
  }

  Result<std::string> ask(std::string_view question = "How is Moonfall doing?",
                          const json& history = json::array()) {
    return byok_chat(question, history, events_, env_);
  }

  // The JSON bodies sent to one of the two endpoints, in order.
  std::vector<json> bodies(std::string_view path_suffix) const {
    std::vector<json> found;
    for (const HttpRequest& request : http_.requests()) {
      // A body that does not parse is kept as null rather than dropped, so the indexes still match
      // the order of the requests.
      if (request.url.ends_with(path_suffix)) found.push_back(parse_strict(request.body).value_or(json()));
    }
    return found;
  }
  std::vector<json> tool_calls() const {
    std::vector<json> calls;
    for (const json& body : bodies("/mcp")) {
      // Counts calls that reached the server, whatever it answered. A tool refused by the loop
      // leaves no entry here.
      if (body.value("method", "") == "tools/call") calls.push_back(body["params"]);
    }
    return calls;
  }

  // A URL ending in /v1/messages takes the next queued provider reply; anything else is treated as
  // a JSON-RPC request to the MCP server.
  FakeReply answer(const HttpRequest& request) {
    if (request.url.ends_with("/v1/messages")) {
      // With the queue empty the model ends its turn with "done", so a test needs to script just
      // the replies it cares about.
      if (provider_.empty()) return FakeReply{200, {reply(json::array({text_block("done")}), "end_turn").dump()}};
      FakeReply next = std::move(provider_.front());
      provider_.pop_front();
      return next;
    }
    const json body = parse_strict(request.body).value_or(json::object());
    const std::string id = body.value("id", "");
    const std::string method = body.value("method", "");
    json result = json::object();
    // An override replaces the whole result, not just the tools array, so a test can send a result
    // of the wrong shape. The initialize request matches neither branch and gets an empty object.
    if (method == "tools/list") result = tools_list_result_.value_or(json{{"tools", tools_}});
    if (method == "tools/call") result = tool_result_(body["params"]);
    // The id from the request is sent back, since a JSON-RPC reply is matched to its request by
    // id.
    return FakeReply{200, {json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump()}};
  }

  void script(const json& provider_reply) { provider_.push_back(FakeReply{200, {provider_reply.dump()}}); }

  testing::MemoryStore store_;
  RecordingChannel events_;
  // The handler uses members declared further down. That works because it first runs inside ask(),
  // when the whole fixture has been built.
  FakeHttp http_{[this](const HttpRequest& request) { return answer(request); }};
  Environment env_;
  json tools_ = json::array();
  std::optional<json> tools_list_result_;
  // Has no isError member, so by default a tool call counts as successful.
  std::function<json(const json& params)> tool_result_ = [](const json& params) {
    return json{{"content", json::array({text_block("rows for " + params.value("name", ""))})}};
  };
  std::deque<FakeReply> provider_;
};

TEST_F(AgentLoopTest, RunsToolsAndReturnsTheFinalText) {
  // Mixes a tool that is not allowed, an entry whose name is a number, an entry that is no object
  // and one with nothing but a name. Three survive: list_games, run_sql and get_game_brief, in the
  // server's order.
  tools_ = json::array({listed_tool("update_game_notes"), listed_tool("list_games"), json{{"name", 5}}, json(3),
                        json{{"name", "run_sql"}}, listed_tool("get_game_brief")});
  tool_result_ = [](const json& params) {
    // Two forms of isError are tried: boolean true for run_sql and the string "true" for the
    // others. The boolean alone must turn into is_error true further down.
    if (params["name"] == "run_sql") return json{{"content", json::array()}, {"isError", true}};
    return json{{"content", json::array({text_block("ok")})}, {"isError", "true"}};
  };
  const json first = json::array({text_block("Let me look."), tool_use("tu_1", "list_games"),
                                  tool_use("tu_2", "run_sql", {{"query", "select 1"}})});
  script(reply(first, "tool_use"));
  // The image block is skipped and the two text blocks are joined with a line feed, which gives
  // "Moonfall\nis fine."
  script(reply(json::array({text_block("Moonfall"), json{{"type", "image"}}, text_block("is fine.")}), "end_turn"));

  auto answer = ask("How is Moonfall doing?", json::array({json{{"role", "user"}, {"content", "hi"}},
                                                          json{{"role", "assistant"}, {"content", "hello"}}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "Moonfall\nis fine.");

  const std::vector<json> mcp = bodies("/mcp");
  // One initialize, one tools/list and two tools/call.
  ASSERT_EQ(mcp.size(), 4u);
  EXPECT_EQ(mcp[0]["method"], "initialize");
  EXPECT_EQ(mcp[0]["params"], (json{{"protocolVersion", "2025-03-26"},
                                    {"capabilities", json::object()},
                                    {"clientInfo", {{"name", "glimmerton-tovan"}, {"version", "0.1.0"}}}}));
  EXPECT_EQ(mcp[1]["method"], "tools/list");
  EXPECT_EQ(mcp[1]["params"], json::object());
  EXPECT_EQ(tool_calls(), (std::vector<json>{{{"name", "list_games"}, {"arguments", json::object()}},
                                             {{"name", "run_sql"}, {"arguments", {{"query", "select 1"}}}}}));
  EXPECT_EQ(events_.values(), (std::vector<json>{{{"type", "tool_start"}, {"name", "list_games"}},
                                                 {{"type", "tool_start"}, {"name", "run_sql"}}}));

  // run_sql was listed without description or schema. It is still offered, with null for both.
  const json offered = json::array({
      {{"name", "list_games"}, {"description", "about list_games"}, {"input_schema", listed_tool("x")["inputSchema"]}},
      {{"name", "run_sql"}, {"description", nullptr}, {"input_schema", nullptr}},
      {{"name", "get_game_brief"},
       {"description", "about get_game_brief"},
       {"input_schema", listed_tool("x")["inputSchema"]}},
  });
  const std::vector<json> calls = bodies("/v1/messages");
  ASSERT_EQ(calls.size(), 2u);
  const json history_and_question = json::array({{{"role", "user"}, {"content", "hi"}},
                                                 {{"role", "assistant"}, {"content", "hello"}},
                                                 {{"role", "user"}, {"content", "How is Moonfall doing?"}}});
  EXPECT_EQ(calls[0], (json{{"model", "model-x"},
                            {"max_tokens", 2048},
                            {"system", std::string(SYSTEM_TEXT)},
                            {"tools", offered},
                            {"messages", history_and_question}}));
  // The second request repeats the whole conversation, because each provider call carries its full
  // context.
  json after_tools = history_and_question;
  // The assistant turn goes back unchanged, text block included, so that the tool_use ids the
  // results refer to are present.
  after_tools.push_back({{"role", "assistant"}, {"content", first}});
  // Both results travel in one user message, in the order of the calls. Each content is the entire
  // MCP result as compact text, with keys sorted because the JSON type keeps its objects in key
  // order.
  after_tools.push_back(
      {{"role", "user"},
       {"content", json::array({{{"type", "tool_result"},
                                 {"tool_use_id", "tu_1"},
                                 {"content", R"({"content":[{"text":"ok","type":"text"}],"isError":"true"})"},
                                 {"is_error", false}},
                                {{"type", "tool_result"},
                                 {"tool_use_id", "tu_2"},
                                 {"content", R"({"content":[],"isError":true})"},
                                 {"is_error", true}}})}});
  EXPECT_EQ(calls[1]["messages"], after_tools);

  for (const HttpRequest& request : http_.requests()) {
    if (!request.url.ends_with("/v1/messages")) continue;
    EXPECT_EQ(request.url, "http://127.0.0.1:8/v1/messages");
    EXPECT_EQ(request.method, "POST");
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"x-api-key", "sk-provider"}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
    // Comparing the whole vector also fixes the header order and rules out extra headers.
    EXPECT_EQ(request.headers, headers);
  }
}

// The stop reason alone decides whether the loop goes on, not the presence of tool_use blocks.
TEST_F(AgentLoopTest, ATurnWithoutToolUseBlocksStillAppendsAnEmptyResultMessage) {
  script(reply(json::array({text_block("thinking")}), "tool_use"));
  // An end_turn without any text is a success with an empty answer, not an error.
  script(reply(json::array(), "end_turn"));
  auto answer = ask();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "");
  const json messages = bodies("/v1/messages").at(1)["messages"];
  // The question, the assistant turn and the result message that holds no results.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2], (json{{"role", "user"}, {"content", json::array()}}));
}

// Missing members are passed on as JSON null, both to the MCP server and back to the provider,
// rather than ending the question.
TEST_F(AgentLoopTest, ToolUseBlocksWithoutIdOrInputSendNull) {
  script(reply(json::array({{{"type", "tool_use"}, {"name", "list_games"}}}), "tool_use"));
  // The second reply is the fixture's default "done", so the question still succeeds.
  ASSERT_TRUE(ask().has_value());
  EXPECT_EQ(tool_calls(), (std::vector<json>{{{"name", "list_games"}, {"arguments", nullptr}}}));
  EXPECT_EQ(bodies("/v1/messages").at(1)["messages"].back()["content"][0]["tool_use_id"], nullptr);
}

// Each case is the first provider reply to a fresh question. Text that came with a stop reason
// such as max_tokens is not handed out as a partial answer.
TEST_F(AgentLoopTest, ProviderRepliesThatEndTheQuestion) {
  const struct {
    std::string name;
    FakeReply provider;
    std::string message;
  } cases[] = {
      {"max_tokens with text", {200, {reply(json::array({text_block("partial")}), "max_tokens").dump()}},
       MSG_PROVIDER_STOPPED},
      {"no stop reason", {200, {json{{"content", json::array()}}.dump()}}, MSG_PROVIDER_STOPPED},
      {"stop reason not a string", {200, {json{{"content", json::array()}, {"stop_reason", 1}}.dump()}},
       MSG_PROVIDER_STOPPED},
      {"content not an array", {200, {json{{"content", "x"}, {"stop_reason", "end_turn"}}.dump()}},
       MSG_MISSING_PROVIDER_CONTENT},
      {"reply not an object", {200, {"[]"}}, MSG_MISSING_PROVIDER_CONTENT},
      {"not JSON", {200, {"<html>"}}, MSG_INVALID_PROVIDER_RESPONSE},
      {"body read error", {200, {"{\"content\":"}, BodyError::TimedOut}, MSG_INVALID_PROVIDER_RESPONSE},
      {"body over the bound", {200, {std::string(PROVIDER_REPLY_LIMIT + 1, ' ')}}, MSG_INVALID_PROVIDER_RESPONSE},
      {"status 401", {401, {"{}"}}, "Server returned HTTP 401. Check connection, permissions and balance."},
      {"no response", FakeReply::none(), MSG_CONNECTION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assignment replaces the whole queue, so nothing is left over from the case before.
    provider_ = {c.provider};
    auto answer = ask();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.message);
  }
}

TEST_F(AgentLoopTest, SixthReplysToolsRunBeforeTheSixStepLimit) {
  // Seven replies are queued although six may be used. If the loop went one step too far, it would
  // take the seventh and the counts below would show it.
  for (int i = 0; i < 7; ++i) script(reply(json::array({tool_use(numbered("t", i), "list_games")}), "tool_use"));
  auto answer = ask();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), MSG_SIX_STEP_LIMIT);
  EXPECT_EQ(bodies("/v1/messages").size(), 6u);
  // The tools of the sixth reply still run, even though no further model call will see their
  // results.
  EXPECT_EQ(tool_calls().size(), 6u);
  EXPECT_EQ(events_.values().size(), 6u);
}

TEST_F(AgentLoopTest, TheThirteenthToolCallEndsTheQuestion) {
  json thirteen = json::array();
  // Blocks 0 to 11 are valid and run; the thirteenth, index 12, is the one over the limit.
  for (int i = 0; i < 13; ++i) thirteen.push_back(tool_use(numbered("t", i), "get_game_brief"));
  // The limit is counted before the name is looked at.
  thirteen[12] = json{{"type", "tool_use"}, {"id", "t12"}, {"name", 7}};
  script(reply(thirteen, "tool_use"));
  auto answer = ask();
  ASSERT_FALSE(answer.has_value());
  // Were the name checked first, the numeric name would give MSG_INVALID_TOOL_NAME here instead.
  EXPECT_EQ(answer.error(), MSG_TOOL_CALL_LIMIT);
  EXPECT_EQ(tool_calls().size(), 12u);
  EXPECT_EQ(bodies("/v1/messages").size(), 1u);
}

// The count belongs to the question, not to one reply: 7 calls from the first reply and 5 from the
// second make 12, and the sixth block of the second reply is refused.
TEST_F(AgentLoopTest, TheToolCallLimitCountsAcrossReplies) {
  json seven = json::array(), six = json::array();
  for (int i = 0; i < 7; ++i) seven.push_back(tool_use(numbered("a", i), "list_games"));
  for (int i = 0; i < 6; ++i) six.push_back(tool_use(numbered("b", i), "list_games"));
  script(reply(seven, "tool_use"));
  script(reply(six, "tool_use"));
  auto answer = ask();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), MSG_TOOL_CALL_LIMIT);
  EXPECT_EQ(tool_calls().size(), 12u);
}

// Blocks are checked one by one as they are run, not all up front. In the first case list_games
// has already been called when update_game_notes ends the question, hence one call made.
TEST_F(AgentLoopTest, ToolRequestsThatEndTheQuestion) {
  const struct {
    std::string name;
    json blocks;
    std::string message;
    std::size_t calls_made;
  } cases[] = {
      {"listed but not allowed", json::array({tool_use("a", "list_games"), tool_use("b", "update_game_notes")}),
       MSG_UNAVAILABLE_TOOL, 1},
      {"never listed", json::array({tool_use("a", "drop_tables")}), MSG_UNAVAILABLE_TOOL, 0},
      {"name not a string", json::array({json{{"type", "tool_use"}, {"id", "a"}, {"name", nullptr}}}),
       MSG_INVALID_TOOL_NAME, 0},
      {"name missing", json::array({json{{"type", "tool_use"}, {"id", "a"}}}), MSG_INVALID_TOOL_NAME, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning into http_ empties the request log but keeps the object's address, so the pointer
    // in env_ still refers to it.
    http_ = FakeHttp([this](const HttpRequest& request) { return answer(request); });
    events_.clear();
    provider_.clear();
    script(reply(c.blocks, "tool_use"));
    auto answer = ask();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.message);
    EXPECT_EQ(tool_calls().size(), c.calls_made);
    // A tool_start event is sent for calls that are really made; a refused tool must not be
    // announced.
    EXPECT_EQ(events_.values().size(), c.calls_made);
  }
}

TEST_F(AgentLoopTest, ToolOutputIsBoundedInCompactJsonBytes) {
  // {"content":[{"text":"xxx…","type":"text"}]}
  const std::size_t overhead = std::string(R"({"content":[{"text":"","type":"text"}]})").size();
  std::size_t size = 0;
  // Captures size by reference, so the one lambda serves both rounds of the loop.
  tool_result_ = [&](const json&) {
    return json{{"content", json::array({text_block(std::string(size - overhead, 'x'))})}};
  };
  for (const auto& [bytes, ok] : {std::pair{TOOL_OUTPUT_LIMIT, true}, std::pair{TOOL_OUTPUT_LIMIT + 1, false}}) {
    SCOPED_TRACE(bytes);
    size = bytes;
    provider_.clear();
    http_ = FakeHttp([this](const HttpRequest& request) { return answer(request); });
    script(reply(json::array({tool_use("a", "run_sql")}), "tool_use"));
    auto answer = ask();
    if (ok) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      // Reading the string back from the request undoes the outer JSON escaping, which leaves the
      // length the limit applies to.
      EXPECT_EQ(bodies("/v1/messages").at(1)["messages"].back()["content"][0]["content"].get<std::string>().size(),
                bytes);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), MSG_TOOL_OUTPUT_TOO_LARGE);
    }
  }
}

TEST_F(AgentLoopTest, RequestsRefusedBeforeAnyNetworkCall) {
  // Exactly at the bound, so one more byte must be refused, while the string by itself is accepted
  // at the end of this test.
  const std::string twenty_thousand(QUESTION_LIMIT, 'q');
  const struct {
    std::string name;
    std::string mode;
    std::string question;
  } cases[] = {
      {"hosted key mode", "key", "hello"},
      {"sign-in mode", "signin", "hello"},
      {"mode in capitals", "BYOK", "hello"},
      {"blank question", "byok", " \t\n"},
      {"Unicode blank question", "byok", "\xe3\x80\x80\xc2\xa0"},
      {"empty question", "byok", ""},
      {"question one byte too long", "byok", twenty_thousand + "q"},
      {"multi-byte question over the bound", "byok", [] {
         std::string s;
         // The bound is in bytes, not characters: 6,667 euro signs of three bytes each make 20,001
         // bytes.
         for (int i = 0; i < 6667; ++i) s += "\xe2\x82\xac";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything except the mode and the question is filled in, so a refusal can come from one of
    // those two alone.
    save(Config{"http://127.0.0.1:9", "http://127.0.0.1:9", c.mode, "gl_tovan_x", "sk", "gl_mcp_x", "m"});
    auto answer = ask(c.question);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), MSG_INVALID_BYOK_REQUEST);
  }
  // The fake is not replaced between the cases, so one check after the loop covers all of them.
  EXPECT_TRUE(http_.requests().empty());

  save(Config{"http://127.0.0.1:9", "http://127.0.0.1:9", "byok", "", "sk", "gl_mcp_x", "m"});
  EXPECT_TRUE(ask(twenty_thousand).has_value());
}

// A missing entry and an unusable one give different messages: the first tells the user to
// connect, the second that the saved connection is invalid. Neither reaches the network.
TEST_F(AgentLoopTest, CredentialFailuresPassThrough) {
  store_.remove(SERVICE_NAME, CONNECTION_ACCOUNT).value();
  auto missing = ask();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), MSG_CONNECT_FIRST);

  store_.put(SERVICE_NAME, CONNECTION_ACCOUNT, "{}");
  auto invalid = ask();
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), MSG_SAVED_CONNECTION_INVALID);
  EXPECT_TRUE(http_.requests().empty());
}

TEST_F(AgentLoopTest, AToolListWithoutAToolsArrayIsRefused) {
  for (const json& result : {json::object(), json{{"tools", json::object()}}, json(nullptr), json::array()}) {
    SCOPED_TRACE(result.dump());
    // A JSON null is still a value inside the optional, so the handler sends it and does not fall
    // back to tools_.
    tools_list_result_ = result;
    auto answer = ask();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), MSG_INVALID_TOOL_LIST);
  }
  EXPECT_TRUE(bodies("/v1/messages").empty());
}

TEST_F(AgentLoopTest, McpFailuresEndTheQuestionWithTheirMessage) {
  http_ = FakeHttp([this](const HttpRequest& request) {
    // Fails the tool call alone; initialize and tools/list go to the normal handler so that the
    // loop gets that far.
    if (request.url.ends_with("/mcp") && request.body.find("tools/call") != std::string::npos) {
      const std::string id = parse_strict(request.body).value()["id"];
      return FakeReply{200, {json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -1}}}}.dump()}};
    }
    return answer(request);
  });
  script(reply(json::array({tool_use("a", "list_games")}), "tool_use"));
  auto answer = ask();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), MSG_MCP_REJECTED);
  // A JSON-RPC error ends the question at once. A result with isError true is different: it goes
  // back to the model as a tool_result.
  EXPECT_EQ(bodies("/v1/messages").size(), 1u);
}

json entries(std::size_t count) {
  json history = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    // Even indexes are user entries and odd ones assistant entries, each with its own text, so a
    // shifted window would be noticed.
    history.push_back({{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", "entry " + std::to_string(i)}});
  }
  return history;
}

TEST_F(AgentLoopTest, OnlyTheLastTwelveHistoryEntriesAreCheckedAndSent) {
  // Of 20 entries the last twelve are indexes 8 to 19. The bad entries at 3 and 7 fall outside and
  // must not cause a failure.
  json history = entries(20);
  history[3] = {{"role", "system"}, {"content", "ignored"}};
  history[7] = "not even an object";
  // An unknown member in a kept entry is sent on unchanged.
  history[19]["extra"] = "kept";
  auto answer = ask("next?", history);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  json expected(history.begin() + 8, history.end());
  expected.push_back({{"role", "user"}, {"content", "next?"}});
  EXPECT_EQ(bodies("/v1/messages").at(0)["messages"], expected);
}

TEST_F(AgentLoopTest, ABadEntryAmongTheLastTwelveFailsAfterTheToolList) {
  // Puts one bad entry into an otherwise valid history. Index 8 is the first one checked and 19
  // the last.
  const auto with = [](std::size_t index, json entry) {
    json history = entries(20);
    history[index] = std::move(entry);
    return history;
  };
  const struct {
    std::string name;
    json history;
  } cases[] = {
      {"system role", with(8, {{"role", "system"}, {"content", "x"}})},
      {"role in capitals", with(19, {{"role", "User"}, {"content", "x"}})},
      {"content not a string", with(10, {{"role", "user"}, {"content", json::array()}})},
      {"content missing", with(10, {{"role", "user"}})},
      {"not an object", with(12, json("user"))},
      {"content over 30000 bytes", with(19, {{"role", "user"}, {"content", std::string(30'001, 'c')}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_ = FakeHttp([this](const HttpRequest& request) { return answer(request); });
    auto answer = ask("next?", c.history);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), MSG_INVALID_HISTORY);
    const std::vector<json> mcp = bodies("/mcp");
    // Both MCP requests have gone out before the history is checked, but the provider has not been
    // called.
    ASSERT_EQ(mcp.size(), 2u);
    EXPECT_EQ(mcp[1]["method"], "tools/list");
    EXPECT_TRUE(bodies("/v1/messages").empty());
  }
  // Exactly 30,000 bytes pass. Entry 18 is a user entry as well, so this also shows that roles
  // need not alternate.
  EXPECT_TRUE(ask("next?", with(19, {{"role", "user"}, {"content", std::string(30'000, 'c')}})).has_value());
}

// The byte 0xff cannot occur in UTF-8, so the JSON library refuses to serialize it. The failure
// must come back as an error value, not as an exception.
TEST(ToolResultBlock, RefusesResultsThatCannotBeWrittenAsJson) {
  auto block = tool_result_block("id", json{{"text", "\xff"}});
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(), MSG_INVALID_TOOL_OUTPUT);
}

}  // namespace
}  // namespace glimmerton
