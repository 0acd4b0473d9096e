// When the companion window steps aside for a full-screen window: while the active window
// is another window, full screen and not minimised, on the monitor that holds ours. The
// watch on the desktop (platform/shell/full_screen_watch) gathers what it sees into a
// DesktopView; this decides, with no display.
//
// Rectangles are in the desktop's coordinate space, physical pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "app/window.hpp"

namespace glimmerton {

struct ActiveWindow {
  bool ours = false;         // our own window is the active one
  bool full_screen = false;  // _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN
  bool minimised = false;    // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
  MonitorRect frame;         // where it is
};

struct DesktopView {
  std::vector<MonitorRect> monitors;
  MonitorRect our_window;
  std::optional<ActiveWindow> active;  // none when no window is active
};

// The monitor a window is on: the one it overlaps most (the first of equals); none when
// it overlaps no monitor.
std::optional<std::size_t> monitor_of(const MonitorRect& window, const std::vector<MonitorRect>& monitors);

bool should_step_aside(const DesktopView& view);

}  // namespace glimmerton
