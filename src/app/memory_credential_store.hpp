// MemoryCredentialStore: credential items held in this process only, gone when it ends.
// A real mode of tovan-bridge for scripting and demos where no Secret Service runs.
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "connection/credential_store.hpp"

namespace glimmerton {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::string, ItemError> read(std::string_view service, std::string_view account) override;
  Result<void, ItemError> write(std::string_view service, std::string_view account, std::string_view text) override;
  Result<void, ItemError> remove(std::string_view service, std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace glimmerton
