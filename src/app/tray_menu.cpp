#include "app/tray_menu.hpp"

namespace glimmerton {

namespace {
constexpr int ITEM_WINDOW = 1;
constexpr int ITEM_START_AT_LOGIN = 2;
constexpr int ITEM_SEPARATOR = 3;
constexpr int ITEM_QUIT = 4;
}  // namespace

std::vector<TrayMenuItem> tray_menu(bool window_shown, bool start_at_login) {
  return {
      {ITEM_WINDOW, window_shown ? "Hide Glimmerton" : "Show Glimmerton", false, std::nullopt, TrayAction::ToggleWindow},
      {ITEM_START_AT_LOGIN, "Start at login", false, start_at_login, TrayAction::ToggleStartAtLogin},
      {ITEM_SEPARATOR, "", true, std::nullopt, std::nullopt},
      {ITEM_QUIT, "Quit Glimmerton", false, std::nullopt, TrayAction::Quit},
  };
}

std::optional<TrayAction> tray_action(int item_id) {
  for (const auto& item : tray_menu(true, false))
    if (item.id == item_id) return item.action;
  return std::nullopt;
}

}  // namespace glimmerton
