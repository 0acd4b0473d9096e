#include "platform/shell/notifier.hpp"

#include "app/app_context.hpp"

namespace glimmerton {

namespace {
constexpr const char* SERVER_NAME = "org.freedesktop.Notifications";
constexpr const char* SERVER_PATH = "/org/freedesktop/Notifications";
constexpr const char* SERVER_INTERFACE = "org.freedesktop.Notifications";
}  // namespace

std::unique_ptr<Notifier> Notifier::start(std::function<void()> activated) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  return std::unique_ptr<Notifier>(new Notifier(bus, std::move(activated)));
}

Notifier::Notifier(GDBusConnection* bus, std::function<void()> activated)
    : bus_(bus), activated_(std::move(activated)), cancellable_(g_cancellable_new()) {
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), SERVER_NAME, SERVER_INTERFACE, nullptr, SERVER_PATH, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &Notifier::on_signal, this, nullptr);
}

Notifier::~Notifier() {
  g_cancellable_cancel(cancellable_.get());
  g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void Notifier::send(const Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show Glimmerton");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(BUNDLE_IDENTIFIER));
  withdraw_when_sent_ = false;
  ++in_flight_;
  g_dbus_connection_call(bus_.get(), SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "Notify",
                         g_variant_new("(susssasa{sv}i)", PRODUCT_NAME, shown_id_, BUNDLE_IDENTIFIER,
                                       notice.title.c_str(), notice.body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), &Notifier::on_sent, this);
}

void Notifier::withdraw() {
  if (in_flight_ > 0) withdraw_when_sent_ = true;
  if (shown_id_ == 0) return;
  g_dbus_connection_call(bus_.get(), SERVER_NAME, SERVER_PATH, SERVER_INTERFACE, "CloseNotification",
                         g_variant_new("(u)", shown_id_), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  shown_id_ = 0;
}

void Notifier::on_sent(GObject* bus, GAsyncResult* result, gpointer self) {
  GErrorSlot error;
  const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  if (!reply) {
    // Cancelled: the notifier is gone. Otherwise no server: nothing is shown.
    if (!g_error_matches(*error.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) --static_cast<Notifier*>(self)->in_flight_;
    return;
  }
  auto* notifier = static_cast<Notifier*>(self);
  --notifier->in_flight_;
  g_variant_get(reply.get(), "(u)", &notifier->shown_id_);
  if (notifier->withdraw_when_sent_ && notifier->in_flight_ == 0) notifier->withdraw();
}

void Notifier::on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                         GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<Notifier*>(self);
  guint32 id = 0;
  if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (id != 0 && id == notifier->shown_id_ && g_str_equal(action, "default")) notifier->activated_();
  } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    if (id != 0 && id == notifier->shown_id_) notifier->shown_id_ = 0;
  }
}

}  // namespace glimmerton
