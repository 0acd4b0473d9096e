// One update of the window's shapes, on the main thread: the input region from the page's
// boxes (every layout change, both modes) and the bounding region from a snapshot's alpha
// (each repaint without a compositor), plus the snapshot's round trip through the web
// process. Runs in a transparent 420 x 680 window on the display it is given
// (window_shape_bench.mjs starts one). Prints figures; asserts nothing.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/shell/gtk_window_shape.hpp"

namespace {

using glimmerton::GtkWindowShape;
using glimmerton::PageBox;

// The panel, its two birds, the toolbar and the status line, as the page draws them.
constexpr const char* PAGE = R"(<!doctype html><html><body style="margin:0;background:transparent">
<div style="position:fixed;left:10px;top:10px;width:400px;height:474px;border-radius:22px;background:#14161cfa"></div>
<div style="position:fixed;left:74px;top:488px;width:125px;height:125px;border-radius:50%;background:#d08030"></div>
<div style="position:fixed;left:177px;top:488px;width:125px;height:125px;clip-path:polygon(50% 0,100% 100%,0 100%);background:#3080d0"></div>
<div style="position:fixed;left:140px;top:617px;width:140px;height:36px;border-radius:18px;background:#14161ceb"></div>
<div style="position:fixed;left:160px;top:657px;width:100px;height:19px;border-radius:14px;background:#14161c"></div>
</body></html>)";

const std::vector<PageBox> OPEN = {{10, 10, 400, 474, 22}, {74, 488, 125, 125, 0}, {177, 488, 125, 125, 0},
                                   {140, 617, 140, 36, 18}, {160, 657, 100, 19, 14}};
const std::vector<PageBox> CLOSED = {{26, 10, 135, 135, 0}, {139, 10, 135, 135, 0}, {80, 146, 140, 36, 18}};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void print_spread(const char* what, std::vector<double> values, const char* unit, double factor) {
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (double v : values) sum += v;
  std::printf("%-44s mean %8.3f  median %8.3f  p95 %8.3f  max %8.3f %s (n=%zu)\n", what, sum / values.size() * factor,
              values[values.size() / 2] * factor, values[values.size() * 95 / 100] * factor, values.back() * factor, unit,
              values.size());
}

struct Run {
  WebKitWebView* view;
  GtkWindowShape* shape;
  std::vector<double> round_trips_ms;
  std::vector<double> apply_ms;
  std::chrono::steady_clock::time_point asked;
  int remaining;
};

void next_snapshot(Run* run);

void snapshot_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->round_trips_ms.push_back(ms_since(run->asked));
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (surface) {
    const auto start = std::chrono::steady_clock::now();
    run->shape->apply_alpha(surface);
    run->apply_ms.push_back(ms_since(start));
    cairo_surface_destroy(surface);
  }
  next_snapshot(run);
}

void next_snapshot(Run* run) {
  if (run->remaining-- <= 0) {
    gtk_main_quit();
    return;
  }
  run->asked = std::chrono::steady_clock::now();
  webkit_web_view_get_snapshot(run->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               nullptr, snapshot_done, run);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Let the first frame be painted before measuring.
  g_timeout_add(500, [](gpointer d) -> gboolean {
    next_snapshot(static_cast<Run*>(d));
    return G_SOURCE_REMOVE;
  }, data);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 680);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  while (gtk_events_pending()) gtk_main_iteration();

  int scale = gtk_widget_get_scale_factor(window);
  std::printf("window 420x680 logical, scale %d, screen %s\n", scale,
              gdk_screen_is_composited(gtk_widget_get_screen(window)) ? "composited" : "not composited");
  {
    GtkWindowShape shape(GTK_WINDOW(window), view);
    // Input region: each update a different layout, as the page sends only changes.
    std::vector<double> input_ms;
    for (int i = 0; i < 2000; ++i) {
      const auto start = std::chrono::steady_clock::now();
      shape.set_page_region({420, 680, i % 2 ? CLOSED : OPEN});
      input_ms.push_back(ms_since(start));
      if (i % 100 == 0) gdk_display_flush(gdk_display_get_default());
    }
    print_spread("input region update (boxes -> X shape)", input_ms, "us", 1000);
  }

  auto shape = std::make_unique<GtkWindowShape>(GTK_WINDOW(window), view);
  Run run{view, shape.get(), {}, {}, {}, 40};
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), &run);
  webkit_web_view_load_html(view, PAGE, "about:blank");
  gtk_main();
  print_spread("bounding region from alpha (main thread)", run.apply_ms, "ms", 1);
  print_spread("snapshot round trip (web process, async)", run.round_trips_ms, "ms", 1);
  shape.reset();  // before the view it watches
  gtk_widget_destroy(window);
  return 0;
}
