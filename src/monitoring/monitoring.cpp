/*
 * Adds, pauses, repairs, removes and lists monitored projects, keeping two files in step: the
 * projects file in the monitoring folder and the agent's settings in each project's folder. Calls
 * that change something take the projects lock before they read, edit a copy of the JSON document
 * and then write it; when a later step fails, they try to put the earlier one back. Listing
 * projects and reading activity do not take that lock. A project's state is not stored: view_of
 * derives it from the folder, the settings and the project's flags.
 */
#include "monitoring/monitoring.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "claude_adapter/adapter.hpp"
#include "monitoring/hook_command.hpp"
#include "monitoring/projects_file.hpp"
#include "monitoring/settings_file.hpp"
#include "skill_monitor/private_storage.hpp"
#include "support/crypto.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

// Ours, beside the keys hook mode reads: we made the settings file, so we may remove it
// once it holds nothing else.
constexpr const char* SETTINGS_CREATED_KEY = "settingsCreated";
// Counts bytes, not characters: 100 two-byte letters already fill it.
constexpr std::size_t MAX_NAME_BYTES = 200;
// A hook run holds its project's lock for a few milliseconds; deleting waits that long.
constexpr auto JOURNAL_LOCK_WAIT = std::chrono::seconds(2);

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

std::unexpected<std::string> not_monitored() { return fail("This project is no longer monitored."); }

// install_hooks and view_of both get their text here, so has_hooks can compare it exactly. The
// native paths go in unchanged, whereas shown() is for messages only.
Result<std::string> command_for(const MonitoringPlace& place, const std::string& id) {
  return hook_command_text({place.executable.native(), place.directory.native(), id});
}

// Follows links. A failing stat gives false whatever the reason, so a folder that cannot be
// reached counts as missing.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The order of the tests sets the precedence: a missing folder hides everything else, and broken
// hooks outrank a pause. The command is built from the present place, so once the executable has
// moved, the settings no longer match and the project shows NeedsRepair even with hooksInstalled
// true.
ProjectView view_of(const MonitoringPlace& place, const Project& project) {
  ProjectView view{project.id, project.name, project.path, project.paused, project.hooks_installed,
                   ProjectState::Recording};
  if (!is_directory(project.path)) {
    view.state = ProjectState::FolderMissing;
    return view;
  }
  const auto command = command_for(place, project.id);
  const auto settings = read_settings(project.path);
  if (!project.hooks_installed || !command || !settings || !has_hooks(settings->document, *command)) {
    view.state = ProjectState::NeedsRepair;
  } else if (project.paused) {
    view.state = ProjectState::Paused;
  }
  return view;
}

// The project as it stands in the document after a change.
Result<ProjectView> view_in(const MonitoringPlace& place, const ordered_json& document, const std::string& id) {
  // Parsed again from the changed document, because the state read before the change does not
  // reflect it.
  auto state = parse_state(document.dump());
  if (!state) return fail(state.error());
  auto found = project(*state, id);
  if (!found) return not_monitored();
  return view_of(place, *found);
}

Result<fs::path> project_folder(const std::string& path) {
  // A relative path would depend on the working directory of this process.
  if (path.empty() || path.front() != '/') return fail("Choose the project folder by its full path.");
  auto canonical = canonical_path(path);
  if (!canonical) return fail("The folder " + utf8_lossy(path) + " does not exist.");
  if (!is_directory(canonical->native())) return fail(utf8_lossy(path) + " is not a folder.");
  // Only the root directory has nothing after its leading slash.
  if (!canonical->has_relative_path()) return fail(MSG_ROOT_DIR);
  // The path is stored in JSON, and by default nlohmann's dump throws on invalid UTF-8.
  if (!is_valid_utf8(canonical->native()))
    return fail("The folder " + utf8_lossy(path) + " cannot be monitored: its path is not valid text.");
  return *canonical;
}

Result<std::string> project_name(const fs::path& folder, const std::optional<std::string>& name) {
  if (!name) return folder.filename().native();
  const auto first = name->find_first_not_of(" \t");
  if (first == std::string::npos) return fail("Give the project a name.");
  // Trims spaces and tabs at both ends. With two spaces before "My app" and a tab after it, first
  // is 2 and the last kept index 7, so 6 characters remain. The check above ensures that a last
  // index exists.
  const std::string trimmed = name->substr(first, name->find_last_not_of(" \t") - first + 1);
  if (!is_valid_utf8(trimmed) || trimmed.size() > MAX_NAME_BYTES)
    return fail("Give the project a shorter name (at most 200 bytes of text).");
  return trimmed;
}

// Installs the hooks of an approved project and marks them installed; on a failure
// both files are as they were.
Result<ProjectView> install_hooks(const MonitoringPlace& place, const ProjectsDocument& before, const std::string& id) {
  auto found = project(before.state, id);
  if (!found) return not_monitored();
  if (!is_directory(found->path))
    return fail("The folder " + shown(found->path) + " no longer exists; bring it back or remove the project.");
  auto command = command_for(place, id);
  if (!command) return fail(command.error());
  const std::string file = shown(settings_path(found->path));
  // The settings are changed before the projects file, so hooksInstalled is not recorded when the
  // hooks could not be written.
  auto change = change_settings(
      found->path,
      [&](const ordered_json& document) { return with_hooks(document, *command, id, file); }, false);
  if (!change) return fail(change.error());

  ordered_json document = before.document;
  ordered_json* entry = project_entry(document, id);
  (*entry)["hooksInstalled"] = true;
  (*entry)["command"] = *command;
  // Set only when this very change created the file. A later repair finds the file present and
  // leaves an earlier mark alone, so remove_project still sees it.
  if (change->changed && !change->before.existed) (*entry)[SETTINGS_CREATED_KEY] = true;
  // Repairing an intact project leaves its entry as it was, and then the projects file is not
  // written at all.
  if (document != before.document) {
    if (auto written = write_projects(place.directory, document); !written) {
      if (auto undone = undo_settings_change(found->path, *change, id); !undone)
        return fail(written.error() + " " + undone.error());
      return fail(written.error());
    }
  }
  return view_in(place, document, id);
}

Status<> delete_journal(const MonitoringPlace& place, const std::string& id) {
  // The ID becomes part of a path that is deleted recursively: an empty one would name the
  // monitoring folder itself, and ".." its parent.
  if (!is_uuid_text(id)) return {};
  const fs::path journal_directory = place.directory / id;
  struct stat st {};
  // lstat does not follow links, so a link in the journal's place fails the directory test below
  // instead of leading the deletion elsewhere.
  if (::lstat(journal_directory.c_str(), &st) != 0) return {};
  const std::string failed = "The project was removed, but its recorded activity could not be deleted (" +
                             shown(journal_directory) + ").";
  if (!S_ISDIR(st.st_mode)) return fail(failed);
  // A hook run that passed its last check before the project went may still be writing.
  const auto deadline = std::chrono::steady_clock::now() + JOURNAL_LOCK_WAIT;
  auto lock = project_operation_lock(journal_directory);
  // The first try comes before the loop, then one follows about every 10 ms, so roughly 200 at
  // most within the two seconds.
  while (!lock && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock = project_operation_lock(journal_directory);
  }
  std::error_code ec;
  fs::remove_all(journal_directory, ec);
  if (ec) return fail(failed);
  return {};
}

}  // namespace

const char* state_name(ProjectState state) {
  switch (state) {
    case ProjectState::Recording: return "recording";
    case ProjectState::Paused: return "paused";
    case ProjectState::NeedsRepair: return "needs_repair";
    case ProjectState::FolderMissing: return "folder_missing";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new state has no name here.
  return "needs_repair";
}

Result<std::vector<ProjectView>> list_projects(const MonitoringPlace& place) {
  auto exists = existing_monitoring_directory(place.directory);
  if (!exists) return fail(exists.error());
  std::vector<ProjectView> views;
  // No monitoring folder simply means no projects yet; it is not an error.
  if (!*exists) return views;
  auto projects = read_projects(place.directory);
  if (!projects) return fail(projects.error());
  for (const Project& p : projects->state.projects) views.push_back(view_of(place, p));
  return views;
}

// The order keeps failures easy to take back: the folder, name and quoting are checked before the
// monitoring folder is prepared, the settings are checked before the projects file is written, and
// the hooks come last.
Result<ProjectView> add_project(const MonitoringPlace& place, const std::string& path,
                                const std::optional<std::string>& name) {
  auto folder = project_folder(path);
  if (!folder) return fail(folder.error());
  auto shown_name = project_name(*folder, name);
  if (!shown_name) return fail(shown_name.error());
  // The executable and the folder go into the hook command; refuse before making anything.
  for (const fs::path* part : {&place.executable, &place.directory})
    if (auto quoted = shell_quoted(part->native()); !quoted) return fail(quoted.error());
  if (auto prepared = prepare_monitoring_directory(place.directory); !prepared) return fail(prepared.error());
  auto lock = ProjectsLock::take(place.directory);
  if (!lock) return fail(lock.error());
  auto before = read_projects(place.directory);
  if (!before) return fail(before.error());
  // The canonical path identifies a project. Adding the same folder again repairs its hooks and
  // keeps its ID and stored name, whatever name was passed.
  for (const Project& p : before->state.projects)
    if (p.path == folder->native()) return install_hooks(place, *before, p.id);

  const auto id = new_uuid_v4();
  if (!id) return fail("Could not create the project's ID; try again.");
  auto command = command_for(place, *id);
  if (!command) return fail(command.error());
  // Refused settings are found before anything is written.
  const std::string file = shown(settings_path(*folder));
  auto settings = read_settings(*folder);
  if (!settings) return fail(settings.error());
  // A trial merge whose result is thrown away; install_hooks merges again when it changes the
  // settings.
  if (auto merged = with_hooks(settings->document, *command, *id, file); !merged) return fail(merged.error());

  ProjectsDocument approved = *before;
  approved.document["projects"].push_back(ordered_json{{"id", *id},
                                                       {"name", *shown_name},
                                                       {"path", folder->native()},
                                                       {"paused", false},
                                                       {"hooksInstalled", false},
                                                       {"command", nullptr},
                                                       {"pluginRoot", nullptr}});
  // The entry is written before the hooks, with hooksInstalled false. If the process stops in
  // between, the project shows as NeedsRepair and repair_project can finish the job, rather than
  // hooks being left without a project.
  if (auto written = write_projects(place.directory, approved.document); !written) return fail(written.error());
  auto state = parse_state(approved.document.dump());
  if (!state) {
    if (auto restored = restore_projects(place.directory, *before); !restored)
      return fail(state.error() + " " + restored.error());
    return fail(state.error());
  }
  // install_hooks looks the project up in the state, which lacks the new entry until this line.
  approved.state = std::move(*state);
  auto installed = install_hooks(place, approved, *id);
  if (!installed) {
    // Takes the new entry out again, so a failed add does not leave a project without hooks; if
    // that fails too, the message carries both errors.
    if (auto restored = restore_projects(place.directory, *before); !restored)
      return fail(installed.error() + " " + restored.error());
    return fail(installed.error());
  }
  return installed;
}

// A change to one project starts here: the projects file of an existing monitoring folder,
// read under the lock that keeps our other writers out until the change is written.
struct LockedProjects {
  // Callers keep the whole struct until they return, so the lock outlasts their writes and any
  // undo.
  ProjectsLock lock;
  ProjectsDocument before;
};

// Locks first and reads second. The other way round, a change written by another process in
// between would be lost when this document is written back.
Result<LockedProjects> lock_and_read(const MonitoringPlace& place) {
  auto exists = existing_monitoring_directory(place.directory);
  if (!exists) return fail(exists.error());
  if (!*exists) return not_monitored();
  auto lock = ProjectsLock::take(place.directory);
  if (!lock) return fail(lock.error());
  auto before = read_projects(place.directory);
  if (!before) return fail(before.error());
  return LockedProjects{std::move(*lock), std::move(*before)};
}

// Touches only the projects file; the hooks stay in the agent's settings. Setting the value the
// project already has writes nothing.
Result<ProjectView> set_paused(const MonitoringPlace& place, const std::string& id, bool paused) {
  auto locked = lock_and_read(place);
  if (!locked) return fail(locked.error());
  const ProjectsDocument& before = locked->before;
  ordered_json document = before.document;
  ordered_json* entry = project_entry(document, id);
  if (entry == nullptr) return not_monitored();
  (*entry)["paused"] = paused;
  if (document != before.document) {
    if (auto written = write_projects(place.directory, document); !written) return fail(written.error());
  }
  return view_in(place, document, id);
}

Result<ProjectView> repair_project(const MonitoringPlace& place, const std::string& id) {
  auto locked = lock_and_read(place);
  if (!locked) return fail(locked.error());
  return install_hooks(place, locked->before, id);
}

// Takes out the hooks, then the project entry, then the journal. If the projects file cannot be
// written, the hooks are put back; the journal goes last because its deletion cannot be undone.
Status<> remove_project(const MonitoringPlace& place, const std::string& id, bool delete_activity) {
  auto locked = lock_and_read(place);
  if (!locked) return fail(locked.error());
  const ProjectsDocument& before = locked->before;
  ordered_json document = before.document;
  ordered_json* entry = project_entry(document, id);
  if (entry == nullptr) return not_monitored();
  const auto created = entry->find(SETTINGS_CREATED_KEY);
  // Compares with JSON true, so a missing key or a value of another type does not allow the
  // settings file to be removed.
  const bool remove_if_empty = created != entry->end() && *created == true;
  // Copied, because entry points into the array that is edited below.
  const std::string folder = (*entry)["path"].get<std::string>();

  std::optional<SettingsChange> change;
  // A project whose folder is gone can still be removed; its settings are then skipped, and there
  // is no change to undo later.
  if (is_directory(folder)) {
    auto changed = change_settings(
        folder, [&](const ordered_json& settings) -> Result<ordered_json> { return without_hooks(settings, id); },
        remove_if_empty);
    if (!changed) return fail(changed.error());
    change = std::move(*changed);
  }
  auto& projects = document["projects"];
  // Erases each entry with this ID rather than just the first, so a repeated ID leaves nothing
  // behind. erase returns the next position, which is why only the other branch advances.
  for (auto it = projects.begin(); it != projects.end();) {
    const auto found = it->find("id");
    if (found != it->end() && found->is_string() && found->get_ref<const std::string&>() == id) it = projects.erase(it);
    else ++it;
  }
  if (auto written = write_projects(place.directory, document); !written) {
    if (change) {
      if (auto undone = undo_settings_change(folder, *change, id); !undone)
        return fail(written.error() + " " + undone.error());
    }
    return fail(written.error());
  }
  if (delete_activity) return delete_journal(place, id);
  return {};
}

Result<ProjectActivity> project_activity(const MonitoringPlace& place, const std::string& id, std::size_t limit) {
  auto exists = existing_monitoring_directory(place.directory);
  if (!exists) return fail(exists.error());
  if (!*exists) return not_monitored();
  auto projects = read_projects(place.directory);
  if (!projects) return fail(projects.error());
  auto found = project(projects->state, id);
  if (!found) return not_monitored();
  // The ID names the journal folder, so one that is not a UUID is not used as a path and reads as
  // no activity.
  if (!is_uuid_text(found->id)) return ProjectActivity{};
  return read_activity(place.directory / found->id, limit);
}

}  // namespace glimmerton
