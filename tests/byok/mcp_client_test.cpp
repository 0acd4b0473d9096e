/*
 * Checks how an MCP call is sent and how its reply is picked out of the body, all without a
 * network. The rpc_result cases pass bodies in directly under one fixed id. The rpc cases go
 * through a fake HTTP client whose handler reads the id from the request and builds the reply
 * around it, because rpc makes a new id for each call. Failures are compared by message, so the
 * tables also pin which check wins when several could apply. Trimming of Unicode white space is
 * tested here on its own.
 */
#include "byok/mcp_client.hpp"

#include <gtest/gtest.h>

#include <set>

#include "byok/fake_http.hpp"
#include "support/unicode_space.hpp"
#include "connection/service_client.hpp"
#include "support/crypto.hpp"

namespace glimmerton {
namespace {

using testing::FakeHttp;
using testing::FakeReply;

// The lower-case hex letters matter: the "id in capitals" case relies on them to show that ids are
// compared with their case.
constexpr std::string_view ID = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";

// Bad JSON is judged differently in the two body forms. Plain JSON that does not parse gives
// MSG_MCP_INVALID, while a data line that does not parse is skipped, so without another match the
// outcome is MSG_MCP_MISSING. Once an object carries the id, it decides alone: an error member
// rejects it, even when null, and a later good reply is not looked at.
TEST(RpcResult, PicksTheMatchingReplyOutOfJsonOrEventStreams) {
  const std::string reply = R"({"jsonrpc":"2.0","id":")" + std::string(ID) + R"(","result":{"ok":1}})";
  const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})";
  // The brackets balance, so only the depth can make parsing fail. The two cases that use this
  // text end in different messages, since one is plain JSON and the other a data line.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const struct {
    std::string name;
    std::string body;
    std::optional<json> result;  // nothing: the message below
    std::string message;
  } cases[] = {
      {"plain JSON", reply, json{{"ok", 1}}, ""},
      {"plain JSON after a line feed", "\n" + reply, json{{"ok", 1}}, ""},
      {"plain JSON after Unicode white space", "\xc2\xa0\t\r\n " + reply, json{{"ok", 1}}, ""},
      {"notification then response", "event: message\ndata: " + notification + "\n\nevent: message\ndata: " +
                                         reply + "\n\n",
       json{{"ok", 1}}, ""},
      {"data without a space", "data:" + reply + "\n", json{{"ok", 1}}, ""},
      {"carriage returns and padding", "data:   " + reply + "  \r\n\r\n", json{{"ok", 1}}, ""},
      {"last line without a line feed", "data: " + reply, json{{"ok", 1}}, ""},
      {"unparsable data line skipped", "data: {broken\ndata: " + reply + "\n", json{{"ok", 1}}, ""},
      {"other ids and non-objects passed over",
       "data: 7\ndata: [1]\ndata: {\"id\":\"other\",\"result\":2}\ndata: {\"id\":1,\"result\":3}\ndata: " +
           reply + "\n",
       json{{"ok", 1}}, ""},
      {"result null", R"({"id":")" + std::string(ID) + R"(","result":null})", json(nullptr), ""},
      {"error null beside result", R"({"id":")" + std::string(ID) + R"(","error":null,"result":{}})",
       std::nullopt, MSG_MCP_REJECTED},
      {"error object", R"({"id":")" + std::string(ID) + R"(","error":{"code":-32602,"message":"x"}})",
       std::nullopt, MSG_MCP_REJECTED},
      {"first match decides", "data: {\"id\":\"" + std::string(ID) + "\",\"error\":1}\ndata: " + reply + "\n",
       std::nullopt, MSG_MCP_REJECTED},
      {"match without result", R"({"id":")" + std::string(ID) + R"("})", std::nullopt, MSG_MCP_MISSING},
      {"numeric id", R"({"jsonrpc":"2.0","id":1,"result":{}})", std::nullopt, MSG_MCP_MISSING},
      {"id in capitals", R"({"id":"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B","result":{}})", std::nullopt,
       MSG_MCP_MISSING},
      {"empty body", "", std::nullopt, MSG_MCP_MISSING},
      {"only a notification", "data: " + notification + "\n", std::nullopt, MSG_MCP_MISSING},
      {"a batch array is not one reply", "[" + reply + "]", std::nullopt, MSG_MCP_MISSING},
      {"data line of four bytes", "data\n", std::nullopt, MSG_MCP_MISSING},
      {"a data line is read only at the start", "event: message\n data: " + reply + "\n", std::nullopt,
       MSG_MCP_MISSING},
      {"plain JSON that does not parse", "{\"id\":", std::nullopt, MSG_MCP_INVALID},
      {"plain JSON followed by more", reply + "\ndata: " + reply, std::nullopt, MSG_MCP_INVALID},
      {"result nested 100,000 deep", R"({"id":")" + std::string(ID) + R"(","result":)" + deep + "}", std::nullopt,
       MSG_MCP_INVALID},
      {"data line nested 100,000 deep", "data: {\"id\":\"" + std::string(ID) + "\",\"result\":" + deep + "}\n",
       std::nullopt, MSG_MCP_MISSING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = rpc_result(c.body, ID);
    // This asks whether a result is expected, not whether it is non-null: the "result null" case
    // holds json(nullptr) and counts as a success. The fatal assertions keep the lines after them
    // from reading a value or error that is not there.
    if (c.result) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

// White space is matched as whole UTF-8 sequences. U+200B is e2 80 8b and shares its first two
// bytes with U+200A and U+2028, which are trimmed; a lone a0 is the second byte of U+00A0 but
// stays without its c2.
TEST(ByokText, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {" \t\n\v\f\r x \r\n", "x"},
      {"\xc2\x85\xc2\xa0x\xe3\x80\x80\xe2\x80\xa8", "x"},  // U+0085, U+00A0 / U+3000, U+2028
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                  // U+200B is not white space
      {"\xe1\x9a\x80 \xe2\x80\x8a", ""},                   // U+1680, U+200A
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"x\xa0", "x\xa0"},  // a stray continuation byte stays
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_unicode_space(c.text), c.trimmed);
  }
  // Only the front is trimmed here, so the space after the x has to survive.
  EXPECT_EQ(trim_start_unicode_space(" \xc2\xa0x "), "x ");
}

// Answers every MCP call with the body made from its JSON-RPC id.
FakeHttp mcp_answering(std::function<FakeReply(const std::string& id)> reply) {
  // The handler captures `reply` by copy because it runs after this function has returned. A
  // request body that does not parse gives an empty id.
  return FakeHttp([reply](const HttpRequest& request) {
    auto body = parse_lenient(request.body);
    return reply(body ? body->value("id", "") : "");
  });
}

// The values are positional. The sixth is the one expected in the Authorization header below, and
// it differs from the fifth, so sending the wrong key fails the test.
Config byok_connection() {
  return Config{"http://127.0.0.1:9", "http://127.0.0.1:9", "byok", "", "sk-provider", "gl_mcp_secret", "m"};
}

TEST(Rpc, SendsOneJsonRpcRequestWithTheFixedHeadersAndAFreshId) {
  auto http = mcp_answering([](const std::string& id) {
    return FakeReply{200, {R"({"jsonrpc":"2.0","id":")" + id + R"(","result":{"tools":[]}})"}};
  });
  Environment env;
  env.http = &http;
  const json params = {{"name", "list_games"}, {"arguments", nullptr}};
  for (int i = 0; i < 2; ++i) {
    auto result = rpc("tools/call", params, byok_connection(), env);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, json({{"tools", json::array()}}));
  }

  ASSERT_EQ(http.requests().size(), 2u);
  std::set<std::string> ids;
  for (const HttpRequest& request : http.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "http://127.0.0.1:9/mcp");
    // Comparing whole vectors pins the order, the spelling and the number of the headers; an added
    // header fails too.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer gl_mcp_secret"},
        {"Accept", "application/json, text/event-stream"},
        {"MCP-Protocol-Version", "2025-03-26"},
        {"Content-Type", "application/json"},
    };
    EXPECT_EQ(request.headers, headers);
    auto body = parse_strict(request.body);
    ASSERT_TRUE(body.has_value());
    ASSERT_TRUE((*body)["id"].is_string());
    const std::string id = (*body)["id"];
    EXPECT_TRUE(is_uuid_text(id));
    EXPECT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 text form the version digit follows 8 + 1 + 4 + 1 = 14 characters, so
    // index 14 holds the 4 of a random UUID.
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    ids.insert(id);
    EXPECT_EQ(*body, (json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}}));
  }
  // The set drops duplicates: had both calls used the same id, its size would be 1.
  EXPECT_EQ(ids.size(), 2u);
}

// The reply with this id, padded with spaces inside the object to exactly `size` bytes.
std::string reply_of_size(const std::string& id, std::size_t size) {
  std::string reply = R"({"jsonrpc":"2.0","id":")" + id + R"(","result":{}})";
  // Position 1 is just behind the opening brace, where JSON allows white space, so the reply still
  // parses. `size` must be at least the unpadded length, or the unsigned subtraction wraps to a
  // huge count.
  reply.insert(1, size - reply.size(), ' ');
  return reply;
}

TEST(Rpc, ReadsTheBodyWithinItsLimitAndChecksItsEncoding) {
  const struct {
    std::string name;
    std::function<FakeReply(const std::string& id)> reply;
    std::optional<std::string> message;  // nothing: success
  } cases[] = {
      {"exactly the limit, in pieces",
       [](const std::string& id) {
         const std::string body = reply_of_size(id, MCP_REPLY_LIMIT);
         // The limit applies to the pieces together, not to each one. The last substr needs a body
         // of at least 800,000 bytes and throws on a shorter one.
         return FakeReply{200, {body.substr(0, 400'000), body.substr(400'000, 400'000), body.substr(800'000)}};
       },
       std::nullopt},
      {"one byte over the limit",
       [](const std::string& id) { return FakeReply{200, {reply_of_size(id, MCP_REPLY_LIMIT + 1)}}; },
       MSG_MCP_TOO_LARGE},
      {"over the limit before a read error",
       [](const std::string&) {
         // Both failures are present here, and the size message has to win over
         // MSG_MCP_INTERRUPTED.
         return FakeReply{200, {std::string(MCP_REPLY_LIMIT + 1, ' ')}, BodyError::Transport};
       },
       MSG_MCP_TOO_LARGE},
      {"invalid UTF-8 in an ignored line",
       [](const std::string& id) {
         // The byte ff cannot occur in UTF-8. It sits in a comment line, and the reply after it is
         // good, yet the call fails: the encoding of the whole body counts, not just that of the
         // line used.
         return FakeReply{200, {": comment \xff\n", "data: {\"id\":\"" + id + "\",\"result\":{}}\n"}};
       },
       MSG_MCP_ENCODING},
      {"UTF-8 sequence split across chunks",
       [](const std::string& id) {
         // The bytes c3 a9 are one character cut between two chunks. Neither chunk is valid UTF-8
         // alone, so checking each chunk by itself would wrongly refuse this body.
         return FakeReply{200, {"data: {\"id\":\"" + id + "\",\"result\":\"\xc3", "\xa9\"}\n"}};
       },
       std::nullopt},
      {"read error", [](const std::string&) { return FakeReply{200, {"data: {"}, BodyError::Transport}; },
       MSG_MCP_INTERRUPTED},
      {"time-out while reading", [](const std::string&) { return FakeReply{200, {}, BodyError::TimedOut}; },
       MSG_MCP_INTERRUPTED},
      {"empty 202", [](const std::string&) { return FakeReply{202, {}}; }, MSG_MCP_MISSING},
      {"status 403", [](const std::string&) { return FakeReply{403, {"{}"}}; },
       "Server returned HTTP 403. Check connection, permissions and balance."},
      {"no response", [](const std::string&) { return FakeReply::none(); }, MSG_CONNECTION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = mcp_answering(c.reply);
    Environment env;
    env.http = &http;
    auto result = rpc("initialize", json::object(), byok_connection(), env);
    if (c.message) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.message);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
  }
}

TEST(Rpc, WithoutAnHttpClientGivesTheClientMessage) {
  Environment env;  // no factory
  auto result = rpc("initialize", json::object(), byok_connection(), env);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), MSG_NO_CLIENT);
}

}  // namespace
}  // namespace glimmerton
