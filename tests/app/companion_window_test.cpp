// Sizing the companion window, keeping it on a monitor and its position file, over a
// scripted window; the real window is exercised by the e2e tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "app/command_table.hpp"
#include "app/companion_window.hpp"
#include "app/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton {
namespace {

// The extremes of the 32-bit types for coordinates and sizes. Sums such as origin plus width
// overflow at these values, so cases built on them show whether the arithmetic is done in a wider
// type.
constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// A window whose answers the test sets, which records every change made to it and can
// fail any one step.
class ScriptedWindow final : public Window {
 public:
  // SecondMonitor fails only the second call of current_monitor, so a test can get past the first
  // query and break the later one. None is the default and lets each step succeed.
  enum class Step { Position, Size, Scale, Monitor, SecondMonitor, Monitors, SetSize, SetPosition, Focus, None };

  // The defaults agree with each other: 840 x 1360 physical at scale 2 is 420 x 680 logical, the
  // size of the open panel. Opening the panel from here therefore leaves the position unchanged.
  Point position{1000, 200};
  Size size{840, 1360};
  double scale = 2;
  std::optional<MonitorRect> monitor = MonitorRect{0, 0, 3840, 2160};
  std::vector<MonitorRect> monitors{MonitorRect{0, 0, 3840, 2160}};
  Step failing = Step::None;
  // Holds only successful changes, in call order, written as "size WxH", "move X,Y" and "focus".
  // Queries and failed steps leave no entry, so an empty list means the window was not touched.
  std::vector<std::string> changes;

  Result<Point, WindowError> outer_position() override {
    if (failing == Step::Position) return fail_with(WindowError{});
    return position;
  }
  Result<Size, WindowError> inner_size() override {
    if (failing == Step::Size) return fail_with(WindowError{});
    return size;
  }
  Result<double, WindowError> scale_factor() override {
    if (failing == Step::Scale) return fail_with(WindowError{});
    return scale;
  }
  Result<std::optional<MonitorRect>, WindowError> current_monitor() override {
    // Counted before the failure check, so the first call is number 1. The count lasts as long as
    // the window, which is why a test of SecondMonitor needs a fresh one.
    ++monitor_queries_;
    if (failing == Step::Monitor || (failing == Step::SecondMonitor && monitor_queries_ == 2))
      return fail_with(WindowError{});
    return monitor;
  }
  Result<std::vector<MonitorRect>, WindowError> available_monitors() override {
    if (failing == Step::Monitors) return fail_with(WindowError{});
    return monitors;
  }
  // Takes logical units and only records them: `size`, which is physical, keeps its old value. A
  // test that goes on after a resize has to set `size` itself, as the refit test does.
  Status<WindowError> set_logical_size(double width, double height) override {
    if (failing == Step::SetSize) return fail_with(WindowError{});
    std::ostringstream out;
    out << "size " << width << "x" << height;
    changes.push_back(out.str());
    return {};
  }
  Status<WindowError> set_outer_position(Point p) override {
    if (failing == Step::SetPosition) return fail_with(WindowError{});
    changes.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    // Unlike the size, the position does follow the change, so a second call on the same window
    // starts from where the first one left it.
    position = p;
    return {};
  }
  Status<WindowError> focus() override {
    if (failing == Step::Focus) return fail_with(WindowError{});
    changes.push_back("focus");
    return {};
  }

 private:
  int monitor_queries_ = 0;
};

using Step = ScriptedWindow::Step;

TEST(BoundedPosition, KeepsTheWindowOnItsMonitor) {
  const MonitorRect monitor{0, 0, 1920, 1080};
  // Spans x from -1280 to 0 and y from -200 to 824. A 420 x 680 window fits with its corner at
  // most at -420,144, so negative origins have to enter both limits.
  const MonitorRect left{-1280, -200, 1280, 1024};
  const struct {
    const char* name;
    Point wanted;
    Size window;
    MonitorRect monitor;
    Point expected;
  } cases[] = {
      {"inside stays", {100, 100}, {420, 680}, monitor, {100, 100}},
      {"past the right and bottom edges", {1800, 900}, {420, 680}, monitor, {1500, 400}},
      {"above and left of the monitor", {-50, -10}, {420, 680}, monitor, {0, 0}},
      {"wider than the monitor goes to its left edge", {300, 10}, {2000, 100}, monitor, {0, 10}},
      {"taller than the monitor goes to its top edge", {10, 500}, {100, 5000}, monitor, {10, 0}},
      {"monitor left of the primary one", {-100, 900}, {420, 680}, left, {-420, 144}},
      {"exactly the monitor's size", {5, 5}, {1920, 1080}, monitor, {0, 0}},
      {"extreme wanted point", {I32_MAX, I32_MIN}, {1, 1}, monitor, {1919, 0}},
      {"extreme monitor", {I32_MAX, I32_MAX}, {10, 10}, {I32_MAX - 5, I32_MAX - 5, U32_MAX, U32_MAX},
       {I32_MAX, I32_MAX}},
      {"window of the largest size", {0, 0}, {U32_MAX, U32_MAX}, {I32_MIN, I32_MIN, 100, 100}, {I32_MIN, I32_MIN}},
  };
  // Each axis is clamped by itself: the far limit is the monitor's origin plus its size minus the
  // window's size. For 1800,900 that gives 1920 - 420 = 1500 and 1080 - 680 = 400. When the window
  // is larger than the monitor that limit falls before the origin, and the origin wins, which
  // keeps the top left corner visible.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bounded_position(c.wanted, c.window, c.monitor), c.expected);
  }
}

// The flags stand in the order expanded, pair, hud, preferences. Expanded decides alone and gives
// 420 x 680. Otherwise the width is 300 with pair and 240 without, and the height is 450 with
// preferences, else 290 with hud, else 192, so preferences outrank hud when both are set.
TEST(LogicalSizeFor, FollowsThePanelState) {
  const struct {
    PanelState state;
    LogicalSize expected;
  } cases[] = {
      {{true, false, true, true}, {420, 680}},   {{false, true, false, true}, {300, 450}},
      {{false, false, true, true}, {240, 450}},  {{false, true, true, false}, {300, 290}},
      {{false, false, true, false}, {240, 290}}, {{false, true, false, false}, {300, 192}},
      {{false, false, false, false}, {240, 192}},
  };
  for (const auto& c : cases) EXPECT_EQ(logical_size_for(c.state), c.expected);
}

TEST(SetExpanded, CollapsesAroundTheBottomCentreOnA2xDisplay) {
  ScriptedWindow window;  // at 1000,200 with 840 x 1360 physical, on a 3840 x 2160 monitor
  const auto result = set_expanded(window, {.expanded = false, .pair = false, .hud = false, .preferences = false});
  ASSERT_TRUE(result) << result.error();
  // Success carries a JSON null and not an empty result, as the value is what the command hands
  // back.
  EXPECT_EQ(*result, json(nullptr));
  // 240 x 192 logical is 480 x 384 physical; x = 1000 + (840 - 480) / 2, y = 200 + 1360 - 384.
  EXPECT_EQ(window.changes, (std::vector<std::string>{"size 240x192", "move 1180,1176"}));
}

TEST(SetExpanded, ExpandingNearTheTopIsPulledDownOntoTheMonitor) {
  ScriptedWindow window;
  window.scale = 1;
  window.position = {500, 50};
  window.size = {300, 192};
  window.monitor = MonitorRect{0, 0, 1920, 1080};
  ASSERT_TRUE(set_expanded(window, {.expanded = true, .pair = true, .hud = false, .preferences = false}));
  // x = 500 + (300 - 420) / 2 = 440; y = 50 + 192 - 680 = -438, clamped to 0.
  EXPECT_EQ(window.changes, (std::vector<std::string>{"size 420x680", "move 440,0", "focus"}));
}

TEST(SetExpanded, CutsTheSizeToASmallMonitorAndKeepsTheTableWithoutOne) {
  ScriptedWindow small;
  small.scale = 2;
  small.position = {0, 0};
  small.size = {600, 384};
  small.monitor = MonitorRect{0, 0, 700, 1000};  // 350 x 500 logical
  ASSERT_TRUE(set_expanded(small, {.expanded = true, .pair = true, .hud = false, .preferences = false}));
  // The monitor is physical and the table logical, so the limit is divided by the scale before the
  // cut: 700 / 2 = 350 and 1000 / 2 = 500, both below 420 x 680.
  EXPECT_EQ(small.changes.front(), "size 350x500");

  ScriptedWindow nowhere;
  nowhere.scale = 1;
  nowhere.position = {-5000, -5000};
  nowhere.size = {420, 680};
  // An empty optional is a successful answer meaning that the window is on no monitor. It differs
  // from a failed query, which ends the call with MSG_DISPLAY.
  nowhere.monitor.reset();
  ASSERT_TRUE(set_expanded(nowhere, {.expanded = false, .pair = true, .hud = false, .preferences = false}));
  // No monitor: neither cut nor clamped. x = -5000 + 60, y = -5000 + 488.
  EXPECT_EQ(nowhere.changes, (std::vector<std::string>{"size 300x192", "move -4940,-4512"}));
}

// The cases follow the order of the steps. Both monitor queries come before the first change, so a
// failure in either leaves the window as it was. Later failures are not rolled back: when the move
// fails, the new size stays. The same message serves reading and setting a size or position, so
// only the recorded changes tell those cases apart.
TEST(SetExpanded, EachFailureGivesItsMessageAndKeepsWhatAlreadyChanged) {
  const struct {
    Step failing;
    const char* message;
    std::vector<std::string> changes;
  } cases[] = {
      {Step::Position, MSG_POSITION, {}},
      {Step::Size, MSG_SIZE, {}},
      {Step::Scale, MSG_SCALE, {}},
      {Step::Monitor, MSG_DISPLAY, {}},
      {Step::SecondMonitor, MSG_DISPLAY, {}},
      {Step::SetSize, MSG_SIZE, {}},
      {Step::SetPosition, MSG_POSITION, {"size 420x680"}},
      {Step::Focus, MSG_FOCUS, {"size 420x680", "move 1000,200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new window for each case, since the recorded changes, the query count and the remembered
    // panel state would otherwise carry over.
    ScriptedWindow window;
    window.failing = c.failing;
    const auto result = set_expanded(window, {.expanded = true, .pair = true, .hud = false, .preferences = false});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_EQ(window.changes, c.changes);
  }
}

// The page sizes the window at every change of what it shows, the start and end of each
// question among them; only the panel opening (and the first sizing) takes the keyboard.
TEST(SetExpanded, TakesTheFocusOnlyWhenThePanelOpens) {
  // The steps run in order on one window, because the focus depends on the state before: it is
  // taken when expanded is true and was not true in the previous call. Reordering the rows changes
  // the expected values.
  const struct {
    const char* what;
    PanelState state;
    bool focus;
  } steps[] = {
      {"the first sizing, open", {.expanded = true}, true},
      {"a question starts", {.expanded = true, .hud = true}, false},
      {"the answer ends", {.expanded = true}, false},
      {"the settings open over the panel", {.expanded = true, .preferences = true}, false},
      {"the person closes the panel", {.expanded = false}, false},
      {"the activity line while closed", {.expanded = false, .hud = true}, false},
      {"the person opens the panel", {.expanded = true}, true},
      {"one bird instead of two", {.expanded = true, .pair = false}, false},
  };
  ScriptedWindow window;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Cleared at each step so that back() is the last change of this call. Every successful call
    // records at least a size, so the list is not empty when it is read.
    window.changes.clear();
    ASSERT_TRUE(set_expanded(window, step.state));
    EXPECT_EQ(window.changes.back() == "focus", step.focus);
  }

  // A first sizing that is closed must also be remembered as closed, or the opening after it would
  // not count as a change.
  ScriptedWindow starts_closed;
  ASSERT_TRUE(set_expanded(starts_closed, {.expanded = false}));
  ASSERT_TRUE(set_expanded(starts_closed, {.expanded = true}));
  EXPECT_EQ(starts_closed.changes.back(), "focus") << "opened after a closed start";
}

// A change of the desktop's text scale sizes the window again for what the page last showed,
// around the same bottom centre, without taking the keyboard.
TEST(Refit, SizesForTheLastPanelStateAtTheNewScale) {
  ScriptedWindow window;
  window.scale = 1;
  window.size = {420, 680};
  window.position = {500, 400};
  // With no panel state remembered there is no size to choose, so refit succeeds without touching
  // the window.
  ASSERT_TRUE(refit(window));
  EXPECT_TRUE(window.changes.empty()) << "nothing before the page's first sizing";

  ASSERT_TRUE(set_expanded(window, {.expanded = false}));
  // What the scripted window does not do itself after the resize at scale 1. Its position has
  // already moved to 500 + 60 = 560 and 400 + 488 = 888.
  window.size = {300, 192};
  window.changes.clear();
  window.scale = 1.5;  // the text scale went to 1.5
  ASSERT_TRUE(refit(window));
  // 300 x 192 logical at 1.5 is 450 x 288 physical, so x = 560 + (300 - 450) / 2 = 485 and y = 888
  // + 192 - 288 = 792. The logical size is unchanged; only the physical size and the corner
  // differ.
  EXPECT_EQ(window.changes, (std::vector<std::string>{"size 300x192", "move 485,792"}));
  // The state that set_expanded stored on the window is what refit reads, and refit must leave it
  // in place for the next change of scale.
  ASSERT_TRUE(window.panel);
  EXPECT_FALSE(window.panel->expanded);

  // Larger than the monitor allows: cut to it, as at any scale.
  ASSERT_TRUE(set_expanded(window, {.expanded = true}));
  window.changes.clear();
  window.monitor = MonitorRect{0, 0, 1600, 900};
  window.size = {630, 1020};
  ASSERT_TRUE(refit(window));
  // 900 / 1.5 = 600 cuts the height from 680, while 1600 / 1.5 is above 420 and leaves the width
  // alone.
  EXPECT_EQ(window.changes.front(), "size 420x600");
  EXPECT_EQ(std::count(window.changes.begin(), window.changes.end(), "focus"), 0);
}

TEST(PositionFile, ReadsOnlyAnArrayOfTwo32BitIntegers) {
  const struct {
    const char* text;
    std::optional<Point> expected;
  } cases[] = {
      {"[412,-38]", Point{412, -38}},
      {" [ 1 , 2 ]\n", Point{1, 2}},
      {"[2147483647,-2147483648]", Point{I32_MAX, I32_MIN}},
      {"[10]", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {"[1.5,2]", std::nullopt},
      {"[1e2,2]", std::nullopt},
      {"[1,2]x", std::nullopt},
      {"[2147483648,0]", std::nullopt},
      {"[0,-2147483649]", std::nullopt},
      {"[\"1\",2]", std::nullopt},
      {"{\"x\":1,\"y\":2}", std::nullopt},
      {"", std::nullopt},
  };
  // Parsing is strict, since a wrong number would put the window somewhere unexpected. White space
  // is allowed around the numbers, but 1e2 is refused although it equals 100, and values one past
  // either 32-bit limit are refused and not wrapped or clamped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_position(c.text), c.expected);
  }
  EXPECT_EQ(format_position({412, -38}), "[412,-38]");
  EXPECT_EQ(format_position({I32_MIN, 0}), "[-2147483648,0]");
}

class PositionStorage : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    // Lets a test write the file without a save before it; creating folders that already exist is
    // not an error.
    std::filesystem::create_directories(dir());
    std::ofstream(dir() / POSITION_FILE) << text;
  }
  std::string read() {
    std::ifstream in(dir() / POSITION_FILE);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Two levels below the temporary folder and not created by the fixture, so save_position has to
  // make both.
  std::filesystem::path dir() const { return temp_.path() / "config" / "io.glimmerton.tovan"; }

  testing::TempDir temp_;
};

TEST_F(PositionStorage, SavesOnCloseAndRestoresClampedOnTheMonitorThatHoldsThePoint) {
  ScriptedWindow window;
  window.position = {-300, 25};
  save_position(window, dir());  // creates the missing folders
  EXPECT_EQ(read(), "[-300,25]");

  ScriptedWindow next;
  next.size = {840, 1360};
  // The monitor is chosen by the saved point, not by current_monitor or by the order of the list:
  // -300,25 lies on the second one, which spans x from -1920 to 0.
  next.monitors = {MonitorRect{0, 0, 1920, 1080}, MonitorRect{-1920, 0, 1920, 1080}};
  ASSERT_TRUE(restore_position(next, dir()));
  // The saved point is on the left monitor; 840 x 1360 is taller than it and ends at -840 + 840.
  EXPECT_EQ(next.changes, (std::vector<std::string>{"move -840,0"}));
}

TEST_F(PositionStorage, IgnoresMissingDamagedAndOffscreenPositions) {
  // The file stays between rounds, so the round for a missing file, which writes nothing, has to
  // come first. The point 5000,5000 is well formed but lies on no monitor, and is dropped instead
  // of being clamped to the nearest one.
  for (const char* text : {"", "[1,2]x", "[5000,5000]"}) {
    SCOPED_TRACE(text);
    if (*text) write(text);
    ScriptedWindow window;
    window.monitors = {MonitorRect{0, 0, 1920, 1080}};
    ASSERT_TRUE(restore_position(window, dir()));
    EXPECT_TRUE(window.changes.empty());
  }
  ScriptedWindow window;
  // Without a folder there is nothing to restore, which counts as success.
  ASSERT_TRUE(restore_position(window, std::nullopt));
  EXPECT_TRUE(window.changes.empty());
}

TEST_F(PositionStorage, RestoringFailsWhenTheWindowCannotBeQueriedOrMoved) {
  // A valid point on the default monitor, so that restoring gets as far as each of the failing
  // steps.
  write("[10,10]");
  for (Step step : {Step::Monitors, Step::Size, Step::SetPosition}) {
    ScriptedWindow window;
    window.failing = step;
    EXPECT_FALSE(restore_position(window, dir()));
  }
}

TEST_F(PositionStorage, SavingNeverFailsTheClose) {
  ScriptedWindow window;
  window.failing = Step::Position;
  save_position(window, dir());
  EXPECT_FALSE(std::filesystem::exists(dir() / POSITION_FILE));
  // A file where the folder should be: nothing is written, nothing breaks.
  std::filesystem::create_directories(dir().parent_path());
  // Needs the failed save above to have left no folder at this path, because a file cannot be
  // opened over a directory.
  std::ofstream(dir()) << "in the way";
  ScriptedWindow other;
  save_position(other, dir());
  EXPECT_TRUE(std::filesystem::is_regular_file(dir()));
}

TEST(SetExpandedCommand, TakesTheCallingWindowAndRefusesCallsWithoutOne) {
  const CommandSpec* entry = find_command(command_table(), "set_expanded");
  ASSERT_NE(entry, nullptr);
  ScriptedWindow window;
  CommandArgs args;
  args.command = "set_expanded";
  args.object = json{{"expanded", false}, {"pair", true}, {"hud", true}, {"preferences", false}};
  // The arguments only point at the window, so it has to outlive the calls.
  args.window = &window;
  const Environment env;
  ASSERT_TRUE(entry->run(args, env));
  EXPECT_EQ(window.changes.front(), "size 300x290");

  args.window = nullptr;
  EXPECT_EQ(entry->run(args, env).error(), MSG_NO_WINDOW);

  // The window is put back so that the missing key is the only reason for the refusal. The empty
  // list afterwards shows that the arguments are checked before the window is changed.
  args.window = &window;
  args.object.erase("expanded");
  window.changes.clear();
  EXPECT_EQ(entry->run(args, env).error(), R"(invalid args "expanded" for command "set_expanded": missing required key)");
  EXPECT_TRUE(window.changes.empty());
}

}  // namespace
}  // namespace glimmerton
