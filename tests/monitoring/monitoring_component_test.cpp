// Skill monitoring against real parts: real monitoring directories, projects.json and
// agent settings files on disk, the real executable run through /bin/sh exactly as the
// agent runs the installed command, and its real event store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "monitoring/monitoring.hpp"
#include "monitoring/projects_file.hpp"
#include "monitoring/settings_file.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/process.hpp"
#include "support/strict_json.hpp"
#include "support/temp_dir.hpp"

namespace glimmerton::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adjacent string literals are joined by the compiler, so the macro has to expand to a literal.
const std::string BINARY = GLIMMERTON_BINARY_DIR "/glimmerton-tovan";

// Turns the state of a path into one comparable string, so a before and after check covers
// absence, a link's target and content alike. symlink_status does not follow links, so even a
// dangling link is shown as a link and not as missing.
std::string read_or_missing(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return "<missing>";
  if (fs::is_symlink(fs::symlink_status(path, ec))) return "<link to " + fs::read_symlink(path, ec).string() + ">";
  return read_file(path);
}

// Gives each test its own temporary tree with a project folder whose name holds a space. The
// monitoring directory is only named in SetUp, not created; a test that needs files in it
// beforehand makes it with mode 0700 itself.
class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project);
    place.directory = tmp / "state" / "monitoring";
    place.executable = BINARY;
  }

  fs::path settings() const { return project / ".claude" / "settings.local.json"; }
  fs::path projects_file() const { return place.directory / "projects.json"; }

  // One hook event through the installed command, as the agent runs it.
  ProcessResult agent_runs(const std::string& event, const std::string& session = "sess-1",
                           const std::string& cwd = "") {
    // Reads the settings file afresh on each call, so a run uses whatever command is installed at
    // that moment.
    const auto settings_json = parse_strict(read_file(settings())).value();
    // Takes the last group of the event, which is ours as long as nothing was appended after it.
    const std::string command = settings_json["hooks"][event].back()["hooks"][0]["command"];
    json input = {{"session_id", session}, {"cwd", cwd.empty() ? project.string() : cwd}, {"hook_event_name", event}};
    // Only tool events carry the tool fields. The use id comes from the session, so PreToolUse and
    // PostToolUse of "sess-1" both say "toolu_sess-1" and belong to one use of the skill.
    if (event.find("Tool") != std::string::npos) {
      input["tool_name"] = "Skill";
      input["tool_input"] = {{"skill", "level-check"}};
      input["tool_use_id"] = "toolu_" + session;
    }
    return run_process({"/bin/sh", "-c", command}, input.dump(), {}, 30s);
  }

  // Has to be declared before project, whose initializer uses it; members are initialized in the
  // order of their declaration.
  TempDir tmp;
  fs::path project = tmp / "games" / "Moonlit Harbor";
  MonitoringPlace place;
};

TEST_F(Monitoring, AddInstallsHooksThatRecordAndListsTheProject) {
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  // No name was given, so the last part of the path serves as one.
  EXPECT_EQ(added->name, "Moonlit Harbor");
  // The stored path is the canonical one, which matters where the temporary directory is itself
  // reached through a link.
  EXPECT_EQ(added->path, fs::canonical(project).string());
  EXPECT_TRUE(added->hooks_installed);
  EXPECT_EQ(added->state, ProjectState::Recording);

  // Private folder, private file, in the format hook mode reads.
  struct stat st {};
  ASSERT_EQ(::stat(place.directory.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(file_mode(projects_file()), 0600u);
  auto state = read_state(place.directory);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->projects.size(), 1u);
  EXPECT_TRUE(state->projects[0].hooks_installed);
  EXPECT_FALSE(state->projects[0].plugin_root);
  ASSERT_TRUE(state->projects[0].command);
  EXPECT_NE(state->projects[0].command->find(BINARY), std::string::npos);

  for (const char* event : {"SessionStart", "PreToolUse", "PostToolUse", "SessionEnd"}) {
    const ProcessResult r = agent_runs(event);
    EXPECT_EQ(r.exit_status, 0) << event;
    // Joining both streams checks in one go that the hook prints nothing.
    EXPECT_EQ(r.out + r.err, "") << event;
  }
  auto activity = project_activity(place, added->id, 50);
  ASSERT_TRUE(activity) << activity.error();
  // One stored event for each of the four runs, and none diverted to the spool.
  EXPECT_EQ(activity->stored, 4u);
  EXPECT_EQ(activity->spooled, 0u);
  ASSERT_EQ(activity->skills.size(), 1u);
  EXPECT_EQ(activity->skills[0].skill, "level-check");
  // Two of the four events concern the skill, but they share a use id and count as one invocation.
  EXPECT_EQ(activity->skills[0].invoked, 1u);
  ASSERT_EQ(activity->recent.size(), 4u);
  // The newest event comes first: the session's end is at index 0 and its start at index 3.
  EXPECT_EQ(activity->recent[0].activity, "session_ended");
  // "sess-1" has six characters, so the eight shown here cannot be the raw session id.
  EXPECT_EQ(activity->recent[0].session.size(), 8u);
  EXPECT_EQ(activity->recent[3].activity, "session_started");

  // The same folder again is the same project.
  auto again = add_project(place, (project / "." ).string(), std::string("Other name"));
  ASSERT_TRUE(again);
  // The second call spelled the path with a trailing "/." and gave another name. Neither makes a
  // new project: the path is canonical before it is compared, so the id is the same and the list
  // still has one entry.
  EXPECT_EQ(again->id, added->id);
  auto listed = list_projects(place);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
}

TEST_F(Monitoring, PausedAndRemovedProjectsRecordNothing) {
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  // Kept so that the very same hooks can be put back after the removal, as if a copy of the old
  // settings had survived.
  const std::string installed = read_file(settings());
  auto paused = set_paused(place, added->id, true);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, ProjectState::Paused);
  // A paused project is no error for the agent: the hook still exits with 0 and merely stores
  // nothing.
  EXPECT_EQ(agent_runs("SessionStart").exit_status, 0);
  EXPECT_EQ(project_activity(place, added->id, 50)->stored, 0u);
  ASSERT_TRUE(set_paused(place, added->id, false));
  EXPECT_EQ(agent_runs("SessionStart").exit_status, 0);
  // One and not two: the event that came during the pause is not made up for later.
  EXPECT_EQ(project_activity(place, added->id, 50)->stored, 1u);

  // With true, the project's own folder under the monitoring directory is expected to go as well.
  ASSERT_TRUE(remove_project(place, added->id, true));
  // We created the settings file; holding nothing else, it goes.
  EXPECT_EQ(read_or_missing(settings()), "<missing>");
  EXPECT_FALSE(fs::exists(place.directory / added->id));
  EXPECT_EQ(read_state(place.directory)->projects.size(), 0u);
  // The command as it was installed now records nothing.
  write_file(settings(), installed, 0644);
  // The hook finds no approved project for its id. It must neither fail in the agent's face nor
  // bring the deleted folder back, which the next line checks.
  EXPECT_EQ(agent_runs("SessionStart").exit_status, 0);
  EXPECT_FALSE(fs::exists(place.directory / added->id));
}

TEST_F(Monitoring, InstalledCommandIsHarmlessOnceTheExecutableIsGone) {
  // A space, an apostrophe, double quotes and accented letters in one folder name put the quoting
  // through a real shell.
  const fs::path bin = tmp / "app's \"bin\" d\xc3\xa9j\xc3\xa0";
  fs::create_directories(bin);
  // Works on a copy, because the executable is deleted below and the other tests still need the
  // built one.
  fs::copy_file(BINARY, bin / "glimmerton-tovan");
  place.executable = bin / "glimmerton-tovan";
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(agent_runs("SessionStart").exit_status, 0);
  EXPECT_EQ(project_activity(place, added->id, 50)->stored, 1u);

  fs::remove(bin / "glimmerton-tovan");
  for (const char* event : {"SessionStart", "PreToolUse", "SessionEnd"}) {
    // A shell that is told to run a missing file exits with 127 and complains on stderr. Status 0
    // and silence therefore show that the command looks for the executable before it runs it.
    const ProcessResult r = agent_runs(event, "sess-2");
    EXPECT_EQ(r.exit_status, 0) << event;
    EXPECT_EQ(r.out, "") << event;
    EXPECT_EQ(r.err, "") << event;
  }
  auto listed = list_projects(place);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).state, ProjectState::Recording);  // same place, so nothing to repair
  // Another executable (the app moved) is a repair.
  place.executable = BINARY;
  // The state comes from comparing the installed command with the one the current executable would
  // give, so changing the place alone is enough to turn it.
  EXPECT_EQ(list_projects(place)->at(0).state, ProjectState::NeedsRepair);
  auto repaired = repair_project(place, added->id);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->state, ProjectState::Recording);
  // The accented letters occur only in the old folder's name, so finding none means the old
  // command is gone from each event.
  EXPECT_EQ(read_file(settings()).find("d\xc3\xa9j\xc3\xa0"), std::string::npos);
  EXPECT_EQ(agent_runs("SessionStart", "sess-3").exit_status, 0);
  // The first run and the one after the repair. The sess-2 runs without an executable left nothing
  // behind.
  EXPECT_EQ(project_activity(place, added->id, 50)->stored, 2u);
}

TEST_F(Monitoring, StatesFollowTheFilesOnDisk) {
  auto added = add_project(place, project.string(), std::string("  Moonlit  "));
  ASSERT_TRUE(added);
  // Spaces around a given name are trimmed.
  EXPECT_EQ(added->name, "Moonlit");
  // Hooks taken out by hand.
  write_file(settings(), "{\"hooks\": {}}\n", 0644);
  // The file is valid and merely lacks our hooks. Listing looks at the disk each time, so the edit
  // shows without any call that announces it.
  EXPECT_EQ(list_projects(place)->at(0).state, ProjectState::NeedsRepair);
  ASSERT_TRUE(repair_project(place, added->id));
  EXPECT_EQ(list_projects(place)->at(0).state, ProjectState::Recording);
  // The folder gone.
  fs::rename(project, tmp / "moved");
  EXPECT_EQ(list_projects(place)->at(0).state, ProjectState::FolderMissing);
  // Without the folder there is no settings file to repair, so the call has to fail and not create
  // the folder again.
  EXPECT_FALSE(repair_project(place, added->id));
  // Removing still works, and leaves the folder's new place alone.
  ASSERT_TRUE(remove_project(place, added->id, false));
  EXPECT_TRUE(list_projects(place)->empty());
  // The project is known by its old path, so the removal finds no settings there, and the moved
  // file still holds the hooks.
  EXPECT_TRUE(fs::exists(tmp / "moved" / ".claude" / "settings.local.json"));
}

TEST_F(Monitoring, ForeignProjectsAndKeysAreKept) {
  fs::create_directories(place.directory);
  ::chmod(place.directory.c_str(), 0700);
  // Holds keys that this program does not write, both at the top and inside a project. Its path
  // does not exist, so the entry cannot survive by being looked up on disk; it has to be carried
  // along as it is.
  const std::string foreign =
      R"({"toolVersion": 3, "selectedProjectId": "11111111-2222-4333-8444-555555555555", "projects": [)"
      R"({"id": "11111111-2222-4333-8444-555555555555", "name": "Theirs", "path": "/nowhere", "paused": true,)"
      R"( "hooksInstalled": true, "pluginRoot": "/plugins/x", "extra": {"a": [1, 2]}}]})";
  write_file(projects_file(), foreign, 0600);
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  auto document = parse_strict(read_file(projects_file())).value();
  EXPECT_EQ(document["toolVersion"], 3);
  EXPECT_EQ(document["selectedProjectId"], "11111111-2222-4333-8444-555555555555");
  ASSERT_EQ(document["projects"].size(), 2u);
  // Comparing the whole entry covers the nested "extra" value and the plugin root without listing
  // them.
  EXPECT_EQ(document["projects"][0], parse_strict(foreign).value()["projects"][0]);
  ASSERT_TRUE(remove_project(place, added->id, false));
  // Compares parsed values, so the layout of the file may change while its content may not.
  EXPECT_EQ(parse_strict(read_file(projects_file())).value(), parse_strict(foreign).value());
}

// Every refused add leaves both files byte for byte as they were, and approves nothing.
TEST_F(Monitoring, RefusedAddsChangeNothing) {
  const fs::path claude = project / ".claude";
  // The case below puts "{}" in front, which makes the file three bytes larger than the limit.
  // Spaces after the object are valid JSON, so the size is the only reason left to refuse it.
  const std::string big(MAX_SETTINGS_BYTES + 1, ' ');
  const struct {
    const char* name;
    // Runs inside the loop, not when the table is built, so each case finds a fresh .claude
    // folder.
    std::function<void()> prepare;
    const char* message;  // a part of the refusal
  } cases[] = {
      {"malformed JSON", [&] { write_file(settings(), "{\"hooks\": ", 0644); }, "is not valid JSON"},
      {"a repeated key", [&] { write_file(settings(), "{\"a\": 1, \"a\": 2}", 0644); }, "is not valid JSON"},
      {"not an object", [&] { write_file(settings(), "[1, 2]", 0644); }, "does not hold a JSON object"},
      {"hooks of another type", [&] { write_file(settings(), "{\"hooks\": []}", 0644); }, "\"hooks\""},
      {"larger than 1 MiB", [&] { write_file(settings(), "{}" + big, 0644); }, "larger than 1 MiB"},
      {"a symbolic link",
       [&] {
         // The target is a valid empty object, so only the link itself can cause the refusal.
         write_file(tmp / "elsewhere.json", "{}", 0644);
         fs::create_symlink(tmp / "elsewhere.json", settings());
       },
       "symbolic link"},
      {"a read-only folder",
       [&] {
         // The file stays writable. Replacing a file by rename needs write permission on its
         // folder, and that is what is taken away.
         write_file(settings(), "{}\n", 0644);
         ::chmod(claude.c_str(), 0555);
       },
       "Cannot write to"},
      {"a read-only project folder without .claude",
       [&] {
         // Here .claude would first have to be created, so the missing permission is one level
         // higher, on the project folder.
         fs::remove_all(claude);
         ::chmod(project.c_str(), 0555);
       },
       "Cannot write to"},
      {"an unreadable projects.json",
       [&] {
         fs::create_directories(place.directory);
         ::chmod(place.directory.c_str(), 0700);
         // This is valid JSON, but the entry has only an id. It must be refused as unreadable and
         // not be taken for an empty list, or the next write would wipe it out.
         write_file(projects_file(), R"({"projects": [{"id": "x"}]})", 0600);
       },
       "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Permission bits do not stop root, so these two cases cannot happen under root.
    if (::geteuid() == 0 && std::string(c.name).find("read-only") != std::string::npos) continue;
    fs::create_directories(claude);
    c.prepare();
    // Taken after the case has prepared its files, and "<missing>" counts as a state too, so a
    // file that the failed add creates is noticed.
    const std::string settings_before = read_or_missing(settings());
    const std::string projects_before = read_or_missing(projects_file());
    auto added = add_project(place, project.string(), std::nullopt);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().find(c.message), std::string::npos) << added.error();
    // The fault in projects.json has nothing to do with the chosen folder, so only the other cases
    // must name it.
    if (std::string(c.name) != "an unreadable projects.json") {
      EXPECT_NE(added.error().find(project.string()), std::string::npos) << added.error();
    }
    EXPECT_EQ(read_or_missing(settings()), settings_before);
    EXPECT_EQ(read_or_missing(projects_file()), projects_before);
    ::chmod(project.c_str(), 0755);
    ::chmod(claude.c_str(), 0755);
    // The modes had to be restored first, since nothing can be deleted from a 0555 folder.
    // Removing both leftovers lets the next case start clean.
    fs::remove_all(claude);
    fs::remove(projects_file());
  }
}

TEST_F(Monitoring, FailedProjectsWriteTakesTheHooksBackOut) {
  fs::create_directories(project / ".claude");
  write_file(project / ".claude" / "settings.local.json", "{\"model\": \"x\"}\n", 0644);
  // projects.json in place as a directory: the approval can be read (as empty) but not written.
  fs::create_directories(place.directory);
  ::chmod(place.directory.c_str(), 0700);
  // The hooks go in before projects.json is written, so a failure there must take them out again.
  // The comparison is by bytes, spacing and final line feed included.
  const std::string before = read_file(settings());
  fs::create_directories(place.directory / "projects.json");
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_EQ(read_file(settings()), before);
  EXPECT_TRUE(fs::is_directory(place.directory / "projects.json"));
}

TEST_F(Monitoring, PathsThatAreNoProjectFolderAreRefused) {
  write_file(tmp / "file.txt", "x", 0644);
  // Each path fails for its own reason. The root exists and is a folder, so it needs a check of
  // its own, and a line feed in a path that does not exist is reported simply as missing.
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {"relative/path", "full path"},
      {(tmp / "missing").string(), "does not exist"},
      {(tmp / "file.txt").string(), "is not a folder"},
      {"/", "filesystem root"},
      {(tmp / "games\nx").string(), "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto added = add_project(place, c.path, std::nullopt);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().find(c.message), std::string::npos) << added.error();
  }
  // The executable and the monitoring folder go into the hook command; a line feed there
  // cannot be written safely into it.
  place.directory = tmp / "state\nx" / "monitoring";
  // The project folder is a good one this time, so the refusal can only come from the monitoring
  // directory.
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().find("cannot be written safely"), std::string::npos);
  EXPECT_EQ(read_or_missing(projects_file()), "<missing>");
  EXPECT_EQ(read_or_missing(settings()), "<missing>");
  // Not even the folder was made: the command is checked before anything is written.
  EXPECT_FALSE(fs::exists(tmp / "state\nx"));
}

TEST_F(Monitoring, SettingsChangedDuringTheMergeAreMergedAgain) {
  fs::create_directories(project / ".claude");
  write_file(settings(), "{\"model\": \"first\"}\n", 0644);
  // Counts how often the callback is asked for a merge. In round one it sees "first" and then
  // replaces the file behind the caller's back; that result has to be thrown away. In round two it
  // sees "second" and its result is kept.
  int rounds = 0;
  auto change = change_settings(
      project,
      [&](const ordered_json& document) -> Result<ordered_json> {
        // The agent writes the file between our read and our rename, once.
        if (rounds++ == 0) write_file(settings(), "{\"model\": \"second\", \"env\": {}}\n", 0644);
        // Works on the document passed in. Anything remembered from an earlier round would bring
        // stale content back.
        ordered_json next = document;
        next["ours"] = true;
        return next;
      },
      false);
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(rounds, 2);
  // The "env" key exists only in the second text, so it proves that the agent's write was merged
  // and not overwritten.
  EXPECT_EQ(parse_strict(read_file(settings())).value(), json::parse(R"({"model":"second","env":{},"ours":true})"));
}

// Hook runs while the screen reads the store in a loop: no event goes to the spool
// because of the reader; and projects.json rewritten while hook runs read it.
TEST_F(Monitoring, ReadersAndWritersNeverCostAHookItsEvent) {
  auto added = add_project(place, project.string(), std::nullopt);
  ASSERT_TRUE(added) << added.error();
  // The flag and the counters are used by two threads at once, hence atomics.
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::atomic<int> failed_reads = 0;
  std::thread reader([&] {
    while (!done) {
      auto activity = project_activity(place, added->id, 500);
      if (!activity) ++failed_reads;
      ++reads;
    }
  });
  constexpr int RUNS = 40;
  for (int i = 0; i < RUNS; ++i) {
    std::string session = "sess-";
    session.append(std::to_string(i));
    // A new session id for each run makes forty separate events, so a lost one shows in the count.
    const ProcessResult r = agent_runs("SessionStart", session);
    EXPECT_EQ(r.exit_status, 0);
  }
  done = true;
  // Joining first means that the reader has finished before its counters are judged.
  reader.join();
  // Without a single read the rest of the checks would prove nothing about readers.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(failed_reads.load(), 0);
  auto activity = project_activity(place, added->id, 500);
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->stored, static_cast<std::uint64_t>(RUNS));
  EXPECT_EQ(activity->spooled, 0u);
  // The queue file may be absent, or present without an event. The && stops at a missing file, so
  // read_file is not called on one.
  EXPECT_FALSE(fs::exists(place.directory / added->id / "retry" / "queue.json") &&
               read_file(place.directory / added->id / "retry" / "queue.json").find("event_id") != std::string::npos);

  // Now pause and resume it over and over while hook runs in this process read it: no
  // run ever meets a file it cannot read (that would be its one loud message).
  done = false;
  // Starts only after the flag is reset, or the loop would end at once.
  std::thread writer([&] {
    bool paused = false;
    while (!done) {
      paused = !paused;
      // Expectations may be used from a second thread here, because GoogleTest is thread-safe
      // where pthreads are available.
      EXPECT_TRUE(set_paused(place, added->id, paused));
    }
  });
  // Calls the hook inside this process, with a pipe as its input, because starting a process each
  // time would leave far fewer chances to meet a rewrite.
  for (int i = 0; i < 200; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string session = "w";
    session.append(std::to_string(i));
    const std::string input =
        json{{"session_id", session}, {"cwd", project.string()}, {"hook_event_name", "SessionStart"}}.dump();
    // Nothing reads the pipe yet, so the input has to fit into its buffer, which a short JSON
    // object does. Closing the write end afterwards gives the hook its end of input.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    const auto outcome = run_hook({BINARY, "--skill-hook", place.directory.string(), added->id}, fds[0]);
    ::close(fds[0]);
    EXPECT_TRUE(outcome.hook_mode);
    // Whether a run meets a paused or an active project is a matter of timing, so only the two
    // messages that would mean an unreadable or half-written file are ruled out.
    EXPECT_NE(outcome.message, "Could not access private local monitoring data");
    EXPECT_NE(outcome.message, "Project is not approved");
  }
  done = true;
  writer.join();
}

}  // namespace
}  // namespace glimmerton::testing
