// Device sign-in and save_connection over an in-memory HTTP seam and credential store:
// the order of the checks, what is sent, what is saved and every message.
#include <gtest/gtest.h>

#include "byok/fake_http.hpp"
#include "connection/config.hpp"
#include "connection/sign_in.hpp"
#include "connection/vault.hpp"
#include "support/memory_store.hpp"

namespace glimmerton {
namespace {

using testing::FakeHttp;
using testing::FakeReply;
using testing::MemoryStore;

constexpr const char* TOKEN = "gl_tovan_0123456789abcdef";
const std::string START_ANSWER = std::string(R"({"token": ")") + TOKEN + R"(", "code": "7F3A-19c2", "expiresIn": 5})";

std::string outcome(const Result<json>& result) { return result ? to_compact(*result) : "error: " + result.error(); }

std::optional<std::string> header(const HttpRequest& request, const std::string& name) {
  for (const auto& [n, v] : request.headers)
    if (n == name) return v;
  return std::nullopt;
}

class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    env.credentials = &store;
    env.http = &http;
    env.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return browser_works;
    };
  }
  std::optional<Config> saved() const {
    auto text = store.get(SERVICE_NAME, "connection");
    return text ? config_from_text(*text) : std::nullopt;
  }

  FakeReply next = FakeReply(200, {START_ANSWER});
  FakeHttp http{[this](const HttpRequest&) { return next; }};
  MemoryStore store;
  Environment env;
  std::vector<std::string> opened;
  bool browser_works = true;
};

TEST_F(SignInTest, BeginLoginSavesTheSignInThenOpensTheApprovalPage) {
  EXPECT_EQ(outcome(begin_login("http://127.0.0.1:7000/", "HTTPS://Dash.example/", env)),
            R"({"browserOpened":true,"code":"7F3A-19c2","expiresIn":600})");

  ASSERT_EQ(http.requests().size(), 1u);
  const auto& request = http.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:7000/api/v1/desktop/device");
  EXPECT_EQ(request.body, "{}");
  EXPECT_EQ(header(request, "Content-Type"), "application/json");
  EXPECT_FALSE(header(request, "Authorization"));

  EXPECT_EQ(saved(), (Config{"http://127.0.0.1:7000", "HTTPS://Dash.example", "signin", TOKEN, "", "", ""}));
  EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://Dash.example/settings/desktop?code=7F3A-19c2"});
}

TEST_F(SignInTest, BeginLoginStillSucceedsAndSavesWhenNoBrowserOpens) {
  browser_works = false;
  EXPECT_EQ(outcome(begin_login("https://api.example", "https://app.example", env)),
            R"({"browserOpened":false,"code":"7F3A-19c2","expiresIn":600})");
  EXPECT_TRUE(saved());
  env.open_url = nullptr;
  EXPECT_EQ(outcome(begin_login("https://api.example", "https://app.example", env)),
            R"({"browserOpened":false,"code":"7F3A-19c2","expiresIn":600})");
}

TEST_F(SignInTest, BeginLoginChecksBothOriginsBeforeSendingAnything) {
  const struct {
    std::string base, dashboard, message;
  } cases[] = {
      {"http://api.example", "not a url", "Use an HTTPS server origin, or localhost for development"},
      {"", "http://api.example", "Invalid server URL"},
      {"https://api.example", "http://app.example", "Use an HTTPS server origin, or localhost for development"},
      {"https://api.example", "https://app.example/settings", "Use an HTTPS server origin, or localhost for development"},
      {"https://api.example", "", "Invalid server URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.dashboard);
    EXPECT_EQ(outcome(begin_login(c.base, c.dashboard, env)), "error: " + c.message);
  }
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignInTest, BeginLoginRefusesABadStartAnswerAndSavesNothing) {
  const std::string good_token = std::string("\"") + TOKEN + "\"";
  const struct {
    FakeReply reply;
    std::string message;
  } cases[] = {
      {FakeReply::none(), "Connection failed. The request may have run; do not resend a paid request blindly."},
      {{302, {}}, "Server returned HTTP 302. Check connection, permissions and balance."},
      {{500, {START_ANSWER}}, "Server returned HTTP 500. Check connection, permissions and balance."},
      {{200, {"<html>sign in</html>"}}, "Invalid login response"},
      {{200, {R"({"token": )"}, BodyError::TimedOut}, "Invalid login response"},
      {{200, {std::string(LOGIN_BODY_LIMIT + 1, ' ')}}, "Invalid login response"},
      {{200, {"[]"}}, "Invalid login token"},
      {{200, {R"({"code": "AB"})"}}, "Invalid login token"},
      {{200, {R"({"token": "gl_tovan", "code": "AB"})"}}, "Invalid login token"},
      {{200, {R"({"token": "GL_TOVAN_abc", "code": "AB"})"}}, "Invalid login token"},
      {{200, {R"({"token": 12, "code": "AB"})"}}, "Invalid login token"},
      // The token is checked before the code.
      {{200, {R"({"token": "x", "code": 5})"}}, "Invalid login token"},
      {{200, {"{\"token\": " + good_token + "}"}}, "Missing login code"},
      {{200, {"{\"token\": " + good_token + ", \"code\": null}"}}, "Missing login code"},
      {{200, {"{\"token\": " + good_token + ", \"code\": \"7F3G\"}"}}, "Invalid login code"},
      {{200, {"{\"token\": " + good_token + ", \"code\": \"AB CD\"}"}}, "Invalid login code"},
      {{200, {"{\"token\": " + good_token + ", \"code\": \"AB&x=1\"}"}}, "Invalid login code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.chunks.empty() ? "" : c.reply.chunks[0].substr(0, 80));
    next = c.reply;
    EXPECT_EQ(outcome(begin_login("https://api.example", "https://app.example", env)), "error: " + c.message);
  }
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignInTest, BeginLoginAcceptsATokenThatIsExactlyThePrefix) {
  next = FakeReply(200, {R"({"token": "gl_tovan_", "code": "ab-09"})"});
  EXPECT_EQ(outcome(begin_login("https://api.example", "https://app.example", env)),
            R"({"browserOpened":true,"code":"ab-09","expiresIn":600})");
  EXPECT_EQ(saved()->token, "gl_tovan_");
}

TEST_F(SignInTest, BeginLoginAcceptsAnEmptyCodeAndIgnoresTheServicesExpiry) {
  next = FakeReply(200, {std::string(R"({"token": ")") + TOKEN + R"(", "code": "", "expiresIn": 30})"});
  EXPECT_EQ(outcome(begin_login("https://api.example", "https://app.example", env)),
            R"({"browserOpened":true,"code":"","expiresIn":600})");
  EXPECT_EQ(opened, std::vector<std::string>{"https://app.example/settings/desktop?code="});
}

TEST_F(SignInTest, BeginLoginReplacesTheSavedConnectionButKeepsItWhenSavingFails) {
  const Config before{"https://old.example", "https://old.example", "key", "gl_tovan_old", "", "", "m"};
  store.put(SERVICE_NAME, "connection", config_to_text(before));

  store.fail(MemoryStore::Op::Write, ItemError::Failure);
  EXPECT_EQ(outcome(begin_login("https://api.example", "https://app.example", env)),
            "error: Could not save to the credential store");
  EXPECT_EQ(saved(), before);
  EXPECT_TRUE(opened.empty());

  store.fail(MemoryStore::Op::Write, std::nullopt);
  EXPECT_TRUE(begin_login("https://api.example", "https://app.example", env));
  EXPECT_EQ(saved()->mode, "signin");
}

TEST_F(SignInTest, PollLoginAnswersTrueOnlyForExactlyActive) {
  store.put(SERVICE_NAME, "connection",
            config_to_text(Config{"https://api.example", "https://app.example", "signin", TOKEN, "", "", ""}));
  const struct {
    std::string body, want;
  } cases[] = {
      {R"({"status": "active"})", "true"},
      {R"({"status": "pending"})", "false"},
      {R"({"status": "Active"})", "false"},
      {R"({"status": "active "})", "false"},
      {R"({"status": true})", "false"},
      {R"({})", "false"},
      {R"(["active"])", "false"},
      {R"("active")", "false"},
      {"not json", "error: Invalid login response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    next = FakeReply(200, {c.body});
    EXPECT_EQ(outcome(poll_login(env)), c.want);
  }
  const auto& request = http.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "https://api.example/api/v1/desktop/device");
  EXPECT_EQ(header(request, "Authorization"), std::string("Bearer ") + TOKEN);

  next = FakeReply(401, {R"({"status": "active"})"});
  EXPECT_EQ(outcome(poll_login(env)), "error: Server returned HTTP 401. Check connection, permissions and balance.");
}

TEST_F(SignInTest, PollLoginNeedsASavedConnectionAndSendsNothingWithout) {
  EXPECT_EQ(outcome(poll_login(env)), "error: Connect your tovan first");
  store.put(SERVICE_NAME, "connection", R"({"base": "https://api.example"})");
  EXPECT_EQ(outcome(poll_login(env)), "error: Saved connection is invalid");
  store.fail(MemoryStore::Op::Read, ItemError::Failure);
  EXPECT_EQ(outcome(poll_login(env)), std::string("error: ") + MSG_STORE_LOCKED);
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(SignInTest, SaveConnectionStoresTheValidatedRecord) {
  const struct {
    Config given;
    std::optional<Config> stored;  // nothing: refused, see message
    std::string message;
  } cases[] = {
      {{"https://api.example/", "https://app.example", "key", "gl_tovan_k", "sk-x", "gl_mcp_y", "m"},
       Config{"https://api.example", "https://app.example", "key", "gl_tovan_k", "", "", "m"}, ""},
      {{"https://api.example", "https://app.example/", "byok", "gl_tovan_k", " ", "gl_mcp_", " model "},
       Config{"https://api.example", "https://app.example", "byok", "", " ", "gl_mcp_", " model "}, ""},
      {{"https://api.example", "https://app.example", "signin", TOKEN, "", "", ""}, std::nullopt,
       "Enter the credentials required for this connection mode"},
      {{"https://api.example", "https://app.example", "key", "gl_tovan", "", "", ""}, std::nullopt,
       "Enter the credentials required for this connection mode"},
      {{"https://api.example", "https://app.example", "byok", "", "sk", "gl_mcp_x", "  "}, std::nullopt,
       "Enter the credentials required for this connection mode"},
      {{"http://api.example", "https://app.example", "signin", "", "", "", ""}, std::nullopt,
       "Use an HTTPS server origin, or localhost for development"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.mode + " " + c.given.base);
    store.put(SERVICE_NAME, "connection", "previous");
    const auto got = outcome(save_connection(c.given, env));
    if (c.stored) {
      EXPECT_EQ(got, "null");
      EXPECT_EQ(saved(), c.stored);
    } else {
      EXPECT_EQ(got, "error: " + c.message);
      EXPECT_EQ(store.get(SERVICE_NAME, "connection"), "previous");
    }
  }
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(SignInTest, SaveConnectionPassesTheStoresMessageOn) {
  store.fail(MemoryStore::Op::Write, ItemError::Failure);
  EXPECT_EQ(outcome(save_connection({"https://a.example", "https://b.example", "key", "gl_tovan_k", "", "", ""}, env)),
            "error: Could not save to the credential store");
}

}  // namespace
}  // namespace glimmerton
