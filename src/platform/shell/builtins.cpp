/*
 * Answers the page's window requests by name. Each request is first checked against the grants of
 * the window's label; then it reads geometry through the seam, passes on an input region, or acts
 * on the window. Button events on the view maintain a saved press, which a drag request uses up.
 * Once the view is destroyed the window and view pointers are null and the saved press is gone, so
 * a drag is refused.
 */
#include "platform/shell/builtins.hpp"

#include <utility>

#include "app/shell_permissions.hpp"
#include "platform/shell/window_visibility.hpp"

namespace glimmerton {

namespace {
constexpr const char* MSG_NO_PRESS = "Could not start dragging: no pointer button is held on the window";
}  // namespace

WindowBuiltins::WindowBuiltins(Parts parts) : parts_(std::move(parts)) {
  g_signal_connect(parts_.view, "button-press-event", G_CALLBACK(&WindowBuiltins::on_button), this);
  g_signal_connect(parts_.view, "button-release-event", G_CALLBACK(&WindowBuiltins::on_button), this);
  g_signal_connect(parts_.view, "destroy", G_CALLBACK(&WindowBuiltins::on_view_destroy), this);
}

WindowBuiltins::~WindowBuiltins() {
  // The pointer is null when the view was destroyed first, and then there is nothing left to
  // disconnect from.
  if (parts_.view) g_signal_handlers_disconnect_by_data(parts_.view, this);
}

void WindowBuiltins::on_view_destroy(GtkWidget*, gpointer self) {
  auto* builtins = static_cast<WindowBuiltins*>(self);
  builtins->parts_.view = nullptr;
  builtins->parts_.window = nullptr;
  builtins->last_press_.reset();
}

gboolean WindowBuiltins::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* builtins = static_cast<WindowBuiltins*>(self);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  // Each primary event drops the saved press, so a release leaves none. In a double click the
  // second press arrives as GDK_BUTTON_PRESS and then again as GDK_2BUTTON_PRESS; the latter
  // clears the press without saving another.
  builtins->last_press_.reset();
  if (event->type == GDK_BUTTON_PRESS) builtins->last_press_ = copy_event(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // the page still gets every press and release
}

void WindowBuiltins::run(const std::string& name, const json& args, const PageAnswer& answer) {
  auto builtin = authorize_builtin(parts_.label, name);
  if (!builtin) return answer(fail(builtin.error()));
  GtkCompanionWindow& seam = parts_.seam;
  switch (*builtin) {
    case Builtin::WindowLabel:
      return answer(json(parts_.label));
    case Builtin::InnerSize: {
      auto size = seam.inner_size();
      if (!size) return answer(fail("Could not read the window size"));
      return answer(json{{"height", size->height}, {"width", size->width}});
    }
    case Builtin::OuterPosition: {
      auto position = seam.outer_position();
      if (!position) return answer(fail("Could not read the window position"));
      return answer(json{{"x", position->x}, {"y", position->y}});
    }
    case Builtin::ScaleFactor: {
      auto scale = seam.scale_factor();
      if (!scale) return answer(fail("Could not read the display scale"));
      return answer(json(*scale));
    }
    case Builtin::StartDragging:
      return start_dragging(answer);
    case Builtin::SetInputRegion: {
      auto region = parse_page_region(args);
      if (!region) return answer(fail(region.error()));
      // With no callback set the region is dropped, and the page still gets a null result rather
      // than an error.
      if (parts_.set_input_region) parts_.set_input_region(std::move(*region));
      return answer(json(nullptr));
    }
    case Builtin::Close:
      answer(json(nullptr));
      // The window may be destroyed before this returns.
      request_close(parts_.window);
      return;
    case Builtin::Painted:
      answer(json(nullptr));
      if (parts_.painted) parts_.painted();
      return;
    default:
      // Built-ins that no window of this app is granted.
      return answer(fail(name + " is not available"));
  }
}

void WindowBuiltins::start_dragging(const PageAnswer& answer) {
  if (!last_press_ || !parts_.window) return answer(fail(MSG_NO_PRESS));
  // Moved into a local because the release sent below runs on_button, which resets last_press_
  // while this press is still needed for the move. One press therefore starts at most one drag.
  const GdkEventPtr held = std::move(last_press_);
  const GdkEventButton* press = &held->button;
  // The move takes the pointer grab, so the real release never reaches the page; it
  // gets one now, or it would take the next press for the second half of a double press.
  const GdkEventPtr release = copy_event(held.get());
  release->type = GDK_BUTTON_RELEASE;
  // A button event carries the state from just before it happened: the press was recorded with
  // button 1 still up, a release needs it down.
  release->button.state |= GDK_BUTTON1_MASK;
  gtk_widget_event(GTK_WIDGET(parts_.view), release.get());
  parts_.seam.dragging();
  // The move is tied to the original press by its button, root coordinates and time, not to the
  // moment of this call.
  gtk_window_begin_move_drag(parts_.window, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                             static_cast<gint>(press->y_root), press->time);
  answer(json(nullptr));
}

}  // namespace glimmerton
