// The coding agent's per-project settings document, merged: our hooks added to it or
// taken out of it, everything else left as it was (key order included). Pure functions
// from the old document to the new one; the file work is in settings_file.
// Thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace glimmerton {

using ordered_json = nlohmann::ordered_json;

// The document with one group for each of our hook events holding exactly `command`,
// and no other of our entries for this project. Unchanged when that is already so.
// Fails (naming `file`) when "hooks" or one of our events has another type than the
// agent reads.
Result<ordered_json> with_hooks(const ordered_json& document, std::string_view command,
                                std::string_view project_id, std::string_view file);

// The document without any of our entries for this project. A group, an event or the
// "hooks" object left empty by taking ours out goes too; nothing else changes.
ordered_json without_hooks(const ordered_json& document, std::string_view project_id);

// True when every one of our hook events has a group that runs exactly `command`.
bool has_hooks(const ordered_json& document, std::string_view command);

}  // namespace glimmerton
