#include "app/dispatch.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// A command that throws is a fault of this program, not of the user's input; the call
// still gets its one answer.
Result<json> run_guarded(const CommandSpec& entry, const CommandArgs& args, const Environment& env) {
  try {
    return entry.run(args, env);
  } catch (...) {
    return fail("command \"" + std::string(entry.name) + "\" failed unexpectedly");
  }
}

}  // namespace

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string quoted_name(std::string_view name) {
  constexpr std::size_t MAX_CHARACTERS = 64;
  // A longer name shows its first 63 characters and an ellipsis.
  const bool long_name = utf8_prefix(name, MAX_CHARACTERS).size() < name.size();
  const std::string_view shown = long_name ? utf8_prefix(name, MAX_CHARACTERS - 1) : name;
  std::string quoted;
  quoted.reserve(shown.size() + 5);
  quoted += '"';
  quoted.append(shown);
  if (long_name) quoted.append("\xE2\x80\xA6");
  quoted += '"';
  return quoted;
}

std::string unknown_command_message(std::string_view name) { return "command " + quoted_name(name) + " not found"; }

bool dispatch(std::span<const CommandSpec> table, Runtime& runtime, const Environment& env,
              CommandArgs args, Responder respond) {
  const CommandSpec* entry = find_command(table, args.command);
  if (!entry) return false;
  if (entry->runs_as == RunsAs::Sync) {
    respond(run_guarded(*entry, args, env));
    return true;
  }
  runtime.spawn([entry, &env, args = std::move(args), respond = std::move(respond)]() mutable {
    respond(run_guarded(*entry, args, env));
  });
  return true;
}

}  // namespace glimmerton
