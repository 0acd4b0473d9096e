// The real executable started as the agent starts it: real monitoring directories,
// projects.json, project folders, event stores and spools; and its linkage.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "hook_fixture.hpp"
#include "support/process.hpp"

namespace glimmerton::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built executable as a child process against a temporary monitoring directory and judges
// it from outside: exit status, both output streams, file modes and the rows left in the event
// store. HookRun adds the process call to HookFixture, which supplies the approved project, the
// payloads and the row readers, so the usual path is payload, hook(), rows(). Every hook() call is
// a new process, so anything a run must know of an earlier one has to come from disk. LockHolder
// plays a competing run, and the last test looks at the binary's shared libraries instead of
// sending it a payload.
const std::string BINARY = GLIMMERTON_BINARY_DIR "/glimmerton-tovan";

// Uses the system clock rather than a steady one because the value is compared with received_ms,
// which a different process stamped.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class HookRun : public HookFixture {
 protected:
  // Hook mode never writes to the agent's streams and always exits 0.
  void hook(const std::string& input, const std::string& hook_switch = "--skill-hook",
            const std::string& id = PROJECT_ID) {
    hook_in(monitoring.string(), input, hook_switch, id);
  }
  // Takes the directory as a string so a test can pass a particular spelling, such as a trailing
  // slash, unchanged. The same three expectations hold for recorded and refused input, so a
  // refusal can only be seen in what is on disk afterwards. They are EXPECTs, so the caller's
  // checks on the files still run when one fails.
  void hook_in(const std::string& dir, const std::string& input,
               const std::string& hook_switch = "--skill-hook", const std::string& id = PROJECT_ID) {
    const ProcessResult r = run_process({BINARY, hook_switch, dir, id}, input, {}, 30s);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
};

TEST_F(HookRun, RecordsSessionAndSkillLifecycleInPrivateFiles) {
  // The two clock readings bracket all six runs. The comparisons below include both ends, since a
  // run may fall in the same millisecond as a reading.
  const std::int64_t before = wall_ms();
  hook(session_start());
  hook(tool_event("PreToolUse", "toolu_01A"));
  hook(tool_event("PostToolUse", "toolu_01A"));
  // A different tool use ID makes this a second invocation, which the ID comparisons further down
  // rely on.
  hook(tool_event("PostToolUseFailure", "toolu_01B"));
  hook(outcome_report("toolu_01A", "final"), "--skill-report");
  hook(session_end());
  const std::int64_t after = wall_ms();

  const auto stored = rows();
  ASSERT_TRUE(stored);
  // Stops the test here on a wrong count, because the loop indexes rows 0 to 5 directly.
  ASSERT_EQ(stored->size(), 6u);
  // Listed in the order of the runs, which is also the order rows() returns. A PostToolUse becomes
  // instructions_loaded with terminal 0: the skill's text arrived, but the invocation is still
  // open until a failure or a reported outcome. Only the row that came through --skill-report has
  // the evidence "reported".
  const struct { const char* type; const char* evidence; int terminal; bool skill; } expected[] = {
      {"session_started", "observed", 0, false}, {"invoked", "observed", 0, true},
      {"instructions_loaded", "observed", 0, true}, {"invocation_failed", "observed", 1, true},
      {"outcome_reported", "reported", 1, true}, {"session_ended", "observed", 1, false},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].type);
    const StoredRow& row = (*stored)[i];
    EXPECT_EQ(row.body["activity"]["type"], expected[i].type);
    EXPECT_EQ(row.body["evidence"], expected[i].evidence);
    EXPECT_EQ(row.terminal, expected[i].terminal);
    EXPECT_EQ(row.body["event_id"], row.id);
    EXPECT_EQ(row.body["source_version"], "unknown");
    // The two session rows must not carry a skill name, and the four rows in between must.
    EXPECT_EQ(row.body["skill"].is_string(), expected[i].skill);
    EXPECT_GE(row.received_ms, before);
    EXPECT_LE(row.received_ms, after);
    // Nothing the agent sent is stored in the clear.
    EXPECT_EQ(row.body.dump().find("sess-7f3a"), std::string::npos);
    // The shared prefix covers both toolu_01A and toolu_01B.
    EXPECT_EQ(row.body.dump().find("toolu_01"), std::string::npos);
  }
  // The report names the same invocation as the hook events of that call.
  EXPECT_EQ((*stored)[1].body["invocation_id"], (*stored)[2].body["invocation_id"]);
  // Row 4 is the report, which was sent with toolu_01A as its invocation_id. It has to map to the
  // same stored ID as the tool_use_id of rows 1 and 2, while row 3 came from toolu_01B and has to
  // differ.
  EXPECT_EQ((*stored)[1].body["invocation_id"], (*stored)[4].body["invocation_id"]);
  EXPECT_NE((*stored)[1].body["invocation_id"], (*stored)[3].body["invocation_id"]);

  // A repeated happening collapses into the stored row.
  hook(session_start());
  // The payload is the same text as in the first run, so the count stays at 6 instead of rising to
  // 7.
  EXPECT_EQ(row_count(), 6u);

  EXPECT_EQ(file_mode(monitoring), 0700u);
  EXPECT_EQ(file_mode(journal_dir()), 0700u);
  EXPECT_EQ(file_mode(journal_dir() / "retry"), 0700u);
  for (const char* file : {"identity.key", "operation.lock", "events.sqlite", "retry/lock",
                           "retry/queue.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(file_mode(journal_dir() / file), 0600u);
  }
  EXPECT_EQ(fs::file_size(journal_dir() / "identity.key"), 32u);
  // An unparsable queue file becomes a null value here, which is unequal to an empty array, so the
  // check fails instead of throwing.
  EXPECT_EQ(parse_strict(read_file(journal_dir() / "retry" / "queue.json")).value_or(json())["events"],
            json::array());
  // projects.json is only read.
  EXPECT_EQ(file_mode(monitoring / "projects.json"), 0644u);
}

// The cases share one journal without cleaning up between them, so a stray row from one case would
// also fail those after it.
TEST_F(HookRun, UnrecordedOrRejectedInputLeavesNoEvent) {
  // A sibling folder whose name begins with the project folder's full name, moonlit-harbor.
  // Comparing the paths as plain text prefixes would wrongly take it for a folder inside the
  // project.
  const auto outside = tmp / "moonlit-harbor-old";
  make_dir(outside, 0755);
  json outside_cwd = parse_strict(session_start()).value();
  outside_cwd["cwd"] = outside.string();
  json no_tool_input = parse_strict(tool_event("PreToolUse", "toolu_9")).value();
  no_tool_input.erase("tool_input");
  json prompt = parse_strict(session_start()).value();
  prompt["hook_event_name"] = "UserPromptSubmit";
  prompt["prompt"] = "balance level 4";

  // The tool events differ from a recordable one in a single respect: the tool name, its letter
  // case, a space in the skill name, or the missing tool_input. That ties the refusal to that one
  // detail.
  const struct { const char* name; std::string input; std::string hook_switch; } cases[] = {
      {"other tool", tool_event("PreToolUse", "toolu_2", "Bash"), "--skill-hook"},
      {"tool name in other case", tool_event("PostToolUse", "toolu_3", "skill"), "--skill-hook"},
      {"other event", prompt.dump(), "--skill-hook"},
      {"skill name with a space", tool_event("PreToolUse", "toolu_4", "Skill", "level balancer"), "--skill-hook"},
      {"Skill without tool_input", no_tool_input.dump(), "--skill-hook"},
      {"working directory outside the project", outside_cwd.dump(), "--skill-hook"},
      {"not JSON", "SessionStart", "--skill-hook"},
      {"empty input", "", "--skill-hook"},
      {"hook event given as a report", session_start(), "--skill-report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hook(c.input, c.hook_switch);
    // Zero is also the answer when events.sqlite does not exist, so this makes no statement about
    // the file itself.
    EXPECT_EQ(row_count(), 0u);
  }
  // The project is active, so its journal and key are prepared before the input is read.
  EXPECT_EQ(fs::file_size(journal_dir() / "identity.key"), 32u);
}

// Tells the two modes apart by how they end. Without the desktop module a normal start fails with
// status 101 and a message, while hook mode ends silently with 0 even when its arguments are
// unusable.
TEST_F(HookRun, ArgumentTableDecidesHookMode) {
  // A copy without the desktop module beside it: the companion cannot start.
  const fs::path binary = tmp / "bin" / "glimmerton-tovan";
  make_dir(binary.parent_path(), 0755);
  fs::copy_file(BINARY, binary);
  ::chmod(binary.c_str(), 0755);
  // This directory does not exist. If a run accepted the arguments and created it, the directory
  // scan at the end of the loop would find it.
  const std::string dir = (tmp / "fresh").string();
  const std::string input = session_start();

  // Hook mode needs the exact switch as the first argument, byte for byte. Once that matches, a
  // wrong number of items or bad bytes after it no longer lead back to the desktop start. In the
  // directory case, c3 opens a two-byte UTF-8 sequence and 28 is no continuation byte, so the text
  // is malformed.
  const struct { const char* name; std::vector<std::string> args; bool hook_mode; } cases[] = {
      {"no arguments", {}, false},
      {"unknown option", {"--version"}, false},
      {"switch as third item", {"run", "--skill-hook", dir, PROJECT_ID}, false},
      {"switch in other case", {"--Skill-Hook", dir, PROJECT_ID}, false},
      {"switch with a suffix", {"--skill-hooks", dir, PROJECT_ID}, false},
      {"switch not UTF-8", {"--skill-hook\xff", dir, PROJECT_ID}, false},
      {"switch alone", {"--skill-hook"}, true},
      {"switch and directory", {"--skill-hook", dir}, true},
      {"report and directory", {"--skill-report", dir}, true},
      {"one item too many", {"--skill-hook", dir, PROJECT_ID, "extra"}, true},
      {"directory not UTF-8", {"--skill-hook", dir + "\xc3\x28", PROJECT_ID}, true},
      {"project ID not UTF-8", {"--skill-report", dir, PROJECT_ID + "\xff"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{binary.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_process(argv, input, {}, 30s);
    if (c.hook_mode) {
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exit_status, 101);
      EXPECT_NE(r.err.find("Could not start Glimmerton"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
    // Refused arguments touch nothing.
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      // Besides the copied binary's folder, only the two directories made by SetUp may be present.
      EXPECT_TRUE(entry.path().filename() == "bin" || entry.path() == project_dir ||
                  entry.path() == monitoring)
          << entry.path();
    }
  }
}

TEST_F(HookRun, MissingMonitoringDirectoryIsCreatedPrivateWithParents) {
  const fs::path nested = tmp / "state" / "glimmerton" / "monitoring";
  hook_in(nested.string(), session_start());
  // Checks the parents as well as the last directory, since all three levels were missing and had
  // to be created.
  for (const fs::path& dir : {tmp / "state", tmp / "state" / "glimmerton", nested}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(file_mode(dir), 0700u);
  }
  // No projects.json there: the project is not approved and nothing else is written.
  EXPECT_TRUE(fs::is_empty(nested));
}

// SetUp made the directory 0700, and the project in it is approved and active. The wider mode
// alone is therefore what stops the run, and the mode has to be unchanged afterwards.
TEST_F(HookRun, OpenMonitoringDirectoryIsRefusedAndLeftAlone) {
  ::chmod(monitoring.c_str(), 0755);
  hook(session_start());
  EXPECT_EQ(file_mode(monitoring), 0755u);
  EXPECT_FALSE(exists_no_follow(journal_dir()));
}

TEST_F(HookRun, SymlinkedMonitoringDirectoryIsRefused) {
  const fs::path link = tmp / "monitoring-link";
  fs::create_directory_symlink(monitoring, link);
  hook_in(link.string(), session_start());
  // With a trailing slash the system resolves the link before looking at it, so a check of the
  // path as given would see a real directory. The refusal has to hold for this spelling too.
  // Following the link would lead to the approved project and create its journal.
  hook_in(link.string() + "/", session_start());
  EXPECT_FALSE(exists_no_follow(journal_dir()));
}

TEST_F(HookRun, ProjectsFileDecidesWhetherAProjectRecords) {
  // Builds a new valid document for each case and applies one change to it, so no case inherits
  // the edits of another.
  const auto with = [this](const std::function<void(json&)>& change) {
    json entry = project_entry();
    json document = projects_document(entry);
    change(document);
    return document.dump();
  };
  const std::string entry_text = project_entry().dump();
  // A JSON object value cannot hold a key twice, so the text is spliced by hand: the entry loses
  // its closing brace and gains a second "paused". The result says paused false first and true
  // later in the same object.
  const std::string duplicate_key =
      "{\"projects\":[" + entry_text.substr(0, entry_text.size() - 1) + ",\"paused\":true}]}";

  // Unknown keys and absent optional keys are tolerated. A missing required key, a value of the
  // wrong type or a repeated key makes the run record nothing, even where the remaining entry
  // would describe an active project.
  const struct { const char* name; std::string text; bool records; } cases[] = {
      {"unknown keys everywhere",
       with([](json& d) {
         d["version"] = 3;
         d["projects"][0]["color"] = "teal";
         d["projects"][0]["pluginRoot"] = "/opt/glimmerton/plugin";
       }),
       true},
      {"only the required keys",
       with([](json& d) {
         d.erase("selectedProjectId");
         d["projects"][0].erase("command");
         d["projects"][0].erase("pluginRoot");
       }),
       true},
      {"hooksInstalled missing", with([](json& d) { d["projects"][0].erase("hooksInstalled"); }), false},
      {"paused as a string", with([](json& d) { d["projects"][0]["paused"] = "false"; }), false},
      {"selectedProjectId a number", with([](json& d) { d["selectedProjectId"] = 7; }), false},
      {"a key twice", duplicate_key, false},
      {"paused", with([](json& d) { d["projects"][0]["paused"] = true; }), false},
      {"hooks not installed", with([](json& d) { d["projects"][0]["hooksInstalled"] = false; }), false},
      {"another project only",
       with([](json& d) { d["projects"][0]["id"] = "0d9d2c6e-2b7a-4c39-8f7e-5a1b2c3d4e5f"; }), false},
      {"not JSON", "{\"projects\": [", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the journal of an earlier recording case would still be there, and a case that
    // must not get one would fail. The repeated session start would also collapse into the old row
    // and prove nothing.
    fs::remove_all(journal_dir());
    write_file(monitoring / "projects.json", c.text, 0644);
    hook(session_start());
    EXPECT_EQ(row_count(), c.records ? 1u : 0u);
    // Only an active project gets a journal directory.
    EXPECT_EQ(exists_no_follow(journal_dir()), c.records);
  }
}

// The entry and the argument both say alpha, so the lookup has a match and only the form of the ID
// can stop the run.
TEST_F(HookRun, ProjectIdThatIsNotAUuidGetsNoJournal) {
  json entry = project_entry();
  entry["id"] = "alpha";
  write_projects(projects_document(entry));
  hook(session_start(), "--skill-hook", "alpha");
  EXPECT_FALSE(exists_no_follow(monitoring / "alpha"));
}

TEST_F(HookRun, SymlinkedProjectsFileIsRefused) {
  const fs::path real = tmp / "projects-elsewhere.json";
  // Renaming keeps the content and mode, so the file behind the link is one that was acceptable
  // before. Only the link makes the difference.
  fs::rename(monitoring / "projects.json", real);
  fs::create_symlink(real, monitoring / "projects.json");
  hook(session_start());
  EXPECT_FALSE(exists_no_follow(journal_dir()));
}

// projects.json still approves the project, so the journal and key are prepared. The folder is
// found missing only after that, before any event store is created.
TEST_F(HookRun, ProjectFolderThatIsGoneRecordsNothing) {
  fs::remove_all(project_dir);
  hook(session_start());
  EXPECT_EQ(file_mode(journal_dir()), 0700u);
  EXPECT_EQ(fs::file_size(journal_dir() / "identity.key"), 32u);
  EXPECT_FALSE(exists_no_follow(store_path()));
}

TEST_F(HookRun, InputIsBoundedTo262144Bytes) {
  // Trailing spaces leave the JSON valid, so the length alone decides. The size must not be below
  // the text's own length, because the subtraction is unsigned and would wrap.
  const auto padded = [](std::string text, std::size_t size) {
    text.append(size - text.size(), ' ');
    return text;
  };
  // One byte over the limit is refused whole, and exactly 262144 bytes is accepted. The differing
  // session names keep the two payloads distinct.
  hook(padded(session_start("sess-over"), 262145));
  EXPECT_EQ(row_count(), 0u);
  hook(padded(session_start("sess-exact"), 262144));
  EXPECT_EQ(row_count(), 1u);
}

TEST_F(HookRun, UnsafeJournalFilesStopRecording) {
  const fs::path key = journal_dir() / "identity.key";
  const fs::path good_key = tmp / "good.key";
  // A key of the right length, so the link and mode 0640 cases are refused for those reasons and
  // not for their size.
  const std::string key_bytes(32, '\x5a');
  write_file(good_key, key_bytes, 0600);

  // The lambdas only run inside the loop, after the journal directory has been emptied and created
  // again, so each one starts without a key, lock or store.
  const struct { const char* name; std::function<void()> arrange; } cases[] = {
      {"identity.key links to a good key", [&] { fs::create_symlink(good_key, key); }},
      {"identity.key of 31 bytes", [&] { write_file(key, std::string(31, 'k'), 0600); }},
      {"identity.key of 33 bytes", [&] { write_file(key, std::string(33, 'k'), 0600); }},
      {"identity.key with mode 0640", [&] { write_file(key, key_bytes, 0640); }},
      {"identity.key is a directory", [&] { make_dir(key); }},
      {"operation.lock links elsewhere",
       [&] { fs::create_symlink(tmp / "lock-target", journal_dir() / "operation.lock"); }},
      {"operation.lock is a directory", [&] { make_dir(journal_dir() / "operation.lock"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journal_dir());
    make_dir(journal_dir());
    c.arrange();
    // The operation.lock cases arrange no key, so the checks on an unchanged key apply only where
    // one stood before the run.
    const bool key_arranged = exists_no_follow(key);
    // Looks at the link itself, not its target. The link case is thus not a regular file here, its
    // bytes are not read, and the target is checked once after the loop.
    const auto key_before = fs::symlink_status(key).type();
    const std::string bytes_before = key_before == fs::file_type::regular ? read_file(key) : "";
    hook(session_start());
    EXPECT_FALSE(exists_no_follow(store_path()));
    EXPECT_FALSE(exists_no_follow(journal_dir() / "retry"));
    // A bad key is never repaired or replaced.
    if (key_arranged) {
      EXPECT_EQ(fs::symlink_status(key).type(), key_before);
    }
    if (key_before == fs::file_type::regular) {
      EXPECT_EQ(read_file(key), bytes_before);
    }
  }
  EXPECT_EQ(read_file(good_key), key_bytes);
  // The operation.lock link was dangling, and opening it with creation allowed would have made
  // this file.
  EXPECT_FALSE(exists_no_follow(tmp / "lock-target"));
}

// Holds the project's operation lock from another process until destroyed.
class LockHolder {
 public:
  // The child takes the lock and reports the outcome through the ready pipe, then blocks on the
  // release pipe. If a pipe or the fork fails, or no answer comes within ten seconds, held() stays
  // false and the test stops at its assertion.
  explicit LockHolder(const fs::path& path) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // The child must close its own copy of the release pipe's write end. Otherwise the pipe would
    // never reach end of file and the read below would not return after the parent closes its end.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      // LOCK_NB turns a lock that is already taken into an answer of '0' instead of a child that
      // hangs.
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char byte;
      // Returns once the test closes its end (or dies).
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    pollfd p{ready[0], POLLIN, 0};
    char ok = 0;
    if (::poll(&p, 1, 10000) == 1 && ::read(ready[0], &ok, 1) == 1) held_ = ok == '1';
    ::close(ready[0]);
  }
  ~LockHolder() {
    // Closing comes first because the child exits only when it sees end of file; waiting first
    // would block forever. Once waitpid returns, the child and its descriptor are gone, so the
    // next run can take the lock.
    if (release_fd_ >= 0) ::close(release_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool held_ = false;
};

TEST_F(HookRun, RunThatFindsTheOperationLockTakenRecordsNothing) {
  make_dir(journal_dir());
  {
    LockHolder other_run(journal_dir() / "operation.lock");
    ASSERT_TRUE(other_run.held());
    // The busy run is given its own session name. A final count of 1 then shows that its event was
    // dropped, not kept and replayed by the run that follows.
    hook(session_start("sess-busy"));
    EXPECT_FALSE(exists_no_follow(store_path()));
  }
  hook(session_start("sess-free"));
  EXPECT_EQ(row_count(), 1u);
}

TEST_F(HookRun, FailingStoreQueuesTheEventAndTheNextRunReplaysIt) {
  // Each pair blocks the store and later makes it usable again. In the second case the repair is
  // only a chmod, because SQLite treats an empty file as an empty database.
  const struct { const char* name; std::function<void(const fs::path&)> brk, repair; } cases[] = {
      {"events.sqlite is a directory", [](const fs::path& p) { make_dir(p); },
       [](const fs::path& p) { fs::remove_all(p); }},
      {"events.sqlite with mode 0644", [](const fs::path& p) { write_file(p, "", 0644); },
       [](const fs::path& p) { ::chmod(p.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journal_dir());
    make_dir(journal_dir());
    c.brk(store_path());

    hook(session_start("sess-queued"));
    const json queued = parse_strict(read_file(journal_dir() / "retry" / "queue.json")).value_or(json());
    // Must hold before going on, as the queued event is compared with the stored row below.
    ASSERT_EQ(queued["events"].size(), 1u);
    EXPECT_EQ(queued["stats"]["queued"], 1);
    EXPECT_EQ(file_mode(journal_dir() / "retry" / "queue.json"), 0600u);

    c.repair(store_path());
    // A different session keeps this event from collapsing into the replayed one, so two rows are
    // expected.
    hook(session_start("sess-next"));
    const auto stored = rows();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    // The queued event goes in first, with its own receive time.
    EXPECT_EQ((*stored)[0].body, queued["events"][0]);
    EXPECT_NE((*stored)[1].id, (*stored)[0].id);
    const json after = parse_strict(read_file(journal_dir() / "retry" / "queue.json")).value_or(json());
    EXPECT_EQ(after["events"], json::array());
    // The queue is empty again, but its counters remain and show that one event was replayed.
    EXPECT_EQ(after["stats"]["replayed"], 1);
  }
}

TEST(HookLinkage, ExecutableLinksNoDesktopLibrary) {
  // ldd also lists libraries that are pulled in indirectly, so a desktop library behind another
  // dependency would show up as well.
  const ProcessResult r = run_process({"/usr/bin/ldd", BINARY}, "", {}, 30s);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string listing = r.out;
  // The lambda takes an unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(listing.begin(), listing.end(), listing.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // Finding a library that must be there shows the listing is a real one. On an empty listing the
  // absence checks below would pass without meaning anything.
  EXPECT_NE(listing.find("libsqlite3"), std::string::npos) << listing;
  for (const char* name : {"gtk", "gdk", "webkit", "javascriptcore", "soup", "secret", "curl"}) {
    EXPECT_EQ(listing.find(name), std::string::npos) << name << " in\n" << listing;
  }
}

}  // namespace
}  // namespace glimmerton::testing
