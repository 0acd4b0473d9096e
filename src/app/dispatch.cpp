#include "app/dispatch.hpp"

#include <exception>
#include <memory>
#include <utility>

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
  // Cut at a character boundary: a UTF-8 character starts at every byte that is not 10xxxxxx.
  std::size_t characters = 0;
  std::size_t cut = std::string_view::npos;  // where the 64th character starts
  bool long_name = false;
  for (std::size_t i = 0; i < name.size() && !long_name; ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (++characters == MAX_CHARACTERS) cut = i;
    long_name = characters > MAX_CHARACTERS;
  }
  std::string quoted;
  quoted.reserve(2 + (long_name ? cut + 3 : name.size()));
  quoted += '"';
  if (long_name) quoted.append(name.substr(0, cut)).append("\xE2\x80\xA6");
  else quoted.append(name);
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
