// The one place where the companion window is mapped or withdrawn once it has first been
// shown: it applies the WindowPresence decision (the person's hide/show, the full-screen
// step aside) to the GtkWindow, brings it back where it was, and tells listeners when that
// changes or when the window becomes active. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/window.hpp"
#include "app/window_presence.hpp"

namespace glimmerton {

// Asks the window to close as its own close button does, once for its lifetime: GTK 3
// sends the delete event from an idle callback, so a second request made before that runs
// (two Quits in one menu event group, the page's close after the tray's) would send it to a
// window already destroyed.
void request_close(GtkWindow* window);

class WindowVisibility {
 public:
  // `seam` is the same window's Window seam (positions in physical pixels).
  WindowVisibility(GtkWindow* window, Window& seam);
  ~WindowVisibility();
  WindowVisibility(const WindowVisibility&) = delete;
  WindowVisibility& operator=(const WindowVisibility&) = delete;

  // The person asks for the window: tray Show, the toggle action, a second start, a
  // notification. It comes on screen and to the front.
  void show_and_raise();
  void hide();
  void toggle();
  // The full-screen watch.
  void set_stepped_aside(bool aside);
  // Closes as the window's own close button does.
  void close();

  bool shown() const { return presence_.mapped(); }
  bool active() const;

  void on_change(std::function<void()> listener) { changed_.push_back(std::move(listener)); }
  void on_active(std::function<void()> listener) { activated_.push_back(std::move(listener)); }

 private:
  void apply();
  static void on_is_active(GObject*, GParamSpec*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  GtkWindow* window_;  // owned by GTK; null once destroyed
  Window& seam_;
  WindowPresence presence_;
  std::optional<Point> withdrawn_at_;
  std::vector<std::function<void()>> changed_;
  std::vector<std::function<void()>> activated_;
};

}  // namespace glimmerton
