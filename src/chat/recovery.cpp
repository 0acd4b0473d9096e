/*
 * Keeps one pending request in the credential store, spread over several items. Its JSON text is
 * cut into pieces saved under a fresh generation, and an index item names that generation and the
 * piece count; read_pending follows the index back to the text. Pieces are written before the
 * index and deleted after it is replaced or removed, so a stop midway leaves unnamed leftovers,
 * not an index whose pieces are gone. Functions that touch the store expect the credential worker,
 * which pending_request and clear_pending reach through credential_io.
 */
#include "chat/recovery.hpp"

#include <cstdint>
#include <utility>

#include "chat/id_text.hpp"
#include "connection/credential_io.hpp"
#include "connection/credential_worker.hpp"
#include "connection/vault.hpp"
#include "support/crypto.hpp"
#include "support/thread_check.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace {

// Strings of the record must be UTF-8 to be written as JSON; the writer would otherwise
// replace bytes and the stored question would not be the one sent.
bool all_strings_utf8(const json& value) {
  if (value.is_string()) return is_valid_utf8(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // Keys are written out as well, so they need the same check as the values.
      if (!is_valid_utf8(key) || !all_strings_utf8(member)) return false;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!all_strings_utf8(element)) return false;
    }
  }
  return true;
}

}  // namespace

// Gives nothing for bad text, and save_pending then stops before it has written a piece.
std::optional<std::string> pending_to_text(const PendingRequest& record) {
  if (!is_valid_utf8(record.token) || !all_strings_utf8(record.request)) return std::nullopt;
  return "{\"token\":" + to_compact(json(record.token)) + ",\"request\":" + to_compact(record.request) + "}";
}

std::optional<PendingRequest> pending_from_text(std::string_view text) {
  auto value = parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* token = string_member(*value, "token");
  const json* request = member(*value, "request");
  if (!token || !request) return std::nullopt;
  // Only the presence of "request" was checked; its type is left open.
  return PendingRequest{*token, *request};
}

std::string index_to_text(const RecoveryIndex& index) {
  return "{\"generation\":" + to_compact(json(index.generation)) + ",\"parts\":" + std::to_string(index.parts) +
         "}";
}

std::optional<RecoveryIndex> index_from_text(std::string_view text) {
  auto value = parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* generation = string_member(*value, "generation");
  const json* parts = member(*value, "parts");
  if (!generation || !is_id_text(*generation, 1, 100)) return std::nullopt;
  // Rejects negative numbers and fractions, so the conversion below cannot change the value.
  if (!parts || !parts->is_number_unsigned()) return std::nullopt;
  const auto count = parts->get<std::uint64_t>();
  // Checked at 64 bits, before the narrowing: 4294967297 would otherwise become 1 part.
  if (count < 1 || count > MAX_RECOVERY_PARTS) return std::nullopt;
  return RecoveryIndex{*generation, static_cast<std::uint32_t>(count)};
}

// The pieces are views into `text`, which must outlive them. Joined in order they give the text
// back, which read_pending relies on.
std::vector<std::string_view> cut_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::string_view piece = utf8_prefix(text, RECOVERY_PIECE_CHARS);
    pieces.push_back(piece);
    text.remove_prefix(piece.size());
  }
  return pieces;
}

// Generation "ab" and piece 2 give "recovery-ab-2". Saved items are found again by this name, so a
// changed format would lose them.
std::string recovery_account(std::string_view generation, std::size_t i) {
  return "recovery-" + std::string(generation) + "-" + std::to_string(i);
}

Result<KeychainItem> pending_vault(CredentialStore* store) {
  GLIMMERTON_EXPECT_THREAD(on_credential_worker(), "credential worker");
  auto item = KeychainItem::make(store, std::string(SERVICE_NAME), std::string(PENDING_ACCOUNT));
  if (!item) return fail(MSG_RECOVERY_UNAVAILABLE);
  return std::move(*item);
}

Result<KeychainItem> recovery_part(CredentialStore* store, std::string_view generation, std::size_t i) {
  GLIMMERTON_EXPECT_THREAD(on_credential_worker(), "credential worker");
  auto item = KeychainItem::make(store, std::string(SERVICE_NAME), recovery_account(generation, i));
  if (!item) return fail(MSG_RECOVERY_UNAVAILABLE);
  return std::move(*item);
}

Result<std::optional<RecoveryIndex>> recovery_index(CredentialStore* store) {
  GLIMMERTON_EXPECT_THREAD(on_credential_worker(), "credential worker");
  auto item = pending_vault(store);
  if (!item) return fail(item.error());
  auto text = item->read();
  if (!text) {
    // A missing index is the normal state with nothing pending. Other read errors must fail, or a
    // stored question would look absent.
    if (text.error() == ItemError::Missing) return std::optional<RecoveryIndex>();
    return fail(MSG_RECOVERY_UNREADABLE);
  }
  auto index = index_from_text(*text);
  if (!index) return fail(MSG_RECOVERY_INDEX_INVALID);
  return index;
}

Result<std::optional<PendingRequest>> read_pending(CredentialStore* store) {
  GLIMMERTON_EXPECT_THREAD(on_credential_worker(), "credential worker");
  auto index = recovery_index(store);
  if (!index) return fail(index.error());
  if (!*index) return std::optional<PendingRequest>();
  std::string text;
  for (std::size_t i = 0; i < (*index)->parts; ++i) {
    auto item = recovery_part(store, (*index)->generation, i);
    if (!item) return fail(item.error());
    auto piece = item->read();
    // One unreadable piece fails the whole record, since the joined text would have a gap.
    if (!piece) return fail(MSG_RECOVERY_INCOMPLETE);
    text += *piece;
  }
  auto record = pending_from_text(text);
  if (!record) return fail(MSG_RECOVERY_INVALID);
  return record;
}

namespace {

// Deletes the pieces of a generation and tells whether all went. Callers go on either
// way: a piece that stays is a leftover that no index names.
bool remove_pieces(CredentialStore* store, std::string_view generation, std::size_t count) {
  bool all_removed = true;
  for (std::size_t i = 0; i < count; ++i) {
    auto item = recovery_part(store, generation, i);
    const bool removed = item && item->remove().has_value();
    // `removed` is computed before this line, so a failure does not stop the attempts on the later
    // pieces.
    all_removed = all_removed && removed;
  }
  return all_removed;
}

}  // namespace

Result<void> save_pending(CredentialStore* store, const PendingRequest& record) {
  GLIMMERTON_EXPECT_THREAD(on_credential_worker(), "credential worker");
  // Read before the new index overwrites it, because it alone names the old pieces to delete. A
  // damaged index stops the save here.
  auto old_index = recovery_index(store);
  if (!old_index) return fail(old_index.error());
  const auto text = pending_to_text(record);
  if (!text) return fail(MSG_RECOVERY_ENCODE);
  const auto pieces = cut_pieces(*text);
  // The same bound index_from_text applies, tested before the first write so that no record is
  // saved that could not be read back.
  if (pieces.size() > MAX_RECOVERY_PARTS) return fail(MSG_RECOVERY_TOO_LARGE);
  // With a new generation the pieces get accounts of their own, and the old ones stay intact while
  // the index still names them.
  const auto generation = new_uuid_v4();
  if (!generation) return fail(MSG_RECOVERY_SAVE);

  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto item = recovery_part(store, *generation, i);
    if (!item) return fail(item.error());
    if (!item->write(pieces[i])) {
      // The count takes in pieces not yet written; failed removals are ignored.
      remove_pieces(store, *generation, pieces.size());
      return fail(MSG_RECOVERY_SAVE);
    }
  }
  auto index_item = pending_vault(store);
  if (!index_item) return fail(index_item.error());
  const RecoveryIndex index{*generation, static_cast<std::uint32_t>(pieces.size())};
  // This write makes the new record current. Until it succeeds, the index still names the previous
  // record.
  if (!index_item->write(index_to_text(index))) {
    remove_pieces(store, *generation, pieces.size());
    return fail(MSG_RECOVERY_INDEX_SAVE);
  }
  // Comes last: deleting earlier could lose the old record before the new one is in place.
  if (*old_index) remove_parts(store, **old_index);
  return {};
}

void remove_parts(CredentialStore* store, const RecoveryIndex& index) {
  GLIMMERTON_EXPECT_THREAD(on_credential_worker(), "credential worker");
  remove_pieces(store, index.generation, index.parts);
}

Result<json> pending_request(const Environment& env) {
  CredentialStore* store = env.credentials;
  return credential_io<json>([store]() -> Result<json> {
    auto connection = config(store);
    if (!connection) return fail(connection.error());
    auto record = read_pending(store);
    if (!record) return fail(record.error());
    // A record saved under another token is reported as nothing pending, but stays stored.
    if (!*record || (*record)->token != connection->token) return json(nullptr);
    return std::move((*record)->request);
  });
}

Result<json> clear_pending(const std::string& request_id, const Environment& env) {
  CredentialStore* store = env.credentials;
  return credential_io<json>([store, &request_id]() -> Result<json> {
    auto connection = config(store);
    if (!connection) return fail(connection.error());
    auto record = read_pending(store);
    if (!record) return fail(record.error());
    // Nothing pending counts as success, so clearing twice does no harm.
    if (!*record) return json(nullptr);
    const std::string* stored_id = string_member((*record)->request, "requestId");
    // Token and ID must both match, so a late clear for an earlier question cannot delete a newer
    // one.
    if ((*record)->token != connection->token || !stored_id || *stored_id != request_id) {
      return fail(MSG_RECOVERY_MISMATCH);
    }
    // read_pending does not hand out the index, and once the item is removed the generation of its
    // pieces would be unknown.
    auto index = recovery_index(store);
    if (!index) return fail(index.error());
    auto index_item = pending_vault(store);
    if (!index_item) return fail(index_item.error());
    // If this fails the pieces are kept, so the record can still be read in full.
    if (!index_item->remove()) return fail(MSG_RECOVERY_CLEAR);
    if (*index) remove_parts(store, **index);
    return json(nullptr);
  });
}

}  // namespace glimmerton
