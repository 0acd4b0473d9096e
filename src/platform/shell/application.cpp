#include "platform/shell/application.hpp"

namespace glimmerton {

namespace {

// GtkApplication exports GTK's profiler control (/org/gtk/Profiler) to every caller on the
// session bus, and its Start method keeps each descriptor it is handed: any process could
// fill our descriptor table. That export is all GtkApplication adds on the bus, so this
// subclass registers with the bus exactly as GApplication does and leaves it out.
struct TovanApplication {
  GtkApplication parent;
};
struct TovanApplicationClass {
  GtkApplicationClass parent_class;
};

GType tovan_application_get_type();
G_DEFINE_TYPE(TovanApplication, tovan_application, GTK_TYPE_APPLICATION)

GApplicationClass* plain_application_class() {
  return G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION));
}

gboolean register_without_profiler(GApplication* application, GDBusConnection* bus, const char* path,
                                   GError** error) {
  return plain_application_class()->dbus_register(application, bus, path, error);
}

void unregister_without_profiler(GApplication* application, GDBusConnection* bus, const char* path) {
  plain_application_class()->dbus_unregister(application, bus, path);
}

void tovan_application_class_init(TovanApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->dbus_register = register_without_profiler;
  G_APPLICATION_CLASS(klass)->dbus_unregister = unregister_without_profiler;
}

void tovan_application_init(TovanApplication*) {}

}  // namespace

std::unique_ptr<DesktopApplication> DesktopApplication::start(const char* application_id, bool unique) {
  std::unique_ptr<DesktopApplication> application(new DesktopApplication());
  application->app_.reset(GTK_APPLICATION(
      g_object_new(tovan_application_get_type(), "application-id", application_id, "flags",
                   unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE, nullptr)));
  g_signal_connect(application->app_.get(), "activate", G_CALLBACK(&DesktopApplication::on_activate_signal),
                   application.get());
  application->toggle_action_.reset(g_simple_action_new("toggle", nullptr));
  g_signal_connect(application->toggle_action_.get(), "activate", G_CALLBACK(&DesktopApplication::on_toggle_action),
                   application.get());
  g_action_map_add_action(G_ACTION_MAP(application->app_.get()), G_ACTION(application->toggle_action_.get()));
  // Without a session bus GLib registers the application as a lone, local instance; any
  // other failure leaves it unregistered, which is how the app ran before it had a bus name.
  GErrorSlot error;
  g_application_register(G_APPLICATION(application->app_.get()), nullptr, error.out());
  return application;
}

DesktopApplication::~DesktopApplication() {
  g_signal_handlers_disconnect_by_data(toggle_action_.get(), this);
  g_signal_handlers_disconnect_by_data(app_.get(), this);
}

bool DesktopApplication::is_remote() const {
  GApplication* app = G_APPLICATION(app_.get());
  return g_application_get_is_registered(app) && g_application_get_is_remote(app);
}

void DesktopApplication::bring_running_to_front() {
  // On a remote instance, run() activates the primary one, waits until the request has
  // left and unregisters from the bus; nothing of ours runs in it.
  g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
}

void DesktopApplication::on_activate_signal(GApplication*, gpointer self) {
  auto* application = static_cast<DesktopApplication*>(self);
  if (application->activate_) application->activate_();
}

void DesktopApplication::on_toggle_action(GSimpleAction*, GVariant*, gpointer self) {
  auto* application = static_cast<DesktopApplication*>(self);
  if (application->toggle_) application->toggle_();
}

}  // namespace glimmerton
