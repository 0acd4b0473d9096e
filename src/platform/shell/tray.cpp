#include "platform/shell/tray.hpp"

#include <unistd.h>

#include <span>
#include <string_view>
#include <vector>

#include "app/app_context.hpp"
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

constexpr const char* MENU_XML = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The properties of one menu item (id 0 is the root that holds the others).
GVariant* item_properties(const TrayMenuItem* item) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (item == nullptr) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (item->separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item->label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (item->checked) {
      g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(*item->checked ? 1 : 0));
    }
  }
  return g_variant_builder_end(&props);
}

GVariant* empty_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }

GDBusInterfaceInfo* interface_info(const char* xml) {
  // Parsed once; the info lives as long as the process.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

}  // namespace

std::unique_ptr<Tray> Tray::start(Act act, State state) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  std::unique_ptr<Tray> tray(new Tray(bus, std::move(act), std::move(state)));
  tray->export_objects();
  return tray;
}

Tray::Tray(GDBusConnection* bus, Act act, State state)
    : bus_(bus),
      act_(std::move(act)),
      state_(std::move(state)),
      icon_pixmaps_(icon_theme_has_app_icon() ? nullptr : tray_icon_pixmaps()) {
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
}

Tray::~Tray() {
  if (refresh_source_) g_source_remove(refresh_source_);
  if (host_watch_) g_bus_unwatch_name(host_watch_);
  if (name_owner_) g_bus_unown_name(name_owner_);
  if (item_registration_) g_dbus_connection_unregister_object(bus_.get(), item_registration_);
  if (menu_registration_) g_dbus_connection_unregister_object(bus_.get(), menu_registration_);
}

void Tray::export_objects() {
  static GDBusInterfaceInfo* const item_info = interface_info(ITEM_XML);
  static GDBusInterfaceInfo* const menu_info = interface_info(MENU_XML);
  static const GDBusInterfaceVTable item_vtable{&Tray::on_item_call, &Tray::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{&Tray::on_menu_call, &Tray::on_menu_property, nullptr, {}};
  if (!item_info || !menu_info) return;
  item_registration_ = g_dbus_connection_register_object(bus_.get(), ITEM_PATH, item_info, &item_vtable, this, nullptr, nullptr);
  menu_registration_ = g_dbus_connection_register_object(bus_.get(), MENU_PATH, menu_info, &menu_vtable, this, nullptr, nullptr);
  if (!item_registration_ || !menu_registration_) return;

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
  if (!name_acquired_ || !host_present_) return;
  g_dbus_connection_call(bus_.get(), WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         nullptr, nullptr, nullptr);
}

void Tray::refresh() {
  // Hosts read the whole menu again on the signal: one per main-loop turn, however many
  // changes it held.
  if (refresh_source_ != 0) return;
  refresh_source_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* tray = static_cast<Tray*>(self);
        tray->refresh_source_ = 0;
        ++tray->revision_;
        g_dbus_connection_emit_signal(tray->bus_.get(), nullptr, MENU_PATH, "com.canonical.dbusmenu",
                                      "LayoutUpdated", g_variant_new("(ui)", tray->revision_, 0), nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

GVariant* Tray::layout() const {
  const TrayState state = state_();
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const auto& item : tray_menu(state.window_shown, state.start_at_login))
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}@av)", item.id, item_properties(&item), empty_children()));
  return g_variant_new("(i@a{sv}av)", 0, item_properties(nullptr), &children);
}

void Tray::activate(int item_id) {
  if (auto action = tray_action(item_id)) act_(*action);
}

void Tray::on_item_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
  // A click on the icon shows or hides the window; the menu comes through dbusmenu.
  if (g_str_equal(method, "Activate")) static_cast<Tray*>(self)->act_(TrayAction::ToggleWindow);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Tray::on_item_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError** error, gpointer self) {
  const auto* tray = static_cast<Tray*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(BUNDLE_IDENTIFIER);
  if (name == "Title") return g_variant_new_string(PRODUCT_NAME);
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // By name where the icon theme has it; otherwise as pixels, so that no host shows an
  // empty slot for a name it cannot find.
  if (name == "IconName") return g_variant_new_string(tray->icon_pixmaps_ ? "" : BUNDLE_IDENTIFIER);
  if (name == "IconPixmap")
    return tray->icon_pixmaps_ ? g_variant_ref(tray->icon_pixmaps_.get())
                               : g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", BUNDLE_IDENTIFIER, g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         PRODUCT_NAME, "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

void Tray::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const std::string_view name(method);
  const TrayState state = tray->state_();
  const auto items = tray_menu(state.window_shown, state.start_at_login);
  const auto find = [&](int id) -> const TrayMenuItem* {
    for (const auto& item : items)
      if (item.id == id) return &item;
    return nullptr;
  };
  if (name == "GetLayout") {
    gint32 parent = 0;
    g_variant_get_child(parameters, 0, "i", &parent);
    if (parent == TRAY_MENU_ROOT)
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", tray->revision_,
                                                                              tray->layout()));
    const TrayMenuItem* item = find(parent);
    if (!item)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "No menu item %d", parent);
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u(i@a{sv}@av))", tray->revision_, parent, item_properties(item), empty_children()));
  }
  if (name == "GetGroupProperties") {
    // Answered from the menu's own items: a request naming an id many times, or ids the
    // menu does not hold, gets no more than the whole menu back.
    const VariantPtr ids(g_variant_get_child_value(parameters, 0));
    gsize count = 0;
    const auto* first = static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    for (const int id : tray_ids_to_answer(std::span<const std::int32_t>(first, count), items))
      g_variant_builder_add(&result, "(i@a{sv})", id, item_properties(find(id)));
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
  }
  if (name == "GetProperty") {
    gint32 id = 0;
    const char* key = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &key);
    const TrayMenuItem* item = find(id);
    const VariantPtr props((id == TRAY_MENU_ROOT || item) ? g_variant_ref_sink(item_properties(item)) : nullptr);
    const VariantPtr value(props ? g_variant_lookup_value(props.get(), key, nullptr) : nullptr);
    if (!value)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "No property %s on menu item %d", key, id);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  }
  if (name == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    // Answer first: the action may end the program (Quit).
    const bool clicked = g_str_equal(event, "clicked");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) tray->activate(id);
    return;
  }
  if (name == "EventGroup") {
    // Each item acts at most once, however often the group names it.
    std::vector<TrayMenuEvent> events;
    {
      const VariantPtr list(g_variant_get_child_value(parameters, 0));
      const Handle<GVariantIter, g_variant_iter_free> iter(g_variant_iter_new(list.get()));
      gint32 id = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(iter.get(), "(i&svu)", &id, &event, nullptr, nullptr))
        events.push_back({id, g_str_equal(event, "clicked") != FALSE});
    }
    const TrayEventGroup group = tray_event_group(events, items);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (const int id : group.unknown) g_variant_builder_add(&errors, "i", id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const int item : group.clicked) tray->activate(item);
    return;
  }
  if (name == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  if (name == "AboutToShowGroup")
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s", method);
}

GVariant* Tray::on_menu_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError** error, gpointer) {
  const std::string_view name(property);
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

}  // namespace glimmerton
