/*
 * Sends each notice as a Notify call and keeps the id from the server's answer in shown_id_, by
 * which a later notice replaces that notification, withdraw closes it and signals are matched to
 * it. The id is unknown until the answer comes, so a withdrawal made meanwhile is noted in
 * withdraw_when_sent_, and on_sent carries it out once no Notify is outstanding.
 */
#include "platform/shell/notifier.hpp"

#include "app/app_context.hpp"
#include "platform/cause_log.hpp"

namespace glimmerton {

std::unique_ptr<Notifier> Notifier::start(std::function<void()> activated) {
  GErrorSlot error;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    log_cause("notifier", "no session bus", describe_gerror("connect", error.get()));
    return nullptr;
  }
  return std::unique_ptr<Notifier>(new Notifier(bus.get(), std::move(activated)));
}

Notifier::Notifier(GDBusConnection* bus, std::function<void()> activated)
    : activated_(std::move(activated)),
      server_(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications") {
  server_.on_signal([this](const char* signal, GVariant* parameters) { on_signal(signal, parameters); });
}

Notifier::~Notifier() = default;

void Notifier::send(const Notice& notice) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Show Glimmerton");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(BUNDLE_IDENTIFIER));
  // A new notice cancels a withdrawal still waiting for an earlier answer; otherwise on_sent would
  // close this one as soon as its id came in.
  withdraw_when_sent_ = false;
  ++in_flight_;
  // shown_id_ goes out as the id to replace, 0 asking for a new notification; -1 leaves the expiry
  // to the server. g_variant_new consumes both builders, so neither needs clearing.
  server_.call("Notify",
               g_variant_new("(susssasa{sv}i)", PRODUCT_NAME, shown_id_, BUNDLE_IDENTIFIER, notice.title.c_str(),
                             notice.body.c_str(), &actions, &hints, -1),
               G_VARIANT_TYPE("(u)"), [this](Result<VariantPtr, DbusError> reply) { on_sent(std::move(reply)); });
}

void Notifier::withdraw() {
  if (in_flight_ > 0) withdraw_when_sent_ = true;
  if (shown_id_ == 0) return;
  server_.call("CloseNotification", g_variant_new("(u)", shown_id_), nullptr, [](Result<VariantPtr, DbusError> reply) {
    if (!reply) log_cause("notifier", reply.error().name, "CloseNotification: " + reply.error().message);
  });
  // Cleared without waiting for the answer: a second withdraw then sends nothing, and a late click
  // on the closed notification no longer matches.
  shown_id_ = 0;
}

void Notifier::on_sent(Result<VariantPtr, DbusError> reply) {
  --in_flight_;
  // Without a notification server nothing is shown; the log says why.
  if (!reply) return log_cause("notifier", reply.error().name, "Notify: " + reply.error().message);
  g_variant_get(reply->get(), "(u)", &shown_id_);
  if (withdraw_when_sent_ && in_flight_ == 0) withdraw();
}

void Notifier::on_signal(const char* signal, GVariant* parameters) {
  guint32 id = 0;
  if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const char* action = nullptr;
    // "&s" borrows the string from parameters, so action is valid only as long as they are.
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (id != 0 && id == shown_id_ && g_str_equal(action, "default")) activated_();
  } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    if (id != 0 && id == shown_id_) shown_id_ = 0;
  }
}

}  // namespace glimmerton
