/*
 * Runs openable_url over one table: http and https input must come back as a normalized URL, while
 * other schemes, a missing host and text that is no URL must give nullopt.
 */
#include "platform/url_opener.hpp"

#include <gtest/gtest.h>

namespace glimmerton {
namespace {

TEST(OpenableUrl, OpensWebPagesInTheirSerializedForm) {
  const struct {
    std::string url;
    // The normalized form, not the input: ":443" is dropped as https's default port, and the space
    // becomes "%20".
    std::optional<std::string> opened;
  } cases[] = {
      {"https://app.glimmerton.io/settings/desktop", "https://app.glimmerton.io/settings/desktop"},
      {"HTTPS://App.Glimmerton.IO/settings/desktop", "https://app.glimmerton.io/settings/desktop"},
      {"Http://localhost:8080/tovan/", "http://localhost:8080/tovan/"},
      {"http:127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"https://example.com:443/a b", "https://example.com/a%20b"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"https://", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(openable_url(c.url), c.opened);
  }
}

}  // namespace
}  // namespace glimmerton
