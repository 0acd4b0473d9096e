/*
 * Runs RetrySpool on real files in a temporary directory. Events enter through enqueue, which
 * updates queue.json while holding the lock file, and leave through replay, which moves them into
 * a Store or expires them. The counters live in the same journal as the events, so the tests read
 * that file back to judge an operation. Faults are made by planting files, by holding the lock
 * from a forked process or by locking the database from a second connection. The last test covers
 * private_file, which opens a file for its owner alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "support/temp_dir.hpp"
#include "telemetry_core/retry_spool.hpp"
#include "telemetry_core/sample_events.hpp"
#include "telemetry_core/sqlite_reader.hpp"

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

// Seven days: 7 * 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t WEEK_MS = 604800000;

// A separate process that holds the spool's lock until it is let go (or the test ends).
class LockHolder {
 public:
  // Two pipes connect parent and child: the child reports on the first whether it got the lock,
  // then waits on the second until the parent closes it. If the pipes or the fork fail, holding()
  // stays false, so a test must check it before relying on the lock.
  explicit LockHolder(const fs::path& lock_path) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    // Built before the fork, so that the child needs no memory allocation and makes just plain
    // system calls.
    const std::string path = lock_path.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(60);  // never outlive a broken test
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      // flock belongs to the open file, so this descriptor conflicts with one the spool opens
      // itself. Without LOCK_NB the call waits for a lock held elsewhere, and the parent's poll
      // then gives up after 20 seconds.
      const char answer = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      char ignored;
      // The parent never writes to this pipe. read returns 0 once the last write end is closed,
      // which is why the child closed its own copy above; a negative result, such as an
      // interrupted call, is tried again.
      while (::read(release[0], &ignored, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    // The parent has closed its own write end, so a child that dies early makes the pipe report
    // end of file. poll then returns at once, read gives 0 and holding_ stays false.
    pollfd wait{ready[0], POLLIN, 0};
    char answer = 'n';
    if (::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &answer, 1) == 1) holding_ = answer == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { let_go(); }
  // Closing the pipe must come before waitpid, since the child exits only after seeing end of
  // file. Waiting then ensures that the process, and its lock with it, is gone on return. Both
  // fields are reset to -1, so the destructor may repeat the call after a test has made it.
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// Every test gets a fresh temporary directory, and the spool lies in a subdirectory that does not
// exist until open() or the test makes it.
class RetrySpoolTest : public ::testing::Test {
 protected:
  fs::path spool_dir() const { return dir_ / "retry"; }
  fs::path queue() const { return spool_dir() / "queue.json"; }

  // Uses EXPECT because ASSERT returns without a value and so works only in void functions. The
  // same holds for journal() below.
  RetrySpool open(std::uint64_t max_items = 256, std::int64_t max_age = WEEK_MS) {
    auto spool = RetrySpool::open(spool_dir(), max_items, max_age);
    EXPECT_TRUE(spool) << "open failed";
    return std::move(*spool);
  }
  Journal journal() {
    const auto parsed = parse_journal(read_file(queue()));
    EXPECT_TRUE(parsed) << "journal unreadable";
    return parsed ? *parsed : Journal{};
  }
  // Goes around the spool, so a test can plant a state that enqueue would not produce, such as
  // more events than the spool's limit.
  void write_journal(const Journal& journal) { write_file(queue(), journal_to_text(journal), 0600); }
  std::vector<std::string> queued_ids() {
    std::vector<std::string> ids;
    for (const Event& e : journal().events) ids.push_back(e.event_id);
    return ids;
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(spool_dir())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before tests compare them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

// The item limit runs from 1 to 1024 and the age must be at least 1. Refused values must leave no
// directory behind, and both accepted edges are opened at the end.
TEST_F(RetrySpoolTest, OpenChecksItsBoundsFirst) {
  const struct {
    std::uint64_t items;
    std::int64_t age;
  } cases[] = {{0, WEEK_MS}, {1025, WEEK_MS}, {256, 0}, {256, -5}};
  for (const auto& c : cases) {
    const auto spool = RetrySpool::open(spool_dir(), c.items, c.age);
    ASSERT_FALSE(spool);
    EXPECT_EQ(spool.error().kind, ErrorKind::Invalid);
    EXPECT_FALSE(fs::exists(spool_dir()));
  }
  EXPECT_TRUE(RetrySpool::open(spool_dir(), 1024, 1));
}

TEST_F(RetrySpoolTest, OpenCreatesOnlyAPrivateDirectory) {
  // With an empty mask nothing is filtered from the requested mode, so 0700 must come from open
  // itself. The mask belongs to the whole process and is put back at once.
  const mode_t saved_mask = ::umask(0);
  open();
  ::umask(saved_mask);
  EXPECT_EQ(file_mode(spool_dir()), 0700u);
  EXPECT_TRUE(entries().empty());
  open();  // an existing private directory is fine

  // Only the last directory of the path is created; a missing parent is reported as ENOENT.
  const auto nested = RetrySpool::open(dir_ / "absent" / "retry", 256, WEEK_MS);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), make_error(ErrorKind::Io, ENOENT));
}

TEST_F(RetrySpoolTest, OpenRefusesAnUnsafeDirectory) {
  fs::create_directory(dir_ / "real", dir_.path());
  // The link's target is made exactly 0700, so the link itself is the one reason left for refusing
  // the first case.
  fs::permissions(dir_ / "real", fs::perms::owner_all, fs::perm_options::replace);
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"symlink to a private directory", [&](const fs::path& p) { fs::create_directory_symlink(dir_ / "real", p); }},
      {"regular file", [](const fs::path& p) { write_file(p, "", 0600); }},
      {"mode 0750", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0750); }},
      {"mode 0701", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0701); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir_ / ("spool" + std::to_string(n++));
    c.make(path);
    const auto spool = RetrySpool::open(path, 256, WEEK_MS);
    ASSERT_FALSE(spool);
    EXPECT_EQ(spool.error().kind, ErrorKind::Unsafe);
  }
}

TEST_F(RetrySpoolTest, FirstEnqueueLeavesLockAndJournalOnly) {
  RetrySpool spool = open();
  const Event event = sample_event(1, 100);
  // enqueue has three outcomes: an error, true for an event added and false for one that was not.
  // Comparing with true tells them apart, while ASSERT_TRUE on the call, as in later tests, shows
  // only that no error came back.
  EXPECT_EQ(spool.enqueue(event), true);
  EXPECT_EQ(entries(), (std::vector<std::string>{"lock", "queue.json"}));
  EXPECT_EQ(file_mode(spool_dir() / "lock"), 0600u);
  EXPECT_EQ(file_mode(queue()), 0600u);
  EXPECT_EQ(read_file(spool_dir() / "lock"), "");
  EXPECT_EQ(read_file(queue()), "{\"events\":[" + to_json_text(event) +
                                    "],\"stats\":{\"queued\":1,\"dropped\":0,\"replayed\":0,\"expired\":0}}");
}

TEST_F(RetrySpoolTest, SameEventTwiceIsKeptOnce) {
  RetrySpool spool = open();
  EXPECT_EQ(spool.enqueue(sample_event(1, 100)), true);
  // The whole text is kept, so the comparison below also shows that a duplicate changes neither
  // the stored time nor a counter.
  const std::string after_first = read_file(queue());
  EXPECT_EQ(spool.enqueue(sample_event(1, 999)), false);  // same ID decides
  EXPECT_EQ(read_file(queue()), after_first);
}

TEST_F(RetrySpoolTest, FullQueueDropsAndCounts) {
  RetrySpool spool = open(2);
  EXPECT_EQ(spool.enqueue(sample_event(1, 1)), true);
  EXPECT_EQ(spool.enqueue(sample_event(2, 2)), true);
  EXPECT_EQ(spool.enqueue(sample_event(3, 3)), false);
  EXPECT_EQ(spool.enqueue(sample_event(1, 1)), false);  // already queued: not a drop
  EXPECT_EQ(spool.enqueue(sample_event(4, 4)), false);
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{hex_id(1), hex_id(2)}));
  // The order is queued, dropped, replayed, expired. Events 3 and 4 found the queue full and make
  // two drops; the repeated event 1 is recognised as a duplicate first and adds none.
  EXPECT_EQ(journal().stats, (RetryStats{2, 2, 0, 0}));
}

TEST_F(RetrySpoolTest, InvalidEventIsRefusedBeforeTheLock) {
  RetrySpool spool = open();
  Event event = sample_event(1, 1);
  event.schema_version = 3;
  const auto result = spool.enqueue(event);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Schema);
  // Not even the lock file exists, so the event was checked before the spool touched the disk.
  EXPECT_TRUE(entries().empty());
}

TEST_F(RetrySpoolTest, EmptyJournalFileIsAnEmptyJournal) {
  RetrySpool spool = open();
  write_file(queue(), "", 0600);
  EXPECT_EQ(spool.enqueue(sample_event(1, 1)), true);
  EXPECT_EQ(journal().stats, (RetryStats{1, 0, 0, 0}));
}

// A counter at its maximum must stay there, as one more would wrap it to 0. The planted journal
// holds two events although the limit is 1: enqueue drops the new one but does not trim the
// others, so queued stays 2.
TEST_F(RetrySpoolTest, CountersSaturate) {
  RetrySpool spool = open(1, 10);
  Journal full;
  full.events = {sample_event(1, 0), sample_event(2, 1000)};  // more than this spool allows
  full.stats = {2, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX};
  write_journal(full);
  EXPECT_EQ(spool.enqueue(sample_event(3, 1)), false);
  EXPECT_EQ(journal().stats, (RetryStats{2, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX}));

  const fs::path db = dir_ / "events.sqlite";
  auto store = Store::open(db, 100, WEEK_MS);
  ASSERT_TRUE(store);
  // The age limit is 10, so the cutoff is 1000 - 10 = 990: event 1 at time 0 is older, event 2 at
  // 1000 is not.
  const auto stats = spool.replay(*store, 1000);  // event 1 expires, event 2 is replayed
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (RetryStats{0, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX}));
  EXPECT_EQ(journal().stats, *stats);
}

TEST_F(RetrySpoolTest, ReplayMovesEventsIntoTheStoreInOrder) {
  RetrySpool spool = open();
  for (unsigned i = 1; i <= 3; ++i) ASSERT_TRUE(spool.enqueue(sample_event(i, 1000 + i)));
  auto store = Store::open(dir_ / "events.sqlite", 100, WEEK_MS);
  ASSERT_TRUE(store);
  // Event 2 is in the store first, so the final row order is 2, 1, 3. Its replay adds no row, yet
  // it leaves the queue and counts among the three replayed.
  ASSERT_TRUE(store->append(sample_event(2, 1002), 2000));  // already stored: still replayed

  const auto stats = spool.replay(*store, 2000);
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (RetryStats{0, 0, 3, 0}));
  EXPECT_EQ(journal(), (Journal{{}, {0, 0, 3, 0}}));
  SqliteReader reader(dir_ / "events.sqlite");
  EXPECT_EQ(reader.ids(), (std::vector<std::string>{hex_id(2), hex_id(1), hex_id(3)}));
}

TEST_F(RetrySpoolTest, ReplayExpiresOnlyEventsOlderThanTheCutoff) {
  const std::int64_t now = 1700000000000, age = 1000;
  RetrySpool spool = open(256, age);
  // The cutoff is 1700000000000 - 1000 = 1699999999000. Event 1 is one millisecond older and
  // expires; event 2 lies exactly on the cutoff and is replayed.
  ASSERT_TRUE(spool.enqueue(sample_event(1, now - age - 1)));
  ASSERT_TRUE(spool.enqueue(sample_event(2, now - age)));
  auto store = Store::open(dir_ / "events.sqlite", 100, WEEK_MS);
  ASSERT_TRUE(store);
  const auto stats = spool.replay(*store, now);
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (RetryStats{0, 0, 1, 1}));
  SqliteReader reader(dir_ / "events.sqlite");
  EXPECT_EQ(reader.ids(), std::vector<std::string>{hex_id(2)});
}

TEST_F(RetrySpoolTest, ReplayCutoffSaturates) {
  RetrySpool spool = open(256, LLONG_MAX);
  ASSERT_TRUE(spool.enqueue(sample_event(1, 0)));
  auto store = Store::open(dir_ / "events.sqlite", 100, LLONG_MAX);
  ASSERT_TRUE(store);
  // The plain difference, LLONG_MIN + 1 - LLONG_MAX, does not fit in 64 bits and would wrap to 2,
  // which makes the event at time 0 look expired. Held at the lowest value, the cutoff lets it be
  // replayed.
  const auto stats = spool.replay(*store, LLONG_MIN + 1);
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (RetryStats{0, 0, 1, 0}));
}

// The store is locked by another connection: the first append fails, nothing more is
// tried, but expiry still runs over the whole queue.
TEST_F(RetrySpoolTest, ReplayStopsAppendingAfterAFailureButKeepsExpiring) {
  const std::int64_t now = 1700000000000, age = 1000;
  RetrySpool spool = open(256, age);
  ASSERT_TRUE(spool.enqueue(sample_event(1, now - 5000)));  // expired
  ASSERT_TRUE(spool.enqueue(sample_event(2, now)));
  ASSERT_TRUE(spool.enqueue(sample_event(3, now - 5000)));  // expired after the failure
  ASSERT_TRUE(spool.enqueue(sample_event(4, now)));
  const fs::path db = dir_ / "events.sqlite";
  auto store = Store::open(db, 100, WEEK_MS);
  ASSERT_TRUE(store);
  SqliteReader other(db);
  // BEGIN IMMEDIATE takes SQLite's write lock at once. The store was opened beforehand, so it is
  // the append that meets the lock and not the opening.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);

  const auto stats = spool.replay(*store, now);
  ASSERT_TRUE(stats);
  // Event 1 expires before the failure and event 3 after it, while 2 and 4 stay queued in their
  // order.
  EXPECT_EQ(*stats, (RetryStats{2, 0, 0, 2}));
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{hex_id(2), hex_id(4)}));
  ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  EXPECT_TRUE(other.ids().empty());

  // With the store free again, the next replay delivers both.
  const auto later = spool.replay(*store, now);
  ASSERT_TRUE(later);
  // The counters add up over calls: the 2 expired are those of the first replay, carried in the
  // journal.
  EXPECT_EQ(*later, (RetryStats{0, 0, 2, 2}));
  EXPECT_EQ(other.ids(), (std::vector<std::string>{hex_id(2), hex_id(4)}));
}

TEST_F(RetrySpoolTest, ReplayRewritesTheJournalEvenWhenNothingChanged) {
  RetrySpool spool = open();
  // Valid content in a layout the writer does not use: spaces, a line break and stats first.
  // Compact text afterwards proves a rewrite, and the 4 drops must be carried over.
  write_file(queue(), "{ \"stats\": {\"queued\": 0, \"dropped\": 4, \"replayed\": 0, \"expired\": 0},\n"
                      "  \"events\": [] }\n", 0600);
  auto store = Store::open(dir_ / "events.sqlite", 100, WEEK_MS);
  ASSERT_TRUE(store);
  ASSERT_TRUE(spool.replay(*store, 1));
  EXPECT_EQ(read_file(queue()),
            "{\"events\":[],\"stats\":{\"queued\":0,\"dropped\":4,\"replayed\":0,\"expired\":0}}");
}

TEST_F(RetrySpoolTest, StaleNextFileIsReplacedWhole) {
  RetrySpool spool = open();
  // The leftover is far longer than the new journal, so writing over it without truncating would
  // leave a tail of z and an unreadable queue.
  write_file(spool_dir() / "queue.next", std::string(10000, 'z'), 0600);
  ASSERT_TRUE(spool.enqueue(sample_event(1, 1)));
  EXPECT_EQ(entries(), (std::vector<std::string>{"lock", "queue.json"}));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{hex_id(1)});
}

// Every damaged journal blocks both operations and stays exactly as it was.
TEST_F(RetrySpoolTest, DamagedJournalBlocksBothOperations) {
  Journal too_many;
  // The loop includes its limit and so makes 1025 events, one too many.
  for (unsigned i = 0; i <= MAX_JOURNAL_EVENTS; ++i) too_many.events.push_back(sample_event(i, 1));
  Journal with_invalid{{sample_event(1, 1)}, {}};
  // sample_event gives an Invoked event the evidence Observed, so Reported contradicts the
  // activity and makes an otherwise sound event invalid.
  with_invalid.events[0].evidence = Evidence::Reported;
  const struct {
    const char* what;
    std::string text;
    ErrorKind kind;
  } cases[] = {
      {"extra key", "{\"events\":[],\"stats\":{\"queued\":0,\"dropped\":0,\"replayed\":0,\"expired\":0},\"x\":0}",
       ErrorKind::Json},
      {"truncated", journal_to_text(Journal{{sample_event(1, 1)}, {}}).substr(0, 50), ErrorKind::Json},
      {"binary", std::string("\x00\xff\x01", 3), ErrorKind::Json},
      {"over 4 MiB", std::string(MAX_JOURNAL_BYTES + 1, ' '), ErrorKind::Invalid},
      {"1025 events", journal_to_text(too_many), ErrorKind::Invalid},
      {"invalid event", journal_to_text(with_invalid), ErrorKind::Invalid},
  };
  auto store = Store::open(dir_ / "events.sqlite", 100, WEEK_MS);
  ASSERT_TRUE(store);
  RetrySpool spool = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(queue(), c.text, 0600);
    const auto enqueued = spool.enqueue(sample_event(77, 1));
    ASSERT_FALSE(enqueued);
    EXPECT_EQ(enqueued.error().kind, c.kind);
    const auto replayed = spool.replay(*store, 1);
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error().kind, c.kind);
    // The damaged text must remain byte for byte, since replacing it with an empty journal would
    // destroy events that might still be recovered.
    EXPECT_EQ(read_file(queue()), c.text);
    EXPECT_FALSE(fs::exists(spool_dir() / "queue.next"));
  }
}

TEST_F(RetrySpoolTest, UnsafeSpoolFilesAreRefused) {
  const fs::path outside = dir_ / "outside";
  write_file(outside, "", 0600);
  const struct {
    const char* what;
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"lock is a symlink", "lock", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"lock has group bits", "lock", [](const fs::path& p) { write_file(p, "", 0640); }},
      {"lock is a directory", "lock", [](const fs::path& p) { fs::create_directory(p); }},
      {"journal is a symlink", "queue.json", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"journal has other bits", "queue.json", [](const fs::path& p) { write_file(p, "", 0604); }},
      {"next is a symlink", "queue.next", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"next has group bits", "queue.next", [](const fs::path& p) { write_file(p, "", 0660); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(spool_dir());
    RetrySpool spool = open();
    // A normal enqueue first creates a sound lock and journal, so the file replaced below is the
    // single thing wrong. queue.next does not exist at that point, and remove_all accepts that.
    ASSERT_TRUE(spool.enqueue(sample_event(1, 1)));
    const std::string before = read_file(queue());
    fs::remove_all(spool_dir() / c.name);
    c.make(spool_dir() / c.name);
    const auto result = spool.enqueue(sample_event(2, 2));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Unsafe);
    // For queue.json the journal itself was replaced, so there is no earlier text to compare.
    if (std::string(c.name) != "queue.json") {
      EXPECT_EQ(read_file(queue()), before);
    }
    // The links point to this file; its empty content and unchanged mode show that nothing was
    // written or altered through them.
    EXPECT_EQ(read_file(outside), "");
    EXPECT_EQ(file_mode(outside), 0600u);
  }
}

TEST_F(RetrySpoolTest, ASecondProcessHoldingTheLockMakesOperationsBusy) {
  RetrySpool spool = open();
  ASSERT_TRUE(spool.enqueue(sample_event(1, 1)));
  const std::string before = read_file(queue());
  auto store = Store::open(dir_ / "events.sqlite", 100, WEEK_MS);
  ASSERT_TRUE(store);

  LockHolder holder(spool_dir() / "lock");
  ASSERT_TRUE(holder.holding());
  const auto enqueued = spool.enqueue(sample_event(2, 2));
  ASSERT_FALSE(enqueued);
  // The spool reports a held lock at once instead of waiting for it. Both operations must fail
  // before they change the journal.
  EXPECT_EQ(enqueued.error(), make_error(ErrorKind::Io, EWOULDBLOCK));
  const auto replayed = spool.replay(*store, 2);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error(), make_error(ErrorKind::Io, EWOULDBLOCK));
  EXPECT_EQ(read_file(queue()), before);

  // Returns only when the other process has ended, so the next enqueue can expect the lock without
  // retrying.
  holder.let_go();
  EXPECT_EQ(spool.enqueue(sample_event(2, 2)), true);
  EXPECT_EQ(queued_ids(), (std::vector<std::string>{hex_id(1), hex_id(2)}));
}

// The mask is cleared so that 0600 has to come from private_file. The two bytes written through
// the first descriptor must be readable through a second one, and a link or a file open to others
// is refused.
TEST(PrivateFile, CreatesOwnerOnlyAndRefusesUnsafePaths) {
  TempDir dir;
  const mode_t saved_mask = ::umask(0);
  auto created = private_file(dir / "new");
  ::umask(saved_mask);
  ASSERT_TRUE(created);
  EXPECT_EQ(file_mode(dir / "new"), 0600u);
  EXPECT_EQ(::write(created->get(), "ab", 2), 2);
  created->reset();
  auto again = private_file(dir / "new");
  ASSERT_TRUE(again);
  char buffer[4] = {};
  EXPECT_EQ(::read(again->get(), buffer, sizeof buffer), 2);  // opened for reading, not truncated

  fs::create_symlink(dir / "new", dir / "link");
  write_file(dir / "open", "", 0644);
  for (const char* name : {"link", "open"}) {
    const auto refused = private_file(dir / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Unsafe);
  }
  const auto missing_parent = private_file(dir / "absent" / "file");
  ASSERT_FALSE(missing_parent);
  EXPECT_EQ(missing_parent.error(), make_error(ErrorKind::Io, ENOENT));
}

}  // namespace
}  // namespace glimmerton
