// The built-ins the page may call directly, under the window's grants, and how the page's
// files are found and typed.
#include <gtest/gtest.h>

#include <array>

#include "app/front_end.hpp"
#include "app/shell_permissions.hpp"

namespace glimmerton {
namespace {

// Checks two lookups behind the page. authorize_builtin takes a window label and a built-in's name
// and gives the Builtin to run, or a message saying why not. find_asset turns a request path into
// an embedded file, and content_type_for turns a file's path into its content type. Each test is a
// table of its own, with no state shared between them.
TEST(ShellPermissions, MainIsGrantedTheDefaultSetDraggingClosingItsInputRegionAndPaintedOnly) {
  const struct {
    const char* window;
    const char* name;
    // nullopt marks a refusal, and only then is the message compared.
    std::optional<Builtin> allowed;
    // A known built-in without a grant is refused with the name of the permission it belongs to,
    // while an unknown one such as window.fly is reported as not found. The rows for "other" show
    // that a grant to main does not carry over to another window.
    const char* message;
  } cases[] = {
      {"main", "window.label", Builtin::WindowLabel, ""},
      {"main", "window.inner_size", Builtin::InnerSize, ""},
      {"main", "window.start_dragging", Builtin::StartDragging, ""},
      {"main", "window.close", Builtin::Close, ""},
      {"main", "window.set_input_region", Builtin::SetInputRegion, ""},
      {"other", "window.set_input_region", std::nullopt,
       "window.set_input_region not allowed. Permissions associated with this command: core:window:allow-set-input-region"},
      {"main", "window.painted", Builtin::Painted, ""},
      {"other", "window.painted", std::nullopt,
       "window.painted not allowed. Permissions associated with this command: core:window:allow-painted"},
      {"main", "window.set_position", std::nullopt,
       "window.set_position not allowed. Permissions associated with this command: core:window:allow-set-position"},
      {"main", "window.set_size", std::nullopt,
       "window.set_size not allowed. Permissions associated with this command: core:window:allow-set-size"},
      {"main", "window.minimize", std::nullopt,
       "window.minimize not allowed. Permissions associated with this command: core:window:allow-minimize"},
      {"main", "window.set_title", std::nullopt,
       "window.set_title not allowed. Permissions associated with this command: core:window:allow-set-title"},
      {"main", "window.fly", std::nullopt, R"(command "window.fly" not found)"},
      {"other", "window.label", std::nullopt,
       "window.label not allowed. Permissions associated with this command: core:default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.name);
    const auto result = authorize_builtin(c.window, c.name);
    if (c.allowed) {
      // Stops the test before an empty result is dereferenced on the next line.
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *c.allowed);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

TEST(FrontEndAssets, FindsFilesByRequestPathWithTheirTypes) {
  // Asset paths have no leading slash, whereas request paths normally do.
  const std::array<EmbeddedAsset, 3> assets = {{
      {"index.html", "<!doctype html>"},
      {"assets/index-3f2a1c.js", "export {}"},
      {"assets/redivo-idle-9c1d.png", "\x89PNG"},
  }};
  const struct {
    // A query or fragment is dropped before the lookup, and an empty path or "/" means index.html.
    // A folder matches nothing, and "/../index.html" is not resolved to index.html.
    const char* request;
    const char* path;  // nullptr: not found
  } cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-3f2a1c.js?v=1", "assets/index-3f2a1c.js"},
      {"/assets/redivo-idle-9c1d.png#x", "assets/redivo-idle-9c1d.png"},
      {"/assets/", nullptr},
      {"/missing.js", nullptr},
      {"/../index.html", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedAsset* found = find_asset(assets, c.request);
    if (c.path == nullptr) EXPECT_EQ(found, nullptr);
    else {
      // A null pointer has to end the test here, because the next line reads through it.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->path, c.path);
    }
  }
  // The text types name their charset, while the image type has none.
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/index-3f2a1c.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/index-3f2a1c.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("assets/redivo-idle-9c1d.png"), "image/png");
  // The dot belongs to the folder, so the file has no extension and gets the fallback type.
  EXPECT_EQ(content_type_for("assets.d/LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace glimmerton
