/*
 * Puts the app's icon and menu in the desktop's tray by exporting two D-Bus objects and telling
 * the host which bus name holds them. start connects to the session bus and exports the objects;
 * after that the tray asks for its own bus name and watches for a host. Those callbacks set
 * name_acquired_ and host_present_, and register_with_host sends the registration once both are
 * true. Hosts then read the properties and the menu, clicks come back through act_, and state_
 * supplies what the menu shows.
 */
#include "platform/shell/tray.hpp"

#include <unistd.h>

#include "app/app_context.hpp"
#include "platform/cause_log.hpp"
#include "platform/shell/tray_icon_pixmaps.hpp"

namespace glimmerton {

namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewToolTip"/>
  </interface>
</node>)xml";

VariantPtr text(const char* value) { return sink(g_variant_new_string(value)); }
// An empty array has no element to take its type from, so the type is named here.
VariantPtr no_pixmaps() { return sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0)); }

}  // namespace

std::unique_ptr<Tray> Tray::start(Act act, State state) {
  GErrorSlot error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (bus == nullptr) {
    log_cause("tray", "no session bus", describe_gerror("connect", error.get()));
    return nullptr;
  }
  std::unique_ptr<Tray> tray(new Tray(bus, std::move(act), std::move(state)));
  tray->export_objects();
  return tray;
}

Tray::Tray(GDBusConnection* bus, Act act, State state)
    : bus_(bus),
      act_(std::move(act)),
      state_(std::move(state)),
      watcher_(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME),
      icon_pixmaps_(icon_theme_has_app_icon() ? nullptr : tray_icon_pixmaps()) {
  // The process id keeps two running copies apart: process 4242 asks for
  // org.kde.StatusNotifierItem-4242-1.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
}

// The name and host callbacks hold a bare pointer to this tray, so they are withdrawn before the
// members go. An id is still 0 when export_objects returned early, and is then skipped.
Tray::~Tray() {
  if (host_watch_) g_bus_unwatch_name(host_watch_);
  if (name_owner_) g_bus_unown_name(name_owner_);
}

DbusInterface Tray::item_interface() {
  using Answer = Result<DbusReply, DbusError>;
  // The XML declares these methods, so a host may call them; an empty reply ends the call without
  // an error or an action.
  const auto nothing = [](GVariant*) -> Answer { return DbusReply{}; };
  DbusInterface item{.xml = ITEM_XML, .methods = {}, .properties = {}};
  item.methods = {
      // A click on the icon shows or hides the window; the menu comes through dbusmenu.
      {"Activate",
       [this](GVariant*) -> Answer {
         act_(TrayAction::ToggleWindow);
         return DbusReply{};
       }},
      {"ContextMenu", nothing},
      {"SecondaryActivate", nothing},
      {"Scroll", nothing},
  };
  // IconName and IconPixmap both turn on icon_pixmaps_: null gives the theme name and an empty
  // array, otherwise an empty name and a new reference to the stored pixels, so that the tray
  // keeps its own for the next read.
  item.properties = {
      {"Category", [] { return text("ApplicationStatus"); }},
      {"Id", [] { return text(BUNDLE_IDENTIFIER); }},
      {"Title", [] { return text(PRODUCT_NAME); }},
      {"Status", [] { return text("Active"); }},
      {"WindowId", [] { return sink(g_variant_new_int32(0)); }},
      // By name where the icon theme has it; otherwise as pixels, so that no host shows an
      // empty slot for a name it cannot find.
      {"IconName", [this] { return text(icon_pixmaps_ ? "" : BUNDLE_IDENTIFIER); }},
      {"IconPixmap",
       [this] { return icon_pixmaps_ ? VariantPtr(g_variant_ref(icon_pixmaps_.get())) : no_pixmaps(); }},
      {"OverlayIconName", [] { return text(""); }},
      {"AttentionIconName", [] { return text(""); }},
      {"ToolTip",
       [] {
         // The @ takes a ready-made variant for the pixmap list, and g_variant_new takes over its
         // floating reference, so nothing is released here.
         return sink(g_variant_new("(s@a(iiay)ss)", BUNDLE_IDENTIFIER,
                                   g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), PRODUCT_NAME, ""));
       }},
      {"ItemIsMenu", [] { return sink(g_variant_new_boolean(FALSE)); }},
      {"Menu", [] { return sink(g_variant_new_object_path(MENU_PATH)); }},
  };
  return item;
}

void Tray::export_objects() {
  auto item = DbusObject::export_on(bus_.get(), ITEM_PATH, item_interface());
  auto menu = TrayMenuObject::export_on(
      bus_.get(), MENU_PATH,
      [this] {
        const TrayState state = state_();
        return tray_menu(state.window_shown, state.start_at_login);
      },
      [this](int item_id) {
        // An id without an action gives an empty optional and is ignored.
        if (auto action = tray_action(item_id)) act_(*action);
      });
  // Unless both objects are exported, the tray asks for no name and watches for no host, so it
  // never registers; a half that did export is destroyed with its local.
  if (!item || !menu) return;
  item_ = std::move(*item);
  menu_ = std::move(*menu);
  name_owner_ = g_bus_own_name_on_connection(
      bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->name_acquired_ = true;
        tray->register_with_host();
      },
      [](GDBusConnection*, const char*, gpointer self) { static_cast<Tray*>(self)->name_acquired_ = false; }, this,
      nullptr);
  // A tray host may come (or come back) at any time; each one is told about the item.
  host_watch_ = g_bus_watch_name_on_connection(
      bus_.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->host_present_ = true;
        tray->register_with_host();
      },
      [](GDBusConnection*, const char*, gpointer self) { static_cast<Tray*>(self)->host_present_ = false; }, this,
      nullptr);
}

void Tray::register_with_host() {
  // The name and the host may turn up in either order, and the later callback gets past this test.
  // When a host leaves and returns, host_present_ goes false and true again while the name is
  // kept, so the item is registered anew.
  if (!name_acquired_ || !host_present_) return;
  // The callback captures nothing, so a late reply touches no member of the tray. NO_AUTO_START
  // keeps the call from launching a host that has just gone.
  watcher_.call(
      "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
      [](Result<VariantPtr, DbusError> reply) {
        // The icon stays away until the host is back; the log says why.
        if (!reply) log_cause("tray", reply.error().name, "RegisterStatusNotifierItem: " + reply.error().message);
      },
      G_DBUS_CALL_FLAGS_NO_AUTO_START);
}

void Tray::refresh() {
  if (menu_) menu_->refresh();
}

}  // namespace glimmerton
