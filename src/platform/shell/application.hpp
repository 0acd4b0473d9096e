// The desktop side as a GtkApplication on the session bus: one instance per session. A
// second start hands over to the running one (which comes to the front) and ends; the
// running one exports the "toggle" action (`gapplication action io.glimmerton.tovan
// toggle`). Without a session bus the app runs unregistered, as a lone instance.
//
// Created after GTK has opened the display, used and released on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/glib_handles.hpp"

namespace glimmerton {

class DesktopApplication {
 public:
  // `unique` false (automation runs) never merges with a running instance, either way.
  static std::unique_ptr<DesktopApplication> start(const char* application_id, bool unique);
  ~DesktopApplication();
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  // Another instance is the primary one: this one only hands over.
  bool is_remote() const;
  // In a handing-over instance: asks the running one to come to the front, and returns
  // once the request has left. (A primary instance is never unregistered before the
  // process ends: GLib warns when it is released still registered, which only a failed
  // start does.)
  void bring_running_to_front();

  // In the primary instance: a second start, and the toggle action.
  void on_activate(std::function<void()> activate) { activate_ = std::move(activate); }
  void on_toggle(std::function<void()> toggle) { toggle_ = std::move(toggle); }

 private:
  DesktopApplication() = default;
  static void on_activate_signal(GApplication*, gpointer self);
  static void on_toggle_action(GSimpleAction*, GVariant*, gpointer self);

  GObjectPtr<GtkApplication> app_;
  GObjectPtr<GSimpleAction> toggle_action_;
  std::function<void()> activate_;
  std::function<void()> toggle_;
};

}  // namespace glimmerton
