/*
 * Keeps a GtkWindow's visibility in step with presence_. The show, hide and step-aside methods
 * record their wish there and then call apply(), which compares the result with the widget's real
 * state, acts on a difference and runs the change listeners. window_ becomes null when GTK
 * destroys the window, and the calls that remain then leave the window alone.
 */
#include "platform/shell/window_visibility.hpp"

namespace glimmerton {

namespace {
constexpr const char* CLOSE_REQUESTED = "glimmerton-close-requested";
}  // namespace

void request_close(GtkWindow* window) {
  // The mark is stored on the window itself, so it holds for all callers, with or without a
  // WindowVisibility.
  if (window == nullptr || g_object_get_data(G_OBJECT(window), CLOSE_REQUESTED) != nullptr) return;
  g_object_set_data(G_OBJECT(window), CLOSE_REQUESTED, GINT_TO_POINTER(1));
  gtk_window_close(window);
}

WindowVisibility::WindowVisibility(GtkWindow* window, Window& seam) : window_(window), seam_(seam) {
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(&WindowVisibility::on_is_active), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WindowVisibility::on_destroy), this);
}

WindowVisibility::~WindowVisibility() {
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

void WindowVisibility::show_and_raise() {
  presence_.set_user_hidden(false);
  apply();
  // apply() maps the window without focus, so presenting it comes afterwards to raise it.
  if (window_) gtk_window_present(window_);
}

void WindowVisibility::hide() {
  presence_.set_user_hidden(true);
  apply();
}

void WindowVisibility::toggle() {
  if (presence_.mapped()) hide();
  else show_and_raise();
}

void WindowVisibility::set_stepped_aside(bool aside) {
  presence_.set_stepped_aside(aside);
  apply();
}

void WindowVisibility::close() { request_close(window_); }

bool WindowVisibility::active() const {
  return window_ && presence_.mapped() && gtk_window_is_active(window_);
}

void WindowVisibility::apply() {
  if (window_) {
    GtkWidget* widget = GTK_WIDGET(window_);
    const bool visible = gtk_widget_get_visible(widget);
    if (presence_.mapped() && !visible) {
      // Coming back takes no focus from what the person is doing; a show they ask for
      // raises the window itself.
      const gboolean focus_on_map = gtk_window_get_focus_on_map(window_);
      gtk_window_set_focus_on_map(window_, FALSE);
      gtk_widget_show(widget);
      // Put back so that the setting chosen for the window outlasts this one show.
      gtk_window_set_focus_on_map(window_, focus_on_map);
    } else if (!presence_.mapped() && visible) {
      // Read before hiding, while the window still has a place on screen. If it can't be read,
      // withdrawn_at_ is empty and no position is asked for.
      auto position = seam_.outer_position();
      withdrawn_at_ = position ? std::optional<Point>(*position) : std::nullopt;
      gtk_widget_hide(widget);
      // Asked for again while withdrawn: it comes back there (a window manager would
      // place it anew), and a close meanwhile saves where it was.
      if (withdrawn_at_ && !seam_.set_outer_position(*withdrawn_at_)) withdrawn_at_.reset();
    }
  }
  // Runs after every call, even one that changed nothing, so a listener should read shown(). It
  // must not add another listener from here, as growing the vector would break the loop.
  for (const auto& listener : changed_) listener();
}

void WindowVisibility::on_is_active(GObject*, GParamSpec*, gpointer self) {
  auto* visibility = static_cast<WindowVisibility*>(self);
  // The signal also comes when the window loses focus; that case stops here.
  if (!visibility->active()) return;
  for (const auto& listener : visibility->activated_) listener();
}

void WindowVisibility::on_destroy(GtkWidget*, gpointer self) {
  auto* visibility = static_cast<WindowVisibility*>(self);
  // The handlers are dropped while the pointer is still set; once it is null, the destructor has
  // nothing to disconnect.
  g_signal_handlers_disconnect_by_data(visibility->window_, visibility);
  visibility->window_ = nullptr;
}

}  // namespace glimmerton
