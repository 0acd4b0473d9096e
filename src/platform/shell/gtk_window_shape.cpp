#include "platform/shell/gtk_window_shape.hpp"

#include <chrono>
#include <utility>

namespace glimmerton {

namespace {

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

using RegionPtr = Handle<cairo_region_t, cairo_region_destroy>;

RegionPtr region_of(const std::vector<RegionRect>& rects) {
  std::vector<cairo_rectangle_int_t> list;
  list.reserve(rects.size());
  for (const auto& r : rects) list.push_back({r.x, r.y, r.width, r.height});
  return RegionPtr(cairo_region_create_rectangles(list.data(), static_cast<int>(list.size())));
}

// Null stands for the whole window.
bool same_region(const RegionPtr& a, const RegionPtr& b) {
  return a && b ? cairo_region_equal(a.get(), b.get()) : !a && !b;
}

// GDK's GL drawing into a shaped window leaves the rows outside the shape's vertical extent
// unpainted (Mesa's GLX on X11 at least): the lower part of the toolbar stayed black while a
// bird's crest set the top. A pixel in two opposite corners keeps the extent the whole window.
std::vector<RegionRect> with_corner_pixels(std::vector<RegionRect> rects, int width, int height) {
  rects.push_back({0, 0, 1, 1});
  rects.push_back({width - 1, height - 1, 1, 1});
  return rects;
}

// A snapshot that failed, shows a size the view has left or shows nothing drawn is retaken,
// though not for ever: after this many in a row the shape waits for the next repaint.
constexpr unsigned MAX_UNUSABLE_IN_ROW = 50;

}  // namespace

GtkWindowShape::GtkWindowShape(GtkWindow* window, WebKitWebView* view)
    : window_(window), view_(view), screen_(gtk_widget_get_screen(GTK_WIDGET(window))) {
  composited_handler_ =
      g_signal_connect(screen_, "composited-changed", G_CALLBACK(&GtkWindowShape::on_composited_changed), this);
  size_handler_ = g_signal_connect(view_, "size-allocate", G_CALLBACK(&GtkWindowShape::on_size_allocate), this);
  width_ = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  height_ = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  set_composited(gdk_screen_is_composited(screen_));
}

GtkWindowShape::~GtkWindowShape() {
  if (composited_handler_) g_signal_handler_disconnect(screen_, composited_handler_);
  if (draw_handler_) g_signal_handler_disconnect(view_, draw_handler_);
  if (size_handler_) g_signal_handler_disconnect(view_, size_handler_);
  if (interval_source_) g_source_remove(interval_source_);
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
}

void GtkWindowShape::set_page_region(PageRegion region) {
  page_ = std::move(region);
  apply_input();
}

void GtkWindowShape::set_zoom(double zoom) {
  zoom_ = zoom;
  apply_input();
}

void GtkWindowShape::page_started() {
  page_.reset();
  apply_input();
}

void GtkWindowShape::conceal() {
  concealed_ = true;
  apply_input();
  if (composited_) return;
  set_bounding(region_of({{0, 0, 1, 1}}));
  placeholder_ = true;
}

void GtkWindowShape::reveal() {
  if (!concealed_) return;
  concealed_ = false;
  apply_input();
  if (placeholder_) repainted();
}

void GtkWindowShape::apply_input() {
  const std::uint64_t start = now_ns();
  RegionPtr region;  // null: the whole window
  if (concealed_) {
    region.reset(cairo_region_create());
  } else if (page_) {
    if (auto rects = zoomed_input_region(*page_, zoom_, width_, height_)) region = region_of(*rects);
  }
  if (!same_region(input_, region)) {
    input_ = std::move(region);
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), input_.get());
  }
  stats_.input_updates++;
  stats_.input_ns += now_ns() - start;
}

void GtkWindowShape::resized(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  apply_input();
  if (composited_) return;
  if (bounding_ && !placeholder_) set_bounding(nullptr);
  repainted();
}

void GtkWindowShape::set_composited(bool composited) {
  composited_ = composited;
  if (composited) {
    if (draw_handler_) g_signal_handler_disconnect(view_, std::exchange(draw_handler_, 0));
    if (interval_source_) g_source_remove(std::exchange(interval_source_, 0));
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
    repaint_pending_ = false;
    if (bounding_) set_bounding(nullptr);
    return;
  }
  // Every repaint of the page may change what is drawn.
  if (!draw_handler_) draw_handler_ = g_signal_connect_after(view_, "draw", G_CALLBACK(&GtkWindowShape::on_draw), this);
  repainted();
}

void GtkWindowShape::repainted() {
  if (cancellable_ || interval_source_) {
    repaint_pending_ = true;
    return;
  }
  take_snapshot();
}

void GtkWindowShape::take_snapshot() {
  repaint_pending_ = false;
  cancellable_.reset(g_cancellable_new());
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               cancellable_.get(), &GtkWindowShape::on_snapshot, this);
}

void GtkWindowShape::on_snapshot(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  Handle<cairo_surface_t, cairo_surface_destroy> snapshot(
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error));
  // Cancelled: the shape object may be gone already.
  const GErrorPtr failure(error);
  if (failure && g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* shape = static_cast<GtkWindowShape*>(self);
  shape->cancellable_.reset();
  const bool usable = snapshot && shape->snapshot_taken(snapshot.get());
  if (usable) {
    shape->unusable_in_row_ = 0;
  } else {
    shape->stats_.unusable_snapshots++;
    if (++shape->unusable_in_row_ <= MAX_UNUSABLE_IN_ROW) shape->repaint_pending_ = true;
  }
  shape->interval_source_ = g_timeout_add(SNAPSHOT_INTERVAL_MS, &GtkWindowShape::on_interval, shape);
}

gboolean GtkWindowShape::on_interval(gpointer self) {
  auto* shape = static_cast<GtkWindowShape*>(self);
  shape->interval_source_ = 0;
  if (shape->repaint_pending_ && !shape->composited_) shape->take_snapshot();
  return G_SOURCE_REMOVE;
}

bool GtkWindowShape::snapshot_taken(cairo_surface_t* snapshot) {
  stats_.snapshots++;
  // Unseen until revealed, whatever the page draws meanwhile.
  if (concealed_) return true;
  return apply_alpha(snapshot);
}

bool GtkWindowShape::apply_alpha(cairo_surface_t* snapshot) {
  const std::uint64_t start = now_ns();
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  bool drawn = false;
  cairo_surface_t* image = cairo_surface_map_to_image(snapshot, nullptr);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  // Of another size: taken before the web process followed the last resize.
  if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32 && width == width_ * scale &&
      height == height_ * scale) {
    cairo_surface_flush(image);
    const auto rects =
        alpha_region(cairo_image_surface_get_data(image), width, height, cairo_image_surface_get_stride(image), scale);
    // An empty shape would leave the window fully obscured, and WebKit stops painting an
    // obscured view: nothing drawn yet keeps the shape as it was.
    drawn = !rects.empty();
    if (drawn) {
      RegionPtr region = region_of(with_corner_pixels(rects, width_, height_));
      if (!same_region(bounding_, region)) {
        set_bounding(std::move(region));
        stats_.bounding_updates++;
      }
    }
  }
  // Revealed with nothing of this size drawn yet: a window to see, until something is.
  if (!drawn && placeholder_) set_bounding(nullptr);
  cairo_surface_unmap_image(snapshot, image);
  stats_.bounding_ns += now_ns() - start;
  return drawn;
}

void GtkWindowShape::set_bounding(RegionPtr region) {
  bounding_ = std::move(region);
  placeholder_ = false;
  gtk_widget_shape_combine_region(GTK_WIDGET(window_), bounding_.get());
  // GDK hands a toplevel's drawn shape to the X server only when the window next paints; a
  // page at rest may not paint again for minutes.
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void GtkWindowShape::on_composited_changed(GdkScreen* screen, gpointer self) {
  static_cast<GtkWindowShape*>(self)->set_composited(gdk_screen_is_composited(screen));
}

void GtkWindowShape::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  static_cast<GtkWindowShape*>(self)->resized(allocation->width, allocation->height);
}

gboolean GtkWindowShape::on_draw(GtkWidget*, cairo_t*, gpointer self) {
  static_cast<GtkWindowShape*>(self)->repainted();
  return FALSE;
}

}  // namespace glimmerton
