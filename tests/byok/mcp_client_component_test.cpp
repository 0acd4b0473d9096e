// The MCP client against a real MCP server (the official TypeScript SDK, stateless
// Streamable HTTP) over libcurl: what the SDK accepts and answers, in both reply forms.
#include <gtest/gtest.h>

#include <set>

#include "byok/mcp_client.hpp"
#include "connection/service_client.hpp"
#include "platform/curl_http.hpp"
#include "support/crypto.hpp"
#include "support/mcp_sdk_server.hpp"

namespace glimmerton {
namespace {

using testing::McpSdkServer;

// Runs the client's JSON-RPC calls against a live SDK server, once for each reply mode, and checks
// both what comes back and what the server logged. The fixture starts a server per test and points
// a connection and an HTTP factory at it; call() sends through them. One test walks through
// successes and refusals and then inspects the log, one changes the key, and one bypasses the RPC
// call to look at the raw reply. The server is given this key, and so is the connection.
constexpr const char* MCP_KEY = "gl_mcp_component_key";

class SdkServerTest : public ::testing::TestWithParam<McpSdkServer::Mode> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before a server is started, and GoogleTest then does not run the
    // test body.
    if (!McpSdkServer::installed()) GTEST_SKIP() << McpSdkServer::NOT_INSTALLED;
    server_.emplace(GetParam(), MCP_KEY);
    ASSERT_TRUE(server_->ok());
    // env_ keeps a pointer to the fixture's own factory, so both last for the whole test.
    env_.http = &http_;
    // The values are matched to fields by position, so a change in the order of Config's fields
    // must be carried over here.
    connection_ = Config{server_->origin(), server_->origin(), "byok", "", "sk", MCP_KEY, "m"};
  }

  // Reads connection_ at each call, so a test can alter it beforehand.
  Result<json> call(std::string_view method, const json& params) { return rpc(method, params, connection_, env_); }

  // Optional because the server can only be built in SetUp, after the installed check. Declared
  // first, it is destroyed last, after the HTTP factory.
  std::optional<McpSdkServer> server_;
  CurlHttpClientFactory http_;
  Environment env_;
  Config connection_;
};

TEST_P(SdkServerTest, AnswersEachStatelessCall) {
  auto initialized = call("initialize", {{"protocolVersion", "2025-03-26"},
                                         {"capabilities", json::object()},
                                         {"clientInfo", {{"name", "glimmerton-tovan"}, {"version", "0.1.0"}}}});
  ASSERT_TRUE(initialized.has_value()) << initialized.error();
  EXPECT_EQ((*initialized)["protocolVersion"], "2025-03-26");

  // No notifications/initialized and no session: the SDK serves the next call regardless.
  auto listed = call("tools/list", json::object());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  std::vector<std::string> names;
  for (const json& tool : (*listed)["tools"]) names.push_back(tool["name"]);
  // Comparing vectors makes the order of the tools count as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"run_sql", "list_games", "get_game_brief", "list_playtest_jobs",
                                             "get_playtest_report", "get_starting_context", "search_studio_context",
                                             "list_playtest_findings", "update_game_notes"}));

  auto brief = call("tools/call", {{"name", "get_game_brief"}, {"arguments", {{"gameId", "moonfall"}}}});
  ASSERT_TRUE(brief.has_value()) << brief.error();
  EXPECT_NE((*brief)["content"][0]["text"].get<std::string>().find("Moonfall Tactics"), std::string::npos);
  // A successful result leaves isError out altogether, rather than setting it to false.
  EXPECT_FALSE(brief->contains("isError"));

  // The SDK reports an unknown tool as a tool result, not as a protocol error.
  auto unknown = call("tools/call", {{"name", "no_such_tool"}, {"arguments", json::object()}});
  // The call itself succeeds here; the failure is visible only in the result's isError field.
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_EQ((*unknown)["isError"], true);

  // It refuses null arguments with a protocol error.
  auto null_arguments = call("tools/call", {{"name", "list_games"}, {"arguments", nullptr}});
  ASSERT_FALSE(null_arguments.has_value());
  EXPECT_EQ(null_arguments.error(), MSG_MCP_REJECTED);

  auto unknown_method = call("resources/list", json::object());
  ASSERT_FALSE(unknown_method.has_value());
  EXPECT_EQ(unknown_method.error(), MSG_MCP_REJECTED);

  const std::vector<json> log = server_->log();
  // Six calls were made above, including the two that were refused, so exactly six entries show
  // that each one cost a single request, with no retry and no extra notification.
  ASSERT_EQ(log.size(), 6u);
  std::set<std::string> ids;
  for (const json& entry : log) {
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["path"], "/mcp");
    EXPECT_EQ(entry["accept"], "application/json, text/event-stream");
    EXPECT_EQ(entry["contentType"], "application/json");
    EXPECT_EQ(entry["protocolVersion"], "2025-03-26");
    EXPECT_EQ(entry["sessionId"], nullptr);
    EXPECT_EQ(entry["userAgent"], USER_AGENT);
    EXPECT_EQ(entry["body"]["jsonrpc"], "2.0");
    // An assertion rather than an expectation, since get<std::string>() below would throw on an id
    // of another type.
    ASSERT_TRUE(entry["body"]["id"].is_string());
    EXPECT_TRUE(is_uuid_text(entry["body"]["id"].get<std::string>()));
    ids.insert(entry["body"]["id"]);
  }
  // The set drops duplicates, so equal sizes mean that no id was used twice.
  EXPECT_EQ(ids.size(), log.size());
}

TEST_P(SdkServerTest, AnotherKeyIsRefusedWithItsStatus) {
  // The server was already started with MCP_KEY in SetUp, so only the client's side changes.
  connection_.mcp_key = "gl_mcp_wrong";
  auto result = call("tools/list", json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Server returned HTTP 401. Check connection, permissions and balance.");
}

// The reply forms the client has to read: the SDK's own bytes, seen without the client.
TEST_P(SdkServerTest, RepliesInTheConfiguredForm) {
  // Built by hand with a fixed id, so the reply can be searched for exactly that id below.
  HttpRequest request{"POST", server_->origin() + "/mcp",
                      {{"Authorization", std::string("Bearer ") + MCP_KEY},
                       {"Accept", "application/json, text/event-stream"},
                       {"MCP-Protocol-Version", "2025-03-26"},
                       {"Content-Type", "application/json"}},
                      R"({"jsonrpc":"2.0","id":"x-1","method":"tools/call","params":{"name":"list_games","arguments":{}}})"};
  auto client = http_.make(HttpSettings{});
  ASSERT_TRUE(client);
  auto response = client->send(request);
  ASSERT_TRUE(response.has_value());
  auto body = read_body(**response, MCP_REPLY_LIMIT);
  ASSERT_TRUE(body.has_value());
  if (GetParam() == McpSdkServer::Mode::Json) {
    EXPECT_TRUE(body->starts_with("{")) << *body;
  } else {
    const auto notification = body->find("notifications/message");
    const auto reply = body->find(R"("id":"x-1")");
    ASSERT_NE(notification, std::string::npos) << *body;
    ASSERT_NE(reply, std::string::npos) << *body;
    // In the stream form a log notification comes before the reply, so a reader that took the
    // first message as its answer would get the wrong one.
    EXPECT_LT(notification, reply);
  }
  // The same parser must find the result in either form, given the id it belongs to.
  EXPECT_TRUE(rpc_result(*body, "x-1").has_value());

  // The SDK refuses an Accept header that lacks either type.
  for (const char* accept : {"application/json", "text/event-stream"}) {
    SCOPED_TRACE(accept);
    // Index 1 is the Accept header in the list above; reordering that list would overwrite a
    // different header.
    request.headers[1].second = accept;
    auto fresh = http_.make(HttpSettings{});
    ASSERT_TRUE(fresh);
    auto refused = fresh->send(request);
    // An HTTP error status still counts as a response, so send() succeeds and the refusal shows in
    // status().
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)->status(), 406);
  }
}

// Each TEST_P above runs once per mode, so three tests become six.
INSTANTIATE_TEST_SUITE_P(BothReplyForms, SdkServerTest,
                         ::testing::Values(McpSdkServer::Mode::Json, McpSdkServer::Mode::EventStream),
                         [](const auto& info) {
                           // The returned text ends the test's name, as in
                           // BothReplyForms/SdkServerTest.AnswersEachStatelessCall/PlainJson, and
                           // must be unique per mode.
                           return info.param == McpSdkServer::Mode::Json ? "PlainJson" : "EventStream";
                         });

}  // namespace
}  // namespace glimmerton
