#include "platform/shell/application.hpp"

namespace glimmerton {

std::unique_ptr<DesktopApplication> DesktopApplication::start(const char* application_id, bool unique) {
  std::unique_ptr<DesktopApplication> application(new DesktopApplication());
  application->app_.reset(
      gtk_application_new(application_id, unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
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
