// A monitoring directory with one approved, active project, a real project folder, and
// the agent's hook payloads as the agent sends them; plus a reader of the event store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/strict_json.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton::testing {

namespace fs = std::filesystem;

// Lays out on disk what a hook run needs and reads back what it left. SetUp creates the project
// folder, a private monitoring directory and a projects.json that approves the project; the
// payload builders return JSON text that refers to the same folder, and rows() reads the event
// store in the project's journal. The journal directory is deliberately not created here, so tests
// can take its presence as a sign of how far a run got.
inline const std::string PROJECT_ID = "6f1c3a52-9a43-4b8e-9f0e-2f7f8c1a2b3c";

// One row of the events table. A body that does not parse is held as null, so comparisons on it
// fail in the test.
struct StoredRow {
  std::string id;
  std::int64_t received_ms = 0;
  int terminal = 0;
  json body;
};

// The rows of an events.sqlite in insertion order; nothing when the file is missing.
inline std::optional<std::vector<StoredRow>> stored_rows(const fs::path& database) {
  std::error_code ec;
  // A directory in the file's place counts as missing too. The error code overload keeps a missing
  // path from throwing.
  if (!fs::is_regular_file(database, ec)) return std::nullopt;
  sqlite3* db = nullptr;
  std::vector<StoredRow> rows;
  // Opened read-only so that looking at the store can neither create nor change it.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it still has to be closed.
    // Closing a null handle does nothing.
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << database;
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, received_ms, terminal, body FROM events ORDER BY rowid",
                         -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      StoredRow row;
      // The text belongs to the statement and is valid only until the next step, so it is copied
      // into the row.
      row.id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      row.received_ms = sqlite3_column_int64(stmt, 1);
      row.terminal = sqlite3_column_int(stmt, 2);
      row.body = parse_strict(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)))
                     .value_or(json());
      rows.push_back(std::move(row));
    }
  } else {
    ADD_FAILURE() << "cannot read events from " << database << ": " << sqlite3_errmsg(db);
  }
  // The statement goes first, because sqlite3_close refuses while one is still open. Finalizing
  // null is harmless, which covers a failed prepare.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The mode is set separately because the umask applies when directories are created. Only the last
// directory gets it; parents created on the way keep the default.
inline void make_dir(const fs::path& path, unsigned mode = 0700) {
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
}

// True for a dangling link as well, so tests notice a link that a plain existence check would
// miss.
inline bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

class HookFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dir(project_dir / "src" / "levels", 0755);
    make_dir(monitoring);
    write_projects(projects_document(project_entry()));
  }

  fs::path journal_dir() const { return monitoring / PROJECT_ID; }
  fs::path store_path() const { return journal_dir() / "events.sqlite"; }
  std::optional<std::vector<StoredRow>> rows() const { return stored_rows(store_path()); }
  // A missing store counts as zero rows, the same as an empty one.
  std::size_t row_count() const { return rows().value_or(std::vector<StoredRow>{}).size(); }

  json project_entry() const {
    return {{"id", PROJECT_ID},
            {"name", "Moonlit Harbor"},
            {"path", project_dir.string()},
            {"paused", false},
            {"hooksInstalled", true},
            {"command", "glimmerton-tovan --skill-hook"},
            {"pluginRoot", nullptr}};
  }
  static json projects_document(const json& entry) {
    // json::array makes the single entry a list explicitly, where bare braces around one value
    // could be read as the value itself.
    return {{"selectedProjectId", PROJECT_ID}, {"projects", json::array({entry})}};
  }
  void write_projects(const json& document) const {
    write_file(monitoring / "projects.json", document.dump(2), 0644);
  }

  // Hook payloads with the keys the agent sends, most of which hook mode ignores.
  json hook_base(const std::string& event, const std::string& session) const {
    return {{"session_id", session},
            {"transcript_path", "/home/dev/.claude/projects/moonlit/" + session + ".jsonl"},
            {"cwd", (project_dir / "src").string()},
            {"permission_mode", "default"},
            {"hook_event_name", event}};
  }
  std::string session_start(const std::string& session = "sess-7f3a") const {
    json j = hook_base("SessionStart", session);
    j["source"] = "startup";
    j["model"] = "claude-sonnet-4-5";
    return j.dump();
  }
  std::string session_end(const std::string& session = "sess-7f3a") const {
    json j = hook_base("SessionEnd", session);
    j["reason"] = "logout";
    return j.dump();
  }
  // The response and error keys are added only for the events that follow a call. A PreToolUse
  // payload carries neither.
  std::string tool_event(const std::string& event, const std::string& tool_use_id,
                         const std::string& tool = "Skill",
                         const std::string& skill = "level-balancer") const {
    json j = hook_base(event, "sess-7f3a");
    j["tool_name"] = tool;
    j["tool_input"] = {{"skill", skill}, {"args", "--difficulty hard levels/04.json"}};
    j["tool_use_id"] = tool_use_id;
    if (event == "PostToolUse") {
      j["tool_response"] = {{"success", true}, {"commandName", skill}};
    } else if (event == "PostToolUseFailure") {
      j["error"] = "Skill level-balancer failed: missing levels/04.json";
      j["is_interrupt"] = false;
    }
    return j.dump();
  }
  // The invocation is the tool use ID of the call being reported, and the session is the default
  // one of the other builders, so the report can be matched to that call.
  std::string outcome_report(const std::string& invocation, const std::string& report_id) const {
    return json{{"session_id", "sess-7f3a"},
                {"cwd", project_dir.string()},
                {"invocation_id", invocation},
                {"report_id", report_id},
                {"skill", "level-balancer"},
                {"result", {{"type", "outcome"}, {"outcome", "passed"},
                            {"checks_passed", 4}, {"checks_failed", 0}}}}
        .dump();
  }

  // Declared first because the two paths below are initialized from it, and members are
  // initialized in declaration order.
  TempDir tmp;
  fs::path monitoring = tmp / "monitoring";
  fs::path project_dir = tmp / "moonlit-harbor";
};

}  // namespace glimmerton::testing
