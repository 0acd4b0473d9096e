// The input region from the page's boxes and the drawn region from a snapshot's alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "app/window_shape.hpp"

namespace glimmerton {
namespace {

// Whether the point lies in one of the rectangles.
bool covers(const std::vector<RegionRect>& region, int x, int y) {
  // The right and bottom edges are exclusive: a rectangle at 0,0 of size 1 by 1 covers only the
  // point 0,0.
  for (const auto& r : region)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
  return false;
}

TEST(PageRegion, AcceptsTheViewportAndItsBoxesAndRefusesAnythingElse) {
  // Box coordinates may be fractions, as 20.5 is here, while the viewport's width and height must
  // be whole.
  const auto region = parse_page_region(json::parse(
      R"({"width":420,"height":680,"boxes":[{"x":10,"y":20.5,"width":125,"height":125,"radius":0},{"x":0,"y":0,"width":1,"height":1,"radius":22}]})"));
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(region->width, 420);
  EXPECT_EQ(region->height, 680);
  ASSERT_EQ(region->boxes.size(), 2u);
  EXPECT_DOUBLE_EQ(region->boxes[0].y, 20.5);
  EXPECT_DOUBLE_EQ(region->boxes[1].radius, 22);
  // A page with no boxes is valid and is not treated as a missing list.
  EXPECT_TRUE(parse_page_region(json::parse(R"({"width":1,"height":1,"boxes":[]})")));

  json too_many = {{"width", 420}, {"height", 680}, {"boxes", json::array()}};
  // Running up to and including the limit makes one box too many. Each box is valid by itself, so
  // only the count can cause the refusal.
  for (std::size_t i = 0; i <= MAX_PAGE_BOXES; ++i)
    too_many["boxes"].push_back({{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"radius", 0}});
  // Every text is well-formed JSON, since json::parse would otherwise throw before
  // parse_page_region saw it. The width 99999999999 does not fit a 32-bit integer.
  const char* refused[] = {
      R"({})",
      R"({"width":420,"height":680,"boxes":{}})",
      R"({"width":420,"height":680,"boxes":[1]})",
      R"({"width":420,"height":680,"boxes":[{"x":0,"y":0,"width":1,"height":1}]})",
      R"({"width":420,"height":680,"boxes":[{"x":"0","y":0,"width":1,"height":1,"radius":0}]})",
      R"({"width":420,"height":680,"boxes":[{"x":null,"y":0,"width":1,"height":1,"radius":0}]})",
      // The viewport the boxes were measured in: whole, positive and present.
      R"({"boxes":[]})",
      R"({"width":420,"boxes":[]})",
      R"({"width":420.5,"height":680,"boxes":[]})",
      R"({"width":0,"height":680,"boxes":[]})",
      R"({"width":420,"height":-1,"boxes":[]})",
      R"({"width":420,"height":"680","boxes":[]})",
      R"({"width":420,"height":99999999999,"boxes":[]})",
      R"([])",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_page_region(json::parse(text)));
  }
  EXPECT_FALSE(parse_page_region(too_many));
}

TEST(InputRegion, CoversBoxesOutwardsClippedToTheWindowAndLeavesRoundedCornersOut) {
  // The square box runs from 10.4 to 135.4 across, so columns 10 to 135 are covered and 136 is
  // not. The panel's corner curve is centred on 32,32 with radius 22: pixel 17,17 lies about 20
  // away and is inside, while 13,13 lies about 26 away and is outside. The pill's radius of 500 is
  // held at 18, half its height.
  const struct {
    const char* name;
    PageBox box;
    std::vector<std::pair<int, int>> inside, outside;
  } cases[] = {
      // A mascot's whole box, fractional edges rounded outwards.
      {"square box", {10.4, 20.6, 125, 125, 0}, {{10, 20}, {135, 145}, {10, 145}, {72, 80}}, {{9, 80}, {136, 80}, {72, 19}, {72, 146}}},
      // The panel: its corner outside the curve passes through, the edge midpoints do not.
      {"rounded panel", {10, 10, 400, 500, 22}, {{11, 260}, {210, 10}, {409, 260}, {210, 509}, {17, 17}, {403, 503}}, {{10, 10}, {13, 13}, {409, 10}, {10, 509}, {406, 506}}},
      // A radius larger than half the height makes a pill.
      {"pill", {100, 100, 120, 36, 500}, {{160, 100}, {160, 135}, {101, 118}, {218, 118}}, {{100, 100}, {219, 135}, {102, 102}}},
      // Clipped to the 300 x 192 window.
      {"clipped", {-50, 150, 400, 100, 0}, {{0, 150}, {299, 191}}, {{300, 191}, {0, 192}}},
      {"empty", {50, 50, 0, 20, 0}, {}, {{50, 50}}},
      {"outside", {400, 300, 20, 20, 0}, {}, {{299, 191}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The panel needs a window of 420 by 680, as it would be clipped in the 300 by 192 one that
    // the other rows use.
    const int width = std::string_view(c.name) == "rounded panel" ? 420 : 300;
    const int height = std::string_view(c.name) == "rounded panel" ? 680 : 192;
    const auto region = input_region(std::span(&c.box, 1), width, height);
    for (auto [x, y] : c.inside) EXPECT_TRUE(covers(region, x, y)) << x << "," << y;
    for (auto [x, y] : c.outside) EXPECT_FALSE(covers(region, x, y)) << x << "," << y;
    // Wherever the box lies, each rectangle must be non-empty and within the window. A box that is
    // empty or wholly outside therefore yields no rectangle.
    for (const auto& r : region) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.width, width);
      EXPECT_LE(r.y + r.height, height);
      EXPECT_GT(r.width, 0);
      EXPECT_GT(r.height, 0);
    }
  }
}

// With the desktop's text scale the page is zoomed: its viewport and boxes are CSS pixels,
// the view's size logical ones.
TEST(ZoomedInputRegion, ScalesBoxesByTheZoomAndRefusesALayoutOfAnotherSize) {
  // The box covers columns 100 to 139 and rows 50 to 69 of a 300 by 192 viewport.
  const PageRegion page{300, 192, {{100, 50, 40, 20, 0}}};
  const struct {
    const char* name;
    // At 1.5 the viewport becomes 450 by 288, and the box runs from 150 to 210 across and 75 to
    // 105 down, with the far edges exclusive. At 1.33 the height is 255.36, which matches a view
    // 255 high after rounding.
    double zoom;
    int width, height;
    // False expects no region at all, which is different from an empty one that lets all input
    // through.
    bool used;
    std::vector<std::pair<int, int>> inside, outside;
  } cases[] = {
      {"at one, as the page laid out", 1, 300, 192, true, {{100, 50}, {139, 69}}, {{99, 50}, {140, 69}}},
      {"at one, a pixel off is another layout", 1, 301, 192, false, {}, {}},
      {"at 1.5", 1.5, 450, 288, true, {{150, 75}, {209, 104}}, {{149, 75}, {210, 104}, {100, 50}}},
      {"at 1.33, the viewport rounded", 1.33, 399, 255, true, {{133, 67}}, {{132, 67}}},
      {"at 1.5, the layout before the window grew", 1.5, 300, 192, false, {}, {}},
      {"no zoom", 0, 300, 192, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto region = zoomed_input_region(page, c.zoom, c.width, c.height);
    ASSERT_EQ(region.has_value(), c.used);
    if (!region) continue;
    for (auto [x, y] : c.inside) EXPECT_TRUE(covers(*region, x, y)) << x << "," << y;
    for (auto [x, y] : c.outside) EXPECT_FALSE(covers(*region, x, y)) << x << "," << y;
  }
}

TEST(InputRegion, MergesTheStraightPartOfABoxIntoOneRectangle) {
  const PageBox square{0, 0, 125, 125, 0};
  EXPECT_EQ(input_region(std::span(&square, 1), 300, 192), (std::vector<RegionRect>{{0, 0, 125, 125}}));
  // One band per corner row above and below, one rectangle between.
  const PageBox panel{10, 10, 400, 500, 22};
  const auto region = input_region(std::span(&panel, 1), 420, 680);
  // 22 corner rows above, 22 below and one rectangle between them make 45. The middle one is 500 -
  // 44 = 456 high.
  EXPECT_LE(region.size(), 45u);
  EXPECT_TRUE(std::any_of(region.begin(), region.end(),
                          [](const RegionRect& r) { return r.x == 10 && r.width == 400 && r.height >= 456; }));
}

// A premultiplied ARGB32 image from rows of characters: '#' opaque, '+' 60 %, '-' 40 %, '.' clear.
struct Image {
  // stride is the length of a row in bytes, including its padding.
  int width, height, stride;
  std::vector<std::uint8_t> bytes;
};
// The first row sets the width, so no other row may be shorter.
Image image(std::initializer_list<const char*> rows) {
  Image img{static_cast<int>(std::strlen(*rows.begin())), static_cast<int>(rows.size()), 0, {}};
  img.stride = img.width * 4 + 8;  // rows padded, as cairo may
  // As pixels, these bytes would be more than half opaque, so padding read by mistake would show
  // up in the region.
  img.bytes.assign(static_cast<std::size_t>(img.stride * img.height), 0xEE);
  int y = 0;
  for (const char* row : rows) {
    for (int x = 0; x < img.width; ++x) {
      const std::uint32_t alpha = row[x] == '#' ? 255 : row[x] == '+' ? 153 : row[x] == '-' ? 102 : 0;
      // Alpha takes the top byte. Red is half of it, because a premultiplied colour may not exceed
      // its alpha.
      const std::uint32_t pixel = alpha << 24 | (alpha / 2) << 16;  // colour never decides
      // Cairo's ARGB32 is a 32-bit word in the machine's own byte order, so copying the whole
      // integer gives the right layout on either kind.
      std::memcpy(&img.bytes[static_cast<std::size_t>(y * img.stride + x * 4)], &pixel, 4);
    }
    ++y;
  }
  return img;
}

TEST(AlphaRegion, KeepsPixelsAtLeastHalfOpaqueAsMergedRuns) {
  const Image img = image({
      "..##..",
      "..##..",
      ".+--#.",
      "......",
  });
  const auto region = alpha_region(img.bytes.data(), img.width, img.height, img.stride, 1);
  // The top two rows have the same run and merge into one rectangle two high. In the third row the
  // 60 % pixel at 1 is kept and the two 40 % pixels are dropped, which leaves two separate runs.
  EXPECT_EQ(region, (std::vector<RegionRect>{{2, 0, 2, 2}, {1, 2, 1, 1}, {4, 2, 1, 1}}));
}

TEST(AlphaRegion, AtScaleTwoCoversEveryLogicalPixelWithAnOpaqueDevicePixel) {
  const Image img = image({
      "........",
      "...#....",
      "........",
      "......##",
      "......##",
  });
  const auto region = alpha_region(img.bytes.data(), img.width, img.height, img.stride, 2);
  // Device pixel 3,1 falls in logical pixel 1,0. The block at columns 6 and 7, rows 3 and 4, falls
  // in logical column 3, rows 1 and 2. The fifth device row has no partner, yet it still counts as
  // a logical row.
  EXPECT_EQ(region, (std::vector<RegionRect>{{1, 0, 1, 1}, {3, 1, 1, 2}}));
}

TEST(AlphaRegion, RefusesImpossibleImages) {
  const Image img = image({"##"});
  EXPECT_TRUE(alpha_region(nullptr, 2, 1, 16, 1).empty());
  // Two pixels of four bytes need 8 bytes a row, and the stride given is 4.
  EXPECT_TRUE(alpha_region(img.bytes.data(), 2, 1, 4, 1).empty());  // stride shorter than a row
  // A scale of 0 leaves no device pixels for a logical one, so the answer is empty.
  EXPECT_TRUE(alpha_region(img.bytes.data(), 2, 1, img.stride, 0).empty());
}

}  // namespace
}  // namespace glimmerton
