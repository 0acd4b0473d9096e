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
  void export_objects();
  void register_with_host();
  GVariant* layout() const;
  void activate(int item_id);

  static void on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                    GError** error, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  Act act_;
  State state_;
  std::string bus_name_;
  guint item_registration_ = 0;
  guint menu_registration_ = 0;
  guint name_owner_ = 0;
  guint host_watch_ = 0;
  bool name_acquired_ = false;
  bool host_present_ = false;
  guint32 revision_ = 1;
  guint refresh_source_ = 0;  // a LayoutUpdated waiting for the main loop
  VariantPtr icon_pixmaps_;   // the icon as pixels, where the icon theme lacks it
};

}  // namespace glimmerton
