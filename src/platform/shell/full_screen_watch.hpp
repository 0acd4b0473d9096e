// Watches the desktop (X11) for a full-screen window on the monitor that holds ours: the
// root window's _NET_ACTIVE_WINDOW, and the active window's _NET_WM_STATE and geometry,
// through property and structure notifications; no polling. Reports each change of the
// decision (app/full_screen). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/full_screen.hpp"

namespace glimmerton {

class FullScreenWatch {
 public:
  using Changed = std::function<void(bool step_aside)>;

  // Starts watching for `ours` (realized) and reports the state found at once if it says
  // step aside. Nothing on a display other than X11.
  static std::unique_ptr<FullScreenWatch> start(GtkWindow* ours, Changed changed);
  ~FullScreenWatch();
  FullScreenWatch(const FullScreenWatch&) = delete;
  FullScreenWatch& operator=(const FullScreenWatch&) = delete;

 private:
  struct X11;
  FullScreenWatch(Changed changed, std::unique_ptr<X11> x11);

  static GdkFilterReturn on_event(GdkXEvent* event, GdkEvent*, gpointer self);
  static void on_monitors_changed(GdkScreen*, gpointer self) { static_cast<FullScreenWatch*>(self)->evaluate(); }
  void follow_active();
  void evaluate();
  DesktopView look() const;

  Changed changed_;
  std::unique_ptr<X11> x11_;
  std::optional<bool> reported_;
};

}  // namespace glimmerton
