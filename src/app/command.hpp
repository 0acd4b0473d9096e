// The vocabulary of the command layer: an incoming call's arguments, event channels and
// one row of the command table. Dispatch, the runtime and the table live beside it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection/environment.hpp"
#include "connection/event_channel.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"
#include "app/window.hpp"

namespace glimmerton {

// The arguments of one call: the JSON object as sent, plus the event channels the
// transport made for it, by argument key.
struct CommandArgs {
  std::string command;
  json object = json::object();
  std::map<std::string, std::shared_ptr<EventChannel>, std::less<>> channels;
  // The window the call came from; nullptr where there is none (tovan-bridge).
  Window* window = nullptr;
};

// Typed extraction. A missing key or a value of the wrong type gives the shell's
// rejection message naming the command and the key.
Result<std::string> string_arg(const CommandArgs& args, std::string_view key);
Result<std::optional<std::string>> optional_string_arg(const CommandArgs& args, std::string_view key);
Result<bool> bool_arg(const CommandArgs& args, std::string_view key);
Result<json> object_arg(const CommandArgs& args, std::string_view key);
Result<json> array_arg(const CommandArgs& args, std::string_view key);
Result<std::shared_ptr<EventChannel>> channel_arg(const CommandArgs& args, std::string_view key);

// The shell's rejection message for one argument, for extractions beyond the typed ones
// above (e.g. an object that must decode as a record).
std::string arg_error(const CommandArgs& args, std::string_view key, std::string_view detail);

enum class RunsAs { Sync, Async };

// What a call asks. A question may take long, so its end may be told in a notification.
enum class Asks { Nothing, Question };

using CommandFunction = std::function<Result<json>(const CommandArgs&, const Environment&)>;

struct CommandSpec {
  std::string_view name;
  RunsAs runs_as;
  CommandFunction run;
  Asks asks = Asks::Nothing;
};

}  // namespace glimmerton
