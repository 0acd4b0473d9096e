/*
 * Creates the WebKit context and the view that shows the app's page, and steers the view through
 * its signals. The context is made first, since the constructor takes it, and nothing is loaded
 * until load_start_page() is called. The signal handlers are static functions that receive the
 * WebView as user data; page starts and close requests go on to hooks_, where an empty hook is
 * skipped. view_ is borrowed and becomes null when the widget is destroyed, so the methods test it
 * before use.
 */
#include "platform/shell/web_view.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "app/app_context.hpp"
#include "app/app_scheme.hpp"
#include "platform/shell/web_footprint.hpp"

namespace glimmerton {

GObjectPtr<WebKitWebContext> make_web_context() {
  // Local storage and caches live under the app's own folders.
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / BUNDLE_IDENTIFIER;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / BUNDLE_IDENTIFIER;
  // The directories can be set only while the data manager is constructed, and the context takes
  // its data manager the same way, hence g_object_new() with properties and this order.
  GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
                   cache.c_str(), nullptr)));
  GObjectPtr<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
  // This model keeps caching to a minimum, which suits a view that on_decide_policy() holds to the
  // app's own pages.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebView::WebView(WebKitWebContext* context, WebKitUserContentManager* content, bool automation, Hooks hooks)
    : hooks_(std::move(hooks)) {
  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_enable_html5_database(settings.get(), FALSE);
  apply_light_footprint(settings.get());
  keep_caret_still();

  // The context, the content manager and the automation flag are fixed at construction. The new
  // widget has a floating reference, which the container it is added to takes over.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings.get(), "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  // With zero alpha, what lies behind the page shows through wherever the page paints nothing;
  // WebKit's default background is opaque white.
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &transparent);

  // Passing this as the data of all these handlers is what lets the destructor find and drop them
  // in one call.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebView::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebView::on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebView::on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebView::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebView::on_web_process_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WebView::on_view_close), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(&WebView::on_scroll), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(&WebView::on_destroy), this);
}

WebView::~WebView() {
  // The widget can outlive this object, and its signals would then reach a freed WebView.
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

void WebView::load_start_page() {
  if (view_) webkit_web_view_load_uri(view_, app_start_url().c_str());
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // WebKit sends this signal for several stages of one load; taking just the first runs the hook
  // once per load.
  if (event != WEBKIT_LOAD_STARTED) return;
  if (auto& started = static_cast<WebView*>(self)->hooks_.page_started) started();
}

gboolean WebView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // A crashed page comes back rather than leaving an empty window.
  webkit_web_view_load_uri(view, app_start_url().c_str());
  return FALSE;
}

void WebView::on_view_close(WebKitWebView*, gpointer self) {
  if (auto& close = static_cast<WebView*>(self)->hooks_.close) close();
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  switch (type) {
    // Returning TRUE says the decision has been made here. A navigation outside the app is dropped
    // and the current page stays.
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (is_app_uri(webkit_uri_request_get_uri(request))) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Refused whatever the address, even one of the app's own.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as those about a response, are left to WebKit's default handling.
    default:
      return FALSE;
  }
}

}  // namespace glimmerton
