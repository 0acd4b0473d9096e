/*
 * Decides from a snapshot of the desktop whether our window should give way to a full-screen one.
 * Each window is assigned to the monitor it overlaps most, and the answer is yes only if both land
 * on the same monitor.
 */
#include "app/full_screen.hpp"

#include <algorithm>
#include <cstdint>

namespace glimmerton {

namespace {

std::int64_t overlap(std::int64_t a_start, std::int64_t a_length, std::int64_t b_start, std::int64_t b_length) {
  // Disjoint ranges must give 0, since two negative overlaps would multiply into a positive area.
  return std::max<std::int64_t>(0, std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start));
}

}  // namespace

std::optional<std::size_t> monitor_of(const MonitorRect& window, const std::vector<MonitorRect>& monitors) {
  std::optional<std::size_t> best;
  std::int64_t best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorRect& m = monitors[i];
    const std::int64_t area =
        overlap(window.x, window.width, m.x, m.width) * overlap(window.y, window.height, m.y, m.height);
    // The strict comparison keeps the earlier monitor on a tie and leaves the result empty when
    // nothing overlaps.
    if (area > best_area) {
      best = i;
      best_area = area;
    }
  }
  return best;
}

bool should_step_aside(const DesktopView& view) {
  if (!view.active) return false;
  const ActiveWindow& active = *view.active;
  if (active.ours || !active.full_screen || active.minimised) return false;
  const auto theirs = monitor_of(active.frame, view.monitors);
  const auto ours = monitor_of(view.our_window, view.monitors);
  return theirs && ours && *theirs == *ours;
}

}  // namespace glimmerton
