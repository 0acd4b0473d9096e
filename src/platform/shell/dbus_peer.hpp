// Calls to one object of another program on the bus, and its signals: each reply is checked
// against the type the caller expects and comes back as a value or the bus error with its
// cause. Dropping the peer cancels what is in flight and ends the signal subscription, so no
// reply or signal reaches an owner that is gone.
//
// Main thread only (the thread whose main context dispatches the bus connection).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/glib_handles.hpp"
#include "platform/shell/dbus_error.hpp"
#include "support/result.hpp"

namespace glimmerton {

class DbusPeer {
 public:
  using Reply = std::function<void(Result<VariantPtr, DbusError>)>;
  using Signal = std::function<void(const char* signal, GVariant* parameters)>;

  DbusPeer(GDBusConnection* bus, std::string name, std::string path, std::string interface);
  ~DbusPeer();
  DbusPeer(const DbusPeer&) = delete;
  DbusPeer& operator=(const DbusPeer&) = delete;

  // Takes a floating arguments tuple. reply_type null: any reply; on_reply empty: the answer
  // is not awaited.
  void call(const char* method, GVariant* arguments, const GVariantType* reply_type, Reply on_reply = {},
            GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE);
  // The peer's signals on its interface and path; one subscription per peer.
  void on_signal(Signal handler);

 private:
  static void on_reply(GObject* bus, GAsyncResult* result, gpointer pending);
  static void on_signal_received(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                 GVariant* parameters, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  std::string name_, path_, interface_;
  GObjectPtr<GCancellable> cancellable_;
  Signal signal_handler_;
  guint subscription_ = 0;
};

}  // namespace glimmerton
