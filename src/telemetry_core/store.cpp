#include "telemetry_core/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton {

namespace {

constexpr std::uint64_t MAX_ROWS_LIMIT = 1000000;
constexpr int BUSY_TIMEOUT_MS = 50;

constexpr const char* SCHEMA_BATCH =
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA secure_delete=ON;"
    "PRAGMA max_page_count=32768;"
    "CREATE TABLE IF NOT EXISTS events(id TEXT PRIMARY KEY, received_ms INTEGER NOT NULL, "
    "terminal INTEGER NOT NULL, body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_time ON events(received_ms);"
    "CREATE TABLE IF NOT EXISTS stats(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO stats VALUES('evicted',0);";

constexpr const char* DELETE_AGED = "DELETE FROM events WHERE received_ms < ?1";
constexpr const char* INSERT_EVENT = "INSERT OR IGNORE INTO events VALUES(?1,?2,?3,?4)";
constexpr const char* COUNT_EVENTS = "SELECT COUNT(*) FROM events";
constexpr const char* EVICT =
    "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY terminal ASC, "
    "received_ms ASC, rowid ASC LIMIT ?1)";
constexpr const char* COUNT_EVICTED = "UPDATE stats SET value=value+?1 WHERE name='evicted'";

std::unexpected<Error> sqlite_error(int rc) { return fail_with(make_error(ErrorKind::Sqlite, rc)); }

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// One bound value of a numbered parameter.
struct Binding {
  enum class Kind { Integer, Text } kind;
  std::int64_t integer = 0;
  std::string_view text;
};
Binding integer(std::int64_t value) { return {Binding::Kind::Integer, value, {}}; }
Binding text(std::string_view value) { return {Binding::Kind::Text, 0, value}; }

// Prepares, binds ?1..?n, and steps once. The statement is finalized before returning,
// so a later ROLLBACK never meets a pending statement. Gives the first column of a
// returned row (0 when there is none).
Result<std::int64_t, Error> run(sqlite3* db, const char* sql, std::initializer_list<Binding> bindings) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) return sqlite_error(rc);
  int index = 1;
  for (const Binding& binding : bindings) {
    rc = binding.kind == Binding::Kind::Integer
             ? sqlite3_bind_int64(raw, index, binding.integer)
             : sqlite3_bind_text(raw, index, binding.text.data(),
                                 static_cast<int>(binding.text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return sqlite_error(rc);
    ++index;
  }
  rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(raw, 0);
  if (rc != SQLITE_DONE) return sqlite_error(rc);
  return 0;
}

// The file is created by us first, so that the database never starts out with the
// process's default (wider) permissions.
Status<Error> prepare_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail_with(make_error(ErrorKind::Io, errno));
    return {};
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    return fail_with(make_error(ErrorKind::Unsafe));
  }
  return {};
}

}  // namespace

Result<Store, Error> Store::open(const std::filesystem::path& path, std::uint64_t max_rows,
                                 std::int64_t max_age_ms) {
  if (max_rows < 1 || max_rows > MAX_ROWS_LIMIT || max_age_ms <= 0) {
    return fail_with(make_error(ErrorKind::Invalid));
  }
  if (path.native().find('\0') != std::string::npos) {
    return fail_with(make_error(ErrorKind::Io, ENOENT));
  }
  if (auto prepared = prepare_file(path); !prepared) return fail_with(prepared.error());

  // SQLite may be built to read any name beginning "file:" as a URI (Debian's is), which
  // would let the name set options such as the open mode. An absolute path never begins
  // that way, and no URI flag is passed.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail_with(make_error(ErrorKind::Io, ec.value()));

  // The check above looked at the entry without following links; NOFOLLOW keeps SQLite
  // from following one swapped in since, so the check and the open agree.
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(absolute.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                     SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  Store store(raw, max_rows, max_age_ms);
  if (rc != SQLITE_OK) return sqlite_error(rc);
  if (const int busy = sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS); busy != SQLITE_OK) {
    return sqlite_error(busy);
  }
  if (const int schema = sqlite3_exec(raw, SCHEMA_BATCH, nullptr, nullptr, nullptr);
      schema != SQLITE_OK) {
    return sqlite_error(schema);
  }
  return store;
}

Result<bool, Error> Store::append(const Event& event, std::int64_t now_ms) {
  if (auto valid = event.validate(); !valid) return fail_with(valid.error());
  const std::int64_t terminal = is_terminal(event.activity) ? 1 : 0;
  sqlite3* db = db_.get();

  if (const int rc = sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return sqlite_error(rc);
  }

  const auto body = [&]() -> Result<bool, Error> {
    if (auto aged = run(db, DELETE_AGED, {integer(saturating_sub(now_ms, max_age_ms_))}); !aged) {
      return fail_with(aged.error());
    }
    const std::string json_text = to_json_text(event);
    if (auto inserted = run(db, INSERT_EVENT, {text(event.event_id), integer(event.received_ms),
                                               integer(terminal), text(json_text)});
        !inserted) {
      return fail_with(inserted.error());
    }
    const bool inserted_row = sqlite3_changes(db) != 0;
    auto count = run(db, COUNT_EVENTS, {});
    if (!count) return fail_with(count.error());
    if (*count > 0 && static_cast<std::uint64_t>(*count) > max_rows_) {
      const auto excess = static_cast<std::int64_t>(static_cast<std::uint64_t>(*count) - max_rows_);
      if (auto evicted = run(db, EVICT, {integer(excess)}); !evicted) {
        return fail_with(evicted.error());
      }
      if (auto counted = run(db, COUNT_EVICTED, {integer(excess)}); !counted) {
        return fail_with(counted.error());
      }
    }
    if (const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      return sqlite_error(rc);
    }
    return inserted_row;
  }();

  if (!body && sqlite3_get_autocommit(db) == 0) {
    // Best effort: the first error is the one worth reporting.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return body;
}

}  // namespace glimmerton
