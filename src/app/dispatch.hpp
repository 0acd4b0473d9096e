// dispatch: routes one incoming call to its row of the command table. Synchronous
// commands run on the calling thread and answer before dispatch returns; asynchronous
// ones run as a task of the runtime and answer when it ends. Every call that is taken is
// answered exactly once: its result as JSON (null for no result) or one message string.
//
// Thread-safe as long as the table, the runtime and the environment outlive every task
// (wait on the runtime before destroying the environment).
#pragma once

#include <functional>
#include <span>

#include "app/command.hpp"
#include "app/runtime.hpp"

namespace glimmerton {

// Answers one call; called once, from whichever thread finished the command.
using Responder = std::function<void(const Result<json>& answer)>;

// The row with exactly this name (case-sensitive), or nullptr.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

// False when no row has the call's name: the call is not taken, nothing is answered and
// the transport rejects it with its own message.
bool dispatch(std::span<const CommandSpec> table, Runtime& runtime, const Environment& env,
              CommandArgs args, Responder respond);

// A name as error messages quote it: in double quotes, cut to at most 64 characters (the
// 64th an ellipsis when it was cut), so that a message never grows with what a caller sent.
std::string quoted_name(std::string_view name);

// The transport's message for a name that no row has.
std::string unknown_command_message(std::string_view name);

}  // namespace glimmerton
