/*
 * Binds each command name to the function that runs it, to the way it runs and to whether it asks
 * a question. Commands that need only the environment can go through no_args, while those with
 * arguments have a row function that extracts them first; both fit the one signature a row stores.
 * The table is constant and handed out as a view, so callers share its rows and must not use them
 * after static objects are destroyed.
 */
#include "app/command_table.hpp"

#include <array>

#include "app/byok_commands.hpp"
#include "app/chat_commands.hpp"
#include "app/companion_window.hpp"
#include "app/dispatch.hpp"
#include "app/links.hpp"
#include "app/monitoring_commands.hpp"
#include "app/updates.hpp"
#include "chat/games.hpp"
#include "connection/config.hpp"
#include "connection/sign_in.hpp"
#include "connection/vault.hpp"

namespace glimmerton {

namespace {

// Row helpers: extract the typed arguments first (a failure ends the call before the
// command runs), then call the command.
template <Result<json> (*F)(const Environment&)>
Result<json> no_args(const CommandArgs&, const Environment& env) {
  return F(env);
}

Result<json> run_begin_login(const CommandArgs& args, const Environment& env) {
  auto base = string_arg(args, "base");
  if (!base) return fail(base.error());
  auto dashboard = string_arg(args, "dashboard");
  if (!dashboard) return fail(dashboard.error());
  return begin_login(*base, *dashboard, env);
}

Result<json> run_save_connection(const CommandArgs& args, const Environment& env) {
  auto object = object_arg(args, "connection");
  if (!object) return fail(object.error());
  // The check above only proves that the value is a JSON object. Decoding it can still fail, and
  // that is reported in the same form as other argument errors.
  auto connection = config_from_json(*object);
  if (!connection)
    return fail(arg_error(args, "connection",
                          "expected an object with the strings base, dashboard, mode, token, "
                          "providerKey, mcpKey and model"));
  return save_connection(*connection, env);
}

Result<json> run_open_link(const CommandArgs& args, const Environment& env) {
  auto url = string_arg(args, "url");
  if (!url) return fail(url.error());
  return open_link(*url, env);
}

// Synchronous, on the main thread: sizes the window the call came from.
Result<json> run_set_expanded(const CommandArgs& args, const Environment&) {
  PanelState state;
  // Each key is paired with the field it fills, and all four must be present as booleans. If "hud"
  // is missing, the call ends there with the window untouched, since the flags have only gone into
  // a local state.
  for (auto [key, flag] : {std::pair{"expanded", &state.expanded}, {"pair", &state.pair},
                           {"hud", &state.hud}, {"preferences", &state.preferences}}) {
    auto value = bool_arg(args, key);
    if (!value) return fail(value.error());
    *flag = *value;
  }
  // Tested after the flags, so a malformed call hears about its arguments first even where there
  // is no window. It must stay ahead of the dereference below.
  if (args.window == nullptr) return fail(MSG_NO_WINDOW);
  return set_expanded(*args.window, state);
}

// Names must be unique: find_command returns the first match, so a second row of the same name
// would not be reached. Sync rows run on the calling thread, which set_expanded needs because a
// Window belongs to the main thread.
const auto TABLE = std::to_array<CommandSpec>({
    {"settings", RunsAs::Async, no_args<settings>},
    {"save_connection", RunsAs::Async, run_save_connection},
    {"begin_login", RunsAs::Async, run_begin_login},
    {"poll_login", RunsAs::Async, no_args<poll_login>},
    {"disconnect", RunsAs::Async, no_args<disconnect>},
    {"games", RunsAs::Async, no_args<games>},
    {"hosted_chat", RunsAs::Async, run_hosted_chat, Asks::Question},
    {"pending_request", RunsAs::Async, run_pending_request},
    {"clear_pending", RunsAs::Async, run_clear_pending},
    {"byok_chat", RunsAs::Async, run_byok_chat, Asks::Question},
    {"set_expanded", RunsAs::Sync, run_set_expanded},
    {"check_updates", RunsAs::Async, no_args<check_updates>},
    {"open_website", RunsAs::Sync, no_args<open_website>},
    {"open_downloads", RunsAs::Sync, no_args<open_downloads>},
    {"open_dashboard", RunsAs::Async, no_args<open_dashboard>},
    {"open_link", RunsAs::Sync, run_open_link},
    // Skill monitoring.
    {"monitoring_projects", RunsAs::Async, run_monitoring_projects},
    {"monitoring_add_project", RunsAs::Async, run_monitoring_add_project},
    {"monitoring_set_paused", RunsAs::Async, run_monitoring_set_paused},
    {"monitoring_repair", RunsAs::Async, run_monitoring_repair},
    {"monitoring_remove_project", RunsAs::Async, run_monitoring_remove_project},
    {"monitoring_activity", RunsAs::Async, run_monitoring_activity},
    {"choose_project_folder", RunsAs::Async, run_choose_project_folder},
});

}  // namespace

std::span<const CommandSpec> command_table() { return TABLE; }

bool asks_question(std::string_view command) {
  // An unknown name gives nullptr here and counts as asking nothing.
  const CommandSpec* entry = find_command(TABLE, command);
  return entry != nullptr && entry->asks == Asks::Question;
}

}  // namespace glimmerton
