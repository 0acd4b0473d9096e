// Where skill monitoring lives on this system: its private folder under the user's state
// folder, and the executable the agent's hooks run (glimmerton-tovan beside the running
// program; in a build, tovan-bridge sits beside it too). Thread-safe.
#pragma once

#include <filesystem>

namespace glimmerton {

// $XDG_STATE_HOME/io.glimmerton.tovan/monitoring (~/.local/state/… by default).
std::filesystem::path monitoring_directory();

// glimmerton-tovan in the running program's own folder; empty when that cannot be read.
std::filesystem::path hook_executable();

}  // namespace glimmerton
