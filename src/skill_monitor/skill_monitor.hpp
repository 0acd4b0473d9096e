// Hook mode: started by a coding agent's hook, records at most one skill-usage event for
// an approved project, prints nothing, uses no network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "telemetry_core/identity.hpp"

namespace glimmerton {

struct Project {
  std::string id;
  std::string name;
  std::string path;
  bool paused = false;
  bool hooks_installed = false;
};

struct State {
  std::optional<std::string> selected_project_id;
  std::vector<Project> projects;
};

inline constexpr const char* MSG_INVALID_ARGUMENTS = "Invalid hook arguments";
inline constexpr const char* MSG_NOT_APPROVED = "Project is not approved";
inline constexpr const char* MSG_UNSAFE_KEY = "Unsafe key permissions";
inline constexpr const char* MSG_INVALID_KEY = "Invalid key";

// True when the arguments start hook mode (the hook has then been handled, whatever
// happened); false to start the desktop companion. argv[0] is the program's path.
bool handle_hook(int argc, const char* const* argv);

// The same run with explicit streams, for tests: stdin_fd is read at most once. Gives
// the discarded outcome message (empty when the run ended quietly or succeeded).
struct HookOutcome {
  bool hook_mode = false;
  std::string message;
};
HookOutcome run_hook(const std::vector<std::string>& args, int stdin_fd);

Result<State> read_state(const std::filesystem::path& monitoring_directory);
Result<Project> project(const State& state, std::string_view project_id);
Result<Identity::Key> identity(const std::filesystem::path& journal_directory);
std::int64_t now();

}  // namespace glimmerton
