#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "app/companion_window.hpp"
#include "app/page_call.hpp"
#include "app/shell_permissions.hpp"
#include "app/text_scale.hpp"
#include "platform/glib_handles.hpp"
#include "platform/shell/application.hpp"
#include "platform/shell/desktop_facilities.hpp"
#include "platform/shell/first_show.hpp"
#include "platform/shell/full_screen_watch.hpp"
#include "platform/shell/gtk_companion_window.hpp"
#include "platform/shell/gtk_window_shape.hpp"
#include "platform/shell/main_thread_queue.hpp"
#include "platform/shell/page_bridge.hpp"
#include "platform/shell/text_scale_watch.hpp"
#include "platform/shell/web_footprint.hpp"

namespace glimmerton {

namespace {

constexpr const char* MSG_NO_PRESS = "Could not start dragging: no pointer button is held on the window";

const std::string APP_START_URL = std::string(APP_ORIGIN) + "/";

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.starts_with(APP_ORIGIN) && (text.size() == APP_ORIGIN.size() || text[APP_ORIGIN.size()] == '/');
}

// Every byte of a string the page posted, NULs included; nullopt for anything but a
// string, or a string too long to be a call.
std::optional<std::string> posted_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  // Its length in UTF-16 units is at most its length in UTF-8 bytes: a string longer than
  // the bound is refused without a copy.
  const GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
  if (!length || !jsc_value_is_number(length.get()) ||
      jsc_value_to_double(length.get()) > static_cast<double>(MAX_PAGE_CALL_BYTES))
    return std::nullopt;
  const Handle<GBytes, g_bytes_unref> bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size > MAX_PAGE_CALL_BYTES) return std::nullopt;
  return std::string(data ? data : "", size);
}

// One pending reply to the page, answered once from the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

  void answer(const Result<json>& result) {
    if (!reply_) return;
    json envelope = json::object();
    if (result) envelope["ok"] = *result;
    else envelope["error"] = result.error();
    const std::string text = to_compact(envelope);
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
  }

 private:
  Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  GObjectPtr<JSCContext> context_;
};

// ---------------------------------------------------------------------------------------
class GtkShell final : public Shell {
 public:
  GtkShell(const AppContext& context, const ShellOptions& options, WindowEventHook window_event,
           CommandHandler handler)
      : context_(context), options_(options), window_event_(std::move(window_event)), handler_(std::move(handler)) {}

  // Also after a failed setup: nothing GTK or WebKit keeps may call into a shell that has
  // gone, so every handler is disconnected and the window goes with the shell.
  ~GtkShell() override {
    full_screen_.reset();
    text_scale_.reset();
    shape_.reset();
    desktop_.reset();
    first_show_.reset();
    if (queue_) queue_->shut();
    if (scheme_link_) scheme_link_->shell = nullptr;
    const gpointer instances[] = {window_, view_, content_manager_.get(), web_context_.get(), automation_session_.get()};
    for (gpointer instance : instances)
      if (instance) g_signal_handlers_disconnect_by_data(instance, this);
    if (window_) gtk_widget_destroy(GTK_WIDGET(std::exchange(window_, nullptr)));
  }

  Result<void> create(const SetupHook& setup, std::unique_ptr<DesktopApplication> application);
  void run() override { gtk_main(); }

 private:
  static const WindowConfig* main_config(const AppContext& context) {
    for (const auto& window : context.windows)
      if (window.label == "main") return &window;
    return nullptr;
  }

  void make_web_context();
  void make_view(const std::string& page_token);
  void make_window(const WindowConfig& config, double text_scale);
  void apply_text_scale(int xft_dpi);
  void text_scale_changed(int xft_dpi, const WindowConfig& config);
  void serve(WebKitURISchemeRequest* request);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_command(const std::string& name, json args, std::unique_ptr<PendingReply> reply);
  void run_builtin(const std::string& name, const json& args, PendingReply& reply);
  void deliver(std::string_view batch) { evaluate(delivery_script(batch)); }
  void evaluate(const std::string& script) {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }

  // Signal trampolines.
  // The scheme handler cannot be unregistered, and the web context may outlive the shell:
  // it reaches the shell through a link the shell cuts when it goes.
  struct SchemeLink {
    GtkShell* shell;
  };
  static void on_scheme(WebKitURISchemeRequest* request, gpointer link);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<GtkShell*>(self)->on_message(value, reply);
    return TRUE;
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (event != WEBKIT_LOAD_STARTED) return;
    shell->queue_->new_page();
    if (shell->shape_) shell->shape_->page_started();
  }
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // A crashed page comes back rather than leaving an empty window.
    webkit_web_view_load_uri(view, APP_START_URL.c_str());
    return FALSE;
  }
  static void on_view_close(WebKitWebView*, gpointer self) {
    request_close(static_cast<GtkShell*>(self)->window_);
  }
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;  // no zooming
  }
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->adapter_) shell->adapter_->configured(*event);
    return FALSE;
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_event_) shell->window_event_(*shell->adapter_, WindowEvent::CloseRequested, shell->config_dir_);
    return FALSE;
  }
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->shape_.reset();
    shell->first_show_.reset();  // it watches the view, which goes with the window
    if (shell->window_event_) shell->window_event_(*shell->adapter_, WindowEvent::Destroyed, shell->config_dir_);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    gtk_main_quit();
  }
#ifdef GLIMMERTON_WEBDRIVER
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
  }
#endif

  const AppContext& context_;
  const ShellOptions options_;
  WindowEventHook window_event_;
  CommandHandler handler_;
  std::optional<std::filesystem::path> config_dir_;
  std::shared_ptr<MainThreadQueue> queue_;
  std::shared_ptr<ReplyTable<PendingReply>> replies_;  // calls of the page still unanswered
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  std::string page_token_;  // held by the top frame's bridge and nowhere else on the page
  SchemeLink* scheme_link_ = nullptr;                       // owned by the web context
  GObjectPtr<WebKitAutomationSession> automation_session_;  // while automation runs
  WebKitWebView* view_ = nullptr;  // owned by the window
  GtkWindow* window_ = nullptr;    // owned by GTK until destroyed
  std::unique_ptr<GtkCompanionWindow> adapter_;
  std::unique_ptr<GtkWindowShape> shape_;  // only for a transparent window
  std::unique_ptr<DesktopFacilities> desktop_;
  std::unique_ptr<FirstShow> first_show_;
  std::string label_;
  std::unique_ptr<FullScreenWatch> full_screen_;
  std::unique_ptr<TextScaleWatch> text_scale_;
  GdkEventPtr last_press_;  // the primary button press still held on the view
};

void GtkShell::make_web_context() {
  // Local storage and caches live under the app's own folders.
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / BUNDLE_IDENTIFIER;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / BUNDLE_IDENTIFIER;
  GObjectPtr<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
                   cache.c_str(), nullptr)));
  web_context_.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(), nullptr)));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  scheme_link_ = new SchemeLink{this};
  const std::string scheme(APP_SCHEME);
  webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &GtkShell::on_scheme, scheme_link_,
                                         [](gpointer link) { delete static_cast<SchemeLink*>(link); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef GLIMMERTON_WEBDRIVER
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }
#endif
}

#ifdef GLIMMERTON_WEBDRIVER
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  Handle<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), PRODUCT_NAME);
  webkit_application_info_set_version(info.get(), 0, 3, 0);
  webkit_automation_session_set_application_info(session, info.get());
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->automation_session_) g_signal_handlers_disconnect_by_data(shell->automation_session_.get(), shell);
  shell->automation_session_ = retain(session);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_web_view), self);
}
#endif

void GtkShell::make_view(const std::string& page_token) {
  content_manager_.reset(webkit_user_content_manager_new());
  // The bridge, with the page's token, goes into the top frame only; frames inside the page
  // may reach the message handler but not the token.
  page_token_ = page_token;
  const std::string script = page_bridge_script(page_token_);
  const std::string pages = std::string(APP_ORIGIN) + "/*";
  const char* const allow[] = {pages.c_str(), nullptr};
  const Handle<WebKitUserScript, webkit_user_script_unref> user_script(webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content_manager_.get(), user_script.get());
  const std::string handler(BRIDGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content_manager_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_enable_html5_database(settings.get(), FALSE);
  apply_light_footprint(settings.get());
  keep_caret_still();

  const bool automation =
#ifdef GLIMMERTON_WEBDRIVER
      options_.automation;
#else
      false;
#endif
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content_manager_.get(), "settings", settings.get(), "is-controlled-by-automation",
                                       automation ? TRUE : FALSE, nullptr));
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view_, &transparent);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(&GtkShell::on_view_close), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&GtkShell::on_button), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(&GtkShell::on_scroll), this);
}

void GtkShell::make_window(const WindowConfig& config, double text_scale) {
  label_ = config.label;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* widget = GTK_WIDGET(window_);
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  gtk_window_set_title(window_, config.title.c_str());
  const int width = GtkCompanionWindow::gtk_pixels(config.width, text_scale);
  const int height = GtkCompanionWindow::gtk_pixels(config.height, text_scale);
  gtk_window_set_default_size(window_, width, height);
  if (!config.resizable) GtkCompanionWindow::fix_size(window_, width, height);
  gtk_window_set_decorated(window_, config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, config.always_on_top ? TRUE : FALSE);
  if (config.visible_on_all_workspaces) gtk_window_stick(window_);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, config.focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(widget, "key-press-event", G_CALLBACK(&GtkShell::on_key), this);
  g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  adapter_ = std::make_unique<GtkCompanionWindow>(window_, config.min_width, config.min_height);
  if (config.transparent) shape_ = std::make_unique<GtkWindowShape>(window_, view_);
}

// The page is zoomed by the desktop's text scale and the window grows by it, so the page
// lays out in the same CSS sizes and is only drawn larger.
void GtkShell::apply_text_scale(int xft_dpi) {
  const double scale = text_scale_for(xft_dpi);
  webkit_web_view_set_zoom_level(view_, web_zoom_for(xft_dpi));
  adapter_->set_text_scale(scale);
  if (shape_) shape_->set_zoom(scale);
}

void GtkShell::text_scale_changed(int xft_dpi, const WindowConfig& config) {
  if (!window_) return;
  apply_text_scale(xft_dpi);
  // Sized again for what the page shows, anchored and kept on its monitor as at any sizing.
  const bool sized = adapter_->panel ? static_cast<bool>(refit(*adapter_))
                                     : static_cast<bool>(adapter_->set_logical_size(config.width, config.height));
  if (!sized) std::fprintf(stderr, "Text scale: the window could not be sized for the new scale\n");
}

Result<void> GtkShell::create(const SetupHook& setup, std::unique_ptr<DesktopApplication> application) {
  const WindowConfig* config = main_config(context_);
  if (config == nullptr) return fail("the application context has no main window");
  config_dir_ = std::filesystem::path(g_get_user_config_dir()) / BUNDLE_IDENTIFIER;
  queue_ = std::make_shared<MainThreadQueue>([this](std::string batch) { deliver(batch); });
  replies_ = std::make_shared<ReplyTable<PendingReply>>(queue_);
  auto token = new_page_token();
  if (!token) return fail(token.error());

  make_web_context();
  make_view(*token);
  GtkSettings* settings = gtk_settings_get_default();
  const int xft_dpi = TextScaleWatch::xft_dpi(settings);
  make_window(*config, text_scale_for(xft_dpi));
  apply_text_scale(xft_dpi);
  text_scale_ = std::make_unique<TextScaleWatch>(
      settings, [this, config](int changed) { text_scale_changed(changed, *config); });

  gtk_widget_realize(GTK_WIDGET(window_));
  if (setup) {
    auto ready = setup(*adapter_, config_dir_);
    if (!ready) return fail(std::string("setup failed: ").append(ready.error()));
  }
  // WebKit draws nothing into an unmapped window, so the window is mapped at once but unseen
  // (transparent for a compositor, cut to a pixel without one, taking neither input nor the
  // focus) and shown once the page has drawn its first frame into it. The compositor's
  // opacity, not GTK's: GTK would paint an RGBA window at that opacity, so nothing would be
  // in it to show.
  gtk_widget_show(GTK_WIDGET(view_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  gdk_window_set_opacity(gdk_window, 0);
  if (shape_) shape_->conceal();
  gtk_window_set_focus_on_map(window_, FALSE);
  webkit_web_view_load_uri(view_, APP_START_URL.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Mapped: from here on the window is mapped and withdrawn in one place, for the person
  // (second start, toggle, tray, notification) and for the full-screen watch.
  desktop_ = std::make_unique<DesktopFacilities>(std::move(application), window_, *adapter_);
  full_screen_ =
      FullScreenWatch::start(window_, [this](bool aside) { desktop_->visibility().set_stepped_aside(aside); });
  const bool focus = config->focus;
  first_show_ = std::make_unique<FirstShow>(
      GTK_WIDGET(view_), [this, gdk_window, focus] {
        if (!window_) return;
        gdk_window_set_opacity(gdk_window, 1);
        if (shape_) shape_->reveal();
        gtk_window_set_focus_on_map(window_, focus ? TRUE : FALSE);
        // Unless the person hid it meanwhile.
        if (focus && gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
      },
      FIRST_SHOW_FALLBACK);
  return {};
}

void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer link) {
  if (GtkShell* shell = static_cast<SchemeLink*>(link)->shell) return shell->serve(request);
  const GErrorPtr gone(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The window has closed"));
  webkit_uri_scheme_request_finish_error(request, gone.get());
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = find_asset(context_.front_end, path ? path : "/");
  const bool found = asset != nullptr && std::string_view(webkit_uri_scheme_request_get_uri(request))
                                             .starts_with(std::string(APP_ORIGIN) + "/");
  const std::string_view body = found ? asset->bytes : std::string_view("Not found");
  const std::string_view type = found ? content_type_for(asset->path) : "text/plain; charset=utf-8";

  // The bytes are embedded in the module and outlive every stream.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  const std::string type_text(type);
  webkit_uri_scheme_response_set_content_type(response.get(), type_text.c_str());
  webkit_uri_scheme_response_set_status(response.get(), found ? 200 : 404, found ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type_text.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(body.size()).c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Every document, the 404 too: any of them may be opened in a frame or the view.
  soup_message_headers_replace(headers, "Content-Security-Policy", context_.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (is_app_uri(webkit_uri_request_get_uri(request))) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean GtkShell::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  shell->last_press_.reset();
  if (event->type == GDK_BUTTON_PRESS) shell->last_press_ = copy_event(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // the page still gets every press and release
}

gboolean GtkShell::on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_minus:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return TRUE;  // zoom keys do nothing
    default:
      return FALSE;
  }
}

void GtkShell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(value));
  if (!view_ || !is_app_uri(webkit_web_view_get_uri(view_))) return pending->answer(fail(MSG_NOT_OUR_PAGE));
  const auto text = posted_text(value);
  if (!text) return pending->answer(fail(MSG_BAD_CALL));
  auto call = read_page_call(*text, page_token_);
  if (!call) return pending->answer(fail(call.error()));
  if (call->kind == CallKind::Builtin) return run_builtin(call->name, call->args, *pending);
  run_command(call->name, std::move(call->args), std::move(pending));
}

void GtkShell::run_command(const std::string& name, json args, std::unique_ptr<PendingReply> reply) {
  CommandArgs call{name, json::object(), {}, adapter_.get()};
  std::vector<std::shared_ptr<PageChannel>> channels;
  const unsigned generation = queue_->generation();
  for (auto& [key, value] : args.items()) {
    const json* id = value.is_object() && value.size() == 1 ? member(value, "$channel") : nullptr;
    if (id && id->is_number_unsigned()) {
      auto channel = std::make_shared<PageChannel>(queue_, generation, id->get<std::uint64_t>());
      channels.push_back(channel);
      call.channels.emplace(key, std::move(channel));
    } else {
      call.object[key] = std::move(value);
    }
  }
  // Answers may come from any thread; they reach the page through the main thread, after
  // every event the call sent. The reply itself stays on the main thread, where the
  // desktop then hears of the call's end (a question that ended may be told).
  Responder answer_page = replies_->hold(std::move(reply), [channels] {
    for (const auto& channel : channels) channel->close();
  });
  std::weak_ptr<MainThreadQueue> queue = queue_;
  Responder respond = [answer_page, queue, name, this](const Result<json>& answer) {
    answer_page(answer);
    // The queue runs tasks only while the shell exists.
    if (auto q = queue.lock())
      q->post_task([this, name, ok = answer.has_value()] {
        if (desktop_) desktop_->call_answered(name, ok);
        release_free_memory();
      });
  };
  if (!handler_ || !handler_(std::move(call), respond)) respond(fail(unknown_command_message(name)));
}

void GtkShell::run_builtin(const std::string& name, const json& args, PendingReply& reply) {
  auto builtin = authorize_builtin(label_, name);
  if (!builtin) return reply.answer(fail(builtin.error()));
  switch (*builtin) {
    case Builtin::WindowLabel:
      return reply.answer(json(label_));
    case Builtin::InnerSize: {
      auto size = adapter_->inner_size();
      if (!size) return reply.answer(fail("Could not read the window size"));
      return reply.answer(json{{"height", size->height}, {"width", size->width}});
    }
    case Builtin::OuterPosition: {
      auto position = adapter_->outer_position();
      if (!position) return reply.answer(fail("Could not read the window position"));
      return reply.answer(json{{"x", position->x}, {"y", position->y}});
    }
    case Builtin::ScaleFactor: {
      auto scale = adapter_->scale_factor();
      if (!scale) return reply.answer(fail("Could not read the display scale"));
      return reply.answer(json(*scale));
    }
    case Builtin::StartDragging: {
      if (!last_press_ || !window_) return reply.answer(fail(MSG_NO_PRESS));
      const GdkEventPtr held = std::move(last_press_);
      const GdkEventButton* press = &held->button;
      // The move takes the pointer grab, so the real release never reaches the page; it
      // gets one now, or it would take the next press for the second half of a double press.
      const GdkEventPtr release = copy_event(held.get());
      release->type = GDK_BUTTON_RELEASE;
      release->button.state |= GDK_BUTTON1_MASK;
      gtk_widget_event(GTK_WIDGET(view_), release.get());
      adapter_->dragging();
      gtk_window_begin_move_drag(window_, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                                 static_cast<gint>(press->y_root), press->time);
      return reply.answer(json(nullptr));
    }
    case Builtin::SetInputRegion: {
      auto region = parse_page_region(args);
      if (!region) return reply.answer(fail(region.error()));
      if (shape_) shape_->set_page_region(std::move(*region));
      return reply.answer(json(nullptr));
    }
    case Builtin::Close:
      reply.answer(json(nullptr));
      request_close(window_);
      return;
    case Builtin::Painted:
      reply.answer(json(nullptr));
      if (first_show_) first_show_->page_painted();
      return;
    default:
      // Built-ins that no window of this app is granted.
      return reply.answer(fail(name + " is not available"));
  }
}

// A start that handed over to the running instance: nothing to run.
class HandedOverShell final : public Shell {
 public:
  void run() override {}
};

}  // namespace

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(const AppContext& context, const ShellOptions& options) {
  // Positioning, keep-above and dragging need X11; under Wayland the window goes through
  // XWayland.
  gdk_set_allowed_backends("x11");
  // NVIDIA's proprietary driver leaves the page blank with WebKit's DMA-BUF renderer; only
  // there is it turned off (elsewhere it stays on: the fallback renderer leaves traces of
  // earlier frames under translucent areas of a transparent page). The user's own choice
  // wins.
  if (std::filesystem::exists("/sys/module/nvidia")) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  g_set_prgname(BUNDLE_IDENTIFIER);
  g_set_application_name(context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = gdk_get_display_arg_name();
    std::string reason = "cannot open display";
    if (display) reason.append(" ").append(display);
    return fail(reason);
  }
  // One instance per session: a second start brings the running window to the front and
  // ends; an automated run stays on its own.
  auto application = DesktopApplication::start(BUNDLE_IDENTIFIER, !options.automation);
  if (application->is_remote()) {
    application->bring_running_to_front();
    return std::unique_ptr<Shell>(std::make_unique<HandedOverShell>());
  }
  auto shell = std::make_unique<GtkShell>(context, options, window_event_, handler_);
  auto created = shell->create(setup_, std::move(application));
  if (!created) return fail(created.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace glimmerton
