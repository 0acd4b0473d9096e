/*
 * Lets a WebDriver session drive the view the app already has. The constructor opens the web
 * context to automation, the context's signal hands over a session, and the session's request for
 * a view is answered through the stored callback. Both signal handlers carry a raw pointer to the
 * object, so the destructor disconnects them from the context and from the session.
 */
#include "platform/shell/automation.hpp"

#include <utility>

#include "app/app_context.hpp"

namespace glimmerton {

Automation::Automation(WebKitWebContext* context, std::function<WebKitWebView*()> view)
    : context_(retain(context)), view_(std::move(view)) {
#ifdef GLIMMERTON_WEBDRIVER
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&Automation::on_started), this);
#endif
}

Automation::~Automation() {
  g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
}

void Automation::on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  Handle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), PRODUCT_NAME);
  webkit_application_info_set_version(info.get(), 0, 3, 0);
  webkit_automation_session_set_application_info(session, info.get());
  auto* automation = static_cast<Automation*>(self);
  // A later session replaces the stored one, so the earlier one is disconnected now; the
  // destructor would no longer reach it.
  if (automation->session_) g_signal_handlers_disconnect_by_data(automation->session_.get(), automation);
  automation->session_ = retain(session);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Automation::on_create_web_view), self);
}

WebKitWebView* Automation::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<Automation*>(self)->view_();
}

}  // namespace glimmerton
