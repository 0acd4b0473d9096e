// Hook mode: started by a coding agent's hook, records at most one skill-usage event for
// an approved project, prints nothing, uses no network. Each hook run is its own
// single-threaded process; runs exclude each other only through file locks.
#pragma once

#include <cstddef>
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
  // Kept by the tool that approves projects; hook mode does not use them.
  std::optional<std::string> command;
  std::optional<std::string> plugin_root;
};

struct State {
  std::optional<std::string> selected_project_id;
  std::vector<Project> projects;
};

inline constexpr const char* MSG_INVALID_ARGUMENTS = "Invalid hook arguments";
inline constexpr const char* MSG_NOT_APPROVED = "Project is not approved";
inline constexpr const char* MSG_UNSAFE_KEY = "Unsafe key permissions";
inline constexpr const char* MSG_INVALID_KEY = "Invalid key";

inline constexpr const char* SWITCH_HOOK = "--skill-hook";
inline constexpr const char* SWITCH_REPORT = "--skill-report";
inline constexpr const char* PROJECTS_FILE = "projects.json";
inline constexpr const char* IDENTITY_KEY_FILE = "identity.key";
inline constexpr const char* STORE_FILE = "events.sqlite";
inline constexpr const char* SPOOL_DIRECTORY = "retry";

inline constexpr std::uint64_t STORE_MAX_ROWS = 10000;
inline constexpr std::uint64_t SPOOL_MAX_ITEMS = 256;
inline constexpr std::int64_t MAX_EVENT_AGE_MS = 604800000;  // 7 days
// projects.json is a short list written by a tool; anything larger is not ours to parse.
inline constexpr std::size_t MAX_PROJECTS_FILE = 4 * 1024 * 1024;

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

// How the command line was classified. Only the second item is compared; items that
// are not valid UTF-8 make a hook call invalid.
enum class HookCall { NotHook, Invalid, Observe, Report };
struct HookArguments {
  HookCall call = HookCall::NotHook;
  std::string monitoring_directory;
  std::string project_id;
};
HookArguments hook_arguments(const std::vector<std::string>& args);

Result<State> read_state(const std::filesystem::path& monitoring_directory);
// The State of projects.json's text: duplicate keys, missing required keys and values of
// the wrong type make it unreadable; unknown keys are ignored.
Result<State> parse_state(std::string_view text);
Result<Project> project(const State& state, std::string_view project_id);
Result<Identity::Key> identity(const std::filesystem::path& journal_directory);

std::int64_t now();
// Milliseconds since the epoch for a normalised timespec: 0 before the epoch, the
// largest value when the count does not fit.
std::int64_t epoch_millis(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace glimmerton
