/*
 * Keeps each credential text in one map under the pair of service and account, and holds a single
 * mutex for the whole of each read, write and remove.
 */
#include "app/memory_credential_store.hpp"

namespace glimmerton {

namespace {
std::pair<std::string, std::string> key_of(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}
}  // namespace

Result<std::string, ItemError> MemoryCredentialStore::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key_of(service, account));
  if (it == items_.end()) return fail_with(ItemError::Missing);
  // The text is copied out while the lock is still held, so a later write or remove cannot change
  // what the caller got.
  return it->second;
}

Result<void, ItemError> MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                                     std::string_view text) {
  std::lock_guard lock(mutex_);
  // Creates the entry when the key is new and replaces its text otherwise, so writing twice is not
  // an error and the newer text stays.
  items_[key_of(service, account)] = std::string(text);
  return {};
}

Result<void, ItemError> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (items_.erase(key_of(service, account)) == 0) return fail_with(ItemError::Missing);
  return {};
}

}  // namespace glimmerton
