/*
 * Unpacks a call's arguments one at a time and hands them to the chat layer, whose result is
 * returned unchanged. The first argument that is missing or of the wrong type ends the call with
 * its message, so no chat function starts on incomplete input.
 */
#include "app/chat_commands.hpp"

#include "chat/hosted_chat.hpp"
#include "chat/recovery.hpp"

namespace glimmerton {

Result<json> run_hosted_chat(const CommandArgs& args, const Environment& env) {
  auto request_id = string_arg(args, "requestId");
  if (!request_id) return fail(request_id.error());
  auto game_id = string_arg(args, "gameId");
  if (!game_id) return fail(game_id.error());
  auto conversation_id = optional_string_arg(args, "conversationId");
  if (!conversation_id) return fail(conversation_id.error());
  auto question = string_arg(args, "question");
  if (!question) return fail(question.error());
  auto events = channel_arg(args, "events");
  if (!events) return fail(events.error());
  // The fields are filled by position, so their order here must follow ChatRequest. The strings
  // are moved out of the extracted results, which must not be read after this.
  const ChatRequest request{std::move(*game_id), std::move(*question), std::move(*conversation_id),
                            std::move(*request_id)};
  return hosted_chat(request, **events, env);
}

Result<json> run_pending_request(const CommandArgs&, const Environment& env) { return pending_request(env); }

Result<json> run_clear_pending(const CommandArgs& args, const Environment& env) {
  auto request_id = string_arg(args, "requestId");
  if (!request_id) return fail(request_id.error());
  return clear_pending(*request_id, env);
}

}  // namespace glimmerton
