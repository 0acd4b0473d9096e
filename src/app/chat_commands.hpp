// The hosted chat and recovery commands as rows of the command table: typed arguments out
// of the call, then the chat layer's command. Thread-safe (stateless).
#pragma once

#include "app/command.hpp"

namespace glimmerton {

// requestId, gameId, conversationId (string or null), question, events (a channel).
Result<json> run_hosted_chat(const CommandArgs& args, const Environment& env);
// No arguments.
Result<json> run_pending_request(const CommandArgs& args, const Environment& env);
// requestId.
Result<json> run_clear_pending(const CommandArgs& args, const Environment& env);

}  // namespace glimmerton
