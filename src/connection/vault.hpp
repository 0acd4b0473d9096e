// The credential item of the saved connection: opening it (vault), reading it (config),
// writing it (persist), and the two commands that only touch it (settings, disconnect).
//
// The connection is never cached: every use reads the item again. vault, config and
// persist do store I/O and must run inside credential_io (on the credential worker);
// settings and disconnect post their own work there and may be called from any task
// thread, but never from the main thread, since they wait for the worker.
#pragma once

#include "connection/config.hpp"
#include "connection/credential_store.hpp"
#include "connection/environment.hpp"
#include "support/shared_texts.hpp"
#include "support/result.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr std::string_view CONNECTION_ACCOUNT = "connection";

inline constexpr const char* MSG_STORE_UNAVAILABLE = shared_texts::STORE_UNAVAILABLE;
inline constexpr const char* MSG_CONNECT_FIRST = shared_texts::CONNECT_FIRST;
inline constexpr const char* MSG_STORE_LOCKED = shared_texts::STORE_LOCKED;
inline constexpr const char* MSG_SAVED_CONNECTION_INVALID = shared_texts::SAVED_CONNECTION_INVALID;
inline constexpr const char* MSG_INVALID_SETTINGS = "Invalid settings";
inline constexpr const char* MSG_COULD_NOT_SAVE = "Could not save to the credential store";
inline constexpr const char* MSG_COULD_NOT_REMOVE = "Could not remove credentials";

// The connection item (service SERVICE_NAME, account "connection"), or
// "Credential store unavailable".
Result<KeychainItem> vault(CredentialStore* store);

// The saved connection as read, not validated again.
Result<Config> config(CredentialStore* store);

// Replaces (or adds) the saved connection with the record's compact JSON text.
Result<void> persist(CredentialStore* store, const Config& record);

// {"connected":false}, or {"base","connected":true,"dashboard","mode","model"}; the keys
// never leave the native side here.
Result<json> settings(const Environment& env);

// Removes the connection item only; nothing saved is a failure too. Answers null.
Result<json> disconnect(const Environment& env);

}  // namespace glimmerton
