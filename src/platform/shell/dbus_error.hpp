// A bus error as it travels: its D-Bus name and its message. What an exported object
// answers a caller with, and what a call to another peer failed with, so that neither side
// flattens the cause into a boolean.
#pragma once

#include <gio/gio.h>

#include <string>

#include "platform/glib_handles.hpp"

namespace glimmerton {

struct DbusError {
  std::string name;  // e.g. org.freedesktop.DBus.Error.InvalidArgs
  std::string message;

  static DbusError failed(std::string message) { return {"org.freedesktop.DBus.Error.Failed", std::move(message)}; }
  static DbusError invalid_args(std::string message) {
    return {"org.freedesktop.DBus.Error.InvalidArgs", std::move(message)};
  }
  static DbusError unknown_method(std::string message) {
    return {"org.freedesktop.DBus.Error.UnknownMethod", std::move(message)};
  }

  // The remote name where the peer sent one; GLib's own errors (no connection, a reply of
  // the wrong type) get the name GDBus would send for them.
  static DbusError from(const GError* error) {
    GCharPtr name(g_dbus_error_get_remote_error(error));
    if (!name) name.reset(g_dbus_error_encode_gerror(error));
    GErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return {name.get(), copy->message};
  }
};

}  // namespace glimmerton
