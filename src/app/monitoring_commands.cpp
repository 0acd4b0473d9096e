/*
 * Turns command calls into calls of the monitoring layer and its results into JSON. A handler that
 * takes arguments reads them first, then gets the two paths from the environment, then calls the
 * layer. The first step that fails ends the command with its own message, so the layer is reached
 * only with readable arguments and both paths set. Choosing a folder needs neither path and goes
 * through the environment alone.
 */
#include "app/monitoring_commands.hpp"

#include "monitoring/monitoring.hpp"

namespace glimmerton {

namespace {

// One empty path is enough to refuse, so a MonitoringPlace made here has both its directory and
// its hook executable. Handlers call this after reading their arguments, so a bad argument is
// reported ahead of missing monitoring.
Result<MonitoringPlace> place_of(const Environment& env) {
  if (env.monitoring_directory.empty() || env.hook_executable.empty())
    return fail("Skill monitoring is not available in this build.");
  return MonitoringPlace{env.monitoring_directory, env.hook_executable};
}

// Used for the project list and for single-project answers alike, so a key added or renamed here
// changes both. The state goes out as the text from state_name, not as a number.
json project_json(const ProjectView& view) {
  return json{{"id", view.id},           {"name", view.name},
              {"path", view.path},       {"paused", view.paused},
              {"hooksInstalled", view.hooks_installed}, {"state", state_name(view.state)}};
}

// Both lists keep the order the monitoring layer gave them. They start as explicit arrays because
// a default json value is null, and an activity without skills or events must still give [] for
// each.
json activity_json(const ProjectActivity& activity) {
  json skills = json::array();
  for (const SkillSummary& s : activity.skills) {
    skills.push_back(json{{"skill", s.skill},
                          {"invoked", s.invoked},
                          {"failed", s.failed},
                          {"passed", s.passed},
                          {"outcomeFailed", s.outcome_failed},
                          {"lastMs", s.last_ms}});
  }
  json recent = json::array();
  for (const RecentEvent& e : activity.recent) {
    // An event without a skill keeps the key with null, so the entries of the list have the same
    // fields.
    recent.push_back(json{{"receivedMs", e.received_ms},
                          {"activity", e.activity},
                          {"skill", e.skill ? json(*e.skill) : json(nullptr)},
                          {"evidence", e.evidence},
                          {"session", e.session}});
  }
  return json{{"stored", activity.stored},
              {"evicted", activity.evicted},
              {"spooled", activity.spooled},
              {"skills", std::move(skills)},
              {"recent", std::move(recent)}};
}

// Shared ending of the commands that answer with one project: the layer's error passes through
// with its message, and a view becomes the same JSON as a row of the project list.
Result<json> as_project(const Result<ProjectView>& view) {
  if (!view) return fail(view.error());
  return project_json(*view);
}

// limit: an integer from 1 to 500; null (or absent, as for other optional arguments) for the default.
Result<std::size_t> limit_arg(const CommandArgs& args) {
  // The object test comes first, so a call whose arguments are not an object gets the default
  // instead of a member lookup.
  const json* found = args.object.is_object() ? member(args.object, "limit") : nullptr;
  if (found == nullptr || found->is_null()) return DEFAULT_RECENT_EVENTS;
  const json& value = *found;
  // The type test must come before get, which throws on a string. A number written as 20.0 is a
  // float and is refused, as are 0 and 501. An unsigned value too large for int64 turns negative
  // in the conversion and fails the lower bound.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
      value.get<std::int64_t>() > static_cast<std::int64_t>(MAX_RECENT_EVENTS))
    return fail(arg_error(args, "limit", "expected an integer from 1 to 500, or null"));
  return static_cast<std::size_t>(value.get<std::int64_t>());
}

}  // namespace

// With no projects the answer still holds an empty array, beside the directory the list was read
// for.
Result<json> run_monitoring_projects(const CommandArgs&, const Environment& env) {
  auto place = place_of(env);
  if (!place) return fail(place.error());
  auto projects = list_projects(*place);
  if (!projects) return fail(projects.error());
  json list = json::array();
  for (const ProjectView& view : *projects) list.push_back(project_json(view));
  return json{{"directory", place->directory.native()}, {"projects", std::move(list)}};
}

Result<json> run_monitoring_add_project(const CommandArgs& args, const Environment& env) {
  auto path = string_arg(args, "path");
  if (!path) return fail(path.error());
  auto name = optional_string_arg(args, "name");
  if (!name) return fail(name.error());
  auto place = place_of(env);
  if (!place) return fail(place.error());
  return as_project(add_project(*place, *path, *name));
}

Result<json> run_monitoring_set_paused(const CommandArgs& args, const Environment& env) {
  auto id = string_arg(args, "id");
  if (!id) return fail(id.error());
  auto paused = bool_arg(args, "paused");
  if (!paused) return fail(paused.error());
  auto place = place_of(env);
  if (!place) return fail(place.error());
  return as_project(set_paused(*place, *id, *paused));
}

Result<json> run_monitoring_repair(const CommandArgs& args, const Environment& env) {
  auto id = string_arg(args, "id");
  if (!id) return fail(id.error());
  auto place = place_of(env);
  if (!place) return fail(place.error());
  return as_project(repair_project(*place, *id));
}

Result<json> run_monitoring_remove_project(const CommandArgs& args, const Environment& env) {
  auto id = string_arg(args, "id");
  if (!id) return fail(id.error());
  auto delete_activity = bool_arg(args, "deleteActivity");
  if (!delete_activity) return fail(delete_activity.error());
  auto place = place_of(env);
  if (!place) return fail(place.error());
  // Success carries no value here, so the page gets null; only a failure has something to tell.
  if (auto removed = remove_project(*place, *id, *delete_activity); !removed) return fail(removed.error());
  return json(nullptr);
}

Result<json> run_monitoring_activity(const CommandArgs& args, const Environment& env) {
  auto id = string_arg(args, "id");
  if (!id) return fail(id.error());
  auto limit = limit_arg(args);
  if (!limit) return fail(limit.error());
  auto place = place_of(env);
  if (!place) return fail(place.error());
  auto activity = project_activity(*place, *id, *limit);
  if (!activity) return fail(activity.error());
  return activity_json(*activity);
}

// Has three outcomes: an error when there is no chooser or it fails, null when it ends without a
// folder, and otherwise the chosen folder.
Result<json> run_choose_project_folder(const CommandArgs&, const Environment& env) {
  if (!env.choose_folder) return fail("No folder chooser is available here.");
  auto chosen = env.choose_folder();
  if (!chosen) return fail(chosen.error());
  // The outer result says whether the chooser worked and the inner optional whether it gave a
  // folder, which is why the value is unwrapped twice below.
  if (!*chosen) return json(nullptr);
  return json(**chosen);
}

}  // namespace glimmerton
