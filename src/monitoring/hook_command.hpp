// The command line the coding agent runs for our hooks, as one POSIX shell text, and
// the reading of such a text back into its parts. The agent hands the text to /bin/sh,
// so every path goes in single quotes; the command does nothing (and exits 0) once the
// executable is gone, so an uninstalled app never disturbs an agent's session.
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace glimmerton {

// One word for the POSIX shell: the text in single quotes, each ' written as '\''.
// Fails for text that is not UTF-8 or holds a control character (a line feed would
// end the command early in many places that show or log it).
Result<std::string> shell_quoted(std::string_view text);

struct HookCommand {
  std::string executable;
  std::string monitoring_directory;
  std::string project_id;
  friend bool operator==(const HookCommand&, const HookCommand&) = default;
};

// if [ -x 'EXE' ]; then exec 'EXE' --skill-hook 'DIR' 'ID'; fi
Result<std::string> hook_command_text(const HookCommand& command);

// The parts of a text written by hook_command_text; nothing for any other text.
std::optional<HookCommand> parse_hook_command(std::string_view text);

}  // namespace glimmerton
