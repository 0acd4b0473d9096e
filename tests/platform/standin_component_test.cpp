// The local stand-in of the Glimmerton service, spoken to through the real client: the
// sign-in flow, the games list, the website, and the failure scenarios tests rely on.
#include <gtest/gtest.h>

#include <algorithm>

#include "connection/service_client.hpp"
#include "platform/curl_http.hpp"
#include "support/standin.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {
namespace {

using namespace std::chrono_literals;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

HttpRequest make_request(std::string method, std::string url, HeaderList headers = {}, std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

HttpRequest get(std::string url, HeaderList headers = {}) { return make_request("GET", std::move(url), std::move(headers)); }

class StandinService : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin_.ok()); }

  // The headers and the body can fail separately, so a response whose body breaks off still keeps
  // its headers. The body starts out as a failure, so one that was never read cannot pass for an
  // empty success.
  struct Fetched {
    std::unique_ptr<HttpResponse> response;
    Result<std::string, BodyError> body = fail_with(BodyError::Transport);
  };

  // Sends through `checked` and reads the whole body; the message when `checked` refuses.
  Result<Fetched> fetch(HttpRequest request, std::chrono::milliseconds timeout = 20s) {
    Environment env;
    env.http = &factory_;
    env.http_settings.total_timeout = timeout;
    auto http = client(env);
    if (!http) return fail(http.error());
    request.url = standin_.origin() + request.url;
    // A refused status ends here as a message, so the tests compare the error with
    // status_message(401) and the like and never see that response.
    auto response = checked(**http, request);
    if (!response) return fail(response.error());
    Fetched fetched{std::move(*response)};
    // The response has already moved into fetched, so it is read from there, up to 1,048,576
    // bytes. A read error stays in the body field and does not fail the fetch itself.
    fetched.body = read_body(*fetched.response, 1024 * 1024);
    return fetched;
  }

  // Gives JSON null both for a body that could not be read and for one that does not parse. Tests
  // that must tell these apart look at fetched.body first.
  static json parsed(const Fetched& fetched) {
    if (!fetched.body) return nullptr;
    return parse_lenient(*fetched.body).value_or(nullptr);
  }

  static HttpRequest bearer_get(const std::string& path, const std::string& token) {
    return get(path, {{"Authorization", "Bearer " + token}});
  }

  testing::Standin standin_;
  CurlHttpClientFactory factory_;
};

TEST_F(StandinService, DeviceSignInKeyWorksOnlyAfterItsCodeIsApproved) {
  auto started = fetch(make_request("POST", "/api/v1/desktop/device", {{"Content-Type", "application/json"}}, "{}"));
  ASSERT_TRUE(started) << started.error();
  const json start = parsed(*started);
  ASSERT_TRUE(start.is_object());
  const auto* token = string_member(start, "token");
  const auto* code = string_member(start, "code");
  ASSERT_TRUE(token && code);
  // The prefix is 9 characters long, so a size above 9 demands something after it.
  EXPECT_TRUE(token->starts_with("gl_tovan_") && token->size() > 9);
  const auto upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  // The shape is four upper-case hex digits, a hyphen and four more, such as 1A2B-3C4D. The size
  // is tested first, so the index and the iterator offsets stay in range.
  EXPECT_TRUE(code->size() == 9 && (*code)[4] == '-' && std::all_of(code->begin(), code->begin() + 4, upper_hex) &&
              std::all_of(code->begin() + 5, code->end(), upper_hex))
      << *code;

  auto pending = fetch(bearer_get("/api/v1/desktop/device", *token));
  ASSERT_TRUE(pending);
  EXPECT_EQ(parsed(*pending), json::parse(R"({"status": "pending"})"));
  // Until approval the same key can ask for its own status but is refused the games.
  auto refused = fetch(bearer_get("/api/v1/desktop/games", *token));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), status_message(401));

  // The code needs no percent-encoding, as it was just checked to hold only hex digits and a
  // hyphen.
  auto page = fetch(get("/settings/desktop?code=" + *code));
  ASSERT_TRUE(page && page->body);
  EXPECT_EQ(page->response->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body->find(*code), std::string::npos);
  EXPECT_NE(page->body->find(R"(action="/settings/desktop/approve")"), std::string::npos);

  // What the page's button posts.
  auto approved = fetch(make_request("POST", "/settings/desktop/approve",
                                     {{"Content-Type", "application/x-www-form-urlencoded"}}, "code=" + *code));
  ASSERT_TRUE(approved) << approved.error();

  auto active = fetch(bearer_get("/api/v1/desktop/device", *token));
  ASSERT_TRUE(active);
  EXPECT_EQ(parsed(*active), json::parse(R"({"status": "active"})"));

  auto games = fetch(bearer_get("/api/v1/desktop/games", *token));
  ASSERT_TRUE(games) << games.error();
  const json list = parsed(*games);
  // contains() has to come first: on a const json, operator[] must not be given a key that is
  // absent.
  ASSERT_TRUE(list.contains("games") && list["games"].is_array() && !list["games"].empty());
  for (const auto& game : list["games"]) {
    EXPECT_TRUE(game["gameId"].is_string() && game["name"].is_string() && game["environment"].is_string()) << game;
  }

  auto stranger = fetch(bearer_get("/api/v1/desktop/device", "gl_tovan_unknown"));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), status_message(401));

  json state = standin_.state();
  // The three are the pending, the active and the unknown-key requests, so a refused status
  // request counts too. The POST that started the sign-in does not.
  EXPECT_EQ(state["counters"]["device.status"], 3);
  // Entry 0 is the POST that opened this test. The test sets no User-Agent itself, so the value
  // comes from the client side.
  EXPECT_EQ(state["requests"][0]["headers"]["user-agent"], "Glimmerton-Tovan/0.3.0-rc.2");
}

TEST_F(StandinService, ApprovalPageEscapesTheCode) {
  // The query decodes to <script>alert("x")</script>.
  auto page = fetch(get("/settings/desktop?code=%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E"));
  ASSERT_TRUE(page && page->body);
  EXPECT_EQ(page->body->find("<script>"), std::string::npos);
  // Looking for the escaped text as well keeps a page that simply drops the code from passing.
  EXPECT_NE(page->body->find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"), std::string::npos);
}

TEST_F(StandinService, DemoModeAcceptsAnyAnalystKeyAndNothingElse) {
  standin_.set_demo(true);
  EXPECT_TRUE(fetch(bearer_get("/api/v1/desktop/games", "gl_tovan_demo")));
  // The middle key is the bare prefix with nothing after it; the other two have a different
  // prefix.
  for (const std::string token : {"gl_mcp_demo", "gl_tovan_", "sk-demo"}) {
    auto refused = fetch(bearer_get("/api/v1/desktop/games", token));
    ASSERT_FALSE(refused) << token;
    EXPECT_EQ(refused.error(), status_message(401));
  }
}

TEST_F(StandinService, ScenariosReplaceTheAnswerOfOneRoute) {
  // Demo mode lets the key through without a sign-in, so a refusal in the loop comes from the
  // scenario and not from the key.
  standin_.set_demo(true);
  const struct {
    std::string scenario;
    std::optional<std::string> message;    // the checked send's refusal
    std::optional<BodyError> body_error;   // else the body's read error
    bool json_body;                        // else whether the body parses
  } cases[] = {
      {R"({"status": 402})", status_message(402), {}, false},
      {"404", status_message(404), {}, false},
      {R"("redirect")", status_message(302), {}, false},
      {R"("html")", {}, {}, false},
      {R"("invalid-json")", {}, {}, false},
      {R"("cut-body")", {}, BodyError::Transport, false},
      {R"({"slowBodyMs": 30, "pieces": 3})", {}, {}, true},
      {R"({"json": {"games": []}})", {}, {}, true},
      {"null", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // The scenario is passed as JSON text, which is why names carry their own quotes while 404 and
    // null stand bare. Each round sets the same route again, and the closing null expects a normal
    // games answer.
    standin_.set_scenario("games", c.scenario);
    auto games = fetch(bearer_get("/api/v1/desktop/games", "gl_tovan_demo"));
    if (c.message) {
      ASSERT_FALSE(games);
      EXPECT_EQ(games.error(), *c.message);
      continue;
    }
    ASSERT_TRUE(games) << games.error();
    // For the cut body the status and headers arrive intact, so the fetch succeeds and only
    // reading the body fails.
    if (c.body_error) {
      ASSERT_FALSE(games->body);
      EXPECT_EQ(games->body.error(), *c.body_error);
      continue;
    }
    ASSERT_TRUE(games->body);
    const json value = parsed(*games);
    // HTML and invalid JSON both become null in parsed(), so they count as no JSON body. The
    // scenario with an empty games array still passes as true, since only the key is looked for.
    EXPECT_EQ(value.is_object() && value.contains("games"), c.json_body) << *games->body;
  }
  // Other routes keep their own answers.
  auto release = fetch(get("/downloads/tovan/latest.json"));
  ASSERT_TRUE(release);
  EXPECT_EQ(parsed(*release)["version"], "0.3.0-rc.2");
}

TEST_F(StandinService, SlowOrMissingHeadersOutlastAShortTimeOut) {
  for (const std::string scenario : {R"("slow-headers")", R"("hang")"}) {
    SCOPED_TRACE(scenario);
    standin_.set_scenario("release", scenario);
    // 300 ms replaces the default of 20 s, so the time-out strikes before any headers have come.
    // Both scenarios must end in the same connection message.
    auto release = fetch(get("/downloads/tovan/latest.json"), 300ms);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), MSG_CONNECTION_FAILED);
  }
  standin_.clear_scenario("release");
  EXPECT_TRUE(fetch(get("/downloads/tovan/latest.json"), 10s));
}

TEST_F(StandinService, ServesTheWebsitePagesAndRefusesUnknownPaths) {
  for (const std::string path : {"/", "/tovan/", "/settings/desktop"}) {
    SCOPED_TRACE(path);
    auto page = fetch(get(path));
    ASSERT_TRUE(page) << page.error();
    // The name is in lower case here and capitalised in the sign-in test, so the header lookup
    // must ignore case.
    EXPECT_EQ(page->response->header("content-type"), "text/html; charset=utf-8");
    ASSERT_TRUE(page->body);
    EXPECT_TRUE(page->body->starts_with("<!doctype html>"));
  }
  auto missing = fetch(get("/nothing-here"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), status_message(404));
}

}  // namespace
}  // namespace glimmerton
