/*
 * Keeps events that wait for the store in an on-disk journal. Both enqueue and replay pass a
 * change function to transact, which takes the lock, reads queue.json, lets the function alter the
 * Journal in memory and swaps in a complete new file. The journal is read afresh for each
 * transaction, so the files are the state that processes share. A step that fails before the
 * rename leaves the old journal in place.
 */
#include "telemetry_core/retry_spool.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>

#include "support/file_io.hpp"
#include "support/text.hpp"

namespace glimmerton {

namespace {

constexpr std::uint64_t MAX_ITEMS_LIMIT = MAX_JOURNAL_EVENTS;
// The lock sits in its own file because the rename replaces queue.json: a lock held on the old
// queue.json would not stop a process that opens the new one.
constexpr const char* LOCK_FILE = "lock";
constexpr const char* JOURNAL_FILE = "queue.json";
constexpr const char* NEXT_FILE = "queue.next";

std::unexpected<Error> error(ErrorKind kind, int code = 0) {
  return fail_with(make_error(kind, code));
}
std::unexpected<Error> io_error() { return error(ErrorKind::Io, errno); }

// Any group or other permission bit disqualifies a file: 0600 and 0700 pass, 0640 does not. After
// lstat a symbolic link fails too, as it is not a regular file.
bool is_private_file(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0; }

void saturating_increment(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

std::optional<std::uint64_t> counter(const json& stats, std::string_view key) {
  const json* value = member(stats, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

Result<RetryStats, Error> stats_from_json(const json& value) {
  constexpr std::string_view KEYS[] = {"queued", "dropped", "replayed", "expired"};
  if (!value.is_object() || value.size() != std::size(KEYS)) return error(ErrorKind::Json);
  std::uint64_t counts[std::size(KEYS)] = {};
  for (std::size_t i = 0; i < std::size(KEYS); ++i) {
    const auto count = counter(value, KEYS[i]);
    if (!count) return error(ErrorKind::Json);
    counts[i] = *count;
  }
  return RetryStats{counts[0], counts[1], counts[2], counts[3]};
}

// Replaces queue.json with the new text: written to queue.next, flushed, renamed over,
// and the directory flushed so that the rename survives a crash.
Status<Error> write_journal(const std::filesystem::path& directory, std::string_view text) {
  const std::filesystem::path next = directory / NEXT_FILE;
  auto file = private_file(next);
  if (!file) return fail_with(file.error());
  // An earlier run that stopped before its rename may have left text in queue.next.
  if (::ftruncate(file->get(), 0) != 0) return io_error();
  if (auto written = write_all(file->get(), text); !written) return error(ErrorKind::Io, written.error());
  // The data must be on disk before the rename; otherwise a crash could leave queue.json naming a
  // file whose contents never arrived.
  if (::fsync(file->get()) != 0) return io_error();
  file->reset();
  if (::rename(next.c_str(), (directory / JOURNAL_FILE).c_str()) != 0) return io_error();
  if (auto synced = sync_directory(directory); !synced) return error(ErrorKind::Io, synced.error());
  return {};
}

// The frame every operation runs in: lock, read and check the journal, change it in
// memory, write it back. The lock is released when its descriptor closes on return.
template <class T>
Result<T, Error> transact(const std::filesystem::path& directory,
                          const std::function<T(Journal&)>& change) {
  auto lock = private_file(directory / LOCK_FILE);
  if (!lock) return fail_with(lock.error());
  if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
    // "retry spool busy": another process is inside its own transaction.
    return error(ErrorKind::Io, EWOULDBLOCK);
  }

  auto journal_file = private_file(directory / JOURNAL_FILE);
  if (!journal_file) return fail_with(journal_file.error());
  struct stat st {};
  if (::fstat(journal_file->get(), &st) != 0) return io_error();
  if (static_cast<std::uint64_t>(st.st_size) > MAX_JOURNAL_BYTES) return error(ErrorKind::Invalid);
  // One byte past the limit is enough for parse_journal to see that the file is too long, should
  // it have grown since fstat.
  auto text = read_up_to(journal_file->get(), MAX_JOURNAL_BYTES + 1);
  if (!text) return error(ErrorKind::Io, text.error());
  auto journal = parse_journal(*text);
  if (!journal) return fail_with(journal.error());

  T result = change(*journal);
  // Overwrites whatever count the file or the change left, so queued matches the events about to
  // be written.
  journal->stats.queued = journal->events.size();

  const std::string next = journal_to_text(*journal);
  // Refused before anything is written, since parse_journal would reject a larger file in later
  // transactions.
  if (next.size() > MAX_JOURNAL_BYTES) return error(ErrorKind::Invalid);
  if (auto written = write_journal(directory, next); !written) return fail_with(written.error());
  return result;
}

}  // namespace

Result<Journal, Error> parse_journal(std::string_view text) {
  if (text.size() > MAX_JOURNAL_BYTES) return error(ErrorKind::Invalid);
  // private_file creates a missing queue.json with no bytes, so the first transaction starts from
  // an empty journal.
  if (text.empty()) return Journal{};
  const auto value = parse_strict(text);
  if (!value || !value->is_object() || value->size() != 2) return error(ErrorKind::Json);
  const json* events = member(*value, "events");
  const json* stats = member(*value, "stats");
  if (events == nullptr || !events->is_array() || stats == nullptr) return error(ErrorKind::Json);

  Journal journal;
  auto parsed_stats = stats_from_json(*stats);
  if (!parsed_stats) return fail_with(parsed_stats.error());
  journal.stats = *parsed_stats;
  journal.events.reserve(std::min(events->size(), MAX_JOURNAL_EVENTS));
  for (const json& item : *events) {
    auto event = event_from_json(item);
    if (!event) return fail_with(event.error());
    journal.events.push_back(std::move(*event));
  }
  // Counted after the conversion, so a malformed item reports its own error before an excess of
  // events reports Invalid. Validation comes last, and one bad event refuses the whole journal.
  if (journal.events.size() > MAX_JOURNAL_EVENTS) return error(ErrorKind::Invalid);
  for (const Event& event : journal.events) {
    if (auto valid = event.validate(); !valid) return fail_with(valid.error());
  }
  return journal;
}

std::string journal_to_text(const Journal& journal) {
  std::string out = "{\"events\":[";
  bool first = true;
  for (const Event& event : journal.events) {
    if (!first) out += ',';
    first = false;
    out += to_json_text(event);
  }
  out += "],\"stats\":{\"queued\":";
  out += std::to_string(journal.stats.queued);
  out += ",\"dropped\":";
  out += std::to_string(journal.stats.dropped);
  out += ",\"replayed\":";
  out += std::to_string(journal.stats.replayed);
  out += ",\"expired\":";
  out += std::to_string(journal.stats.expired);
  out += "}}";
  return out;
}

Result<UniqueFd, Error> private_file(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return error(ErrorKind::Io, ENOENT);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !is_private_file(st)) return error(ErrorKind::Unsafe);
  // O_NOFOLLOW refuses a symbolic link put in place after lstat. An absent file is created with
  // mode 0600, which passes the check below.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return io_error();
  // The path may have changed between the look and the open; the descriptor decides.
  if (::fstat(fd.get(), &st) != 0) return io_error();
  if (!is_private_file(st)) return error(ErrorKind::Unsafe);
  return fd;
}

Result<RetrySpool, Error> RetrySpool::open(const std::filesystem::path& directory,
                                           std::uint64_t max_items, std::int64_t max_age_ms) {
  if (max_items < 1 || max_items > MAX_ITEMS_LIMIT || max_age_ms <= 0) {
    return error(ErrorKind::Invalid);
  }
  if (directory.native().find('\0') != std::string::npos) return error(ErrorKind::Io, ENOENT);
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return io_error();
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) return io_error();
  if (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) return error(ErrorKind::Unsafe);
  return RetrySpool(directory, max_items, max_age_ms);
}

Result<bool, Error> RetrySpool::enqueue(const Event& event) {
  if (auto valid = event.validate(); !valid) return fail_with(valid.error());
  return transact<bool>(directory_, [&](Journal& journal) {
    // The duplicate test comes before the capacity test, so a repeated event_id at a full queue
    // returns false without counting as dropped.
    for (const Event& queued : journal.events) {
      if (queued.event_id == event.event_id) return false;
    }
    if (journal.events.size() < max_items_) {
      journal.events.push_back(event);
      return true;
    }
    saturating_increment(journal.stats.dropped);
    return false;
  });
}

Result<RetryStats, Error> RetrySpool::replay(Store& store, std::int64_t now_ms) {
  // With now_ms 10000 and an age limit of 3000 the cutoff is 7000: an event received at 7000 stays
  // eligible, one at 6999 expires. Clamping keeps a very early now_ms from wrapping into a large
  // cutoff.
  const std::int64_t cutoff = saturating_sub(now_ms, max_age_ms_);
  return transact<RetryStats>(directory_, [&](Journal& journal) {
    // The journal is rewritten only after the appends, so a run that stops in between offers the
    // same events again instead of losing them.
    std::vector<Event> kept;
    kept.reserve(journal.events.size());
    bool append_failed = false;
    for (Event& event : journal.events) {
      // Age is tested first, so expired events are still removed after an append has failed. The
      // others are then kept without being offered, which preserves their order.
      if (event.received_ms < cutoff) {
        saturating_increment(journal.stats.expired);
      } else if (append_failed) {
        kept.push_back(std::move(event));
      } else if (store.append(event, now_ms)) {
        saturating_increment(journal.stats.replayed);
      } else {
        // The store's reason is not kept: the event simply waits for a later run.
        append_failed = true;
        kept.push_back(std::move(event));
      }
    }
    journal.events = std::move(kept);
    RetryStats stats = journal.stats;
    // transact sets queued only after this function returns, so the returned copy needs its own
    // count.
    stats.queued = journal.events.size();
    return stats;
  });
}

}  // namespace glimmerton
