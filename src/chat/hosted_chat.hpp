// hosted_chat: one question to the service's hosted analyst, with its streamed answer
// relayed to the front end event by event as it arrives.
//
// Before anything is sent the question is saved as the pending request (recovery.hpp),
// in one credential operation with the check that no other question of this connection
// is pending; the command never removes it. The answer is a server-sent-event body: each
// line starting "data: " carries one JSON chat event, relayed as its text unchanged; an
// event of type "done" completes the answer, one of type "error" ends it as a failure.
//
// The body passes through a line buffer bounded at 2,000,000 bytes; each byte is scanned
// a bounded number of times, so a stream costs time linear in its length.
//
// Thread-safety: each call is independent; call from a task thread (it waits for the
// credential worker and for the network), never from the main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "connection/environment.hpp"
#include "connection/event_channel.hpp"
#include "connection/http.hpp"
#include "support/result.hpp"
#include "support/shared_texts.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr std::size_t LINE_BUFFER_LIMIT = 2'000'000;
inline constexpr std::size_t MAX_QUESTION_BYTES = 20'000;

inline constexpr const char* MSG_INVALID_CHAT_REQUEST = shared_texts::INVALID_CHAT_REQUEST;
inline constexpr const char* MSG_CHOOSE_HOSTED = shared_texts::CHOOSE_HOSTED;
inline constexpr const char* MSG_RECOVER_FIRST = shared_texts::RECOVER_FIRST;
inline constexpr const char* MSG_RESPONSE_TOO_LARGE = "Response exceeds desktop limit";
inline constexpr const char* MSG_STREAM_INTERRUPTED = "Stream interrupted. Retry with the same request ID.";
inline constexpr const char* MSG_INVALID_ANALYST_RESPONSE = "Invalid analyst response";
inline constexpr const char* MSG_ANALYST_FAILED = "The analyst could not finish this answer";
inline constexpr const char* MSG_ENDED_EARLY =
    "The answer ended before completion. Retry the same request to recover it.";

// The command's arguments, as typed values.
struct ChatRequest {
  std::string game_id;
  std::string question;
  std::optional<std::string> conversation_id;
  std::string request_id;
};

// gameId 1 to 100 and requestId 16 to 100 bytes of [A-Za-z0-9_-]; question UTF-8, at most
// 20000 bytes, not only white space (Unicode sense).
bool valid_chat_request(const ChatRequest& request);

// {"conversationId","gameId","question","requestId"}: what is stored for recovery and
// compared when the same question is sent again.
json request_record(const ChatRequest& request);

// Reads the body to its end, relaying each "data: " event on `events`. Succeeds when a
// "done" event came before the end.
Result<void> relay_stream(HttpResponse& response, EventChannel& events);

// The command. Null once the answer is complete, or the one message of the failure. A
// failure before the request is sent is one of shared_texts::NOT_SENT, and leaves no record
// stored for recovery; any other failure may come after the service received the request.
Result<json> hosted_chat(const ChatRequest& request, EventChannel& events, const Environment& env);

}  // namespace glimmerton
