// Links from an answer, through a recording URL opener: only absolute web addresses of at most
// 2,048 bytes reach the system, serialized as parsed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/links.hpp"

namespace glimmerton {
namespace {

// Sends link texts through open_link with an Environment whose open_url records what it is given,
// then checks both the answer and the record. An accepted link must reach the opener exactly once
// in its parsed form, and a refused one must leave the record empty. outcome flattens a Result
// into one string, so that "null" and the error texts can share one table column.
std::string outcome(const Result<json>& result) { return result ? to_compact(*result) : "error: " + result.error(); }

TEST(OpenLink, HandsOnlyWebAddressesToTheSystem) {
  // These 18 bytes are subtracted from each target length below. 2046 - 18 x's plus " y" make 2048
  // bytes as sent, but 2050 once the space becomes %20.
  const std::string host = "https://a.example/";
  const struct {
    // An empty opened means that the opener must not be called.
    std::string url, want, opened;
  } cases[] = {
      {"https://a.example/report?q=1#top", "null", "https://a.example/report?q=1#top"},
      {"HTTP://A.Example", "null", "http://a.example/"},
      {"http://127.0.0.1:8080/x y", "null", "http://127.0.0.1:8080/x%20y"},
      {host + std::string(2048 - host.size(), 'x'), "null", host + std::string(2048 - host.size(), 'x')},
      {host + std::string(2049 - host.size(), 'x'), std::string("error: ") + MSG_LINK_TOO_LONG, ""},
      // Within the limit as sent, but not once its space is escaped.
      {host + std::string(2046 - host.size(), 'x') + " y", std::string("error: ") + MSG_LINK_TOO_LONG, ""},
      {"javascript:alert(1)", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"file:///etc/passwd", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"data:text/html,<b>x</b>", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"app://localhost/index.html", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"mailto:a@b.example", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"/settings", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"https://", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
      {"", std::string("error: ") + MSG_LINK_NOT_WEB, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> opened;
    Environment env;
    env.open_url = [&](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    EXPECT_EQ(outcome(open_link(c.url, env)), c.want);
    // The whole list is compared, so a second call for the same link fails as well.
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }
}

TEST(OpenLink, SaysWhenTheSystemCouldNotOpenIt) {
  Environment env;
  // With no opener set, the answer is the same as when the opener returns false.
  EXPECT_EQ(outcome(open_link("https://a.example/", env)), std::string("error: ") + MSG_OPEN_LINK);
  env.open_url = [](const std::string&) { return false; };
  EXPECT_EQ(outcome(open_link("https://a.example/", env)), std::string("error: ") + MSG_OPEN_LINK);
}

}  // namespace
}  // namespace glimmerton
