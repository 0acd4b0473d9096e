// credential_io: the one way to run credential-store work. Every operation runs on one
// dedicated blocking worker, in FIFO order, while CREDENTIAL_IO_LOCK is held; callers wait
// for the result on their own (task) thread, never on the main thread.
//
// An operation that ends abnormally (throws) while holding the lock poisons it for the
// rest of the process; its caller gets "could not finish", every later caller
// "interrupted".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/result.hpp"
#include "support/shared_texts.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

inline constexpr const char* MSG_CREDENTIAL_INTERRUPTED = shared_texts::CREDENTIAL_INTERRUPTED;
inline constexpr const char* MSG_CREDENTIAL_UNFINISHED = shared_texts::CREDENTIAL_UNFINISHED;

// Runs the operation on the credential worker under the lock; type-erased core.
// Gives nothing when the worker delivered no result.
std::optional<Result<json>> run_credential_operation(std::function<Result<json>()> operation);

// Typed convenience over the core for operations that give any value.
template <class T>
Result<T> credential_io(std::function<Result<T>()> operation) {
  std::optional<T> value;
  auto delivered = run_credential_operation([&]() -> Result<json> {
    auto result = operation();
    if (!result) return fail(result.error());
    value.emplace(std::move(*result));
    return json(nullptr);
  });
  if (!delivered) return fail(MSG_CREDENTIAL_UNFINISHED);
  if (!*delivered) return fail(delivered->error());
  return std::move(*value);
}

template <>
inline Result<void> credential_io<void>(std::function<Result<void>()> operation) {
  auto delivered = run_credential_operation([&]() -> Result<json> {
    auto result = operation();
    if (!result) return fail(result.error());
    return json(nullptr);
  });
  if (!delivered) return fail(MSG_CREDENTIAL_UNFINISHED);
  if (!*delivered) return fail(delivered->error());
  return {};
}

}  // namespace glimmerton
