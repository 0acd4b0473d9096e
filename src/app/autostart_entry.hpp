// The start-at-login entry (a desktop entry in the XDG autostart folder) as text: the
// entry this program writes for its executable, and what an existing entry says. The
// entry itself is the state: there is no setting of ours beside it. Pure; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace glimmerton {

// The Exec= value that starts exactly `executable`, quoted and escaped as freedesktop.org's
// desktop entry format asks. Fails for a path that no entry can carry (relative, not UTF-8,
// holding control characters).
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

// The whole entry for `executable`.
Result<std::string> autostart_entry_text(const std::filesystem::path& executable);

struct AutostartEntry {
  bool enabled = false;             // not Hidden=true, not switched off by the desktop
  std::optional<std::string> exec;  // the Exec= value as written
};

// Reads the [Desktop Entry] group of an entry's text.
AutostartEntry read_autostart_entry(std::string_view text);

}  // namespace glimmerton
