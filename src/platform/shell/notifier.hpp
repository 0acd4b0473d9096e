// Desktop notifications over org.freedesktop.Notifications: at most one of ours on screen
// (a new one replaces it), withdrawn on request, and a click on it handed back. Without a
// session bus or a notification server nothing is shown and nothing fails.
//
// Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "app/question_notice.hpp"
#include "platform/glib_handles.hpp"
#include "platform/shell/dbus_peer.hpp"

namespace glimmerton {

class Notifier {
 public:
  // Nothing without a session bus.
  static std::unique_ptr<Notifier> start(std::function<void()> activated);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void send(const Notice& notice);
  void withdraw();

 private:
  explicit Notifier(GDBusConnection* bus, std::function<void()> activated);
  void on_sent(Result<VariantPtr, DbusError> reply);
  void on_signal(const char* signal, GVariant* parameters);

  std::function<void()> activated_;
  DbusPeer server_;
  guint32 shown_id_ = 0;             // ours on screen, 0 for none
  bool withdraw_when_sent_ = false;  // withdrawn while the server had not yet answered
  unsigned in_flight_ = 0;
};

}  // namespace glimmerton
