#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "app/companion_window.hpp"
#include "app/text_scale.hpp"
#include "platform/shell/application.hpp"
#include "platform/shell/automation.hpp"
#include "platform/shell/builtins.hpp"
#include "platform/shell/desktop_facilities.hpp"
#include "platform/shell/first_show.hpp"
#include "platform/shell/full_screen_watch.hpp"
#include "platform/shell/gtk_companion_window.hpp"
#include "platform/shell/gtk_window_shape.hpp"
#include "platform/shell/page_port.hpp"
#include "platform/shell/scheme_handler.hpp"
#include "platform/shell/text_scale_watch.hpp"
#include "platform/shell/web_view.hpp"
#include "platform/shell/window_setup.hpp"
#include "platform/shell/window_visibility.hpp"

namespace glimmerton {

namespace {

// The shell: its parts made and joined in order, and the window's own events.
class GtkShell final : public Shell {
 public:
  GtkShell(const AppContext& context, const ShellOptions& options, WindowEventHook window_event,
           CommandHandler handler)
      : context_(context), options_(options), window_event_(std::move(window_event)), handler_(std::move(handler)) {}

  // Also after a failed setup: nothing GTK or WebKit keeps may call into a shell that has
  // gone, so every part lets go of its handlers and the window goes with the shell.
  ~GtkShell() override {
    full_screen_.reset();
    text_scale_.reset();
    shape_.reset();
    desktop_.reset();
    first_show_.reset();
    builtins_.reset();
    port_.reset();
    automation_.reset();
    scheme_.reset();
    web_view_.reset();
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(std::exchange(window_, nullptr)));
    }
  }

  Result<void> create(const SetupHook& setup, std::unique_ptr<DesktopApplication> application);
  void run() override { gtk_main(); }

 private:
  static const WindowConfig* main_config(const AppContext& context) {
    for (const auto& window : context.windows)
      if (window.label == "main") return &window;
    return nullptr;
  }

  Result<void> make_view();
  void join_window(const WindowConfig& config, double text_scale);
  void apply_text_scale(int xft_dpi);
  void text_scale_changed(int xft_dpi, const WindowConfig& config);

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
    gtk_main_quit();
  }

  const AppContext& context_;
  const ShellOptions options_;
  WindowEventHook window_event_;
  CommandHandler handler_;
  std::optional<std::filesystem::path> config_dir_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<SchemeHandler> scheme_;
  std::unique_ptr<Automation> automation_;  // only when automated
  std::unique_ptr<PagePort> port_;
  std::unique_ptr<WebView> web_view_;
  GtkWindow* window_ = nullptr;  // owned by GTK until destroyed
  std::unique_ptr<GtkCompanionWindow> adapter_;
  std::unique_ptr<GtkWindowShape> shape_;  // only for a transparent window
  std::unique_ptr<WindowBuiltins> builtins_;
  std::unique_ptr<DesktopFacilities> desktop_;
  std::unique_ptr<FirstShow> first_show_;
  std::unique_ptr<FullScreenWatch> full_screen_;
  std::unique_ptr<TextScaleWatch> text_scale_;
};

// The web context with the app's scheme, the page's port and the view made with both.
Result<void> GtkShell::make_view() {
  web_context_ = make_web_context();
  scheme_ = std::make_unique<SchemeHandler>(web_context_.get(), context_);
#ifdef GLIMMERTON_WEBDRIVER
  const bool automation = options_.automation;
#else
  const bool automation = false;
#endif
  if (automation)
    automation_ = std::make_unique<Automation>(web_context_.get(),
                                               [this] { return web_view_ ? web_view_->widget() : nullptr; });
  auto port = PagePort::create(
      handler_,
      [this](const std::string& name, const json& args, const PageAnswer& answer) {
        if (builtins_) builtins_->run(name, args, answer);
        else answer(fail(name + " is not available"));
      },
      [this](const std::string& command, bool ok) {
        if (desktop_) desktop_->call_answered(command, ok);
      });
  if (!port) return fail(port.error());
  port_ = std::move(*port);
  web_view_ = std::make_unique<WebView>(
      web_context_.get(), port_->content_manager(), automation,
      WebView::Hooks{.page_started =
                         [this] {
                           port_->new_page();
                           if (shape_) shape_->page_started();
                         },
                     .close = [this] { request_close(window_); }});
  return {};
}

// The window around the view, its seam, its shape and the built-ins that act on it.
void GtkShell::join_window(const WindowConfig& config, double text_scale) {
  WebKitWebView* view = web_view_->widget();
  window_ = make_companion_window(config, view, text_scale);
  GtkWidget* widget = GTK_WIDGET(window_);
  g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
  g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  adapter_ = std::make_unique<GtkCompanionWindow>(window_, config.min_width, config.min_height);
  if (config.transparent) shape_ = std::make_unique<GtkWindowShape>(window_, view);
  port_->attach(view, adapter_.get());
  builtins_ = std::make_unique<WindowBuiltins>(WindowBuiltins::Parts{
      .label = config.label,
      .window = window_,
      .view = view,
      .seam = *adapter_,
      .set_input_region =
          [this](PageRegion region) {
            if (shape_) shape_->set_page_region(std::move(region));
          },
      .painted =
          [this] {
            if (first_show_) first_show_->page_painted();
          },
  });
}

// The page is zoomed by the desktop's text scale and the window grows by it, so the page
// lays out in the same CSS sizes and is only drawn larger.
void GtkShell::apply_text_scale(int xft_dpi) {
  const double scale = text_scale_for(xft_dpi);
  webkit_web_view_set_zoom_level(web_view_->widget(), web_zoom_for(xft_dpi));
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
  if (auto made = make_view(); !made) return made;
  GtkSettings* settings = gtk_settings_get_default();
  const int xft_dpi = TextScaleWatch::xft_dpi(settings);
  join_window(*config, text_scale_for(xft_dpi));
  apply_text_scale(xft_dpi);
  text_scale_ = std::make_unique<TextScaleWatch>(
      settings, [this, config](int changed) { text_scale_changed(changed, *config); });

  gtk_widget_realize(GTK_WIDGET(window_));
  if (setup) {
    auto ready = setup(*adapter_, config_dir_);
    if (!ready) return fail(std::string("setup failed: ").append(ready.error()));
  }
  // WebKit draws nothing into an unmapped window, so the window is mapped at once but unseen
  // and shown once the page has drawn its first frame into it.
  gtk_widget_show(GTK_WIDGET(web_view_->widget()));
  prepare_unseen(window_, shape_.get());
  web_view_->load_start_page();
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Mapped: from here on the window is mapped and withdrawn in one place, for the person
  // (second start, toggle, tray, notification) and for the full-screen watch.
  desktop_ = std::make_unique<DesktopFacilities>(std::move(application), window_, *adapter_);
  full_screen_ =
      FullScreenWatch::start(window_, [this](bool aside) { desktop_->visibility().set_stepped_aside(aside); });
  const bool focus = config->focus;
  first_show_ = std::make_unique<FirstShow>(
      GTK_WIDGET(web_view_->widget()),
      [this, focus] {
        if (window_) reveal(window_, shape_.get(), focus);
      },
      FIRST_SHOW_FALLBACK);
  return {};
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
