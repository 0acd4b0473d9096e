// The companion window's native side: sizing it for what the page shows while keeping it
// anchored at its bottom centre and on screen, and remembering its position across runs
// in "position.json" (saved on a close request, restored at start).
//
// Main thread only, like the Window it works on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/window.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr const char* MSG_POSITION = "Could not position Glimmerton";
inline constexpr const char* MSG_SIZE = "Could not size Glimmerton";
inline constexpr const char* MSG_SCALE = "Could not read display scale";
inline constexpr const char* MSG_DISPLAY = "Could not read display";
inline constexpr const char* MSG_FOCUS = "Could not focus Glimmerton";
// set_expanded called where no window exists (tovan-bridge).
inline constexpr const char* MSG_NO_WINDOW = "There is no Glimmerton window to size";

inline constexpr const char* POSITION_FILE = "position.json";

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

LogicalSize logical_size_for(const PanelState& state);

// The position to use so that a window of this size stays on the monitor; a window larger
// than the monitor in one direction goes to the monitor's left or top edge.
Point bounded_position(Point wanted, Size window, const MonitorRect& monitor);

// Whether sizing for `opens` takes the keyboard focus: only when the panel goes from closed
// to open, or opens at the first sizing. The page sizes the window again whenever what it
// shows changes (a question starting or ending, the activity line); such a call must never
// pull the keyboard from the program the person is typing in.
bool panel_takes_focus(std::optional<bool> was_open, bool opens);

// Sizes and places the window for the state; null or the step's message. Steps that ran
// before a failure keep their effect. Takes the focus as panel_takes_focus says.
Result<json> set_expanded(Window& window, const PanelState& state);

// Sizes the window again for what it shows, after its scale changed, keeping its anchor and
// the focus as they are; nothing to do before the page's first sizing.
Result<json> refit(Window& window);

// The saved point, or nothing for anything but an array of exactly two 32-bit integers
// (white space around the tokens allowed).
std::optional<Point> parse_position(std::string_view text);
// "[x,y]" without spaces or line end.
std::string format_position(Point point);

// Restores the saved position of the window, if there is a valid one on a current monitor.
// Fails only when the monitor list, the size query or the move fails.
Status<WindowError> restore_position(Window& window, const std::optional<std::filesystem::path>& config_dir);

// Writes the window's position on a close request; every failure is silent.
void save_position(Window& window, const std::optional<std::filesystem::path>& config_dir);

}  // namespace glimmerton
