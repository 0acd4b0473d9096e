// The shell's own built-in commands (window queries and changes the page may ask for
// directly) and the permissions each window is granted for them. The program's commands
// are not subject to these permissions; only the built-ins are.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace glimmerton {

enum class Builtin {
  WindowLabel,
  InnerSize,
  OuterPosition,
  ScaleFactor,
  StartDragging,
  Close,
  SetInputRegion,
  SetPosition,
  SetSize,
  Minimize,
  SetTitle,
  Painted,
};

// How the page's method of a built-in passes its parameters on as the call's arguments:
// none; each parameter under its name, in order; or the named fields of one object.
enum class PageArgs { None, Positional, Fields };

struct BuiltinSpec {
  std::string_view name;        // as the page calls it, e.g. "window.start_dragging"
  Builtin builtin;
  std::string_view permission;  // the grant that allows it
  std::string_view page_method;  // its method on the page's window object, e.g. "startDragging"
  PageArgs page_args = PageArgs::None;
  std::array<std::string_view, 3> arg_names = {};  // the used ones first
};

inline constexpr std::string_view PERMISSION_DEFAULT = "core:default";
inline constexpr std::string_view PERMISSION_START_DRAGGING = "core:window:allow-start-dragging";
inline constexpr std::string_view PERMISSION_CLOSE = "core:window:allow-close";
inline constexpr std::string_view PERMISSION_SET_INPUT_REGION = "core:window:allow-set-input-region";
// The page's word that its first frame is drawn, so the window may be shown.
inline constexpr std::string_view PERMISSION_PAINTED = "core:window:allow-painted";

std::span<const BuiltinSpec> builtin_table();

// The permissions granted to a window by label; none for an unknown window.
std::span<const std::string_view> window_grants(std::string_view label);

// The built-in if the window may call it, else the shell's refusal message (unknown name,
// or a permission the window lacks).
Result<Builtin> authorize_builtin(std::string_view window_label, std::string_view name);

}  // namespace glimmerton
