// What the app's own scheme answers: which requests find an asset, with which status and
// type, and the headers every answer carries.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/app_scheme.hpp"

namespace glimmerton {
namespace {

// The image entry gives its length explicitly because its bytes contain a NUL: built from the bare
// literal, the view would stop after 4 bytes instead of holding all 6.
const std::array<EmbeddedAsset, 3> ASSETS = {{
    {"index.html", "<!doctype html>"},
    {"assets/index-3f2a.js", "export {};"},
    {"assets/tovan.png", std::string_view("\x89PNG\0\x01", 6)},
}};
constexpr std::string_view POLICY = "default-src 'self'";

// Each row passes the full address and the path separately. The rows for other hosts use a path
// that does name an asset and still expect 404, so a lookup by path alone would fail here. An
// empty path must give the same page as "/".
TEST(AppScheme, ServesEmbeddedAssetsOfItsOwnOriginAndNothingElse) {
  const struct {
    std::string uri;
    // Holds neither query nor fragment, even where the address in the same row has both.
    std::string path;
    int status;
    std::string_view type;
    std::string_view body;
  } cases[] = {
      {"app://localhost/", "/", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"app://localhost/", "", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"app://localhost/index.html?x=1#top", "/index.html", 200, "text/html; charset=utf-8", "<!doctype html>"},
      {"app://localhost/assets/index-3f2a.js", "/assets/index-3f2a.js", 200, "text/javascript; charset=utf-8",
       "export {};"},
      {"app://localhost/assets/tovan.png", "/assets/tovan.png", 200, "image/png", ASSETS[2].bytes},
      {"app://localhost/missing.js", "/missing.js", 404, "text/plain; charset=utf-8", "Not found"},
      {"app://localhost/assets/", "/assets/", 404, "text/plain; charset=utf-8", "Not found"},
      // Another host of the scheme is not the app's page, even for an asset that exists.
      {"app://elsewhere/index.html", "/index.html", 404, "text/plain; charset=utf-8", "Not found"},
      {"app://localhost.evil/index.html", "/index.html", 404, "text/plain; charset=utf-8", "Not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const SchemeResponse response = app_scheme_response(ASSETS, c.uri, c.path, POLICY);
    EXPECT_EQ(response.status, c.status);
    // The table uses only the statuses 200 and 404, so the reason follows from the status.
    EXPECT_EQ(response.reason, c.status == 200 ? "OK" : "Not Found");
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(response.body, c.body);
    // Every answer, a 404 too, has its type, its length, no sniffing and the policy.
    const std::vector<std::pair<std::string_view, std::string>> headers = {
        {"Content-Type", std::string(c.type)},
        {"Content-Length", std::to_string(c.body.size())},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", std::string(POLICY)},
    };
    // Compares the whole list, so the order of the headers matters and an extra one fails the
    // test. The length counts bytes: 9 for "Not found", 6 for the image with its NUL.
    EXPECT_EQ(response.headers, headers);
  }
}

TEST(AppScheme, TellsTheAppsOwnAddressesApart) {
  const struct {
    const char* uri;
    bool ours;
  } cases[] = {
      {"app://localhost", true},          {"app://localhost/", true},
      {"app://localhost/a/b?c", true},    {"app://localhost.evil/", false},
      {"app://localhostx", false},        {"https://localhost/", false},
      {"about:blank", false},             {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri ? c.uri : "(null)");
    EXPECT_EQ(is_app_uri(c.uri), c.ours);
  }
  // The start address is also a row of the table above, so the app's first page counts as its own.
  EXPECT_EQ(app_start_url(), "app://localhost/");
}

}  // namespace
}  // namespace glimmerton
