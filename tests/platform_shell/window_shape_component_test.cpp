// The companion window's X11 shapes on a real display (a private Xvfb, no compositor), read
// back from the X server: a shape belongs to the size it was made for, and a resize opens the
// window whole until the page has caught up, never leaving an earlier layout's shape behind;
// a window mapped before its page has drawn shows nothing until it has.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/gtk_window_shape.hpp"
#include "private_display.hpp"

// Last: Xlib defines macros (Status, None, Bool) that the headers above must not see.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace glimmerton {
namespace {

using testing::PrivateDisplay;

// Runs the main loop until `done`, for at most `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A transparent frameless window with a transparent web view, as the companion's.
class ShapedWindow {
 public:
  ShapedWindow(int width, int height) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &transparent);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    shape_ = std::make_unique<GtkWindowShape>(GTK_WINDOW(window_), view_);
    gtk_widget_show_all(window_);
  }
  ~ShapedWindow() {
    shape_.reset();  // before the view it watches
    gtk_widget_destroy(window_);
  }

  GtkWindowShape& shape() { return *shape_; }
  WebKitWebView* view() { return view_; }

  // Resizes the window and waits until the view has its new size.
  bool resize(int width, int height) {
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return pump_until([&] {
      return gtk_widget_get_allocated_width(GTK_WIDGET(view_)) == width &&
             gtk_widget_get_allocated_height(GTK_WIDGET(view_)) == height;
    });
  }

  // The window's shape of `kind` (ShapeInput or ShapeBounding) as the X server has it.
  std::vector<RegionRect> x_shape(int kind) {
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* window = gtk_widget_get_window(window_);
    int count = 0;
    int ordering = 0;
    XRectangle* rects =
        XShapeGetRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), kind, &count, &ordering);
    std::vector<RegionRect> out;
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return out;
  }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkWindowShape> shape_;
};

using Rects = std::vector<RegionRect>;

std::string text(const Rects& rects) {
  std::ostringstream out;
  for (const auto& r : rects) out << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "} ";
  return out.str();
}

class WindowShape : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(display_.error(), "");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
  }
  PrivateDisplay display_;
};

TEST_F(WindowShape, InputTakesOnlyBoxesLaidOutForTheWindowsCurrentSize) {
  ShapedWindow window(420, 680);
  ASSERT_TRUE(window.resize(420, 680));
  window.shape().set_page_region({420, 680, {{10, 10, 50, 50, 0}}});
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{10, 10, 50, 50}}));

  // The page has not seen the new size yet: the whole window takes presses meanwhile, so the
  // bird under the pointer is never behind an earlier layout's shape.
  ASSERT_TRUE(window.resize(300, 192));
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{0, 0, 300, 192}}));
  window.shape().set_page_region({420, 680, {{10, 10, 50, 50, 0}}});
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{0, 0, 300, 192}}));

  window.shape().set_page_region({300, 192, {{20, 100, 30, 30, 0}}});
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{20, 100, 30, 30}}));

  // Boxes that arrived for a size the window then takes apply once it has it.
  window.shape().set_page_region({240, 192, {{5, 5, 20, 20, 0}}});
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{0, 0, 300, 192}}));
  ASSERT_TRUE(window.resize(240, 192));
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{5, 5, 20, 20}}));

  window.shape().page_started();
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{0, 0, 240, 192}}));
}

// Without a compositor the window is cut to what the page draws: here one block kept 10 px
// from the bottom left corner, so every size puts it somewhere else.
TEST_F(WindowShape, WithoutACompositorTheDrawnShapeFollowsAResize) {
  ShapedWindow window(420, 680);
  ASSERT_TRUE(window.resize(420, 680));
  webkit_web_view_load_html(window.view(),
                            "<body style='margin:0;background:transparent'>"
                            "<div style='position:fixed;left:10px;bottom:10px;width:40px;height:30px;background:red'>"
                            "</div></body>",
                            "about:blank");
  // With a pixel in two opposite corners, which keep GL drawing from leaving rows unpainted.
  const Rects open{{0, 0, 1, 1}, {10, 640, 40, 30}, {419, 679, 1, 1}};
  EXPECT_TRUE(pump_until([&] { return window.x_shape(ShapeBounding) == open; }))
      << "the shape of the block in the 420x680 window, not " << text(window.x_shape(ShapeBounding));

  ASSERT_TRUE(window.resize(300, 192));
  const Rects closed{{0, 0, 1, 1}, {10, 152, 40, 30}, {299, 191, 1, 1}};
  const Rects shown = window.x_shape(ShapeBounding);
  const Rects whole{{0, 0, 300, 192}};
  EXPECT_TRUE(shown == closed || shown == whole) << "an earlier size's shape right after the resize";
  EXPECT_TRUE(pump_until([&] { return window.x_shape(ShapeBounding) == closed; }))
      << "the shape of the block in the 300x192 window, not " << text(window.x_shape(ShapeBounding))
      << "; snapshots " << window.shape().stats().snapshots << ", unusable " << window.shape().stats().unusable_snapshots;
}

// Mapped before its page has drawn, the window shows nothing and takes no press: one pixel
// (an empty shape would leave the view obscured, and it would never paint) until it is
// revealed, then what the page draws.
TEST_F(WindowShape, AConcealedWindowShowsOnlyWhatThePageHasDrawnOnceRevealed) {
  ShapedWindow window(300, 192);
  ASSERT_TRUE(window.resize(300, 192));
  window.shape().conceal();
  const Rects pixel{{0, 0, 1, 1}};
  EXPECT_TRUE(pump_until([&] { return window.x_shape(ShapeBounding) == pixel; }))
      << text(window.x_shape(ShapeBounding));
  EXPECT_EQ(window.x_shape(ShapeInput), Rects{});

  webkit_web_view_load_html(window.view(),
                            "<body style='margin:0;background:transparent'>"
                            "<div style='position:fixed;left:10px;bottom:10px;width:40px;height:30px;background:red'>"
                            "</div></body>",
                            "about:blank");
  ASSERT_TRUE(pump_until([&] { return window.shape().stats().snapshots >= 2; }));
  EXPECT_EQ(window.x_shape(ShapeBounding), pixel);
  EXPECT_EQ(window.x_shape(ShapeInput), Rects{});

  window.shape().reveal();
  EXPECT_EQ(window.x_shape(ShapeInput), (Rects{{0, 0, 300, 192}}));
  const Rects block{{0, 0, 1, 1}, {10, 152, 40, 30}, {299, 191, 1, 1}};
  EXPECT_TRUE(pump_until([&] { return window.x_shape(ShapeBounding) == block; }))
      << text(window.x_shape(ShapeBounding));
}

// A page that never draws (the first show's fallback) still gets a window to see.
TEST_F(WindowShape, ARevealBeforeAnythingIsDrawnShowsTheWholeWindow) {
  ShapedWindow window(300, 192);
  ASSERT_TRUE(window.resize(300, 192));
  window.shape().conceal();
  window.shape().reveal();
  const Rects whole{{0, 0, 300, 192}};
  EXPECT_TRUE(pump_until([&] { return window.x_shape(ShapeBounding) == whole; }))
      << text(window.x_shape(ShapeBounding));
  EXPECT_EQ(window.x_shape(ShapeInput), whole);
}

}  // namespace
}  // namespace glimmerton
