// The companion's GtkWindow as the application context describes it (size, transparency,
// decorations, keeping above, workspaces, focus), holding the web view, with the zoom keys
// doing nothing. Its events are the shell's.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_context.hpp"

namespace glimmerton {

// Main thread; the window is GTK's until destroyed. Its sizes are CSS pixels grown by the
// desktop's text scale.
GtkWindow* make_companion_window(const WindowConfig& config, WebKitWebView* view, double text_scale);

}  // namespace glimmerton
