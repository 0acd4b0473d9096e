// Which parts of the companion window take pointer input and which are drawn, as lists of
// rectangles in the window's logical pixels. Pure decisions, no GTK: the page's reported
// boxes become the input region; a snapshot's alpha becomes the drawn (bounding) region
// when no compositor can show transparency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/strict_json.hpp"
#include "support/result.hpp"

namespace glimmerton {

// A box the page draws, in CSS pixels of the viewport; radius rounds its corners.
struct PageBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;
};

// The page's boxes and the size of the viewport they were laid out in: boxes of another size
// belong to a layout the window has already left.
struct PageRegion {
  int width = 0;
  int height = 0;
  std::vector<PageBox> boxes;
};

struct RegionRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const RegionRect&, const RegionRect&) = default;
};

// More boxes than the page ever draws at once: a longer list is refused, not truncated.
inline constexpr std::size_t MAX_PAGE_BOXES = 64;

// The page's {"width", "height", "boxes": [{x, y, width, height, radius}, ...]}; every number
// finite, the viewport's size whole and positive.
Result<PageRegion> parse_page_region(const json& args);

// The input region: each box rounded outwards to whole pixels and clipped to the window
// (width x height), a rounded corner as one band per pixel row so that presses beside the
// curve pass through. Empty boxes are dropped.
std::vector<RegionRect> input_region(std::span<const PageBox> boxes, int width, int height);

// The input region of a page zoomed by `zoom` in a view of width x height logical pixels, or
// nothing when the page laid its boxes out for another size than the view's: the viewport
// is the view over the zoom, give or take the one CSS pixel WebKit rounds it by.
std::optional<std::vector<RegionRect>> zoomed_input_region(const PageRegion& page, double zoom, int width, int height);

// The drawn region of a premultiplied ARGB32 image (native-endian 32-bit pixels, alpha in
// the top byte, `stride` bytes per row): pixels at least half opaque. The image is in device
// pixels, `scale` of them to a logical pixel; the region is logical and covers every logical
// pixel with any such device pixel. Rows with the same runs are merged into one rectangle.
std::vector<RegionRect> alpha_region(const std::uint8_t* data, int width, int height, int stride, int scale);

}  // namespace glimmerton
