// CrashStore: stands in front of a real or in-memory credential store and logs every
// call. After a set number of changes (writes and removes) it fails every later call, as
// if the process had died at that point: nothing after it reaches the store. Calls that
// `refuse` picks fail on their own, without a crash. Not thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connection/credential_store.hpp"

namespace glimmerton::testing {

class CrashStore final : public glimmerton::CredentialStore {
 public:
  explicit CrashStore(CredentialStore& inner, std::optional<std::size_t> changes_before_crash = std::nullopt)
      : inner_(inner), budget_(changes_before_crash) {}

  // Op is "read", "write" or "remove".
  std::function<bool(std::string_view op, std::string_view account)> refuse;

  Result<std::string, ItemError> read(std::string_view service, std::string_view account) override {
    if (crashed_ || (refuse && refuse("read", account))) return fail_with(ItemError::Failure);
    log_.push_back("read " + std::string(account));
    return inner_.read(service, account);
  }
  Result<void, ItemError> write(std::string_view service, std::string_view account,
                                std::string_view text) override {
    if (refuse && refuse("write", account)) return fail_with(ItemError::Failure);
    if (!spend()) return fail_with(ItemError::Failure);
    log_.push_back("write " + std::string(account));
    return inner_.write(service, account, text);
  }
  Result<void, ItemError> remove(std::string_view service, std::string_view account) override {
    if (refuse && refuse("remove", account)) return fail_with(ItemError::Failure);
    if (!spend()) return fail_with(ItemError::Failure);
    log_.push_back("remove " + std::string(account));
    return inner_.remove(service, account);
  }

  bool crashed() const { return crashed_; }
  // "read ACCOUNT", "write ACCOUNT", "remove ACCOUNT" for every call that reached the store.
  const std::vector<std::string>& log() const { return log_; }
  std::size_t changes() const {
    std::size_t n = 0;
    for (const auto& entry : log_) n += entry.starts_with("read ") ? 0 : 1;
    return n;
  }

 private:
  bool spend() {
    if (crashed_) return false;
    if (budget_) {
      if (*budget_ == 0) {
        crashed_ = true;
        return false;
      }
      --*budget_;
    }
    return true;
  }

  CredentialStore& inner_;
  std::optional<std::size_t> budget_;
  bool crashed_ = false;
  std::vector<std::string> log_;
};

}  // namespace glimmerton::testing
