/*
 * Builds the tray menu from two flags and matches requests and events against its item ids. The
 * ids are the same in every state, so an id taken from an earlier menu still leads to its action.
 * The two group functions drop repeats and keep the order of first appearance.
 */
#include "app/tray_menu.hpp"

#include <algorithm>
#include <unordered_set>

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

namespace {
bool holds(const std::vector<TrayMenuItem>& items, int id) {
  return std::any_of(items.begin(), items.end(), [id](const TrayMenuItem& item) { return item.id == id; });
}
bool contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
}  // namespace

std::vector<int> tray_ids_to_answer(std::span<const std::int32_t> requested, const std::vector<TrayMenuItem>& items) {
  std::vector<int> answered;
  // The extra one is the root: four items make five possible answers, and once all five are in,
  // the rest of a long request is not read.
  const std::size_t all = items.size() + 1;
  for (const std::int32_t id : requested) {
    if (answered.size() == all) break;  // every id is in already
    if ((id == TRAY_MENU_ROOT || holds(items, id)) && !contains(answered, id)) answered.push_back(id);
  }
  return answered;
}

TrayEventGroup tray_event_group(std::span<const TrayMenuEvent> events, const std::vector<TrayMenuItem>& items) {
  TrayEventGroup group;
  // Unknown ids can be as many as the request holds, so a hash set finds repeats without a scan;
  // the clicked list is no longer than the menu. The set has no order, so the vector keeps it.
  std::unordered_set<int> unknown_seen;
  for (const TrayMenuEvent& event : events) {
    if (!holds(items, event.id)) {
      if (unknown_seen.insert(event.id).second) group.unknown.push_back(event.id);
    } else if (event.clicked && !contains(group.clicked, event.id)) {
      group.clicked.push_back(event.id);
    }
  }
  return group;
}

// Any flags would do here, since they change only a label and a check mark, not ids or actions. A
// separator is found but has no action.
std::optional<TrayAction> tray_action(int item_id) {
  for (const auto& item : tray_menu(true, false))
    if (item.id == item_id) return item.action;
  return std::nullopt;
}

}  // namespace glimmerton
