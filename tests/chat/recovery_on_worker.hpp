// The recovery store's operations as the program runs them: on the credential worker,
// where they check that they are.
#pragma once

#include "chat/recovery.hpp"
#include "connection/credential_io.hpp"

namespace glimmerton::testing {

inline Result<std::optional<PendingRequest>> read_pending_on_worker(CredentialStore* store) {
  return credential_io<std::optional<PendingRequest>>([store] { return read_pending(store); });
}

inline Result<void> save_pending_on_worker(CredentialStore* store, const PendingRequest& record) {
  return credential_io<void>([store, &record] { return save_pending(store, record); });
}

}  // namespace glimmerton::testing
