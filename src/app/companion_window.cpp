/*
 * Works out the companion window's size and place and applies them through Window. set_expanded
 * picks a logical size, limits it to the monitor, shifts the window to keep its anchor and records
 * the state in window.panel, which refit later replays. restore_position and save_position carry
 * the outer position between runs through a small JSON file. Coordinates are computed in 64 bits
 * and then saturated, so extreme values do not wrap.
 */
#include "app/companion_window.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

#include "support/file_io.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton {

namespace {

constexpr std::size_t MAX_POSITION_FILE_BYTES = 4096;

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Logical length times scale, cut toward zero, kept within 32 bits.
std::uint32_t physical_length(double logical, double scale) {
  const double value = std::trunc(logical * scale);
  // The negated comparison also sends NaN to 0, along with zero and negative lengths. As for the
  // cut, 290 at scale 1.25 is 362.5 and gives 362.
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> as_i32(const json& value) {
  // The unsigned case comes first because is_number_integer is true for unsigned values too, and a
  // huge one read as signed could wrap into range. Floating-point numbers are refused, even whole
  // ones such as 3.0.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

// Replaces the file through a synced temporary file in the same folder.
bool replace_file(const std::filesystem::path& path, std::string_view content) {
  std::string temp = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  // mkostemp writes the name it chose over the X characters in temp, so temp must be a writable
  // string and is the name to rename or unlink afterwards.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return false;
  // The content is synced before the rename, so the old file is not replaced by one whose data has
  // yet to reach the disk.
  const bool ok = write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
  fd.reset();
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

LogicalSize logical_size_for(const PanelState& state) {
  // The order of the tests sets the precedence: expanded overrides the other flags, and
  // preferences wins over hud. The pair flag only widens the unexpanded sizes, so pair with hud
  // gives 300 by 290.
  if (state.expanded) return {420, 680};
  const double width = state.pair ? 300 : 240;
  if (state.preferences) return {width, 450};
  if (state.hud) return {width, 290};
  return {width, 192};
}

Point bounded_position(Point wanted, Size window, const MonitorRect& monitor) {
  const auto highest = [](std::int32_t origin, std::uint32_t monitor_length, std::uint32_t length) {
    // A window longer than the monitor gets no room, which makes both bounds the origin and keeps
    // clamp's upper bound from falling below its lower one. On a monitor at x 1920 and 1920 wide,
    // a window 420 wide is held between 1920 and 3420.
    const std::int64_t room = monitor_length > length ? std::int64_t{monitor_length} - length : 0;
    return std::int64_t{origin} + room;
  };
  const std::int64_t x = std::clamp<std::int64_t>(wanted.x, monitor.x, highest(monitor.x, monitor.width, window.width));
  const std::int64_t y = std::clamp<std::int64_t>(wanted.y, monitor.y, highest(monitor.y, monitor.height, window.height));
  return {saturate_i32(x), saturate_i32(y)};
}

bool panel_takes_focus(std::optional<bool> was_open, bool opens) { return opens && !was_open.value_or(false); }

Result<json> set_expanded(Window& window, const PanelState& state) {
  const auto old_position = window.outer_position();
  if (!old_position) return fail(MSG_POSITION);
  const auto old_size = window.inner_size();
  if (!old_size) return fail(MSG_SIZE);
  const auto scale = window.scale_factor();
  if (!scale || !(*scale > 0)) return fail(MSG_SCALE);

  LogicalSize logical = logical_size_for(state);
  const auto monitor = window.current_monitor();
  if (!monitor) return fail(MSG_DISPLAY);
  if (*monitor) {
    // Monitor lengths are physical, so they are divided by the scale before the comparison: a
    // height of 1080 at scale 2 limits 680 to 540.
    logical.width = std::min(logical.width, (*monitor)->width / *scale);
    logical.height = std::min(logical.height, (*monitor)->height / *scale);
  }

  const Size physical{physical_length(logical.width, *scale), physical_length(logical.height, *scale)};
  // Half the change in width goes to x and the whole change in height to y, which holds the bottom
  // centre. At scale 1, going from 240 by 192 at (1000, 800) to 420 by 680 gives (910, 312).
  Point position{
      saturate_i32(std::int64_t{old_position->x} +
                   (std::int64_t{old_size->width} - std::int64_t{physical.width}) / 2),
      saturate_i32(std::int64_t{old_position->y} + old_size->height - std::int64_t{physical.height}),
  };

  const auto monitor_now = window.current_monitor();
  if (!monitor_now) return fail(MSG_DISPLAY);
  if (*monitor_now) position = bounded_position(position, physical, **monitor_now);

  if (!window.set_logical_size(logical.width, logical.height)) return fail(MSG_SIZE);
  if (!window.set_outer_position(position)) return fail(MSG_POSITION);
  // This must be worked out before window.panel is overwritten, because it compares the previous
  // state with the new one.
  const bool take_focus =
      panel_takes_focus(window.panel ? std::optional(window.panel->expanded) : std::nullopt, state.expanded);
  window.panel = state;
  if (take_focus && !window.focus()) return fail(MSG_FOCUS);
  return json(nullptr);
}

Result<json> refit(Window& window) {
  if (!window.panel) return json(nullptr);
  // A copy, so that the reference passed on is not an alias of window.panel, which set_expanded
  // assigns.
  const PanelState state = *window.panel;
  return set_expanded(window, state);
}

std::optional<Point> parse_position(std::string_view text) {
  const auto value = parse_lenient(text);
  if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
  const auto x = as_i32((*value)[0]);
  const auto y = as_i32((*value)[1]);
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

std::string format_position(Point point) {
  std::string text = "[";
  text.append(std::to_string(point.x)).append(",").append(std::to_string(point.y)).append("]");
  return text;
}

Status<WindowError> restore_position(Window& window, const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return {};
  const std::filesystem::path path = *config_dir / POSITION_FILE;
  const auto text = read_small_regular_file(path, MAX_POSITION_FILE_BYTES);
  if (!text) {
    // Whatever stands there, the window starts at its default place.
    if (text.error() != SmallFileError::Absent)
      std::fprintf(stderr, "Window position: %s %s; the window starts at its default place\n", path.c_str(),
                   describe(text.error()));
    return {};
  }
  const auto saved = parse_position(*text);
  if (!saved) return {};

  const auto monitors = window.available_monitors();
  if (!monitors) return fail_with(WindowError{});
  const auto contains = [&](const MonitorRect& m) {
    // The far edges are excluded, so a point on the border of two adjoining monitors belongs to
    // one of them: with the first at 0 and 1920 wide, x 1920 lies on the second.
    return m.x <= saved->x && std::int64_t{saved->x} < std::int64_t{m.x} + m.width &&
           m.y <= saved->y && std::int64_t{saved->y} < std::int64_t{m.y} + m.height;
  };
  const auto found = std::find_if(monitors->begin(), monitors->end(), contains);
  if (found == monitors->end()) return {};

  const auto size = window.inner_size();
  if (!size) return fail_with(WindowError{});
  return window.set_outer_position(bounded_position(*saved, *size, *found));
}

void save_position(Window& window, const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return;
  const auto position = window.outer_position();
  if (!position) return;
  std::error_code ec;
  std::filesystem::create_directories(*config_dir, ec);
  if (ec) return;
  // Saving is best effort: the close goes ahead whatever happens here.
  replace_file(*config_dir / POSITION_FILE, format_position(*position));
}

}  // namespace glimmerton
