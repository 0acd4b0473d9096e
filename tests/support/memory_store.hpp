// MemoryStore: an in-memory credential store for fast unit tests of the logic above the
// store. Failures can be injected per operation, and a hook runs at the start of every
// operation (to block, count or throw). Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "connection/credential_store.hpp"

namespace glimmerton::testing {

class MemoryStore final : public glimmerton::CredentialStore {
 public:
  enum class Op { Read, Write, Remove };

  Result<std::string, ItemError> read(std::string_view service, std::string_view account) override;
  Result<void, ItemError> write(std::string_view service, std::string_view account,
                                std::string_view text) override;
  Result<void, ItemError> remove(std::string_view service, std::string_view account) override;

  // Every later call of `op` gives `error` and changes nothing, until set to nothing.
  void fail(Op op, std::optional<ItemError> error);
  // Runs at the start of every operation, before the injected failure (may throw).
  void on_call(std::function<void(Op)> hook);

  void put(std::string_view service, std::string_view account, std::string text);
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  std::optional<ItemError> begin(Op op);

  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::map<Op, ItemError> failures_;
  std::function<void(Op)> hook_;
};

}  // namespace glimmerton::testing
