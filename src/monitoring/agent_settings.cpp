/*
 * Works out which hook entries a project's settings document must hold, and returns edited copies
 * of that document. An entry counts as ours when parse_hook_command can read its command and the
 * project ID in it matches. with_hooks first checks whether the document is already right;
 * otherwise it strips our entries through without_hooks and appends new groups. has_hooks only
 * answers whether the wanted command is in place. The documents passed in are not modified.
 */
#include "monitoring/agent_settings.hpp"

#include <array>
#include <optional>

#include "monitoring/hook_command.hpp"

namespace glimmerton {

namespace {

struct HookEvent {
  const char* name;
  const char* matcher;  // nullptr: the group has no matcher
};

// Session events for the session's start and end; tool events only for the Skill tool.
constexpr std::array<HookEvent, 5> HOOK_EVENTS = {{
    {"SessionStart", nullptr},
    {"SessionEnd", nullptr},
    {"PreToolUse", "Skill"},
    {"PostToolUse", "Skill"},
    {"PostToolUseFailure", "Skill"},
}};

// Recognition rests on the project ID, not on the executable or directory, so an entry written
// before the executable moved still counts as ours and gets replaced, while another project's
// entry in the same document is left alone.
bool is_ours(const ordered_json& hook, std::string_view project_id) {
  if (!hook.is_object()) return false;
  const auto command = hook.find("command");
  if (command == hook.end() || !command->is_string()) return false;
  const auto parsed = parse_hook_command(command->get_ref<const std::string&>());
  return parsed && parsed->project_id == project_id;
}

bool group_matches(const ordered_json& group, const HookEvent& event) {
  if (!group.is_object()) return false;
  const auto matcher = group.find("matcher");
  // Without a matcher the key must be absent altogether; a group with an empty matcher string does
  // not count.
  if (event.matcher == nullptr) return matcher == group.end();
  return matcher != group.end() && matcher->is_string() && *matcher == event.matcher;
}

// Compares the whole command text. A hook with an older executable path is still ours to is_ours,
// but it does not run the current command.
bool group_runs(const ordered_json& group, std::string_view command) {
  const auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return false;
  for (const auto& hook : *hooks) {
    if (!hook.is_object()) continue;
    const auto type = hook.find("type");
    const auto text = hook.find("command");
    if (type != hook.end() && *type == "command" && text != hook.end() && text->is_string() &&
        text->get_ref<const std::string&>() == command)
      return true;
  }
  return false;
}

// The group's hooks without ours; nothing when the group had none of ours.
std::optional<ordered_json> without_ours(const ordered_json& group, std::string_view project_id) {
  if (!group.is_object()) return std::nullopt;
  const auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return std::nullopt;
  ordered_json kept = ordered_json::array();
  bool removed = false;
  for (const auto& hook : *hooks) {
    if (is_ours(hook, project_id)) removed = true;
    else kept.push_back(hook);
  }
  // Nothing and an empty array mean different things to without_hooks: the first keeps the group
  // untouched, the second drops the whole group.
  if (!removed) return std::nullopt;
  return kept;
}

// Counts our entries for this project in one event's groups.
std::size_t count_ours(const ordered_json& groups, std::string_view project_id) {
  std::size_t n = 0;
  for (const auto& group : groups) {
    if (!group.is_object()) continue;
    const auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) continue;
    for (const auto& hook : *hooks) n += is_ours(hook, project_id) ? 1 : 0;
  }
  return n;
}

}  // namespace

ordered_json without_hooks(const ordered_json& document, std::string_view project_id) {
  if (!document.is_object()) return document;
  const auto hooks_it = document.find("hooks");
  if (hooks_it == document.end() || !hooks_it->is_object()) return document;
  ordered_json hooks = ordered_json::object();
  bool removed_event = false;
  // The object is rebuilt in iteration order, so the events that stay keep their order.
  for (auto it = hooks_it->begin(); it != hooks_it->end(); ++it) {
    if (!it->is_array()) {
      hooks[it.key()] = it.value();
      continue;
    }
    ordered_json groups = ordered_json::array();
    bool removed_group = false;
    for (const auto& group : *it) {
      auto kept = without_ours(group, project_id);
      if (!kept) {
        groups.push_back(group);
      } else if (kept->empty()) {
        removed_group = true;
      } else {
        // Works on a copy of the group so that its matcher and any other keys survive; only the
        // hook list is replaced.
        ordered_json changed = group;
        changed["hooks"] = std::move(*kept);
        groups.push_back(std::move(changed));
      }
    }
    // Drops only a list that this call emptied. An event that was already an empty list has
    // removed_group false and stays.
    if (removed_group && groups.empty()) {
      removed_event = true;
      continue;
    }
    hooks[it.key()] = std::move(groups);
  }
  ordered_json out = document;
  // By the same rule, a "hooks" object that was empty from the start is kept.
  if (removed_event && hooks.empty()) out.erase("hooks");
  else out["hooks"] = std::move(hooks);
  return out;
}

Result<ordered_json> with_hooks(const ordered_json& document, std::string_view command,
                                std::string_view project_id, std::string_view file) {
  if (!document.is_object()) return fail(std::string(file) + " does not hold a JSON object.");
  const auto hooks_it = document.find("hooks");
  if (hooks_it != document.end() && !hooks_it->is_object())
    return fail(std::string(file) + " has a \"hooks\" entry that is not an object; fix it, then try again.");
  bool current = hooks_it != document.end();
  for (const HookEvent& event : HOOK_EVENTS) {
    if (!current) break;
    const auto groups = hooks_it->find(event.name);
    if (groups == hooks_it->end()) {
      current = false;
    } else if (!groups->is_array()) {
      return fail(std::string(file) + " has a \"" + event.name +
                  "\" hook entry that is not a list; fix it, then try again.");
    } else {
      bool found = false;
      for (const auto& group : *groups) found = found || (group_matches(group, event) && group_runs(group, command));
      // With the current entry and one for an old executable path in the list, found is true but
      // the count is 2, so the document is rewritten with a single entry.
      current = found && count_ours(*groups, project_id) == 1;
    }
  }
  if (current) return document;

  // One outdated event is enough to renew them all. Stripping first prevents duplicates, and other
  // people's groups stay ahead of ours because ours are appended.
  ordered_json out = without_hooks(document, project_id);
  if (!out.contains("hooks")) out["hooks"] = ordered_json::object();
  ordered_json& hooks = out["hooks"];
  for (const HookEvent& event : HOOK_EVENTS) {
    if (!hooks.contains(event.name)) hooks[event.name] = ordered_json::array();
    ordered_json group = ordered_json::object();
    if (event.matcher != nullptr) group["matcher"] = event.matcher;
    group["hooks"] = ordered_json::array({ordered_json{{"type", "command"}, {"command", command}}});
    hooks[event.name].push_back(std::move(group));
  }
  return out;
}

// A looser test than the one in with_hooks: it does not count our entries, so an old one left
// beside the current one still gives true.
bool has_hooks(const ordered_json& document, std::string_view command) {
  if (!document.is_object()) return false;
  const auto hooks = document.find("hooks");
  if (hooks == document.end() || !hooks->is_object()) return false;
  for (const HookEvent& event : HOOK_EVENTS) {
    const auto groups = hooks->find(event.name);
    if (groups == hooks->end() || !groups->is_array()) return false;
    bool found = false;
    for (const auto& group : *groups) found = found || (group_matches(group, event) && group_runs(group, command));
    if (!found) return false;
  }
  return true;
}

}  // namespace glimmerton
