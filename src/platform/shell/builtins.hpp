// The shell's window built-ins as the page calls them, under the window's grants, and the
// primary press a drag starts from: the press still held on the view is kept (the page
// still gets every press and release) so that the page's start_dragging can begin a move
// with it.
//
// Main thread only; made once the window and its view exist. The view's destruction ends
// what it can do: later calls are refused.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/window_shape.hpp"
#include "platform/glib_handles.hpp"
#include "platform/shell/gtk_companion_window.hpp"
#include "platform/shell/page_port.hpp"

namespace glimmerton {

class WindowBuiltins {
 public:
  struct Parts {
    std::string label;  // the window's label, for its grants
    GtkWindow* window;
    WebKitWebView* view;
    GtkCompanionWindow& seam;
    std::function<void(PageRegion region)> set_input_region;
    std::function<void()> painted;  // the page's first frame is drawn
  };

  explicit WindowBuiltins(Parts parts);
  ~WindowBuiltins();
  WindowBuiltins(const WindowBuiltins&) = delete;
  WindowBuiltins& operator=(const WindowBuiltins&) = delete;

  void run(const std::string& name, const json& args, const PageAnswer& answer);

 private:
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_view_destroy(GtkWidget*, gpointer self);
  void start_dragging(const PageAnswer& answer);

  Parts parts_;
  GdkEventPtr last_press_;  // the primary button press still held on the view
};

}  // namespace glimmerton
