// Stepping aside for a full-screen window: only for another window's full screen, on the
// monitor that holds ours.
#include <gtest/gtest.h>

#include "app/full_screen.hpp"

namespace glimmerton {
namespace {

// Checks two decisions over rectangles in one shared desktop space. monitor_of answers the index
// of the monitor that a window overlaps most, or nothing when it touches none. should_step_aside
// takes a DesktopView of the monitors, our rectangle and the active window, if there is one, and
// says whether ours gives way. Both tests walk a table and use the two side-by-side monitors
// below.
const MonitorRect LEFT{0, 0, 1920, 1080};
const MonitorRect RIGHT{1920, 0, 2560, 1440};
// The order counts: results are indexes into this list, and an equal overlap goes to the earlier
// entry.
const std::vector<MonitorRect> TWO_MONITORS{LEFT, RIGHT};
// Spans x 1500 to 1800 and y 700 to 1040, so it lies wholly on LEFT.
const MonitorRect OURS_ON_LEFT{1500, 700, 300, 340};

// The flags are, in order: the window is ours, it is full screen, it is minimised.
ActiveWindow full_screen_on(const MonitorRect& monitor) { return ActiveWindow{false, true, false, monitor}; }

TEST(MonitorOf, PicksTheMonitorAWindowOverlapsMost) {
  // At x 1900 a window 200 wide has 20 columns on the left monitor and 180 on the right, giving 1.
  // At x 1820 it has 100 on each, and the first wins.
  const struct {
    const char* name;
    MonitorRect window;
    std::optional<std::size_t> monitor;
  } cases[] = {
      {"inside the left", {100, 100, 200, 200}, 0},
      {"inside the right", {2000, 100, 200, 200}, 1},
      {"across, mostly right", {1900, 0, 200, 200}, 1},
      {"across, mostly left", {1800, 0, 200, 200}, 0},
      {"across, equal halves: the first", {1820, 0, 200, 200}, 0},
      {"the whole right monitor", RIGHT, 1},
      {"below the left, on none", {0, 1100, 200, 200}, std::nullopt},
      {"far to the left, on none", {-500, 0, 400, 400}, std::nullopt},
      {"empty", {100, 100, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(monitor_of(c.window, TWO_MONITORS), c.monitor);
  }
  EXPECT_EQ(monitor_of(LEFT, {}), std::nullopt);
}

TEST(StepAside, OnlyForAnotherWindowsFullScreenOnOurMonitor) {
  const struct {
    const char* name;
    std::vector<MonitorRect> monitors;
    MonitorRect ours;
    std::optional<ActiveWindow> active;
    bool aside;
  } cases[] = {
      {"full screen on our monitor", TWO_MONITORS, OURS_ON_LEFT, full_screen_on(LEFT), true},
      {"full screen on the other monitor", TWO_MONITORS, OURS_ON_LEFT, full_screen_on(RIGHT), false},
      {"ours moved to the full screen's monitor", TWO_MONITORS, {2500, 900, 300, 340}, full_screen_on(RIGHT), true},
      {"one monitor", {LEFT}, OURS_ON_LEFT, full_screen_on(LEFT), true},
      {"no window active", TWO_MONITORS, OURS_ON_LEFT, std::nullopt, false},
      {"active but not full screen", TWO_MONITORS, OURS_ON_LEFT, ActiveWindow{false, false, false, LEFT}, false},
      {"full screen but minimised", TWO_MONITORS, OURS_ON_LEFT, ActiveWindow{false, true, true, LEFT}, false},
      {"our own window active", TWO_MONITORS, OURS_ON_LEFT, ActiveWindow{true, true, false, LEFT}, false},
      {"full screen off every monitor", TWO_MONITORS, OURS_ON_LEFT, full_screen_on({0, 5000, 800, 600}), false},
      {"ours off every monitor", TWO_MONITORS, {0, 5000, 300, 340}, full_screen_on(LEFT), false},
      {"no monitors known", {}, OURS_ON_LEFT, full_screen_on(LEFT), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(should_step_aside(DesktopView{c.monitors, c.ours, c.active}), c.aside);
  }
}

}  // namespace
}  // namespace glimmerton
