// The games list over an in-memory HTTP seam and credential store.
#include <gtest/gtest.h>

#include "byok/fake_http.hpp"
#include "chat/games.hpp"
#include "connection/config.hpp"
#include "support/memory_store.hpp"

namespace glimmerton {
namespace {

using testing::FakeHttp;
using testing::FakeReply;
using testing::MemoryStore;

// Folds success and failure into one string, so a table needs a single expected value per case.
std::string outcome(const Result<json>& result) { return result ? to_compact(*result) : "error: " + result.error(); }

class GamesTest : public ::testing::Test {
 protected:
  GamesTest() {
    env.credentials = &store;
    env.http = &http;
  }
  void connect(const std::string& mode) {
    store.put(SERVICE_NAME, "connection",
              config_to_text(Config{"http://127.0.0.1:9", "https://app.example", mode,
                                    mode == "byok" ? "" : "gl_tovan_key", "sk", "gl_mcp_k", "m"}));
  }

  FakeReply next = FakeReply(200, {R"({"games": []})"});
  // The handler reads `next` when a request arrives, not when it is built, so a test can change
  // the answer between calls.
  FakeHttp http{[this](const HttpRequest&) { return next; }};
  MemoryStore store;
  Environment env;
};

// Only JSON syntax and nesting are checked, not the shape: an array, an empty object and a number
// under "games" all pass. The content stays the same, but keys come out sorted, so "extra" moves
// ahead of "gameId". A time-out while reading the body counts as an invalid response, whereas
// getting no response at all gives the connection message.
TEST_F(GamesTest, PassesTheServicesAnswerOnUnchanged) {
  connect("signin");
  const struct {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {{200, {R"({"games": [{"gameId": "g1", "name": "Sky", "extra": [1, 2]}, {"gameId": "g2", "name": "Sea", "environment": "staging"}]})"}},
       R"({"games":[{"extra":[1,2],"gameId":"g1","name":"Sky"},{"environment":"staging","gameId":"g2","name":"Sea"}]})"},
      {{200, {"[]"}}, "[]"},
      {{200, {"{}"}}, "{}"},
      {{200, {R"({"gam)", R"(es": 3})"}}, R"({"games":3})"},
      {{200, {"<html>Maintenance</html>"}}, "error: Invalid games response"},
      {{200, {R"({"games": [)"}}, "error: Invalid games response"},
      {{200, {R"({"games": [)"}, BodyError::TimedOut}, "error: Invalid games response"},
      {{200, {std::string(300, '[') + std::string(300, ']')}}, "error: Invalid games response"},
      {{401, {R"({"games": []})"}}, "error: Server returned HTTP 401. Check connection, permissions and balance."},
      {FakeReply::none(), "error: Connection failed. The request may have run; do not resend a paid request blindly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    next = c.reply;
    EXPECT_EQ(outcome(games(env)), c.want);
  }
  for (const auto& request : http.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:9/api/v1/desktop/games");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer gl_tovan_key"}));
  }
}

TEST_F(GamesTest, BringYourOwnAiGetsAnEmptyListWithoutARequest) {
  connect("byok");
  EXPECT_EQ(outcome(games(env)), R"({"games":[]})");
  // The default answer in `next` is an empty list as well, so the text above would match even if a
  // request had been sent. Only this check tells the two apart.
  EXPECT_TRUE(http.requests().empty());
}

// Two separate failures: first nothing is stored, then the stored text does not parse. Both have
// to stop the call before any request.
TEST_F(GamesTest, NeedsAReadableSavedConnection) {
  EXPECT_EQ(outcome(games(env)), "error: Connect your tovan first");
  store.put(SERVICE_NAME, "connection", "{");
  EXPECT_EQ(outcome(games(env)), "error: Saved connection is invalid");
  EXPECT_TRUE(http.requests().empty());
}

}  // namespace
}  // namespace glimmerton
