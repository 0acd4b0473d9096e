// projects.json: the approved projects, written by the tool that approves them and
// installs the agent's hooks; hook mode only reads it.
#include <sys/stat.h>

#include "skill_monitor/private_storage.hpp"
#include "skill_monitor/skill_monitor.hpp"
#include "support/file_io.hpp"
#include "support/strict_json.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

// Absent and null both give nothing; any other type is a format error.
bool optional_string(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  // out is left untouched here, so the field keeps its empty default.
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool required_string(const json& object, std::string_view key, std::string& out) {
  // string_member gives null both for a missing key and for a value of another type, so the two
  // fail alike.
  const std::string* value = string_member(object, key);
  if (value == nullptr) return false;
  out = *value;
  return true;
}

bool required_bool(const json& object, std::string_view key, bool& out) {
  const json* value = member(object, key);
  // A missing flag is an error and does not fall back to the field's default; otherwise an entry
  // without "paused" would count as not paused.
  if (value == nullptr || !value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

std::optional<Project> parse_project(const json& item) {
  Project p;
  // The object test comes first and the chain stops at the first failure; the partly filled
  // Project is then discarded.
  if (!item.is_object() || !required_string(item, "id", p.id) ||
      !required_string(item, "name", p.name) || !required_string(item, "path", p.path) ||
      !required_bool(item, "paused", p.paused) ||
      !required_bool(item, "hooksInstalled", p.hooks_installed) ||
      !optional_string(item, "command", p.command) ||
      !optional_string(item, "pluginRoot", p.plugin_root)) {
    return std::nullopt;
  }
  return p;
}

}  // namespace

// All or nothing: one bad entry makes the whole text unreadable, so no shortened project list is
// returned. An empty "projects" array is valid, but "{}" is not, because the key is required.
Result<State> parse_state(std::string_view text) {
  const std::optional<json> document = parse_strict(text);
  if (!document || !document->is_object()) return fail(MSG_PRIVATE_DATA);
  State state;
  if (!optional_string(*document, "selectedProjectId", state.selected_project_id)) {
    return fail(MSG_PRIVATE_DATA);
  }
  const json* projects = member(*document, "projects");
  if (projects == nullptr || !projects->is_array()) return fail(MSG_PRIVATE_DATA);
  state.projects.reserve(projects->size());
  for (const json& item : *projects) {
    std::optional<Project> p = parse_project(item);
    if (!p) return fail(MSG_PRIVATE_DATA);
    state.projects.push_back(std::move(*p));
  }
  return state;
}

Result<State> read_state(const fs::path& monitoring_directory) {
  const fs::path path = monitoring_directory / PROJECTS_FILE;
  struct stat st {};
  // Without a projects file the State is empty, not an error; a later lookup through project then
  // ends with MSG_NOT_APPROVED.
  if (::lstat(path.c_str(), &st) != 0) return State{};
  if (auto checked = regular(path); !checked) return fail(checked.error());
  auto file = open_regular(path);
  if (!file) return fail(file.error());
  // The size from fstat rejects a large file before anything is read.
  if (file->status.st_size > static_cast<off_t>(MAX_PROJECTS_FILE)) return fail(MSG_PRIVATE_DATA);
  // The extra byte exposes a file that grew after fstat: 4194304 bytes pass, 4194305 fail.
  auto text = read_up_to(file->fd.get(), MAX_PROJECTS_FILE + 1);
  if (!text || text->size() > MAX_PROJECTS_FILE) return fail(MSG_PRIVATE_DATA);
  return parse_state(*text);
}

// Returns a copy of the first entry whose ID matches exactly, letter case included. Paused
// projects are found too; the caller has to test the flags itself.
Result<Project> project(const State& state, std::string_view project_id) {
  for (const Project& p : state.projects) {
    if (p.id == project_id) return p;
  }
  return fail(MSG_NOT_APPROVED);
}

}  // namespace glimmerton
