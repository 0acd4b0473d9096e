/*
 * Each operation opens the credential item anew through vault and turns a failed step into one of
 * the fixed MSG_ texts, so callers get a message instead of the store's own error. Reading goes
 * from item to text to Config; persist goes the other way.
 */
#include "connection/vault.hpp"

#include <string>

#include "connection/credential_io.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

Result<KeychainItem> vault(CredentialStore* store) {
  auto item = KeychainItem::make(store, std::string(SERVICE_NAME), std::string(CONNECTION_ACCOUNT));
  if (!item) return fail(MSG_STORE_UNAVAILABLE);
  return std::move(*item);
}

Result<Config> config(CredentialStore* store) {
  auto item = vault(store);
  if (!item) return fail(item.error());
  auto text = item->read();
  if (!text) {
    // Only a missing item becomes MSG_CONNECT_FIRST; every other read error is reported as a
    // locked store.
    return fail(text.error() == ItemError::Missing ? MSG_CONNECT_FIRST : MSG_STORE_LOCKED);
  }
  auto record = config_from_text(*text);
  if (!record) return fail(MSG_SAVED_CONNECTION_INVALID);
  return std::move(*record);
}

Result<void> persist(CredentialStore* store, const Config& record) {
  auto item = vault(store);
  if (!item) return fail(item.error());
  // JSON strings are UTF-8: a field that is not would be altered on the way out, and a
  // silently changed key is worse than a refusal.
  for (const std::string* field : {&record.base, &record.dashboard, &record.mode, &record.token,
                                   &record.provider_key, &record.mcp_key, &record.model}) {
    // Checked before the write, so one bad field refuses the whole record.
    if (!is_valid_utf8(*field)) return fail(MSG_INVALID_SETTINGS);
  }
  if (!item->write(config_to_text(record))) return fail(MSG_COULD_NOT_SAVE);
  return {};
}

Result<json> settings(const Environment& env) {
  CredentialStore* store = env.credentials;
  return credential_io<json>([store]() -> Result<json> {
    auto record = config(store);
    if (!record) {
      // No saved connection is a normal answer here. The test compares message texts, so
      // MSG_CONNECT_FIRST must stay different from config's other errors.
      if (record.error() == MSG_CONNECT_FIRST) return json{{"connected", false}};
      return fail(record.error());
    }
    return json{{"base", record->base},
                {"connected", true},
                {"dashboard", record->dashboard},
                {"mode", record->mode},
                {"model", record->model}};
  });
}

Result<json> disconnect(const Environment& env) {
  CredentialStore* store = env.credentials;
  return credential_io<json>([store]() -> Result<json> {
    // Uses vault, not config, so a saved text that no longer parses can still be removed.
    auto item = vault(store);
    if (!item) return fail(item.error());
    if (!item->remove()) return fail(MSG_COULD_NOT_REMOVE);
    return json(nullptr);
  });
}

}  // namespace glimmerton
