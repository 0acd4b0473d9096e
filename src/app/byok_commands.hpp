// The bring-your-own-AI command as a row of the command table: typed arguments out of the
// call, then the byok layer's command. Thread-safe (stateless).
#pragma once

#include "app/command.hpp"

namespace glimmerton {

// question (string), history (array), events (a channel). Answers the final text.
Result<json> run_byok_chat(const CommandArgs& args, const Environment& env);

}  // namespace glimmerton
