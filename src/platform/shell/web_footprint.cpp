#include "platform/shell/web_footprint.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace glimmerton {

void apply_light_footprint(WebKitSettings* settings) {
  // NEVER would save more (the page below the floor), but software painting leaves traces of
  // earlier frames under the translucent panel.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
}

void prefer_cpu_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

void keep_caret_still() {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT, nullptr);
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace glimmerton
