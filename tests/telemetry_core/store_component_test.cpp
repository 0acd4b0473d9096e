/*
 * Exercises Store on real SQLite files. Opening checks the limits and the path and creates the
 * schema; append checks the event, removes rows beyond the age limit, inserts the new row and then
 * enforces the row limit. That order decides many expected results: an event that is already too
 * old survives its own append, while one that overfills the store can be evicted at once. A
 * SqliteReader on the same file looks at the rows independently of the store.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "telemetry_core/sample_events.hpp"
#include "telemetry_core/sqlite_reader.hpp"
#include "telemetry_core/store.hpp"

namespace glimmerton {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::hex_id;
using testing::read_file;
using testing::sample_event;
using testing::SqliteReader;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t WEEK_MS = 604800000;

// All stores of one test share the same path, so a test can reopen the database with other limits.
// The defaults are wide enough to stay out of the way of tests that are not about limits.
class StoreTest : public ::testing::Test {
 protected:
  Store open(std::uint64_t max_rows = 10000, std::int64_t max_age = WEEK_MS) {
    auto store = Store::open(db_path(), max_rows, max_age);
    EXPECT_TRUE(store) << "open failed";
    return std::move(*store);
  }
  fs::path db_path() const { return dir_ / "events.sqlite"; }

  TempDir dir_;
};

TEST_F(StoreTest, OutOfRangeArgumentsAreInvalidAndCreateNothing) {
  const struct {
    std::uint64_t rows;
    // Rows may run from 1 to 1000000 and the age starts at 1. The limits are checked before the
    // path is touched, so no file may appear; the upper row limit and the lowest age are accepted
    // at the end.
    std::int64_t age;
  } cases[] = {{0, WEEK_MS}, {1000001, WEEK_MS}, {10, 0}, {10, -1}, {10, LLONG_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "/" + std::to_string(c.age));
    const auto store = Store::open(db_path(), c.rows, c.age);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, ErrorKind::Invalid);
    EXPECT_FALSE(fs::exists(db_path()));
  }
  EXPECT_TRUE(Store::open(db_path(), 1000000, 1));
}

TEST_F(StoreTest, CreatesAnOwnerOnlyDatabaseWithTheSchema) {
  // The file must be 0600 whatever the process's mask would allow.
  const mode_t saved_mask = ::umask(0);
  open();
  ::umask(saved_mask);
  EXPECT_EQ(file_mode(db_path()), 0600u);

  SqliteReader reader(db_path());
  // Ordered by rowid, the entries come in the order of creation. SQLite adds an automatic index
  // for each TEXT PRIMARY KEY, with no SQL of its own, and keeps the text of the other statements,
  // so a change to the schema must be repeated here.
  EXPECT_EQ(reader.rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{
                {"table", "events",
                 "CREATE TABLE events(id TEXT PRIMARY KEY, received_ms INTEGER NOT NULL, terminal "
                 "INTEGER NOT NULL, body TEXT NOT NULL)"},
                {"index", "sqlite_autoindex_events_1", "NULL"},
                {"index", "events_time", "CREATE INDEX events_time ON events(received_ms)"},
                {"table", "stats", "CREATE TABLE stats(name TEXT PRIMARY KEY, value INTEGER NOT NULL)"},
                {"index", "sqlite_autoindex_stats_1", "NULL"},
            }));
  EXPECT_EQ(reader.rows("SELECT name, value FROM stats"),
            (std::vector<std::vector<std::string>>{{"evicted", "0"}}));
  EXPECT_EQ(reader.rows("PRAGMA journal_mode")[0][0], "delete");

  // Opening again keeps the counters and adds nothing.
  ASSERT_EQ(reader.exec("UPDATE stats SET value=7"), SQLITE_OK);
  // The counter was set to 7 by hand; a second opening that inserted its starting row again would
  // reset it to 0 or add a row.
  open();
  EXPECT_EQ(reader.rows("SELECT name, value FROM stats"),
            (std::vector<std::vector<std::string>>{{"evicted", "7"}}));
}

TEST_F(StoreTest, UnsafePathsAreRefused) {
  const fs::path good = dir_ / "good.sqlite";
  // The link's target is a database that opens without trouble, so the first case is refused for
  // being a link and not for what it leads to.
  ASSERT_TRUE(Store::open(good, 10, WEEK_MS));
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"symlink to a good database", [&](const fs::path& p) { fs::create_symlink(good, p); }},
      {"dangling symlink", [&](const fs::path& p) { fs::create_symlink(dir_ / "nowhere", p); }},
      {"mode 0644", [](const fs::path& p) { write_file(p, "", 0644); }},
      {"mode 0640", [](const fs::path& p) { write_file(p, "", 0640); }},
      {"mode 0602", [](const fs::path& p) { write_file(p, "", 0602); }},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir_ / ("case" + std::to_string(n++) + ".sqlite");
    c.make(path);
    const auto store = Store::open(path, 10, WEEK_MS);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, ErrorKind::Unsafe);
  }
  // Creating a file through the dangling link would have made its target appear here.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// The path is checked and then opened; an entry swapped for a symbolic link in between
// must not lead SQLite to the link's target. A wrapper of the default VFS makes the swap
// at the first thing SQLite does with the name, after the store's own check.
struct SwappingVfs {
  // SQLite calls back through a plain function pointer, which carries no test object, so the state
  // is static and must be set before the wrapper is registered.
  static inline sqlite3_vfs* real = nullptr;
  static inline fs::path swap_path, swap_target;

  static int full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    // Matches only when SQLite is given the same absolute path that the test stored. Clearing
    // swap_path limits the swap to one time and also tells the test that it took place.
    if (!swap_path.empty() && fs::path(name) == swap_path) {
      fs::remove(swap_path);
      fs::create_symlink(swap_target, swap_path);
      swap_path.clear();
    }
    return real->xFullPathname(vfs, name, size, out);
  }
};

TEST_F(StoreTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const fs::path target = dir_ / "target.sqlite";
  write_file(target, "", 0600);
  write_file(db_path(), "", 0600);

  SwappingVfs::real = sqlite3_vfs_find(nullptr);
  ASSERT_NE(SwappingVfs::real, nullptr);
  // Copies the default VFS and replaces its name and one function, so all other file work goes to
  // the real one.
  sqlite3_vfs wrapper = *SwappingVfs::real;
  wrapper.zName = "glimmerton-swapping";
  wrapper.xFullPathname = &SwappingVfs::full_pathname;
  SwappingVfs::swap_path = fs::absolute(db_path());
  SwappingVfs::swap_target = target;
  // The 1 makes the wrapper the default, so a store that names no VFS uses it. It lives on this
  // function's stack and is unregistered before the assertions, since a failed ASSERT returns
  // early and would leave SQLite a dangling pointer.
  ASSERT_EQ(sqlite3_vfs_register(&wrapper, 1), SQLITE_OK);
  const auto store = Store::open(db_path(), 10, WEEK_MS);
  sqlite3_vfs_unregister(&wrapper);

  EXPECT_TRUE(SwappingVfs::swap_path.empty()) << "the swap did not happen";
  ASSERT_FALSE(store);
  // The kind is Sqlite and not Unsafe: the store's own check saw a regular file and passed, and
  // SQLite then refused the link. The target's size of 0 shows that nothing was written through
  // it.
  EXPECT_EQ(store.error().kind, ErrorKind::Sqlite);
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(StoreTest, MissingParentIsAnIoError) {
  const auto store = Store::open(dir_ / "absent" / "events.sqlite", 10, WEEK_MS);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), make_error(ErrorKind::Io, ENOENT));
}

TEST_F(StoreTest, AFileThatIsNotADatabaseIsAnSqliteError) {
  write_file(db_path(), std::string(8192, 'x'), 0600);
  const auto store = Store::open(db_path(), 10, WEEK_MS);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), make_error(ErrorKind::Sqlite, SQLITE_NOTADB));
  // The foreign content must be left alone and not replaced by a new database.
  EXPECT_EQ(read_file(db_path()), std::string(8192, 'x'));
}

// This SQLite is built to read names that begin "file:" as URIs; such a name must still
// be an ordinary file in the current directory, never an instruction to SQLite.
TEST_F(StoreTest, AUriLikeNameIsAPlainFileName) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  // Read as a URI, this would mean events.sqlite opened read-only, and the append below would
  // fail.
  const fs::path name = "file:events.sqlite?mode=ro&immutable=1";
  auto store = Store::open(name, 10, WEEK_MS);
  // The current directory belongs to the whole process, so it is restored before an assertion can
  // return early. The append then runs from the old directory, so an open store must not depend on
  // where it was opened.
  fs::current_path(previous);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->append(sample_event(1, 5), 5));

  EXPECT_FALSE(fs::exists(dir_ / "events.sqlite"));
  ASSERT_TRUE(fs::is_regular_file(dir_ / name));
  EXPECT_EQ(file_mode(dir_ / name), 0600u);
  SqliteReader reader(dir_ / name);
  EXPECT_EQ(reader.ids(), std::vector<std::string>{hex_id(1)});
}

TEST_F(StoreTest, AppendStoresTheEventAsItsJsonWithTerminalMark) {
  Store store = open();
  const Event started = sample_event(1, 1000, SessionStarted{});
  const Event outcome = sample_event(2, 2000, OutcomeReported{Outcome::Passed, 3, 0});
  EXPECT_EQ(store.append(started, 1000), true);
  EXPECT_EQ(store.append(outcome, 2000), true);

  SqliteReader reader(db_path());
  // The reader returns every column as text, so typeof is asked as well to show that the numbers
  // are stored as integers.
  EXPECT_EQ(reader.rows("SELECT id, received_ms, terminal, body, typeof(received_ms), "
                        "typeof(terminal) FROM events ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{
                {hex_id(1), "1000", "0", to_json_text(started), "integer", "integer"},
                {hex_id(2), "2000", "1", to_json_text(outcome), "integer", "integer"},
            }));
  // No rollback journal is left behind after the transaction.
  EXPECT_FALSE(fs::exists(dir_ / "events.sqlite-journal"));
}

// The expected marks follow the list above them: a failed invocation, a reported outcome and an
// ended session are terminal, the other four are not. Eviction spares terminal rows while others
// remain.
TEST_F(StoreTest, TerminalColumnFollowsTheActivity) {
  Store store = open();
  const Activity activities[] = {Invoked{},          InstructionsLoaded{},
                                 InvocationFailed{}, StageReported{Stage::Started},
                                 OutcomeReported{Outcome::Failed, 0, 1},
                                 SessionStarted{},   SessionEnded{}};
  unsigned n = 0;
  for (const Activity& activity : activities) ASSERT_TRUE(store.append(sample_event(++n, 1, activity), 1));
  SqliteReader reader(db_path());
  std::vector<std::string> terminal;
  for (const auto& row : reader.rows("SELECT terminal FROM events ORDER BY rowid")) terminal.push_back(row[0]);
  EXPECT_EQ(terminal, (std::vector<std::string>{"0", "0", "1", "0", "1", "0", "1"}));
}

TEST_F(StoreTest, DuplicateIsIgnoredButLimitsStillRun) {
  {
    // Age is measured from the second argument of append. With 500 as the current time and an age
    // of 1000 the cutoff is -500, so event 1 at time 0 stays for now.
    Store store = open(5, 1000);
    EXPECT_EQ(store.append(sample_event(1, 0), 0), true);
    EXPECT_EQ(store.append(sample_event(2, 5000), 500), true);
    EXPECT_EQ(store.append(sample_event(3, 5001), 500), true);
    EXPECT_EQ(store.append(sample_event(4, 5002), 500), true);
    // Same ID, different content: the stored row stays as it was.
    EXPECT_EQ(store.append(sample_event(2, 6000), 500), false);
  }
  SqliteReader reader(db_path());
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(1), hex_id(2), hex_id(3), hex_id(4)}));
  EXPECT_EQ(reader.rows("SELECT received_ms FROM events WHERE id='" + hex_id(2) + "'")[0][0], "5000");

  // A duplicate appended later still applies the age limit (event 1 is too old now) and
  // the row limit of this store (2 rows).
  Store smaller = open(2, 1000);
  // The cutoff is 5000 - 1000 = 4000, which removes event 1. Three rows remain for a limit of 2,
  // so event 2, the oldest at 5000, is evicted. Only that one is counted, as removal by age leaves
  // the counter alone.
  EXPECT_EQ(smaller.append(sample_event(4, 5002), 5000), false);
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(3), hex_id(4)}));
  EXPECT_EQ(reader.evicted(), 1);
}

TEST_F(StoreTest, FullStoreEvictsTheOldestNonTerminalRow) {
  Store store = open(3);
  for (unsigned i = 1; i <= 3; ++i) ASSERT_EQ(store.append(sample_event(i, i), 10), true);
  EXPECT_EQ(store.append(sample_event(4, 4), 10), true);
  SqliteReader reader(db_path());
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(2), hex_id(3), hex_id(4)}));
  EXPECT_EQ(reader.evicted(), 1);
}

TEST_F(StoreTest, EvictionOrderIsNonTerminalFirstThenOldestThenInsertion) {
  Store store = open(3);
  SqliteReader reader(db_path());
  const auto terminal = [](unsigned n, std::int64_t ms) { return sample_event(n, ms, SessionEnded{}); };
  ASSERT_TRUE(store.append(terminal(1, 1), 100));      // oldest, but terminal
  ASSERT_TRUE(store.append(sample_event(2, 10), 100));  // non-terminal, same time as 3
  ASSERT_TRUE(store.append(sample_event(3, 10), 100));
  ASSERT_TRUE(store.append(terminal(4, 20), 100));
  // Events 2 and 3 share time 10, so the one inserted first goes. Event 1 is older but terminal.
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(1), hex_id(3), hex_id(4)}));
  ASSERT_TRUE(store.append(terminal(5, 30), 100));
  // Event 3 was the last non-terminal row, so it goes before the terminal ones.
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(1), hex_id(4), hex_id(5)}));
  ASSERT_TRUE(store.append(terminal(6, 40), 100));
  // Only terminal rows are left, so the oldest, event 1, goes now.
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(4), hex_id(5), hex_id(6)}));
  EXPECT_EQ(reader.evicted(), 3);
}

TEST_F(StoreTest, NewNonTerminalEventIntoATerminalFullStoreIsEvictedAtOnce) {
  Store store = open(2);
  ASSERT_TRUE(store.append(sample_event(1, 1, InvocationFailed{}), 100));
  ASSERT_TRUE(store.append(sample_event(2, 2, SessionEnded{}), 100));
  // The result is true because the row was inserted; the row limit then removes it in the same
  // call as the single non-terminal row, although it is the newest.
  EXPECT_EQ(store.append(sample_event(3, 99, Invoked{}), 100), true);
  SqliteReader reader(db_path());
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(1), hex_id(2)}));
  EXPECT_EQ(reader.evicted(), 1);
}

TEST_F(StoreTest, OldEventIsInsertedAndRemovedByTheNextAppendWithoutCounting) {
  Store store = open(10, 1000);
  const std::int64_t now = 1700000000000;
  // The event is 1001 ms old for a limit of 1000, yet it stays until the next append, because the
  // age limit runs before the insert.
  EXPECT_EQ(store.append(sample_event(1, now - 1001), now), true);
  SqliteReader reader(db_path());
  EXPECT_EQ(reader.ids(), std::vector<std::string>{hex_id(1)});
  EXPECT_EQ(store.append(sample_event(2, now - 1000), now), true);  // exactly max age: kept
  EXPECT_EQ(reader.ids(), std::vector<std::string>{hex_id(2)});
  EXPECT_EQ(reader.evicted(), 0);
}

TEST_F(StoreTest, AgeCutoffSaturates) {
  Store store = open(10, LLONG_MAX);
  EXPECT_EQ(store.append(sample_event(1, 0), LLONG_MIN + 1), true);
  EXPECT_EQ(store.append(sample_event(2, 0), LLONG_MAX), true);
  SqliteReader reader(db_path());
  // Cutoff LLONG_MAX - LLONG_MAX = 0 keeps both; the first one's cutoff saturated low.
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(1), hex_id(2)}));

  Store short_lived = open(10, 1);
  // LLONG_MIN - 1 would wrap to LLONG_MAX and make the cutoff later than events 1 and 2 at time 0,
  // deleting both. Held at LLONG_MIN, it removes nothing.
  EXPECT_EQ(short_lived.append(sample_event(3, LLONG_MAX), LLONG_MIN), true);
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(1), hex_id(2), hex_id(3)}));
}

TEST_F(StoreTest, InvalidEventChangesNothing) {
  Store store = open();
  ASSERT_TRUE(store.append(sample_event(1, 1), 1));
  const std::string before = read_file(db_path());

  Event wrong_schema = sample_event(2, 2);
  wrong_schema.schema_version = 2;
  Event no_skill = sample_event(3, 3);
  no_skill.skill.reset();
  const auto schema = store.append(wrong_schema, 1);
  ASSERT_FALSE(schema);
  EXPECT_EQ(schema.error().kind, ErrorKind::Schema);
  // With this time the cutoff lies far beyond event 1, so running the age limit before checking
  // the event would delete that row and change the file.
  const auto invalid = store.append(no_skill, LLONG_MAX);  // would age everything out
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind, ErrorKind::Invalid);
  EXPECT_EQ(read_file(db_path()), before);
}

// Another process's write transaction outlasts the busy timeout: the append fails with
// SQLITE_BUSY, is rolled back, and the connection is usable again afterwards.
TEST_F(StoreTest, LockedDatabaseFailsTheAppendAndRollsBack) {
  Store store = open();
  ASSERT_TRUE(store.append(sample_event(1, 1), 1));
  SqliteReader other(db_path());
  // Holds SQLite's write lock through a second connection, which stands in for the other process.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const auto busy = store.append(sample_event(2, 2), 2);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), make_error(ErrorKind::Sqlite, SQLITE_BUSY));
  ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);

  // true and not false shows that the failed attempt left no row for event 2, and success shows
  // that it left no transaction open.
  EXPECT_EQ(store.append(sample_event(2, 2), 2), true);
  EXPECT_EQ(other.ids(), (std::vector<std::string>{hex_id(1), hex_id(2)}));
}

}  // namespace
}  // namespace glimmerton
