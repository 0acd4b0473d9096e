/*
 * Builds a top-level GtkWindow from a WindowConfig, puts the web view in it and returns it without
 * showing it. on_key() is connected to the window, so it sees a key press before the view does.
 */
#include "platform/shell/window_setup.hpp"

#include "platform/shell/gtk_companion_window.hpp"

namespace glimmerton {

namespace {

// TRUE ends the handling of the key, so the page doesn't get it. Without Ctrl, the same keys pass
// through as ordinary typing.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;  // zoom keys do nothing
    default:
      return FALSE;
  }
}

}  // namespace

GtkWindow* make_companion_window(const WindowConfig& config, WebKitWebView* view, double text_scale) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* widget = GTK_WIDGET(window);
  // The visual has to be set before the window is realized. If the screen has no RGBA visual, the
  // default one stays; app-paintable keeps GTK from drawing the theme's background.
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  gtk_window_set_title(window, config.title.c_str());
  const int width = GtkCompanionWindow::gtk_pixels(config.width, text_scale);
  const int height = GtkCompanionWindow::gtk_pixels(config.height, text_scale);
  gtk_window_set_default_size(window, width, height);
  if (!config.resizable) GtkCompanionWindow::fix_size(window, width, height);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar ? TRUE : FALSE);
  // This decides just whether the window takes focus when it appears; it can still be focused
  // later, which typing needs.
  gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(widget, "key-press-event", G_CALLBACK(&on_key), nullptr);
  return window;
}

}  // namespace glimmerton
