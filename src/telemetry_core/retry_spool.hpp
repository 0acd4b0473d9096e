// RetrySpool: events the store could not take, kept in a small private JSON journal and
// moved into the store by a later run. Every operation takes the spool's own lock
// without waiting and rewrites the journal atomically and durably. Two operations at the
// same moment, from other processes or other threads, exclude each other through that
// lock: the later one fails at once as busy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "support/unique_fd.hpp"
#include "telemetry_core/error.hpp"
#include "telemetry_core/event.hpp"
#include "telemetry_core/store.hpp"

namespace glimmerton {

struct RetryStats {
  std::uint64_t queued = 0;
  std::uint64_t dropped = 0;
  std::uint64_t replayed = 0;
  std::uint64_t expired = 0;
  friend bool operator==(const RetryStats&, const RetryStats&) = default;
};

// The journal's hard bounds, whatever the spool was opened with.
constexpr std::size_t MAX_JOURNAL_BYTES = 4194304;
constexpr std::size_t MAX_JOURNAL_EVENTS = 1024;

// The content of queue.json: queued events, oldest first, and the running counters.
struct Journal {
  std::vector<Event> events;
  RetryStats stats;
  friend bool operator==(const Journal&, const Journal&) = default;
};

// Reads journal text with the strict rules: empty text is the empty journal; otherwise
// exactly the keys "events" and "stats" (and the four counters), at most
// MAX_JOURNAL_EVENTS events, each passing Event::validate.
Result<Journal, Error> parse_journal(std::string_view text);

// The compact journal text, "events" before "stats".
std::string journal_to_text(const Journal& journal);

class RetrySpool {
 public:
  static Result<RetrySpool, Error> open(const std::filesystem::path& directory,
                                        std::uint64_t max_items, std::int64_t max_age_ms);

  // True when added; false when already queued or the queue was full (then counted dropped).
  Result<bool, Error> enqueue(const Event& event);

  // Moves queued events into the store, oldest first; expires those older than max age.
  Result<RetryStats, Error> replay(Store& store, std::int64_t now_ms);

 private:
  RetrySpool(std::filesystem::path directory, std::uint64_t max_items, std::int64_t max_age_ms)
      : directory_(std::move(directory)), max_items_(max_items), max_age_ms_(max_age_ms) {}

  std::filesystem::path directory_;
  std::uint64_t max_items_;
  std::int64_t max_age_ms_;
};

// Opens a file for reading and writing, creating it with bits 0600; an existing path
// must be a regular file without group or other bits (Unsafe otherwise).
Result<UniqueFd, Error> private_file(const std::filesystem::path& path);

}  // namespace glimmerton
