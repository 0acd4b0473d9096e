/*
 * Holds the table of built-in window commands and decides whether a window may call one. The name
 * finds a row, the row gives the one permission it needs, and that permission is looked for among
 * the grants of the window's label. Table and grants never change, so the spans handed out stay
 * valid while the program runs and need no lock.
 */
#include "app/shell_permissions.hpp"

#include <algorithm>
#include <array>

#include "app/dispatch.hpp"

namespace glimmerton {

namespace {

// A row that stops after the page method takes no arguments, by the defaults of BuiltinSpec. Being
// listed here does not allow a call: its permission must also be in the window's grants.
const auto BUILTINS = std::to_array<BuiltinSpec>({
    {"window.label", Builtin::WindowLabel, PERMISSION_DEFAULT, "label"},
    {"window.inner_size", Builtin::InnerSize, PERMISSION_DEFAULT, "innerSize"},
    {"window.outer_position", Builtin::OuterPosition, PERMISSION_DEFAULT, "outerPosition"},
    {"window.scale_factor", Builtin::ScaleFactor, PERMISSION_DEFAULT, "scaleFactor"},
    {"window.start_dragging", Builtin::StartDragging, PERMISSION_START_DRAGGING, "startDragging"},
    {"window.close", Builtin::Close, PERMISSION_CLOSE, "close"},
    {"window.set_input_region", Builtin::SetInputRegion, PERMISSION_SET_INPUT_REGION, "setInputRegion",
     PageArgs::Fields, {"width", "height", "boxes"}},
    {"window.painted", Builtin::Painted, PERMISSION_PAINTED, "painted"},
    {"window.set_position", Builtin::SetPosition, "core:window:allow-set-position", "setPosition",
     PageArgs::Positional, {"x", "y"}},
    {"window.set_size", Builtin::SetSize, "core:window:allow-set-size", "setSize", PageArgs::Positional,
     {"width", "height"}},
    {"window.minimize", Builtin::Minimize, "core:window:allow-minimize", "minimize"},
    {"window.set_title", Builtin::SetTitle, "core:window:allow-set-title", "setTitle", PageArgs::Positional,
     {"title"}},
});

// The companion window is the only window; it gets the default set, dragging, closing and
// saying where it takes pointer input, and telling that its page is drawn.
constexpr std::array<std::string_view, 5> MAIN_GRANTS = {PERMISSION_DEFAULT, PERMISSION_START_DRAGGING,
                                                         PERMISSION_CLOSE, PERMISSION_SET_INPUT_REGION,
                                                         PERMISSION_PAINTED};

}  // namespace

std::span<const BuiltinSpec> builtin_table() { return BUILTINS; }

std::span<const std::string_view> window_grants(std::string_view label) {
  // The label must match exactly. Any other label gets an empty span, so each built-in is refused
  // for it.
  if (label == "main") return MAIN_GRANTS;
  return {};
}

// For "main", "window.close" finds its row and its permission is granted, so Builtin::Close comes
// back. "window.minimize" finds its row too, but MAIN_GRANTS lacks its permission, so the refusal
// names that permission. An unlisted name fails before the grants are read.
Result<Builtin> authorize_builtin(std::string_view window_label, std::string_view name) {
  const auto entry = std::find_if(BUILTINS.begin(), BUILTINS.end(), [&](const auto& s) { return s.name == name; });
  if (entry == BUILTINS.end()) return fail(unknown_command_message(name));
  const auto grants = window_grants(window_label);
  if (std::find(grants.begin(), grants.end(), entry->permission) == grants.end())
    return fail(std::string(name) + " not allowed. Permissions associated with this command: " +
                std::string(entry->permission));
  return entry->builtin;
}

}  // namespace glimmerton
