/*
 * Takes a question through a fixed order of steps: validate, build the HTTP client, check and
 * store the pending record, post, relay. relay_stream feeds chunks to a LineBuffer and passes each
 * complete line to handle_line, which forwards the event and may return a message that ends the
 * relay. Nothing here removes the stored record, so a retry with identical fields finds an equal
 * record and is let through.
 */
#include "chat/hosted_chat.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "chat/event_scan.hpp"
#include "chat/id_text.hpp"
#include "chat/line_buffer.hpp"
#include "chat/recovery.hpp"
#include "support/unicode_space.hpp"
#include "connection/credential_io.hpp"
#include "connection/service_client.hpp"
#include "connection/vault.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";

// Streamed answers are nearly all ASCII; check eight bytes at a time before the full
// decoder.
bool line_is_utf8(std::string_view line) {
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, line.data() + i, 8);
    // Everything before i is ASCII, so i lies on a character boundary and the decoder can start
    // there.
    if (word & 0x8080808080808080ULL) return is_valid_utf8(line.substr(i));
  }
  for (; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) >= 0x80) return is_valid_utf8(line.substr(i));
  }
  return true;
}

// A message when the line ends the stream; sets `complete` on a "done" event.
std::optional<const char*> handle_line(std::string_view line, EventChannel& events, bool& complete) {
  // A line that is not UTF-8 is skipped without failing the stream. Checking first also meets the
  // precondition of scan_event.
  if (!line_is_utf8(line)) return std::nullopt;
  if (line.size() < DATA_PREFIX.size() || line.substr(0, DATA_PREFIX.size()) != DATA_PREFIX) {
    return std::nullopt;
  }
  const std::string_view payload = trim_unicode_space(line.substr(DATA_PREFIX.size()));
  const auto kind = scan_event(payload);
  // A blank payload is not a JSON value, so it ends the stream as well.
  if (!kind) return MSG_INVALID_ANALYST_RESPONSE;
  // Only marks success; reading goes on to the end of the body, and a later error still fails the
  // answer.
  if (*kind == EventKind::Done) complete = true;
  // Sent before the error check, so the front end receives the error event itself as well as the
  // failure.
  events.send_text(payload);
  if (*kind == EventKind::Error) return MSG_ANALYST_FAILED;
  return std::nullopt;
}

}  // namespace

bool valid_chat_request(const ChatRequest& request) {
  // The alphabet has no slash, question mark or line break, so hosted_chat can put the game ID
  // into the URL path and the request ID into a header without escaping.
  if (!is_id_text(request.game_id, 1, 100) || !is_id_text(request.request_id, 16, 100)) return false;
  if (request.question.size() > MAX_QUESTION_BYTES || !is_valid_utf8(request.question)) return false;
  return !trim_unicode_space(request.question).empty();
}

json request_record(const ChatRequest& request) {
  // A missing conversation is stored as null, not left out, so records of the same question
  // compare equal.
  return json{{"conversationId", request.conversation_id ? json(*request.conversation_id) : json(nullptr)},
              {"gameId", request.game_id},
              {"question", request.question},
              {"requestId", request.request_id}};
}

Result<void> relay_stream(HttpResponse& response, EventChannel& events) {
  LineBuffer buffer(LINE_BUFFER_LIMIT);
  bool complete = false;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk) return fail(MSG_STREAM_INTERRUPTED);
    if (!*chunk) {
      // Whatever is left in the buffer is an unterminated line: never handled.
      if (!complete) return fail(MSG_ENDED_EARLY);
      return {};
    }
    if ((*chunk)->empty()) continue;
    if (!buffer.append(**chunk)) return fail(MSG_RESPONSE_TOO_LARGE);
    // Takes out every complete line before the next append, which would invalidate the views.
    while (auto line = buffer.next_line()) {
      if (auto stop = handle_line(*line, events, complete)) return fail(*stop);
    }
  }
}

Result<json> hosted_chat(const ChatRequest& request, EventChannel& events, const Environment& env) {
  if (!valid_chat_request(request)) return fail(MSG_INVALID_CHAT_REQUEST);
  const json record = request_record(request);
  // Made before the record is saved: a stored record means the request may have left.
  auto http = client(env);
  if (!http) return fail(http.error());

  // Check and save in one credential operation, so that no other question of the
  // connection can slip in between.
  CredentialStore* store = env.credentials;
  auto connection = credential_io<Config>([store, &record]() -> Result<Config> {
    auto connection = config(store);
    if (!connection) return fail(connection.error());
    if (connection->mode == "byok") return fail(MSG_CHOOSE_HOSTED);
    auto pending = read_pending(store);
    if (!pending) return fail(pending.error());
    // Only a different question under the same token blocks. A record left by another token is
    // overwritten by the save below.
    if (*pending && (*pending)->token == connection->token && (*pending)->request != record) {
      return fail(MSG_RECOVER_FIRST);
    }
    // valid_chat_request does not check the conversation ID's encoding; one that is not UTF-8
    // fails here, before anything is sent.
    auto saved = save_pending(store, PendingRequest{connection->token, record});
    if (!saved) return fail(saved.error());
    return connection;
  });
  if (!connection) return fail(connection.error());

  HttpRequest call;
  call.method = "POST";
  call.url = connection->base + "/api/v1/desktop/games/" + request.game_id + "/agent/chat";
  call.headers = {{"Authorization", "Bearer " + connection->token},
                  {"X-Glimmerton-Request-Id", request.request_id},
                  {"Content-Type", "application/json"}};
  // The game ID and request ID are not repeated in the body: they travel in the URL and a header.
  call.body = to_compact(json{{"conversationId", request.conversation_id ? json(*request.conversation_id) : json(nullptr)},
                               {"question", request.question}});
  auto response = checked(**http, call);
  if (!response) return fail(response.error());
  auto relayed = relay_stream(**response, events);
  if (!relayed) return fail(relayed.error());
  return json(nullptr);
}

}  // namespace glimmerton
