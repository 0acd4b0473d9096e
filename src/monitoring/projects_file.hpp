// projects.json from the writer's side: read as hook mode reads it (a file hook mode
// cannot read is never replaced), changed as a document so that keys and projects
// written by another tool stay as they were, and replaced atomically (0600, never
// through a symbolic link). Writers of this program take the projects lock around a
// read and its write; hook mode only reads, and always sees a whole file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "monitoring/agent_settings.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton {

inline constexpr const char* PROJECTS_LOCK_FILE = "projects.lock";

// The monitoring directory made private (0700) when missing; refused when it is a
// symbolic link, not ours, or open to group or others.
Status<> prepare_monitoring_directory(const std::filesystem::path& directory);
// The same checks without creating anything; false when it does not exist.
Result<bool> existing_monitoring_directory(const std::filesystem::path& directory);

// Serialises this program's writers of projects.json (not hook mode, which only reads).
class ProjectsLock {
 public:
  static Result<ProjectsLock> take(const std::filesystem::path& directory);

 private:
  explicit ProjectsLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

struct ProjectsDocument {
  bool existed = false;
  std::string bytes;
  ordered_json document;
  State state;
};

Result<ProjectsDocument> read_projects(const std::filesystem::path& directory);
Status<> write_projects(const std::filesystem::path& directory, const ordered_json& document);
// Back to `before`, byte for byte (or removed when it did not exist).
Status<> restore_projects(const std::filesystem::path& directory, const ProjectsDocument& before);

// The first project object with this ID in the document (as hook mode picks it), or nullptr.
ordered_json* project_entry(ordered_json& document, std::string_view id);

}  // namespace glimmerton
