// The application context: everything the shell needs to build the app, made once at
// start from constants compiled into the program (the identity, the one window, the
// content security policy, the embedded front end). Nothing in it is read from disk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/front_end.hpp"
#include "support/product.hpp"

namespace glimmerton {

inline constexpr const char* BUNDLE_IDENTIFIER = product::IDENTIFIER;
inline constexpr const char* PRODUCT_NAME = "Glimmerton";

// The companion window as the shell creates it; sizes in logical pixels.
struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = false;
  bool decorations = false;
  bool transparent = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool focus = false;
  bool skip_taskbar = false;
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::optional<std::string> version;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::span<const EmbeddedAsset> front_end;
  std::vector<std::string> bundle_icons;
};

AppContext make_app_context();

// True when the context was made for this build: identifier and version present and
// equal, byte for byte, to the ones compiled into start-up.
bool identity_matches(const AppContext& context, std::string_view identifier, std::string_view version);

}  // namespace glimmerton
