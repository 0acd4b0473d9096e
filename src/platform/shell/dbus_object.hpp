// One object exported on a bus from tables of its methods and properties: no handler
// matches names by hand or writes error replies itself. The interface's introspection XML is
// the contract: GDBus checks each call's name and argument types against it before a
// handler runs, so a handler reads its parameters as declared. Unregistered when dropped.
//
// Main thread only (the thread whose main context dispatches the bus connection).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/glib_handles.hpp"
#include "platform/shell/dbus_error.hpp"
#include "support/result.hpp"

namespace glimmerton {

// Takes ownership of a (usually floating) variant.
inline VariantPtr sink(GVariant* value) { return VariantPtr(value ? g_variant_ref_sink(value) : nullptr); }

// A method's answer: its out-arguments as one tuple (none when null), and what to do once
// the reply has been sent, for an action that may end the program.
struct DbusReply {
  VariantPtr value;
  std::function<void()> then;
};

using DbusMethod = std::function<Result<DbusReply, DbusError>(GVariant* parameters)>;
using DbusProperty = std::function<VariantPtr()>;

struct DbusInterface {
  const char* xml;  // a <node> holding exactly this interface
  std::vector<std::pair<std::string_view, DbusMethod>> methods;
  std::vector<std::pair<std::string_view, DbusProperty>> properties;
};

class DbusObject {
 public:
  static Result<std::unique_ptr<DbusObject>, DbusError> export_on(GDBusConnection* bus, std::string path,
                                                                  DbusInterface interface);
  ~DbusObject();
  DbusObject(const DbusObject&) = delete;
  DbusObject& operator=(const DbusObject&) = delete;

  // Emits one of the interface's signals from this object; takes a floating arguments tuple.
  void emit(const char* signal, GVariant* arguments) const;

 private:
  DbusObject(GDBusConnection* bus, std::string path, DbusInterface interface, GDBusNodeInfo* node);
  const DbusMethod* method(std::string_view name) const;
  const DbusProperty* property(std::string_view name) const;

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property,
                          GError** error, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  std::string path_;
  DbusInterface interface_;
  Handle<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint registration_ = 0;
};

}  // namespace glimmerton
