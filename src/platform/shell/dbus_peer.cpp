/*
 * Calls methods of one remote object and receives its signals without blocking. A call with a
 * handler moves the handler to the heap, and the reply callback takes it back, runs it and frees
 * it. Such calls share one cancellable, which the destructor cancels so that their handlers are
 * not run; the signal subscription holds a raw pointer to the peer and ends there as well.
 */
#include "platform/shell/dbus_peer.hpp"

#include <memory>

namespace glimmerton {

DbusPeer::DbusPeer(GDBusConnection* bus, std::string name, std::string path, std::string interface)
    : bus_(retain(bus)),
      name_(std::move(name)),
      path_(std::move(path)),
      interface_(std::move(interface)),
      cancellable_(g_cancellable_new()) {}

DbusPeer::~DbusPeer() {
  g_cancellable_cancel(cancellable_.get());
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DbusPeer::call(const char* method, GVariant* arguments, const GVariantType* reply_type, Reply on_reply,
                    GDBusCallFlags flags) {
  // Without a handler the call gets neither callback nor cancellable, so dropping the peer does
  // not cancel it.
  if (!on_reply) {
    g_dbus_connection_call(bus_.get(), name_.c_str(), path_.c_str(), interface_.c_str(), method, arguments,
                           reply_type, flags, -1, nullptr, nullptr, nullptr);
    return;
  }
  // The callback owns its handler until GIO calls it, which it does once, also when cancelled.
  g_dbus_connection_call(bus_.get(), name_.c_str(), path_.c_str(), interface_.c_str(), method, arguments, reply_type,
                         flags, -1, cancellable_.get(), &DbusPeer::on_reply, new Reply(std::move(on_reply)));
}

void DbusPeer::on_reply(GObject* bus, GAsyncResult* result, gpointer pending) {
  // Owned from the first line, so the handler is freed on all three ways out: a reply, a cancelled
  // call and an error.
  const std::unique_ptr<Reply> handler(static_cast<Reply*>(pending));
  GErrorSlot error;
  VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (reply) return (*handler)(std::move(reply));
  // Cancelled only when the peer is gone, and its owner with it.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  (*handler)(fail_with(DbusError::from(error.get())));
}

void DbusPeer::on_signal(Signal handler) {
  // The old subscription has to go first, or the new handler would run twice for each signal.
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  signal_handler_ = std::move(handler);
  // The null member name matches every signal of the interface; the handler tells them apart by
  // the name it is given.
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), name_.c_str(), interface_.c_str(), nullptr,
                                                     path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &DbusPeer::on_signal_received, this, nullptr);
}

void DbusPeer::on_signal_received(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                  GVariant* parameters, gpointer self) {
  static_cast<DbusPeer*>(self)->signal_handler_(signal, parameters);
}

}  // namespace glimmerton
