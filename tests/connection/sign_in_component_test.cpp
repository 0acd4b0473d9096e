// Sign-in over the real libcurl client against a scripted loopback server: redirects are
// reported, not followed, and the total time-out (shortened here) ends a stalled call.
#include <gtest/gtest.h>

#include <chrono>

#include "connection/config.hpp"
#include "connection/sign_in.hpp"
#include "platform/curl_http.hpp"
#include "support/memory_store.hpp"
#include "support/raw_server.hpp"

namespace glimmerton {
namespace {

using namespace std::chrono_literals;
using testing::http_head;
using testing::http_response;
using testing::MemoryStore;
using testing::RawEnding;
using testing::RawServer;

constexpr const char* MSG_CONNECTION_FAILED =
    "Connection failed. The request may have run; do not resend a paid request blindly.";

std::string outcome(const Result<json>& result) { return result ? to_compact(*result) : "error: " + result.error(); }

class SignInComponentTest : public ::testing::Test {
 protected:
  SignInComponentTest() {
    env.credentials = &store;
    env.http = &http;
    env.open_url = [](const std::string&) { return true; };
  }
  std::string origin() const {
    auto url = server.url("/");
    url.pop_back();
    return url;
  }

  RawServer server;
  CurlHttpClientFactory http;
  MemoryStore store;
  Environment env;
};

TEST_F(SignInComponentTest, RedirectsAreReportedAndNotFollowed) {
  const std::string moved = http_response(302, "", {{"Location", "/moved"}});
  server.enqueue({{moved}});
  EXPECT_EQ(outcome(begin_login(origin(), "https://app.example", env)),
            "error: Server returned HTTP 302. Check connection, permissions and balance.");
  EXPECT_EQ(store.size(), 0u);

  store.put(SERVICE_NAME, "connection",
            config_to_text(Config{origin(), "https://app.example", "signin", "gl_tovan_waiting", "", "", ""}));
  server.enqueue({{moved}});
  EXPECT_EQ(outcome(poll_login(env)), "error: Server returned HTTP 302. Check connection, permissions and balance.");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/desktop/device");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer gl_tovan_waiting");
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(SignInComponentTest, TheTotalTimeLimitEndsAStalledSignIn) {
  env.http_settings.total_timeout = 700ms;
  // No status line in time: nothing was received.
  server.enqueue({{}, RawEnding::Hold});
  EXPECT_EQ(outcome(begin_login(origin(), "https://app.example", env)), std::string("error: ") + MSG_CONNECTION_FAILED);

  // Headers in time, but the body never completes.
  server.enqueue({{http_head(200, {{"Content-Length", "100"}}) + R"({"token": "gl_tovan_)"}, RawEnding::Hold});
  EXPECT_EQ(outcome(begin_login(origin(), "https://app.example", env)), "error: Invalid login response");
  EXPECT_EQ(store.size(), 0u);

  store.put(SERVICE_NAME, "connection",
            config_to_text(Config{origin(), "https://app.example", "signin", "gl_tovan_waiting", "", "", ""}));
  server.enqueue({{}, RawEnding::Hold});
  EXPECT_EQ(outcome(poll_login(env)), std::string("error: ") + MSG_CONNECTION_FAILED);
  server.enqueue({{http_head(200, {{"Content-Length", "40"}}) + R"({"status": )"}, RawEnding::Hold});
  EXPECT_EQ(outcome(poll_login(env)), "error: Invalid login response");
}

TEST_F(SignInComponentTest, AChunkedStartAnswerIsReadWhole) {
  server.enqueue({{http_head(200, {{"Transfer-Encoding", "chunked"}}) + "c\r\n{\"token\": \"g\r\n",
                   {"1b\r\nl_tovan_123456\", \"code\": \"a\r\n", 20ms},
                   {"5\r\nb-1\"}\r\n0\r\n\r\n", 20ms}}});
  EXPECT_EQ(outcome(begin_login(origin(), "http://localhost:1", env)),
            R"({"browserOpened":true,"code":"ab-1","expiresIn":600})");
  EXPECT_EQ(config_from_text(*store.get(SERVICE_NAME, "connection"))->token, "gl_tovan_123456");
}

}  // namespace
}  // namespace glimmerton
