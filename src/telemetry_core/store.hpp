// Store: one project's events in an SQLite file, bounded by age and row count, idempotent
// by event ID. One Store is used by one thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "support/result.hpp"
#include "telemetry_core/error.hpp"
#include "telemetry_core/event.hpp"

namespace glimmerton {

class Store {
 public:
  static Result<Store, Error> open(const std::filesystem::path& path, std::uint64_t max_rows,
                                   std::int64_t max_age_ms);

  // True when a new row was inserted, false when the event ID was already stored.
  Result<bool, Error> append(const Event& event, std::int64_t now_ms);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  Store(sqlite3* db, std::uint64_t max_rows, std::int64_t max_age_ms)
      : db_(db), max_rows_(max_rows), max_age_ms_(max_age_ms) {}

  std::unique_ptr<sqlite3, Closer> db_;
  std::uint64_t max_rows_;
  std::int64_t max_age_ms_;
};

}  // namespace glimmerton
