#include "app/byok_commands.hpp"

#include "byok/agent_loop.hpp"

namespace glimmerton {

Result<json> run_byok_chat(const CommandArgs& args, const Environment& env) {
  auto question = string_arg(args, "question");
  if (!question) return fail(question.error());
  // Entries are checked by the command itself, after the tool list (older ones never).
  auto history = array_arg(args, "history");
  if (!history) return fail(history.error());
  auto events = channel_arg(args, "events");
  if (!events) return fail(events.error());
  auto answer = byok_chat(*question, *history, **events, env);
  if (!answer) return fail(answer.error());
  return json(std::move(*answer));
}

}  // namespace glimmerton
