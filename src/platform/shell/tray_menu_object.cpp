/*
 * Answers D-Bus calls about a menu by asking items_() for the current items whenever a handler
 * needs them, so no copy is kept between calls. export_on() creates the object, registers the
 * table from interface() and keeps the DbusObject it gets. The handlers unpack their parameters,
 * build a GVariant and return it as a DbusReply, or return a DbusError. Clicks go the other way:
 * event() and event_group() return a function beside the reply, and that function passes the ids
 * to clicked_. refresh() raises revision_ from the main loop, and get_layout() reports the same
 * counter.
 */
#include "platform/shell/tray_menu_object.hpp"

#include <span>
#include <string>

namespace glimmerton {

namespace {

// Names and types here must agree with the rest of the code: interface() registers its handlers
// under these method and property names, and a handler's tuple holds the out arguments in order.
// GetLayout's u and (ia{sv}av), for example, make the (u(ia{sv}av)) that get_layout() builds.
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

// The properties of one menu item; null is the root that holds the others.
GVariant* item_properties(const TrayMenuItem* item) {
  // The result is a floating reference, so a caller either packs it into a larger value with @,
  // which takes it over, or sinks it as get_property() does.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (item == nullptr) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (item->separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    // GVariant strings must be valid UTF-8, so a label has to be that before it gets here.
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item->label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    // An unset checked leaves both toggle keys out and the item is a plain one. When it is set,
    // the dereference reads the state itself: false gives toggle-state 0, true gives 1.
    if (item->checked) {
      g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(*item->checked ? 1 : 0));
    }
  }
  return g_variant_builder_end(&props);
}

// An array without elements has nothing to infer its type from, so the element type is named here
// and in empty_ids().
GVariant* empty_children() { return g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0); }
GVariant* empty_ids() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

// The pointer leads into the caller's vector, so the handlers keep their items in a local variable
// while they use it. If two items share an id, the first wins. Null means no such item, but
// item_properties() reads null as the root, so a caller has to tell the two apart by the id.
const TrayMenuItem* find(const std::vector<TrayMenuItem>& items, int id) {
  for (const auto& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

// The whole menu: the root with every item as its child.
GVariant* layout(const std::vector<TrayMenuItem>& items) {
  // The menu is one level deep: each item is boxed as a variant with an empty child list of its
  // own.
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (const auto& item : items)
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}@av)", item.id, item_properties(&item), empty_children()));
  // Without an @, av takes the builder's address and ends the builder, so children can't be used
  // after this. The root's properties are already a finished value and need the @.
  return g_variant_new("(i@a{sv}av)", TRAY_MENU_ROOT, item_properties(nullptr), &children);
}

// For answers with nothing left to do once they are sent; a click fills the second field with a
// function instead.
DbusReply reply(GVariant* value) { return {sink(value), {}}; }

}  // namespace

Result<std::unique_ptr<TrayMenuObject>, DbusError> TrayMenuObject::export_on(GDBusConnection* bus, const char* path,
                                                                             Items items, Clicked clicked) {
  // The handlers made by interface() capture this, so the object is on the heap first and its
  // address stays the same when the unique_ptr is returned. If the export fails, the menu is freed
  // on return and the caller gets the bus error.
  std::unique_ptr<TrayMenuObject> menu(new TrayMenuObject(std::move(items), std::move(clicked)));
  auto object = DbusObject::export_on(bus, path, menu->interface());
  if (!object) return fail_with(std::move(object.error()));
  menu->object_ = std::move(*object);
  return menu;
}

TrayMenuObject::TrayMenuObject(Items items, Clicked clicked) : items_(std::move(items)), clicked_(std::move(clicked)) {}

TrayMenuObject::~TrayMenuObject() {
  // The waiting idle callback holds a bare pointer to this object and would run on freed memory if
  // it stayed queued. Zero means none is waiting, and GLib has no source with that id.
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
}

void TrayMenuObject::refresh() {
  // Hosts read the whole menu again on the signal: one per main-loop turn, however many
  // changes it held.
  if (refresh_source_ != 0) return;
  refresh_source_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto* menu = static_cast<TrayMenuObject*>(self);
        // Cleared first, because returning G_SOURCE_REMOVE ends this source: a kept id would make
        // later refresh() calls return early and the destructor remove a source that is gone.
        menu->refresh_source_ = 0;
        // Raised before the signal goes out, so a host that reads the layout in response gets the
        // number it was told. Counting starts at 1, so the first signal carries 2.
        ++menu->revision_;
        menu->object_->emit("LayoutUpdated", g_variant_new("(ui)", menu->revision_, TRAY_MENU_ROOT));
        return G_SOURCE_REMOVE;
      },
      this);
}

DbusInterface TrayMenuObject::interface() {
  // Binds a member function to this object as a plain callable. The bare this stays valid because
  // the DbusObject is held in object_, which is declared after items_ and clicked_ and so is
  // destroyed before them.
  const auto method = [this](Answer (TrayMenuObject::*handler)(GVariant*)) -> DbusMethod {
    return [this, handler](GVariant* parameters) { return (this->*handler)(parameters); };
  };
  DbusInterface menu{.xml = MENU_XML, .methods = {}, .properties = {}};
  // The two AboutToShow calls have fixed answers, no update needed and no id errors: nothing is
  // prepared when a menu opens, as changes are announced through refresh().
  menu.methods = {
      {"GetLayout", method(&TrayMenuObject::get_layout)},
      {"GetGroupProperties", method(&TrayMenuObject::get_group_properties)},
      {"GetProperty", method(&TrayMenuObject::get_property)},
      {"Event", method(&TrayMenuObject::event)},
      {"EventGroup", method(&TrayMenuObject::event_group)},
      {"AboutToShow", [](GVariant*) -> Answer { return reply(g_variant_new("(b)", FALSE)); }},
      {"AboutToShowGroup",
       [](GVariant*) -> Answer { return reply(g_variant_new("(@ai@ai)", empty_ids(), empty_ids())); }},
  };
  // These values never change while the menu is exported, so the getters capture nothing. A length
  // of 0 lets g_variant_new_strv() take a null pointer and give an empty string array.
  menu.properties = {
      {"Version", [] { return sink(g_variant_new_uint32(3)); }},
      {"TextDirection", [] { return sink(g_variant_new_string("ltr")); }},
      {"Status", [] { return sink(g_variant_new_string("normal")); }},
      {"IconThemePath", [] { return sink(g_variant_new_strv(nullptr, 0)); }},
  };
  return menu;
}

TrayMenuObject::Answer TrayMenuObject::get_layout(GVariant* parameters) {
  gint32 parent = 0;
  g_variant_get_child(parameters, 0, "i", &parent);
  const auto items = items_();
  if (parent == TRAY_MENU_ROOT) return reply(g_variant_new("(u@(ia{sv}av))", revision_, layout(items)));
  // Any other parent is an item, answered alone with no children. An id that isn't in the menu is
  // an error, such as "No menu item 99", and not an empty layout.
  const TrayMenuItem* item = find(items, parent);
  if (!item) return fail_with(DbusError::invalid_args("No menu item " + std::to_string(parent)));
  return reply(g_variant_new("(u(i@a{sv}@av))", revision_, parent, item_properties(item), empty_children()));
}

TrayMenuObject::Answer TrayMenuObject::get_group_properties(GVariant* parameters) {
  // Answered from the menu's own items: a request naming an id many times, or ids the menu
  // does not hold, gets no more than the whole menu back.
  const auto items = items_();
  const VariantPtr ids(g_variant_get_child_value(parameters, 0));
  gsize count = 0;
  // The pointer leads into the data of ids, which therefore has to live until the loop below is
  // done. count is in elements, not bytes, and is 0 for an empty list.
  const auto* first = static_cast<const gint32*>(g_variant_get_fixed_array(ids.get(), &count, sizeof(gint32)));
  GVariantBuilder result;
  g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
  for (const int id : tray_ids_to_answer(std::span<const std::int32_t>(first, count), items))
    g_variant_builder_add(&result, "(i@a{sv})", id, item_properties(find(items, id)));
  return reply(g_variant_new("(a(ia{sv}))", &result));
}

TrayMenuObject::Answer TrayMenuObject::get_property(GVariant* parameters) {
  gint32 id = 0;
  const char* key = nullptr;
  // With &s, key is borrowed from parameters and must not be freed.
  g_variant_get(parameters, "(i&s)", &id, &key);
  const auto items = items_();
  const TrayMenuItem* item = find(items, id);
  // A null item is right for the root but means an unknown id otherwise, so the id is tested
  // before null reaches item_properties().
  const VariantPtr props = (id == TRAY_MENU_ROOT || item) ? sink(item_properties(item)) : nullptr;
  // The lookup gives null for a key the item doesn't have: a separator has just "type", so asking
  // it for "label" ends in the same error as an unknown id.
  const VariantPtr value(props ? g_variant_lookup_value(props.get(), key, nullptr) : nullptr);
  if (!value)
    return fail_with(DbusError::invalid_args("No property " + std::string(key) + " on menu item " + std::to_string(id)));
  // Packing as v takes a reference of its own, so value can still release the one it holds.
  return reply(g_variant_new("(v)", value.get()));
}

TrayMenuObject::Answer TrayMenuObject::event(GVariant* parameters) {
  gint32 id = 0;
  const char* event = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
  // Other events, such as hovering, get an empty reply and have no effect.
  if (!g_str_equal(event, "clicked")) return DbusReply{};
  // After the answer: the action may end the program (Quit).
  return DbusReply{nullptr, [this, id] { clicked_(id); }};
}

TrayMenuObject::Answer TrayMenuObject::event_group(GVariant* parameters) {
  // Each item acts at most once, however often the group names it.
  std::vector<TrayMenuEvent> events;
  {
    const VariantPtr list(g_variant_get_child_value(parameters, 0));
    const Handle<GVariantIter, g_variant_iter_free> iter(g_variant_iter_new(list.get()));
    gint32 id = 0;
    const char* event = nullptr;
    // The two null pointers skip the data and the timestamp. event is borrowed from the message,
    // so it is compared at once and just the outcome is stored; nothing in events points into list
    // after the block ends.
    while (g_variant_iter_next(iter.get(), "(i&svu)", &id, &event, nullptr, nullptr))
      events.push_back({id, g_str_equal(event, "clicked") != FALSE});
  }
  const TrayEventGroup group = tray_event_group(events, items_());
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  for (const int id : group.unknown) g_variant_builder_add(&errors, "i", id);
  // Unknown ids go back to the caller as idErrors. The clicked ids are copied into the function
  // because group is gone by the time it runs, after the answer as in event().
  return DbusReply{sink(g_variant_new("(ai)", &errors)), [this, clicked = group.clicked] {
                     for (const int item : clicked) clicked_(item);
                   }};
}

}  // namespace glimmerton
