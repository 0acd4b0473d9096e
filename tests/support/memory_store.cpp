/*
 * Keeps items in a map keyed by service and account, behind one mutex. The store operations first
 * pass through begin(), which runs the hook and looks up an injected failure, and touch the map
 * only when it gives none. put, get and size skip that step, so a test can prepare and inspect
 * items without setting off hooks or failures.
 */
#include "support/memory_store.hpp"

namespace glimmerton::testing {

// The hook is copied under the lock but called outside it, so a blocking hook does not hold up
// other threads and may itself use the store. Failures are looked up after the hook, so one set by
// the hook already applies to this call.
std::optional<ItemError> MemoryStore::begin(Op op) {
  std::function<void(Op)> hook;
  {
    std::lock_guard guard(mutex_);
    hook = hook_;
  }
  if (hook) hook(op);
  std::lock_guard guard(mutex_);
  const auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

Result<std::string, ItemError> MemoryStore::read(std::string_view service, std::string_view account) {
  // begin() locks the mutex itself and must return before the guard below is taken: std::mutex is
  // not recursive.
  if (auto error = begin(Op::Read)) return fail_with(*error);
  std::lock_guard guard(mutex_);
  const auto it = items_.find(Key(service, account));
  if (it == items_.end()) return fail_with(ItemError::Missing);
  return it->second;
}

Result<void, ItemError> MemoryStore::write(std::string_view service, std::string_view account,
                                           std::string_view text) {
  if (auto error = begin(Op::Write)) return fail_with(*error);
  std::lock_guard guard(mutex_);
  items_[Key(service, account)] = std::string(text);
  return {};
}

Result<void, ItemError> MemoryStore::remove(std::string_view service, std::string_view account) {
  if (auto error = begin(Op::Remove)) return fail_with(*error);
  std::lock_guard guard(mutex_);
  // erase gives the number of removed items, so 0 means the key was not there.
  if (items_.erase(Key(service, account)) == 0) return fail_with(ItemError::Missing);
  return {};
}

void MemoryStore::fail(Op op, std::optional<ItemError> error) {
  std::lock_guard guard(mutex_);
  if (error) {
    failures_[op] = *error;
  } else {
    failures_.erase(op);
  }
}

void MemoryStore::on_call(std::function<void(Op)> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

void MemoryStore::put(std::string_view service, std::string_view account, std::string text) {
  std::lock_guard guard(mutex_);
  items_[Key(service, account)] = std::move(text);
}

std::optional<std::string> MemoryStore::get(std::string_view service, std::string_view account) const {
  std::lock_guard guard(mutex_);
  const auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryStore::size() const {
  std::lock_guard guard(mutex_);
  return items_.size();
}

}  // namespace glimmerton::testing
