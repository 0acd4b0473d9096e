// The tray item's menu as data: its items top to bottom for the window's state and the
// start-at-login state, and what activating an item asks for. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glimmerton {

enum class TrayAction { ToggleWindow, ToggleStartAtLogin, Quit };

struct TrayMenuItem {
  int id;                        // stable across states, never 0 (the menu's root)
  std::string label;             // empty for a separator
  bool separator = false;
  std::optional<bool> checked;   // set for a check item
  std::optional<TrayAction> action;
};

// `window_shown`: the window is on screen now (hidden by the person or stepped aside for
// full screen both count as not shown).
std::vector<TrayMenuItem> tray_menu(bool window_shown, bool start_at_login);

// The menu's root, which holds the items.
constexpr int TRAY_MENU_ROOT = 0;

// Any caller on the session bus can ask about the menu, with as many ids as a message
// holds. The answers below are bounded by the menu itself, whatever the request.

// The ids a group request is answered for: the root and each item of `items` at most
// once, in the order first asked; unknown ids are left out.
std::vector<int> tray_ids_to_answer(std::span<const std::int32_t> requested, const std::vector<TrayMenuItem>& items);

struct TrayMenuEvent {
  std::int32_t id;
  bool clicked;  // the "clicked" event; any other kind only counts for the unknown ids
};
struct TrayEventGroup {
  std::vector<int> clicked;  // each clicked item once, in the order first clicked
  std::vector<int> unknown;  // each id the menu does not hold once, in the order first seen
};
TrayEventGroup tray_event_group(std::span<const TrayMenuEvent> events, const std::vector<TrayMenuItem>& items);

// The action of the item with this id, or nothing (the root, a separator, an unknown id).
std::optional<TrayAction> tray_action(int item_id);

}  // namespace glimmerton
