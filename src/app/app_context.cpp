/*
 * Fills one AppContext from compiled-in values and compares a context with an expected identity.
 * make_app_context sets both fields that identity_matches reads, so its result matches when the
 * caller passes those same constants.
 */
#include "app/app_context.hpp"

#include "app/updates.hpp"

namespace glimmerton {

AppContext make_app_context() {
  AppContext context;
  context.product_name = PRODUCT_NAME;
  context.identifier = BUNDLE_IDENTIFIER;
  context.version = CURRENT_VERSION;
  context.windows.push_back(WindowConfig{
      .label = "main",
      .title = PRODUCT_NAME,
      .width = 420,
      .height = 680,
      .min_width = 170,
      .min_height = 180,
      .resizable = false,
      .decorations = false,
      .transparent = true,
      .always_on_top = true,
      .visible_on_all_workspaces = true,
      .focus = true,
      .skip_taskbar = false,
  });
  context.content_security_policy = product::CONTENT_SECURITY_POLICY;
  context.front_end = embedded_front_end();
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  return context;
}

bool identity_matches(const AppContext& context, std::string_view identifier, std::string_view version) {
  // Presence is tested before the version is dereferenced; a context without one matches nothing,
  // not even an empty version string.
  return context.identifier == identifier && context.version && *context.version == version;
}

}  // namespace glimmerton
