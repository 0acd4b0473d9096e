// Result: a value or an error, never both. On the desktop side the error is the final,
// user-facing sentence; hook-mode modules use their own error kinds as E.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace glimmerton {

template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
};

// A Result that carries no value, only success or an error.
template <class E = std::string>
using Status = Result<void, E>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

template <class E>
std::unexpected<E> fail_with(E error) {
  return std::unexpected(std::move(error));
}

}  // namespace glimmerton
