// The tray item's icon for hosts that cannot find it by name: the app's icon at 32 and 48
// pixels, embedded in the module, as StatusNotifierItem's IconPixmap value. Main thread only
// (GdkPixbuf decodes it).
#pragma once

#include <gio/gio.h>

#include "platform/glib_handles.hpp"

namespace glimmerton {

// Whether the desktop's icon theme has the app's icon (an installed app; not a build run
// from its folder, nor the demo).
bool icon_theme_has_app_icon();

// An a(iiay) value: one (width, height, ARGB32 in network byte order) per embedded size.
VariantPtr tray_icon_pixmaps();

}  // namespace glimmerton
