// The tray item's menu as data: its items top to bottom for the window's state and the
// start-at-login state, and what activating an item asks for. Pure; thread-safe.
#pragma once

#include <optional>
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

// The action of the item with this id, or nothing (the root, a separator, an unknown id).
std::optional<TrayAction> tray_action(int item_id);

}  // namespace glimmerton
