// The error kinds of telemetry_core. They carry no texts of their own: hook mode turns
// every one of them into a single message at its boundary.
#pragma once

#include <system_error>

namespace glimmerton {

enum class ErrorKind { Invalid, Schema, Unsafe, Io, Sqlite, Json };

struct Error {
  ErrorKind kind;
  // Io: the operating system's error (errno), e.g. EWOULDBLOCK for "retry spool busy".
  // Sqlite: the SQLite result code. Otherwise 0.
  int code = 0;

  friend bool operator==(const Error&, const Error&) = default;
};

inline Error make_error(ErrorKind kind, int code = 0) { return Error{kind, code}; }

}  // namespace glimmerton
