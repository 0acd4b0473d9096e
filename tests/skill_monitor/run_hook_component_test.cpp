// A whole hook run in this process, on real files, to see the message each stop ends
// with (the executable discards it) and whether standard input was read.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "hook_fixture.hpp"
#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton::testing {
namespace {

// Standard input backed by memory, so that a test can tell whether it was read.
class Input {
 public:
  // Writing leaves the file offset at the end, so the constructor rewinds it. Without that the run
  // would find no bytes, and consumed() would be true from the start.
  explicit Input(const std::string& bytes) : fd_(::memfd_create("hook-input", MFD_CLOEXEC)) {
    EXPECT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd_.get(), 0, SEEK_SET);
  }
  int fd() const { return fd_.get(); }
  // Looks at the file offset instead of asking the reader: a read through this descriptor, or
  // through a duplicate of it, moves the shared offset. Reading an empty input would leave it at
  // 0, so the inputs used here carry at least one byte.
  bool consumed() const { return ::lseek(fd_.get(), 0, SEEK_CUR) > 0; }

 private:
  UniqueFd fd_;
};

class RunHook : public HookFixture {
 protected:
  // Builds a full four-item command line for the approved project. Cases that need a different
  // directory, ID or item count start from this or write out their own list.
  std::vector<std::string> args(const std::string& hook_switch = "--skill-hook") const {
    return {"glimmerton-tovan", hook_switch, monitoring.string(), PROJECT_ID};
  }
  // Puts the files back between table rows, which share one fixture. The project's folders are
  // made again too, because one row deletes the whole project directory.
  void reset() {
    fs::remove_all(monitoring);
    make_dir(monitoring);
    write_projects(projects_document(project_entry()));
    make_dir(project_dir / "src" / "levels", 0755);
  }
  // Counts the events waiting in the retry queue. A missing file gives 0, and so does text that
  // does not parse: the null value that replaces it has an "events" member of size 0.
  std::size_t queued() const {
    const auto queue = journal_dir() / "retry" / "queue.json";
    if (!fs::exists(queue)) return 0;
    return parse_strict(read_file(queue)).value_or(json())["events"].size();
  }
};

// Walks one hook run to each of its ends. The consumed column shows on which side of reading
// standard input a stop lies: argument, directory, approval and key problems end the run with the
// input untouched, while a bad payload, a held lock or storage trouble show up after it was read.
TEST_F(RunHook, EachStopEndsWithItsMessage) {
  // Declared outside the table so that the lock taken by one row's arrange step is still held
  // while the hook runs.
  UniqueFd held_lock;
  const fs::path link = tmp / "monitoring-link";
  // Arguments and input are functions because they have to be built after reset() and arrange()
  // have run for their row. The last two columns are the expected rows in the store and events in
  // the retry queue.
  const struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::vector<std::string>()> arguments;
    std::function<std::string()> input;
    std::string message;
    bool consumed;
    std::size_t stored;
    std::size_t spooled;
  } cases[] = {
      {"recorded", [] {}, [&] { return args(); }, [&] { return session_start(); }, "", true, 1, 0},
      {"skill report", [] {}, [&] { return args("--skill-report"); },
       [&] { return outcome_report("toolu_1", "r1"); }, "", true, 1, 0},
      {"tool that is not recorded", [] {}, [&] { return args(); },
       [&] { return tool_event("PreToolUse", "toolu_2", "Read"); }, "", true, 0, 0},
      {"one item too many", [] {},
       [&] {
         // A fifth item makes the call invalid even though the first four would run on their own.
         auto a = args();
         a.push_back("--verbose");
         return a;
       },
       [&] { return session_start(); }, MSG_INVALID_ARGUMENTS, false, 0, 0},
      {"no projects.json", [&] { fs::remove(monitoring / "projects.json"); }, [&] { return args(); },
       [&] { return session_start(); }, MSG_NOT_APPROVED, false, 0, 0},
      {"open monitoring directory", [&] { ::chmod(monitoring.c_str(), 0750); },
       [&] { return args(); }, [&] { return session_start(); }, MSG_DIR_NOT_PRIVATE, false, 0, 0},
      {"monitoring directory through a link", [&] { fs::create_directory_symlink(monitoring, link); },
       [&] { return std::vector<std::string>{"g", "--skill-hook", link.string(), PROJECT_ID}; },
       [&] { return session_start(); }, MSG_NOT_REAL_DIR, false, 0, 0},
      {"monitoring directory is the root", [] {},
       [&] { return std::vector<std::string>{"g", "--skill-report", "/", PROJECT_ID}; },
       [&] { return session_start(); }, MSG_ROOT_DIR, false, 0, 0},
      {"paused",
       [&] {
         // A paused project ends the run quietly: the message is empty as it is after a success,
         // so the unread input and the zero counts are what tell the two apart.
         json entry = project_entry();
         entry["paused"] = true;
         write_projects(projects_document(entry));
       },
       [&] { return args(); }, [&] { return session_start(); }, "", false, 0, 0},
      {"project ID not a UUID",
       [&] {
         // The entry and the command line both say "alpha", so a lookup by ID would match. The
         // refusal therefore comes from the form of the ID and not from a missing project.
         json entry = project_entry();
         entry["id"] = "alpha";
         write_projects(projects_document(entry));
       },
       [&] { return std::vector<std::string>{"g", "--skill-hook", monitoring.string(), "alpha"}; },
       [&] { return session_start(); }, MSG_INVALID_PROJECT_ID, false, 0, 0},
      {"malformed projects.json", [&] { write_file(monitoring / "projects.json", "{\"projects\":{}}"); },
       [&] { return args(); }, [&] { return session_start(); }, MSG_PRIVATE_DATA, false, 0, 0},
      {"linked projects.json",
       [&] {
         // The content stays valid and reachable through the link, so being a link is the one
         // thing wrong with the file.
         fs::rename(monitoring / "projects.json", tmp / "projects.json");
         fs::create_symlink(tmp / "projects.json", monitoring / "projects.json");
       },
       [&] { return args(); }, [&] { return session_start(); }, MSG_UNSAFE_FILE, false, 0, 0},
      {"short key",
       [&] {
         // One byte short of the 32 that the next row uses, with nothing else wrong.
         make_dir(journal_dir());
         write_file(journal_dir() / "identity.key", std::string(31, 'k'));
       },
       [&] { return args(); }, [&] { return session_start(); }, MSG_INVALID_KEY, false, 0, 0},
      {"readable key",
       [&] {
         // The length is right this time; mode 0640 lets the group read the key, and that alone
         // has to stop the run.
         make_dir(journal_dir());
         write_file(journal_dir() / "identity.key", std::string(32, 'k'), 0640);
       },
       [&] { return args(); }, [&] { return session_start(); }, MSG_UNSAFE_KEY, false, 0, 0},
      {"project folder gone", [&] { fs::remove_all(project_dir); }, [&] { return args(); },
       [&] { return session_start(); }, MSG_PRIVATE_DATA, false, 0, 0},
      {"input too large", [] {}, [&] { return args(); },
       [&] { return session_start() + std::string(262144, ' '); }, MSG_PRIVATE_DATA, true, 0, 0},
      {"working directory outside the project", [] {}, [&] { return args(); },
       [&] {
         // Starts from a valid payload and changes the working directory alone, so no other field
         // can be the reason for the refusal.
         json j = parse_strict(session_start()).value();
         j["cwd"] = tmp.path().string();
         return j.dump();
       },
       MSG_PRIVATE_DATA, true, 0, 0},
      {"operation lock held",
       [&] {
         // An flock belongs to the open file description, not to the process. The run opens the
         // lock file for itself and so meets a conflict, although the holder is this same process.
         make_dir(journal_dir());
         held_lock.reset(::open((journal_dir() / "operation.lock").c_str(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600));
         ASSERT_EQ(::flock(held_lock.get(), LOCK_EX | LOCK_NB), 0);
       },
       [&] { return args(); }, [&] { return session_start(); }, MSG_BUSY, true, 0, 0},
      {"store cannot open", [&] {
         // A directory sits where the store file belongs, so opening it fails and the event goes
         // to the retry queue: 0 rows, 1 queued.
         make_dir(journal_dir());
         make_dir(store_path());
       },
       [&] { return args(); }, [&] { return session_start(); }, "", true, 0, 1},
      {"spool cannot open", [&] {
         // The reverse of the row above: a plain file blocks the retry directory, but the store
         // takes the event, so the run still ends without a message.
         make_dir(journal_dir());
         write_file(journal_dir() / "retry", "");
       },
       [&] { return args(); }, [&] { return session_start(); }, "", true, 1, 0},
      {"neither opens", [&] {
         // With both places blocked the event cannot be kept anywhere, and this time the run has
         // to say so.
         make_dir(journal_dir());
         make_dir(store_path());
         write_file(journal_dir() / "retry", "");
       },
       [&] { return args(); }, [&] { return session_start(); }, MSG_PRIVATE_DATA, true, 0, 0},
      {"spool refuses while the store cannot open", [&] {
         // The retry directory can be opened here, but the run must not add to this queue file.
         // Its empty list keeps the expected count at 0.
         make_dir(journal_dir());
         make_dir(store_path());
         make_dir(journal_dir() / "retry");
         write_file(journal_dir() / "retry" / "queue.json", "{\"events\":[]}");
       },
       [&] { return args(); }, [&] { return session_start(); }, MSG_PRIVATE_DATA, true, 0, 0},
  };
  // The order inside the loop matters: clean state first, then the row's damage, then input and
  // arguments built from the result. The oversized input is a valid payload followed by 262144
  // spaces, which JSON permits, so its size is what gets refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // The link lies beside the monitoring directory, where reset() does not reach. Removing a path
    // that does not exist is no error.
    fs::remove(link);
    // Drops the lock a previous row may have taken; otherwise it would stay held for the rows
    // after it.
    held_lock.reset();
    c.arrange();
    const Input input(c.input());
    const HookOutcome outcome = run_hook(c.arguments(), input.fd());
    EXPECT_TRUE(outcome.hook_mode);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(input.consumed(), c.consumed);
    EXPECT_EQ(row_count(), c.stored);
    EXPECT_EQ(queued(), c.spooled);
  }
}

// Neither an empty list, a lone program name nor a near miss of the switch may start a hook run.
// Unread input and an absent journal directory show that nothing happened beyond looking at the
// arguments.
TEST_F(RunHook, NotHookModeTouchesNothing) {
  const Input input(session_start());
  for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
           {}, {"glimmerton-tovan"}, {"g", "--skill-hooks", monitoring.string(), PROJECT_ID}}) {
    EXPECT_FALSE(run_hook(a, input.fd()).hook_mode);
  }
  EXPECT_FALSE(input.consumed());
  EXPECT_FALSE(exists_no_follow(journal_dir()));
}

// The project changes after the first check, while the run waits for its input: the
// check under the lock sees the change.
TEST_F(RunHook, ProjectIsCheckedAgainUnderTheLock) {
  // Each change is applied to a fresh document while the run is blocked. Pausing and removing the
  // hooks end without a message, just like the unchanged row, so the row count checked at the end
  // is what proves that nothing was recorded.
  const struct {
    const char* name;
    std::function<void(json&)> change;
    std::string message;
  } cases[] = {
      {"paused meanwhile", [](json& d) { d["projects"][0]["paused"] = true; }, ""},
      {"hooks removed meanwhile", [](json& d) { d["projects"][0]["hooksInstalled"] = false; }, ""},
      {"project removed meanwhile", [](json& d) { d["projects"] = json::array(); }, MSG_NOT_APPROVED},
      {"unchanged", [](json&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // A pipe instead of Input: the run blocks on reading until the other thread writes, which
    // opens the window for the change.
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    std::thread agent([&] {
      // The key exists once the run has passed its first check and waits for input.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits for the run's own sign of progress instead of a fixed delay. After ten seconds it
      // goes on regardless, so a run that never makes a key leads to failed checks and not to a
      // hang.
      while (!fs::exists(journal_dir() / "identity.key") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      json document = projects_document(project_entry());
      c.change(document);
      // Must come before the payload is written. The other way round, the run could finish its
      // second check before the change was on disk.
      write_projects(document);
      const std::string payload = session_start();
      EXPECT_EQ(::write(write_end.get(), payload.data(), payload.size()),
                static_cast<ssize_t>(payload.size()));
      // Closing the last write end marks the end of the input; a reader that waits for it would
      // otherwise block for good.
      write_end.reset();
    });
    const HookOutcome outcome = run_hook(args(), read_end.get());
    // The thread uses the row and the pipe by reference, so it has to finish before either goes
    // out of scope.
    agent.join();
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(row_count(), std::string(c.name) == "unchanged" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace glimmerton::testing
