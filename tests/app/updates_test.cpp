// The update check and the pages, over an in-memory HTTP seam, credential store and a
// recording URL opener.
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/updates.hpp"
#include "byok/fake_http.hpp"
#include "connection/config.hpp"
#include "support/memory_store.hpp"

namespace glimmerton {
namespace {

using testing::FakeHttp;
using testing::FakeReply;
using testing::MemoryStore;

std::string outcome(const Result<json>& result) { return result ? to_compact(*result) : "error: " + result.error(); }

// GoogleTest builds a new fixture for each test, so saved connections and recorded addresses do
// not carry over.
class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    env.credentials = &store;
    env.website_origin = "https://glimmerton.example";
    // Captures this, so a test can change opener_works later without setting the opener again. The
    // address is recorded even when the opener then reports failure.
    env.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return opener_works;
    };
  }
  // Writes straight to the store, so that addresses open_dashboard must refuse can be saved too.
  void save_dashboard(const std::string& dashboard) {
    store.put(SERVICE_NAME, "connection",
              config_to_text(Config{"https://api.example", dashboard, "key", "gl_tovan_k", "", "", ""}));
  }

  // Declared before env, which points to it, so it is destroyed after env.
  MemoryStore store;
  Environment env;
  std::vector<std::string> opened;
  bool opener_works = true;
};

TEST_F(PagesTest, OpensTheWebsiteAndDownloadPages) {
  EXPECT_EQ(outcome(open_website(env)), "null");
  EXPECT_EQ(outcome(open_downloads(env)), "null");
  env.website_origin = "http://127.0.0.1:8080//";  // a trailing slash is not doubled
  EXPECT_EQ(outcome(open_website(env)), "null");
  // Both trailing slashes of the last origin are removed before a single one is added.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://glimmerton.example/", "https://glimmerton.example/tovan/",
                                              "http://127.0.0.1:8080/"}));
}

TEST_F(PagesTest, ReportsPagesThatCouldNotBeOpened) {
  opener_works = false;
  // Without a saved connection open_dashboard would fail earlier, with a different message, and
  // never get to the opener.
  save_dashboard("https://app.example");
  EXPECT_EQ(outcome(open_website(env)), "error: Could not open website");
  EXPECT_EQ(outcome(open_downloads(env)), "error: Could not open downloads");
  EXPECT_EQ(outcome(open_dashboard(env)), "error: Could not open browser");
  env.open_url = nullptr;  // no opener at all is the same failure
  EXPECT_EQ(outcome(open_website(env)), "error: Could not open website");
}

TEST_F(PagesTest, OpensTheSavedDashboardsDesktopSettings) {
  // Plain HTTP passes for localhost in any letter case, but not for another host. A lone trailing
  // slash still counts as an origin, while a longer path does not.
  const struct {
    std::string dashboard, want;
  } cases[] = {
      {"https://app.example", "null"},
      {"https://app.example/", "null"},  // saved by another tool: no doubled slash
      {"HTTP://LOCALHOST:9000", "null"},
      {"http://app.example", "error: Use an HTTPS server origin, or localhost for development"},
      {"https://app.example/path", "error: Use an HTTPS server origin, or localhost for development"},
      {"not a url", "error: Invalid server URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dashboard);
    save_dashboard(c.dashboard);
    EXPECT_EQ(outcome(open_dashboard(env)), c.want);
  }
  // Only the three accepted rows reach the opener. The upper-case address keeps its spelling, so
  // the path is added to the saved text and not to a normalised form.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://app.example/settings/desktop",
                                              "https://app.example/settings/desktop",
                                              "HTTP://LOCALHOST:9000/settings/desktop"}));
}

TEST_F(PagesTest, DashboardNeedsASavedConnection) {
  EXPECT_EQ(outcome(open_dashboard(env)), "error: Connect your tovan first");
  // Valid JSON without a connection's fields gets a different error from nothing saved at all.
  store.put(SERVICE_NAME, "connection", "{}");
  EXPECT_EQ(outcome(open_dashboard(env)), "error: Saved connection is invalid");
  EXPECT_TRUE(opened.empty());
}

// Versions are tested for being different, not newer: 0.2.9 counts as available against
// 0.3.0-rc.2, and so does 0.3.0-RC.2, which differs only in case.
TEST(CheckUpdates, ComparesThePublishedVersionByteForByte) {
  // A reply is a status, the body in pieces, and optionally an error that breaks the body off.
  // JSON without a text version gives "Missing release version", while a body that is cut off, too
  // long or not JSON gives "Could not read release information". Nothing here sets the current
  // version, so these rows must follow it when it changes.
  const struct {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {{200, {R"({"version": "0.3.0-rc.2", "notes": "x"})"}},
       R"({"available":false,"current":"0.3.0-rc.2","latest":"0.3.0-rc.2"})"},
      {{200, {R"({"version": "0.3.0"})"}}, R"({"available":true,"current":"0.3.0-rc.2","latest":"0.3.0"})"},
      {{200, {R"({"version": "0.2.9"})"}}, R"({"available":true,"current":"0.3.0-rc.2","latest":"0.2.9"})"},
      {{200, {R"({"ver)", R"(sion": "0.3.0-RC.2"})"}},
       R"({"available":true,"current":"0.3.0-rc.2","latest":"0.3.0-RC.2"})"},
      {{200, {R"({"version": 3})"}}, "error: Missing release version"},
      {{200, {R"(["0.3.0"])"}}, "error: Missing release version"},
      {{200, {R"({"name": "0.3.0"})"}}, "error: Missing release version"},
      {{200, {R"("0.3.0")"}}, "error: Missing release version"},
      {{200, {"<html><body>Maintenance</body></html>"}}, "error: Could not read release information"},
      {{200, {R"({"version": "0.3.0")"}}, "error: Could not read release information"},
      {{200, {R"({"version")"}, BodyError::Transport}, "error: Could not read release information"},
      {{200, {std::string(RELEASE_BODY_LIMIT + 1, ' ')}}, "error: Could not read release information"},
      {{404, {"Not found"}}, "error: Server returned HTTP 404. Check connection, permissions and balance."},
      {{302, {}}, "error: Server returned HTTP 302. Check connection, permissions and balance."},
      {FakeReply::none(), "error: Connection failed. The request may have run; do not resend a paid request blindly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    FakeHttp http([&](const HttpRequest&) { return c.reply; });
    Environment env;
    env.http = &http;
    // The trailing slash must not show up doubled in the requested address below.
    env.website_origin = "http://127.0.0.1:4000/";
    EXPECT_EQ(outcome(check_updates(env)), c.want);
    // Exactly one request also means that a failure is not retried and a redirect is not followed.
    ASSERT_EQ(http.requests().size(), 1u);
    const auto& request = http.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:4000/downloads/tovan/latest.json");
    // The release file is asked for without credentials.
    for (const auto& [name, value] : request.headers) EXPECT_NE(name, "Authorization");
  }
}

TEST(CheckUpdates, UsesTheBuildsWebsiteWhenNoneIsGiven) {
  FakeHttp http([](const HttpRequest&) { return FakeReply(200, {R"({"version": "0.3.0-rc.2"})"}); });
  Environment env;
  env.http = &http;
  EXPECT_TRUE(check_updates(env));
  ASSERT_EQ(http.requests().size(), 1u);
  // The first check ties the request to website_origin's fallback, and the next ties that fallback
  // to the build's setting.
  EXPECT_EQ(http.requests()[0].url, website_origin(env) + "/downloads/tovan/latest.json");
  EXPECT_TRUE(http.requests()[0].url.starts_with(build_settings::WEBSITE_ORIGIN));
}

}  // namespace
}  // namespace glimmerton
