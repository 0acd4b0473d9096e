// A test's own SQLite connection to a store file, to look at what was really written.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace glimmerton::testing {

class SqliteReader {
 public:
  explicit SqliteReader(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~SqliteReader() { sqlite3_close_v2(db_); }
  SqliteReader(const SqliteReader&) = delete;
  SqliteReader& operator=(const SqliteReader&) = delete;

  // Every row of the query, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        db_, sql.c_str(),
        [](void* target, int n, char** values, char**) {
          auto& rows = *static_cast<std::vector<std::vector<std::string>>*>(target);
          rows.emplace_back();
          for (int i = 0; i < n; ++i) rows.back().push_back(values[i] ? values[i] : "NULL");
          return 0;
        },
        &out, &message);
    if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (message ? message : "?");
    sqlite3_free(message);
    return out;
  }

  // The event IDs in insertion order.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& row : rows("SELECT id FROM events ORDER BY rowid")) out.push_back(row[0]);
    return out;
  }

  long long evicted() {
    const auto result = rows("SELECT value FROM stats WHERE name='evicted'");
    return result.size() == 1 ? std::stoll(result[0][0]) : -1;
  }

  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace glimmerton::testing
