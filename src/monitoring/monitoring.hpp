// Skill monitoring as a person turns it on: approving a project folder, installing the
// coding agent's hooks into its settings, pausing, repairing, removing, and reading
// what was recorded. Every change is all or nothing: a step that fails puts
// projects.json and the agent's settings file back byte for byte.
// Stateless; calls may run on several threads (writers serialise on the projects lock).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/activity_reader.hpp"
#include "support/result.hpp"

namespace glimmerton {

// Where the monitoring directory is and which executable the hooks run.
struct MonitoringPlace {
  std::filesystem::path directory;
  std::filesystem::path executable;
};

enum class ProjectState { Recording, Paused, NeedsRepair, FolderMissing };
const char* state_name(ProjectState state);

struct ProjectView {
  std::string id;
  std::string name;
  std::string path;
  bool paused = false;
  bool hooks_installed = false;
  ProjectState state = ProjectState::Recording;
};

Result<std::vector<ProjectView>> list_projects(const MonitoringPlace& place);
// The existing project when the folder is already approved (its hooks installed again
// when missing); otherwise a new one.
Result<ProjectView> add_project(const MonitoringPlace& place, const std::string& path,
                                const std::optional<std::string>& name);
Result<ProjectView> set_paused(const MonitoringPlace& place, const std::string& id, bool paused);
// The hooks installed again, running this executable with this monitoring directory.
Result<ProjectView> repair_project(const MonitoringPlace& place, const std::string& id);
Status<> remove_project(const MonitoringPlace& place, const std::string& id, bool delete_activity);
Result<ProjectActivity> project_activity(const MonitoringPlace& place, const std::string& id, std::size_t limit);

}  // namespace glimmerton
