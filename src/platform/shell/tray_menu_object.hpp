// The tray's menu on the bus: com.canonical.dbusmenu, encoding the items tray_menu() decides
// and handing back the ids of the items clicked. Any process of the user may call it, so
// every answer is bounded by the menu itself (see app/tray_menu.hpp).
//
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/tray_menu.hpp"
#include "platform/shell/dbus_object.hpp"

namespace glimmerton {

class TrayMenuObject {
 public:
  using Items = std::function<std::vector<TrayMenuItem>()>;
  using Clicked = std::function<void(int item_id)>;

  static Result<std::unique_ptr<TrayMenuObject>, DbusError> export_on(GDBusConnection* bus, const char* path,
                                                                      Items items, Clicked clicked);
  ~TrayMenuObject();
  TrayMenuObject(const TrayMenuObject&) = delete;
  TrayMenuObject& operator=(const TrayMenuObject&) = delete;

  // The items changed: hosts read the menu again.
  void refresh();

 private:
  using Answer = Result<DbusReply, DbusError>;

  TrayMenuObject(Items items, Clicked clicked);
  DbusInterface interface();
  Answer get_layout(GVariant* parameters);
  Answer get_group_properties(GVariant* parameters);
  Answer get_property(GVariant* parameters);
  Answer event(GVariant* parameters);
  Answer event_group(GVariant* parameters);

  Items items_;
  Clicked clicked_;
  std::unique_ptr<DbusObject> object_;
  guint32 revision_ = 1;
  guint refresh_source_ = 0;  // a LayoutUpdated waiting for the main loop
};

}  // namespace glimmerton
