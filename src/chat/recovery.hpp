// Paid-request recovery: the unfinished hosted question, kept in the credential store
// until the front end reports its answer complete or the user dismisses it, so that it can
// be re-sent with the same request ID after a failure or a restart.
//
// The record's JSON text is cut into pieces of 500 code points, each its own item
// "recovery-{generation}-{i}" under a fresh generation per save; the index item
// "pending-request" names the generation in force and its number of pieces. Writes go
// pieces, then index, then old pieces; clearing removes the index first. So the index
// always names a complete set, and a crash at any step leaves at most unnamed leftovers.
//
// The store operations below do credential-store I/O: call them only inside credential_io
// (on the credential worker, lock held). The two commands post their own work there and
// may be called from any task thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/credential_store.hpp"
#include "connection/environment.hpp"
#include "support/result.hpp"
#include "support/shared_texts.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr std::string_view PENDING_ACCOUNT = "pending-request";
inline constexpr std::size_t RECOVERY_PIECE_CHARS = 500;
inline constexpr std::size_t MAX_RECOVERY_PARTS = 256;

inline constexpr const char* MSG_RECOVERY_UNAVAILABLE = shared_texts::RECOVERY_UNAVAILABLE;
inline constexpr const char* MSG_RECOVERY_UNREADABLE = shared_texts::RECOVERY_UNREADABLE;
inline constexpr const char* MSG_RECOVERY_INDEX_INVALID = shared_texts::RECOVERY_INDEX_INVALID;
inline constexpr const char* MSG_RECOVERY_INCOMPLETE = shared_texts::RECOVERY_INCOMPLETE;
inline constexpr const char* MSG_RECOVERY_INVALID = shared_texts::RECOVERY_INVALID;
inline constexpr const char* MSG_RECOVERY_ENCODE = shared_texts::RECOVERY_ENCODE;
inline constexpr const char* MSG_RECOVERY_SAVE = shared_texts::RECOVERY_SAVE;
inline constexpr const char* MSG_RECOVERY_INDEX_ENCODE = "Invalid recovery index";
inline constexpr const char* MSG_RECOVERY_INDEX_SAVE = shared_texts::RECOVERY_INDEX_SAVE;
inline constexpr const char* MSG_RECOVERY_CLEAR = "Could not clear recovery data";
inline constexpr const char* MSG_RECOVERY_MISMATCH = "Recovery request does not match";
// A record longer than the pieces a reader accepts is refused before anything is written
// or sent, so the question is neither stored unreadably nor paid for without a record.
inline constexpr const char* MSG_RECOVERY_TOO_LARGE = shared_texts::RECOVERY_TOO_LARGE;

// The stored unfinished paid question; `request` is the hosted chat's request record.
struct PendingRequest {
  std::string token;
  json request;
};

struct RecoveryIndex {
  std::string generation;
  std::uint32_t parts = 0;
};

// Compact JSON, `token` first; nothing when a string is not UTF-8.
std::optional<std::string> pending_to_text(const PendingRequest& record);
// An object with a string `token` and any `request`; other keys ignored, none repeated.
std::optional<PendingRequest> pending_from_text(std::string_view text);

std::string index_to_text(const RecoveryIndex& index);
// Refuses a generation outside 1 to 100 of [A-Za-z0-9_-] and parts outside 1 to 256.
std::optional<RecoveryIndex> index_from_text(std::string_view text);

// Consecutive pieces of RECOVERY_PIECE_CHARS code points of valid UTF-8 text; none for
// empty text.
std::vector<std::string_view> cut_pieces(std::string_view text);

// "recovery-{generation}-{i}"
std::string recovery_account(std::string_view generation, std::size_t i);

// Store operations: credential worker only, lock held.
Result<KeychainItem> pending_vault(CredentialStore* store);
Result<KeychainItem> recovery_part(CredentialStore* store, std::string_view generation, std::size_t i);
Result<std::optional<RecoveryIndex>> recovery_index(CredentialStore* store);
Result<std::optional<PendingRequest>> read_pending(CredentialStore* store);
Result<void> save_pending(CredentialStore* store, const PendingRequest& record);
void remove_parts(CredentialStore* store, const RecoveryIndex& index);

// Commands. pending_request: the stored request record of the current connection, or null.
// clear_pending: removes the record of the current connection with this request ID.
Result<json> pending_request(const Environment& env);
Result<json> clear_pending(const std::string& request_id, const Environment& env);

}  // namespace glimmerton
