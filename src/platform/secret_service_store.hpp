// The credential store on the freedesktop Secret Service (gnome-keyring, KeePassXC, …)
// through libsecret.
//
// Items are found by the two attributes `service` and `account` alone, whichever tool or
// schema wrote them, so `secret-tool lookup service io.glimmerton.tovan account connection`
// shows what the app saved and items stored with secret-tool are read, replaced and
// removed by the app. When several items match:
//   - read gives the item with the lowest D-Bus object path (a stable choice);
//   - write replaces the data of every matching item, so all of them agree;
//   - remove deletes every matching item.
// A write that finds no item adds one to the default collection.
//
// A locked item or collection is unlocked through the service, which may prompt the user;
// the call waits for the answer. Secrets are never logged.
//
// Thread-safety: not for concurrent use; call from the credential worker only.
#pragma once

#include "connection/credential_store.hpp"

namespace glimmerton {

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::string, ItemError> read(std::string_view service, std::string_view account) override;
  Result<void, ItemError> write(std::string_view service, std::string_view account,
                                std::string_view text) override;
  Result<void, ItemError> remove(std::string_view service, std::string_view account) override;
};

}  // namespace glimmerton
