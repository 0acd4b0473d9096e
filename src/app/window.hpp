// Window: what the companion window's sizing and position logic needs from the shell's
// window, in physical pixels unless a name says logical. The GTK shell implements it on
// the real window; tests script it. Every query and change can fail; the callers turn a
// failure into their own message, so the interface carries no text.
//
// Used only on the main thread (the shell's event loop).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/result.hpp"

namespace glimmerton {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// A monitor in the desktop's coordinate space, physical pixels.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorRect&) const = default;
};

struct WindowError {};

// What the page shows; chooses the window's logical size.
struct PanelState {
  bool expanded = true;
  bool pair = true;
  bool hud = false;
  bool preferences = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual Result<Point, WindowError> outer_position() = 0;
  virtual Result<Size, WindowError> inner_size() = 0;
  // Physical pixels per logical pixel: the display's scale times the desktop's text scale.
  virtual Result<double, WindowError> scale_factor() = 0;
  // The monitor the window is on; nothing when it is on none.
  virtual Result<std::optional<MonitorRect>, WindowError> current_monitor() = 0;
  virtual Result<std::vector<MonitorRect>, WindowError> available_monitors() = 0;

  // The inner size in logical pixels; allowed even though the user cannot resize.
  virtual Status<WindowError> set_logical_size(double width, double height) = 0;
  virtual Status<WindowError> set_outer_position(Point physical) = 0;
  // Brings a shown window to the front with the keyboard focus; a hidden or withdrawn one
  // stays as it is (only the person shows it again).
  virtual Status<WindowError> focus() = 0;

  // What the page showed at the last sizing; nothing before the first.
  std::optional<PanelState> panel;
};

}  // namespace glimmerton
