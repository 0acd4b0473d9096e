// The credential item seam: one secret text per (service, account). Production stands on
// the Secret Service (platform/), tests of the logic above it on an in-memory store.
// Implementations are called only from the credential worker (see credential_io.hpp).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "support/product.hpp"
#include "support/result.hpp"

namespace glimmerton {

// Why a store call failed. Callers decide on the kind: Missing (no item with this service
// and account) or any other; Locked (the store stays locked or its unlock was dismissed) and
// NoStore (no credential store answers) are told apart from the rest (Failure: refused
// access, data that is not UTF-8, …) for the log and the tests. The detail is the store's own
// account of the cause, for the log; never a secret.
struct ItemError {
  enum class Kind { Missing, Locked, NoStore, Failure };
  static constexpr Kind Missing = Kind::Missing;
  static constexpr Kind Locked = Kind::Locked;
  static constexpr Kind NoStore = Kind::NoStore;
  static constexpr Kind Failure = Kind::Failure;

  ItemError(Kind kind = Kind::Failure, std::string detail = {}) : kind(kind), detail(std::move(detail)) {}  // NOLINT: a kind is an error
  friend bool operator==(const ItemError& error, Kind kind) { return error.kind == kind; }
  friend bool operator==(const ItemError& a, const ItemError& b) { return a.kind == b.kind; }

  Kind kind;
  std::string detail;
};

std::string_view describe(ItemError::Kind kind);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::string, ItemError> read(std::string_view service, std::string_view account) = 0;
  // Replaces the item's text, or adds the item. Never gives Missing.
  virtual Result<void, ItemError> write(std::string_view service, std::string_view account,
                                        std::string_view text) = 0;
  virtual Result<void, ItemError> remove(std::string_view service, std::string_view account) = 0;
};

inline constexpr std::string_view SERVICE_NAME = product::IDENTIFIER;

// A handle on one item by service and account. Making it touches nothing; it fails when
// the names are empty or there is no store.
class KeychainItem {
 public:
  static Result<KeychainItem, ItemError> make(CredentialStore* store, std::string service,
                                              std::string account);

  Result<std::string, ItemError> read() const { return store_->read(service_, account_); }
  Result<void, ItemError> write(std::string_view text) const { return store_->write(service_, account_, text); }
  Result<void, ItemError> remove() const { return store_->remove(service_, account_); }
  const std::string& account() const { return account_; }

 private:
  KeychainItem(CredentialStore* store, std::string service, std::string account)
      : store_(store), service_(std::move(service)), account_(std::move(account)) {}
  CredentialStore* store_;
  std::string service_;
  std::string account_;
};

}  // namespace glimmerton
