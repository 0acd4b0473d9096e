/*
 * Turns page geometry or an image's alpha into rectangles in logical pixels. On the page path,
 * parse_page_region checks the JSON, zoomed_input_region confirms that the boxes still match the
 * view and scales them, and input_region walks each box row by row. alpha_region starts from
 * pixels instead and reduces blocks of them to a mask. Both walks hand their rows to RowMerger in
 * increasing y, because it can only extend the band directly above. Nothing is kept between calls.
 */
#include "app/window_shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace glimmerton {

namespace {

constexpr const char* MSG_BAD_BOXES =
    "Invalid input region: expected {width, height, boxes: [{x, y, width, height, radius}]}";

// Coordinates far outside any window are cut here, before they become ints.
constexpr double COORDINATE_LIMIT = 1 << 20;

// Reads one finite number and cuts it to the coordinate limit. A failure clears ok and nothing
// here sets it again, so one flag can cover several reads; the returned number means nothing once
// ok is false.
double number_member(const json& object, std::string_view key, bool& ok) {
  const json* value = member(object, key);
  if (!value || !value->is_number()) {
    ok = false;
    return 0;
  }
  const double number = value->get<double>();
  if (!std::isfinite(number)) ok = false;
  return std::clamp(number, -COORDINATE_LIMIT, COORDINATE_LIMIT);
}

// Horizontal runs of one row, as [begin, end) pairs.
using Runs = std::vector<std::pair<int, int>>;

// Turns rows of runs into rectangles, one rectangle for each run of a band of identical rows.
class RowMerger {
 public:
  explicit RowMerger(std::vector<RegionRect>& out) : out_(out) {}
  // A band stays open until a different row arrives, so the last one is written here. The output
  // vector must outlive the merger.
  ~RowMerger() { close(); }

  void row(int y, const Runs& runs) {
    // Only an identical row directly below extends the band: rows 3, 4 and 5 with the run [2, 9)
    // become one rectangle at x 2, y 3, 7 wide and 3 high. A band without runs writes nothing.
    if (runs == runs_ && y == top_ + height_) {
      ++height_;
      return;
    }
    close();
    runs_ = runs;
    top_ = y;
    height_ = 1;
  }

 private:
  void close() {
    for (const auto& [begin, end] : runs_) out_.push_back({begin, top_, end - begin, height_});
    runs_.clear();
    height_ = 0;
  }

  std::vector<RegionRect>& out_;
  Runs runs_;
  int top_ = 0;
  int height_ = 0;
};

}  // namespace

Result<PageRegion> parse_page_region(const json& args) {
  if (!args.is_object()) return fail(MSG_BAD_BOXES);
  // Zero stands for every refusal: a missing side, one not held as an integer, one below 1 or one
  // above the limit.
  const auto viewport_side = [&](std::string_view key) -> int {
    const json* value = member(args, key);
    if (!value || !value->is_number_integer()) return 0;
    const auto side = value->get<std::int64_t>();
    return side > 0 && side <= COORDINATE_LIMIT ? static_cast<int>(side) : 0;
  };
  PageRegion region{viewport_side("width"), viewport_side("height"), {}};
  const json* list = member(args, "boxes");
  if (region.width == 0 || region.height == 0 || !list || !list->is_array() || list->size() > MAX_PAGE_BOXES)
    return fail(MSG_BAD_BOXES);
  std::vector<PageBox>& boxes = region.boxes;
  boxes.reserve(list->size());
  for (const json& item : *list) {
    if (!item.is_object()) return fail(MSG_BAD_BOXES);
    bool ok = true;
    PageBox box{number_member(item, "x", ok), number_member(item, "y", ok), number_member(item, "width", ok),
                number_member(item, "height", ok), number_member(item, "radius", ok)};
    if (!ok) return fail(MSG_BAD_BOXES);
    boxes.push_back(box);
  }
  return region;
}

std::vector<RegionRect> input_region(std::span<const PageBox> boxes, int width, int height) {
  std::vector<RegionRect> out;
  for (const PageBox& box : boxes) {
    // Written as negations so that a NaN size is dropped as well.
    if (!(box.width > 0) || !(box.height > 0)) continue;
    const int top = std::max(0, static_cast<int>(std::floor(box.y)));
    const int bottom = std::min(height, static_cast<int>(std::ceil(box.y + box.height)));
    const int left = static_cast<int>(std::floor(box.x));
    const int right = static_cast<int>(std::ceil(box.x + box.width));
    // At most half the shorter side, so corners cannot overlap: a 40 x 20 box with radius 99 gets
    // 10. The test above keeps the clamp's upper bound positive.
    const double radius = std::clamp(box.radius, 0.0, std::min(box.width, box.height) / 2);
    // One merger for each box, so its last band is written before the next box starts. Overlapping
    // boxes give overlapping rectangles.
    RowMerger merger(out);
    Runs runs;
    for (int y = top; y < bottom; ++y) {
      int begin = left;
      int end = right;
      // Rows within a corner's height keep the pixels whose centres lie inside the curve.
      const double centre = y + 0.5;
      // How far the row's centre lies above the upper corners' centres or below the lower ones';
      // zero on the straight part between them.
      const double dy = std::max({box.y + radius - centre, centre - (box.y + box.height - radius), 0.0});
      if (radius > 0 && dy > 0) {
        // For a 20 x 20 box at the origin with radius 10, row 0 has dy 9.5 and an inset of about
        // 6.88, which gives the run [7, 13). The inner max keeps the root real when a fractional
        // box edge puts the row's centre outside the box.
        const double inset = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
        begin = static_cast<int>(std::ceil(box.x + inset - 0.5));
        end = static_cast<int>(std::floor(box.x + box.width - inset - 0.5)) + 1;
      }
      begin = std::max(begin, 0);
      end = std::min(end, width);
      runs.clear();
      if (begin < end) runs.emplace_back(begin, end);
      merger.row(y, runs);
    }
  }
  return out;
}

std::optional<std::vector<RegionRect>> zoomed_input_region(const PageRegion& page, double zoom, int width, int height) {
  if (!(zoom > 0)) return std::nullopt;
  // The difference must stay below one CSS pixel: at zoom 1.5 a view 400 wide accepts 266 (399)
  // and 267 (400.5) but not 265 (397.5). At zoom 1 only equal sizes fit.
  const auto fits = [zoom](int css, int logical) { return std::abs(css * zoom - logical) < zoom; };
  if (!fits(page.width, width) || !fits(page.height, height)) return std::nullopt;
  if (zoom == 1) return input_region(page.boxes, width, height);
  std::vector<PageBox> boxes;
  boxes.reserve(page.boxes.size());
  for (const PageBox& box : page.boxes)
    boxes.push_back({box.x * zoom, box.y * zoom, box.width * zoom, box.height * zoom, box.radius * zoom});
  return input_region(boxes, width, height);
}

std::vector<RegionRect> alpha_region(const std::uint8_t* data, int width, int height, int stride, int scale) {
  std::vector<RegionRect> out;
  if (data == nullptr || width <= 0 || height <= 0 || scale <= 0 || stride < width * 4) return out;
  // Rounded up so that a partial logical pixel at the edge counts: 5 device pixels at scale 2 make
  // 3 logical ones.
  const int logical_width = (width + scale - 1) / scale;
  const int logical_height = (height + scale - 1) / scale;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(logical_width));
  RowMerger merger(out);
  Runs runs;
  for (int ly = 0; ly < logical_height; ++ly) {
    std::fill(mask.begin(), mask.end(), 0);
    for (int y = ly * scale; y < std::min(height, (ly + 1) * scale); ++y) {
      const std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel;
        // Copied rather than cast, since the byte pointer need not be aligned for a 32-bit read.
        std::memcpy(&pixel, row + static_cast<std::size_t>(x) * 4, sizeof pixel);
        // One device pixel is enough to mark its logical pixel, and later ones never clear it.
        if ((pixel >> 24) >= 128) mask[static_cast<std::size_t>(x / scale)] = 1;
      }
    }
    runs.clear();
    // No step in the header: a clear pixel advances x by one, a set pixel advances it to the end
    // of its run.
    for (int x = 0; x < logical_width;) {
      if (!mask[static_cast<std::size_t>(x)]) {
        ++x;
        continue;
      }
      const int begin = x;
      while (x < logical_width && mask[static_cast<std::size_t>(x)]) ++x;
      runs.emplace_back(begin, x);
    }
    merger.row(ly, runs);
  }
  return out;
}

}  // namespace glimmerton
