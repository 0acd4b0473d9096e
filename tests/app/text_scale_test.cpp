// The desktop's text scale from GTK's font resolution, and the web view's zoom that makes
// WebKit's own scaling come to it.
#include <gtest/gtest.h>

#include "app/text_scale.hpp"

namespace glimmerton {
namespace {

TEST(TextScale, FollowsTheResolutionWithinOneToTwo) {
  const struct {
    const char* name;
    int xft_dpi;
    double scale;
    double zoom;
  } cases[] = {
      {"unset", -1, 1, 1},
      {"zero", 0, 1, 1},
      {"96 dpi", 98304, 1, 1},
      {"large text, 1.25", 122880, 1.25, 1},
      {"1.5", 147456, 1.5, 1},
      {"2", 196608, 2, 1},
      {"2.5 is held at 2", 245760, 2, 0.8},
      {"small text, 0.8, is held at 1", 78643, 1, 98304.0 / 78643},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(text_scale_for(c.xft_dpi), c.scale);
    EXPECT_DOUBLE_EQ(web_zoom_for(c.xft_dpi), c.zoom);
  }
}

}  // namespace
}  // namespace glimmerton
