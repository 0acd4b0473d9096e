// The companion window's Window seam on a GtkWindow (X11): GTK speaks logical pixels, the
// seam physical ones, and the page CSS pixels, which the desktop's text scale makes larger
// than GTK's (the page is zoomed by it). Main thread only: every call checks it in checked builds.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/window.hpp"
#include "support/thread_check.hpp"

namespace glimmerton {

class GtkCompanionWindow final : public Window {
 public:
  GtkCompanionWindow(GtkWindow* window, int min_width, int min_height)
      : window_(window), min_width_(min_width), min_height_(min_height) {}

  Result<Point, WindowError> outer_position() override {
    on_main_thread();
    if (!realized()) return fail_with(WindowError{});
    if (pending_position_) return *pending_position_;
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = scale_int();
    return Point{clamp32(std::int64_t{x} * scale), clamp32(std::int64_t{y} * scale)};
  }

  Result<Size, WindowError> inner_size() override {
    on_main_thread();
    if (!realized()) return fail_with(WindowError{});
    if (pending_size_) return *pending_size_;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (width < 0 || height < 0) return fail_with(WindowError{});
    const auto scale = static_cast<std::uint32_t>(scale_int());
    return Size{static_cast<std::uint32_t>(width) * scale, static_cast<std::uint32_t>(height) * scale};
  }

  Result<double, WindowError> scale_factor() override {
    on_main_thread();
    if (!realized()) return fail_with(WindowError{});
    return scale_int() * text_scale_;
  }

  // The desktop's text scale, for the sizes asked from here on.
  void set_text_scale(double scale) {
    on_main_thread();
    text_scale_ = scale;
  }
  double text_scale() const { return text_scale_; }

  // CSS pixels at a text scale, in GTK's logical pixels. The margin keeps a product such as
  // 599.9999 from losing a pixel.
  static int gtk_pixels(double css, double text_scale) {
    return static_cast<int>(std::floor(css * text_scale + 1e-6));
  }

  Result<std::optional<MonitorRect>, WindowError> current_monitor() override {
    on_main_thread();
    if (!realized()) return fail_with(WindowError{});
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
    if (monitor == nullptr) return std::optional<MonitorRect>();
    return std::optional<MonitorRect>(physical_rect(monitor));
  }

  Result<std::vector<MonitorRect>, WindowError> available_monitors() override {
    on_main_thread();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (display == nullptr) return fail_with(WindowError{});
    std::vector<MonitorRect> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(physical_rect(monitor));
    return monitors;
  }

  Status<WindowError> set_logical_size(double width, double height) override {
    on_main_thread();
    if (!realized() || !(width >= 1) || !(height >= 1) || width * text_scale_ > G_MAXINT ||
        height * text_scale_ > G_MAXINT)
      return fail_with(WindowError{});
    // The window's minimum size holds for every request.
    const int w = gtk_pixels(std::max<double>(min_width_, width), text_scale_);
    const int h = gtk_pixels(std::max<double>(min_height_, height), text_scale_);
    fix_size(window_, w, h);
    gtk_window_resize(window_, w, h);
    const auto scale = static_cast<std::uint32_t>(scale_int());
    pending_size_ = Size{static_cast<std::uint32_t>(w) * scale, static_cast<std::uint32_t>(h) * scale};
    return {};
  }

  // The user cannot resize the window, but the program can. A window GTK itself keeps
  // non-resizable never gets smaller than its natural size (200 x 200 when empty), so the
  // window stays resizable for GTK and the size hints pin it instead, as the window
  // manager sees them for any fixed-size window.
  static void fix_size(GtkWindow* window, int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  Status<WindowError> set_outer_position(Point physical) override {
    on_main_thread();
    if (!realized()) return fail_with(WindowError{});
    const double scale = scale_int();
    const int x = static_cast<int>(std::floor(physical.x / scale));
    const int y = static_cast<int>(std::floor(physical.y / scale));
    gtk_window_move(window_, x, y);
    pending_position_ = Point{clamp32(std::int64_t{x} * scale_int()), clamp32(std::int64_t{y} * scale_int())};
    return {};
  }

  // A resize or move asked of X11 shows in GTK's answers only once the window has been
  // configured; until then the requested geometry is the window's, so that a second
  // request right after the first anchors on where the window is going, not where it was.
  void configured(const GdkEventConfigure& event) {
    on_main_thread();
    const int scale = scale_int();
    if (pending_size_ && pending_size_->width == static_cast<std::uint32_t>(event.width * scale) &&
        pending_size_->height == static_cast<std::uint32_t>(event.height * scale))
      pending_size_.reset();
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    if (pending_position_ && pending_position_->x == x * scale && pending_position_->y == y * scale)
      pending_position_.reset();
  }
  // The pointer moves the window from here on.
  void dragging() {
    on_main_thread();
    pending_position_.reset();
  }

  Status<WindowError> focus() override {
    on_main_thread();
    if (!realized()) return fail_with(WindowError{});
    // gtk_window_present would show a window the person hid or that stepped aside.
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
    return {};
  }

  // A monitor in physical pixels.
  static MonitorRect physical_rect(GdkMonitor* monitor) {
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    const std::int64_t scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    return MonitorRect{clamp32(g.x * scale), clamp32(g.y * scale),
                       static_cast<std::uint32_t>(std::max(0, g.width) * scale),
                       static_cast<std::uint32_t>(std::max(0, g.height) * scale)};
  }

 private:
  void on_main_thread() const { GLIMMERTON_EXPECT_THREAD(main_thread_.current(), "main thread"); }
  bool realized() const { return gtk_widget_get_realized(GTK_WIDGET(window_)); }
  int scale_int() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  static std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  }

  const ThreadAffinity main_thread_;  // made with the window, on the main thread
  GtkWindow* window_;
  const int min_width_;  // CSS pixels
  const int min_height_;
  double text_scale_ = 1;
  std::optional<Size> pending_size_;
  std::optional<Point> pending_position_;
};

}  // namespace glimmerton
