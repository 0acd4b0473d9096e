// The companion window's life on the desktop, wired together: the application (second
// start, toggle action), the tray item, notifications when a question ends elsewhere, and
// start at login, all showing and hiding the window through one WindowVisibility.
//
// Made once the window exists; main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/shell/application.hpp"
#include "platform/shell/autostart.hpp"
#include "platform/shell/notifier.hpp"
#include "platform/shell/tray.hpp"
#include "platform/shell/window_visibility.hpp"

namespace glimmerton {

class DesktopFacilities {
 public:
  // `seam` is the window's Window seam.
  DesktopFacilities(std::unique_ptr<DesktopApplication> application, GtkWindow* window, Window& seam);
  ~DesktopFacilities();
  DesktopFacilities(const DesktopFacilities&) = delete;
  DesktopFacilities& operator=(const DesktopFacilities&) = delete;

  // A call of the page has been answered (`ok`: with a result).
  void call_answered(std::string_view command, bool ok);

  WindowVisibility& visibility() { return visibility_; }

 private:
  void act(TrayAction action);
  // Start at login as the person last set it, written or not yet.
  bool start_at_login() const;
  void write_start_at_login();

  std::unique_ptr<DesktopApplication> application_;
  WindowVisibility visibility_;
  Autostart autostart_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<Tray> tray_;
  // A change of start at login waits here for the main loop to turn, so that any number of
  // requests in one turn write the entry once.
  std::optional<bool> start_at_login_wanted_;
  guint start_at_login_write_ = 0;
};

}  // namespace glimmerton
