// The tray item: a StatusNotifierItem with a com.canonical.dbusmenu menu, spoken over
// GDBus. It shows once a tray host (org.kde.StatusNotifierWatcher) is on the session bus,
// also one that appears later; without one there is no icon and no error. The menu comes
// from tray_menu(); activating an item hands its TrayAction back.
//
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "app/tray_menu.hpp"
#include "platform/glib_handles.hpp"
#include "platform/shell/dbus_object.hpp"
#include "platform/shell/dbus_peer.hpp"
#include "platform/shell/tray_menu_object.hpp"

namespace glimmerton {

struct TrayState {
  bool window_shown = false;
  bool start_at_login = false;
};

class Tray {
 public:
  using Act = std::function<void(TrayAction)>;
  using State = std::function<TrayState()>;

  // Nothing without a session bus.
  static std::unique_ptr<Tray> start(Act act, State state);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The state behind the menu changed: hosts read the menu again.
  void refresh();

 private:
  Tray(GDBusConnection* bus, Act act, State state);
  DbusInterface item_interface();
  void export_objects();
  void register_with_host();

  GObjectPtr<GDBusConnection> bus_;
  Act act_;
  State state_;
  std::string bus_name_;
  DbusPeer watcher_;  // the tray host, told about the item
  std::unique_ptr<DbusObject> item_;
  std::unique_ptr<TrayMenuObject> menu_;
  guint name_owner_ = 0;
  guint host_watch_ = 0;
  bool name_acquired_ = false;
  bool host_present_ = false;
  VariantPtr icon_pixmaps_;  // the icon as pixels, where the icon theme lacks it
};

}  // namespace glimmerton
