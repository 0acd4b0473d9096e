// The companion window's X11 shapes. Input: only where the page says it draws (its reported
// boxes); everywhere else presses, scrolls and hover go to the window beneath. Bounding:
// without a compositing manager the transparent parts would be drawn black, so the window
// is cut to the page's alpha, taken from a snapshot each time the view repaints (at most one
// snapshot in flight, at most one per SNAPSHOT_INTERVAL_MS). With a compositor nothing is
// watched and the bounding shape is cleared; `composited-changed` switches live.
//
// A shape belongs to one window size. When the size changes, both shapes open to the whole
// window until the page reports boxes for the new size and a snapshot of the new size
// arrives: a stale shape could hide the bird the person is about to press, or cut the window
// away entirely, and an obscured view stops painting, so nothing would ever mend it.
//
// Main thread only; the object must outlive neither the window nor the view.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/window_shape.hpp"
#include "platform/glib_handles.hpp"

namespace glimmerton {

class GtkWindowShape {
 public:
  // Time taken on the main thread, for the window benchmark.
  struct Stats {
    std::uint64_t input_updates = 0;
    std::uint64_t input_ns = 0;
    std::uint64_t snapshots = 0;
    std::uint64_t unusable_snapshots = 0;  // failed, of another size than the view's, or blank
    std::uint64_t bounding_updates = 0;  // snapshots whose region differed
    std::uint64_t bounding_ns = 0;       // region from alpha and applying it
  };

  static constexpr unsigned SNAPSHOT_INTERVAL_MS = 100;

  GtkWindowShape(GtkWindow* window, WebKitWebView* view);
  ~GtkWindowShape();
  GtkWindowShape(const GtkWindowShape&) = delete;
  GtkWindowShape& operator=(const GtkWindowShape&) = delete;

  // Until revealed, the mapped window is unseen: it takes no input, and without a compositor
  // it is cut to one pixel (an empty shape would leave the view obscured, and WebKit paints
  // no obscured view); with a compositor the caller keeps it transparent. Revealed, it takes
  // the shape of what is drawn then, or the whole window while nothing is.
  void conceal();
  void reveal();

  // The page's boxes, in CSS pixels: logical pixels over the page's zoom.
  void set_page_region(PageRegion region);
  // The page's zoom: the desktop's text scale.
  void set_zoom(double zoom);
  // A new page is loading: the whole window takes input until it reports again.
  void page_started();
  // Cuts the window to a snapshot's alpha (ARGB32, of the view's current size); false when it
  // is of another size or shows nothing drawn, and the shape stays as it was. Public for the
  // benchmark.
  bool apply_alpha(cairo_surface_t* snapshot);

  bool composited() const { return composited_; }
  const Stats& stats() const { return stats_; }

 private:
  void apply_input();
  void set_bounding(Handle<cairo_region_t, cairo_region_destroy> region);  // null: the whole window
  void resized(int width, int height);
  void set_composited(bool composited);
  void repainted();
  void take_snapshot();
  bool snapshot_taken(cairo_surface_t* snapshot);

  static void on_composited_changed(GdkScreen* screen, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_interval(gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  GdkScreen* screen_;
  gulong composited_handler_ = 0;
  gulong draw_handler_ = 0;
  gulong size_handler_ = 0;
  bool composited_ = true;

  using RegionPtr = Handle<cairo_region_t, cairo_region_destroy>;

  std::optional<PageRegion> page_;  // as last reported, of whatever size
  double zoom_ = 1;
  int width_ = 0;                    // the view's size, as last allocated
  int height_ = 0;
  RegionPtr input_;     // as last applied; null: the whole window
  RegionPtr bounding_;  // as last applied; null: the whole window
  bool concealed_ = false;
  bool placeholder_ = false;  // bounding_ is conceal()'s pixel, not a drawn shape

  GObjectPtr<GCancellable> cancellable_;  // of the snapshot in flight
  guint interval_source_ = 0;            // the pause between two snapshots
  bool repaint_pending_ = false;         // the view repainted since the last snapshot began
  unsigned unusable_in_row_ = 0;         // snapshots that shaped nothing, one after another
  Stats stats_;
};

}  // namespace glimmerton
