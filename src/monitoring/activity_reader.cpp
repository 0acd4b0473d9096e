#include "monitoring/activity_reader.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/file_io.hpp"
#include "support/strict_json.hpp"
#include "telemetry_core/event.hpp"
#include "telemetry_core/retry_spool.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

constexpr const char* QUEUE_FILE = "queue.json";
// A hook commits in well under this; we wait a little for it rather than fail the screen.
constexpr int READ_BUSY_TIMEOUT_MS = 200;
constexpr std::size_t SESSION_PREFIX = 8;

// Every row's body in one pass; the sums are made while stepping, so the read
// transaction holds the shared lock for one sequential scan and nothing more.
constexpr const char* BODIES = "SELECT received_ms, body FROM events";
constexpr const char* RECENT = "SELECT body FROM events ORDER BY received_ms DESC, rowid DESC LIMIT ?1";
// The store's own ceiling (32,768 pages of 4 KiB), with room for a larger page size.
constexpr sqlite3_int64 MAX_STORE_BYTES = sqlite3_int64{256} << 20;
constexpr const char* EVICTED = "SELECT value FROM stats WHERE name='evicted'";

std::unexpected<std::string> unreadable() { return fail("The recorded activity of this project could not be read."); }

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return unreadable();
  }
  return Statement(raw);
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text),
                                                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

Result<std::int64_t> single_integer(sqlite3* db, const char* sql) {
  auto statement = prepare(db, sql);
  if (!statement) return fail(statement.error());
  const int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(statement->get(), 0);
  if (rc == SQLITE_DONE) return 0;
  return unreadable();
}

// A value in a body as hook mode writes it (its own compact form, fixed key order): the
// text after `key` up to the next quote. No string value of an event can hold an
// unescaped quote, so a key written with its quotes is only ever found as a key.
std::string_view text_after(std::string_view body, std::string_view key) {
  const std::size_t at = body.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = body.substr(at + key.size());
  return rest.substr(0, rest.find('"'));
}

Status<> read_skills(sqlite3* db, ProjectActivity& out) {
  auto statement = prepare(db, BODIES);
  if (!statement) return fail(statement.error());
  std::map<std::string, SkillSummary, std::less<>> skills;
  int rc;
  while ((rc = sqlite3_step(statement->get())) == SQLITE_ROW) {
    ++out.stored;
    const auto* text = sqlite3_column_text(statement->get(), 1);
    if (text == nullptr) continue;
    const std::string_view body(reinterpret_cast<const char*>(text),
                                static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 1)));
    const std::string_view skill = text_after(body, ",\"skill\":\"");
    if (skill.empty()) continue;  // a session's event, or null
    auto found = skills.find(skill);
    if (found == skills.end()) found = skills.emplace(std::string(skill), SkillSummary{std::string(skill)}).first;
    SkillSummary& summary = found->second;
    summary.last_ms = std::max<std::int64_t>(summary.last_ms, sqlite3_column_int64(statement->get(), 0));
    const std::string_view type = text_after(body, "\"activity\":{\"type\":\"");
    if (type == "invoked") ++summary.invoked;
    else if (type == "invocation_failed") ++summary.failed;
    else if (type == "outcome_reported") {
      const std::string_view outcome = text_after(body, ",\"outcome\":\"");
      if (outcome == "passed") ++summary.passed;
      else if (outcome == "failed") ++summary.outcome_failed;
    }
  }
  if (rc != SQLITE_DONE) return unreadable();
  for (auto& [name, summary] : skills) out.skills.push_back(std::move(summary));
  return {};
}

Status<> read_recent(sqlite3* db, std::size_t limit, ProjectActivity& out) {
  auto statement = prepare(db, RECENT);
  if (!statement) return fail(statement.error());
  sqlite3_bind_int64(statement->get(), 1, static_cast<sqlite3_int64>(limit));
  int rc;
  while ((rc = sqlite3_step(statement->get())) == SQLITE_ROW) {
    // Rows are the hook's own compact form; one that does not read back is skipped.
    const auto value = parse_strict(column_text(statement->get(), 0));
    if (!value) continue;
    auto event = event_from_json(*value);
    if (!event) continue;
    const json body = to_json_value(*event);
    RecentEvent recent;
    recent.received_ms = event->received_ms;
    recent.activity = body["activity"]["type"].get<std::string>();
    recent.skill = event->skill;
    recent.evidence = body["evidence"].get<std::string>();
    recent.session = event->session_id.substr(0, SESSION_PREFIX);
    out.recent.push_back(std::move(recent));
  }
  if (rc != SQLITE_DONE) return unreadable();
  return {};
}

using Database = std::unique_ptr<sqlite3, DbCloser>;

// The store's bytes as one consistent copy, taken under a shared lock that is held only
// for the copy: a hook that commits meanwhile waits for a memory copy, never for our
// queries. Nothing when there is no store yet.
Result<std::optional<Database>> snapshot_store(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Database>();
    return unreadable();
  }
  if (!S_ISREG(st.st_mode)) return unreadable();
  sqlite3* raw = nullptr;
  // Read-only: never created, never a write lock. An absolute path is never taken for a
  // URI, and NOFOLLOW keeps SQLite off a link swapped in since the check.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  Database disk(raw);
  if (rc != SQLITE_OK) return unreadable();
  sqlite3_busy_timeout(raw, READ_BUSY_TIMEOUT_MS);
  if (sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return unreadable();
  // The first read takes the shared lock (and refuses a store a crashed write left behind).
  auto copy = [&]() -> Result<std::optional<Database>> {
    auto tables = single_integer(raw, "SELECT COUNT(*) FROM sqlite_master");
    if (!tables) return fail(tables.error());
    // Read through SQLite's own descriptor: another descriptor of ours, once closed, would
    // drop this process's locks on the file.
    sqlite3_file* file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0 ||
        size > MAX_STORE_BYTES)
      return unreadable();
    if (size == 0) return std::optional<Database>();
    auto* bytes = static_cast<unsigned char*>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
    if (bytes == nullptr) return unreadable();
    if (file->pMethods->xRead(file, bytes, static_cast<int>(size), 0) != SQLITE_OK) {
      sqlite3_free(bytes);
      return unreadable();
    }
    sqlite3* memory = nullptr;
    if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(memory);
      sqlite3_free(bytes);
      return unreadable();
    }
    Database snapshot(memory);
    if (sqlite3_deserialize(memory, "main", bytes, size, size,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
      return unreadable();
    return std::optional<Database>(std::move(snapshot));
  }();
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  return copy;
}

Status<> read_store(const fs::path& path, std::size_t limit, ProjectActivity& out) {
  auto snapshot = snapshot_store(path);
  if (!snapshot) return fail(snapshot.error());
  if (!*snapshot) return {};
  sqlite3* db = (*snapshot)->get();
  // A fresh store holds no tables until its first event is committed.
  auto tables = single_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('events','stats')");
  if (!tables) return fail(tables.error());
  if (*tables < 2) return {};
  auto evicted = single_integer(db, EVICTED);
  if (!evicted) return fail(evicted.error());
  out.evicted = static_cast<std::uint64_t>(*evicted);
  if (auto skills = read_skills(db, out); !skills) return skills;
  return read_recent(db, limit, out);
}

// The spool's journal read as a snapshot: it is only ever replaced by a rename, so an
// open without its lock always sees one whole version.
Status<> read_spooled(const fs::path& path, ProjectActivity& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return unreadable();
  }
  auto file = open_regular(path);
  if (!file) return unreadable();
  auto bytes = read_up_to(file->fd.get(), MAX_JOURNAL_BYTES + 1);
  if (!bytes || bytes->size() > MAX_JOURNAL_BYTES) return unreadable();
  auto journal = parse_journal(*bytes);
  if (!journal) return unreadable();
  out.spooled = journal->events.size();
  return {};
}

}  // namespace

Result<ProjectActivity> read_activity(const fs::path& journal_directory, std::size_t recent_limit) {
  ProjectActivity out;
  struct stat st {};
  if (::lstat(journal_directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return unreadable();
  }
  if (!S_ISDIR(st.st_mode)) return unreadable();
  if (auto store = read_store(journal_directory / STORE_FILE, recent_limit, out); !store) return fail(store.error());
  if (auto spooled = read_spooled(journal_directory / SPOOL_DIRECTORY / QUEUE_FILE, out); !spooled)
    return fail(spooled.error());
  return out;
}

}  // namespace glimmerton
