/*
 * Finds the moment to show a window: when its view has drawn a visible pixel, or when a timeout
 * runs out. Once the page reports its paint, a draw of the view queues an idle check, which
 * renders the view into an image and looks for a pixel that is not fully transparent. Whichever
 * comes first, a hit or the timeout, runs the show callback, once. Two free functions switch the
 * window's opacity, shape and focus between unseen and seen.
 */
#include "platform/shell/first_show.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/glib_handles.hpp"
#include "platform/shell/gtk_window_shape.hpp"

namespace glimmerton {

namespace {

// Whether the view, drawn now, shows anything: it draws nothing until the web process's first
// frame has reached it. Drawn into an image of its own, as the window's paint may be clipped
// to a shape that hides it.
bool view_shows_something(GtkWidget* view) {
  const int width = gtk_widget_get_allocated_width(view);
  const int height = gtk_widget_get_allocated_height(view);
  if (width <= 0 || height <= 0) return false;
  const Handle<cairo_surface_t, cairo_surface_destroy> image(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  {
    const Handle<cairo_t, cairo_destroy> cr(cairo_create(image.get()));
    gtk_widget_draw(view, cr.get());
  }
  // Cairo wants pending drawing flushed before the pixels are read directly.
  cairo_surface_flush(image.get());
  const unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  bool visible = false;
  for (int y = 0; y < height && !visible; ++y) {
    // The stride is in bytes and may exceed four times the width, so the row is found in bytes
    // before the cast to pixels.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    // ARGB32 keeps alpha in the top 8 bits of the word: 0x80000000 gives 128 and counts as drawn,
    // 0x00FFFFFF gives 0 and does not.
    for (int x = 0; x < width && !visible; ++x) visible = (row[x] >> 24) != 0;
  }
  return visible;
}

}  // namespace

void prepare_unseen(GtkWindow* window, GtkWindowShape* shape) {
  // Needs a realized window; before that there is no GdkWindow to set the opacity on.
  gdk_window_set_opacity(gtk_widget_get_window(GTK_WIDGET(window)), 0);
  if (shape) shape->conceal();
  gtk_window_set_focus_on_map(window, FALSE);
}

void reveal(GtkWindow* window, GtkWindowShape* shape, bool focus) {
  gdk_window_set_opacity(gtk_widget_get_window(GTK_WIDGET(window)), 1);
  if (shape) shape->reveal();
  gtk_window_set_focus_on_map(window, focus ? TRUE : FALSE);
  // gtk_window_present would also show a hidden window, so only a visible one is brought forward.
  if (focus && gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present(window);
}

FirstShow::FirstShow(GtkWidget* view, std::function<void()> show, std::chrono::milliseconds fallback)
    : view_(view), show_(std::move(show)) {
  fallback_source_ = g_timeout_add(static_cast<guint>(fallback.count()), &FirstShow::on_fallback, this);
}

FirstShow::~FirstShow() {
  if (fallback_source_ != 0) g_source_remove(fallback_source_);
  if (check_source_ != 0) g_source_remove(check_source_);
  if (draw_handler_ != 0) g_signal_handler_disconnect(view_, draw_handler_);
}

void FirstShow::page_painted() {
  // A repeated report changes nothing, so the draw handler is connected at most once.
  if (shown_ || draw_handler_ != 0) return;
  draw_handler_ = g_signal_connect_after(view_, "draw", G_CALLBACK(&FirstShow::on_draw), this);
  // The frame may be in the view already.
  gtk_widget_queue_draw(view_);
}

gboolean FirstShow::on_draw(GtkWidget*, cairo_t*, gpointer self) {
  auto* first = static_cast<FirstShow*>(self);
  // Looked at after this paint, not inside it.
  if (first->check_source_ == 0) first->check_source_ = g_idle_add(&FirstShow::on_check, first);
  return FALSE;
}

gboolean FirstShow::on_check(gpointer self) {
  auto* first = static_cast<FirstShow*>(self);
  // This source ends with the return below, so its id is cleared before show_once or the
  // destructor could remove it again.
  first->check_source_ = 0;
  if (view_shows_something(first->view_)) first->show_once();
  return G_SOURCE_REMOVE;
}

gboolean FirstShow::on_fallback(gpointer self) {
  auto* first = static_cast<FirstShow*>(self);
  first->fallback_source_ = 0;
  first->show_once();
  return G_SOURCE_REMOVE;
}

void FirstShow::show_once() {
  if (shown_) return;
  // Set before show_ runs, so that nothing the callback sets off can show the window a second
  // time.
  shown_ = true;
  if (fallback_source_ != 0) g_source_remove(std::exchange(fallback_source_, 0));
  // The check's own render emits the draw signal too, so another check may be queued by now.
  if (check_source_ != 0) g_source_remove(std::exchange(check_source_, 0));
  if (draw_handler_ != 0) g_signal_handler_disconnect(view_, std::exchange(draw_handler_, 0));
  show_();
}

}  // namespace glimmerton
