#include "platform/shell/web_footprint.hpp"

namespace glimmerton {

void apply_light_footprint(WebKitSettings* settings) {
  // NEVER would save more (the page below the floor), but software painting leaves traces of
  // earlier frames under the translucent panel.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
}

}  // namespace glimmerton
