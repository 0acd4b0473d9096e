/*
 * Publishes an object on the bus from tables of handlers. export_on parses the XML, builds the
 * object and registers it; from then on GDBus calls the static callbacks with the object as user
 * data. These look the name up in the matching table, run the handler and turn its result into a
 * value or a bus error. The registration holds a raw pointer, so the destructor ends it.
 */
#include "platform/shell/dbus_object.hpp"

namespace glimmerton {

Result<std::unique_ptr<DbusObject>, DbusError> DbusObject::export_on(GDBusConnection* bus, std::string path,
                                                                     DbusInterface interface) {
  GErrorSlot error;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface.xml, error.out());
  if (node == nullptr) return fail_with(DbusError::from(error.get()));
  // The object takes over the parsed node before the checks that follow, so their early returns
  // release it too.
  std::unique_ptr<DbusObject> object(new DbusObject(bus, std::move(path), std::move(interface), node));
  if (object->node_->interfaces == nullptr || object->node_->interfaces[0] == nullptr)
    return fail_with(DbusError::failed("no interface in the introspection data"));
  // The null slot is the property setter: through this table properties are only read.
  static const GDBusInterfaceVTable table{&DbusObject::on_call, &DbusObject::on_get, nullptr, {}};
  // GDBus keeps the raw pointer for the callbacks. It stays valid when the unique_ptr is returned,
  // since only the ownership moves, not the object.
  object->registration_ = g_dbus_connection_register_object(bus, object->path_.c_str(), object->node_->interfaces[0],
                                                            &table, object.get(), nullptr, error.out());
  // An id of 0 means the registration failed; the destructor tests for it and then has nothing to
  // unregister.
  if (object->registration_ == 0) return fail_with(DbusError::from(error.get()));
  return object;
}

DbusObject::DbusObject(GDBusConnection* bus, std::string path, DbusInterface interface, GDBusNodeInfo* node)
    : bus_(retain(bus)), path_(std::move(path)), interface_(std::move(interface)), node_(node) {}

DbusObject::~DbusObject() {
  if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

void DbusObject::emit(const char* signal, GVariant* arguments) const {
  // A new arguments tuple is floating; sinking it makes this scope its owner, so it is released on
  // return. Null stays null, for a signal without arguments.
  const VariantPtr owned = sink(arguments);
  g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), node_->interfaces[0]->name, signal, owned.get(),
                                nullptr);
}

const DbusMethod* DbusObject::method(std::string_view name) const {
  // The scan stops at the first match, so of two entries with the same name the earlier one
  // answers.
  for (const auto& [key, handler] : interface_.methods)
    if (key == name) return &handler;
  return nullptr;
}

const DbusProperty* DbusObject::property(std::string_view name) const {
  for (const auto& [key, getter] : interface_.properties)
    if (key == name) return &getter;
  return nullptr;
}

void DbusObject::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // GDBus answers calls the XML does not declare; this is for a method declared without a
  // handler.
  const DbusMethod* handler = static_cast<DbusObject*>(self)->method(method);
  if (handler == nullptr) {
    const DbusError error = DbusError::unknown_method(std::string("No method ") + method);
    return g_dbus_method_invocation_return_dbus_error(invocation, error.name.c_str(), error.message.c_str());
  }
  auto reply = (*handler)(parameters);
  if (!reply)
    return g_dbus_method_invocation_return_dbus_error(invocation, reply.error().name.c_str(),
                                                      reply.error().message.c_str());
  // The invocation takes its own reference to a value that is not floating.
  g_dbus_method_invocation_return_value(invocation, reply->value.get());
  // Nothing of the object is touched after this step, which matters because it may end the
  // program.
  if (reply->then) reply->then();
}

GVariant* DbusObject::on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                             GError** error, gpointer self) {
  const DbusProperty* getter = static_cast<DbusObject*>(self)->property(property);
  if (getter == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }
  VariantPtr value = (*getter)();
  // A null value has to come with an error set, as GDBus builds its error reply from it.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "No value for %s", property);
  // GDBus drops the one reference handed back.
  return value.release();
}

}  // namespace glimmerton
