// The agent's per-project settings file that is not meant to be committed,
// <project>/.claude/settings.local.json: read with its checks, and changed through a
// pure edit of its document, replaced atomically. The agent writes this file too, so a
// replacement happens only while the file still holds what the edit was made from;
// otherwise the edit is made again from the new content. Stateless; thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "monitoring/agent_settings.hpp"
#include "support/result.hpp"

namespace glimmerton {

inline constexpr std::size_t MAX_SETTINGS_BYTES = 1024 * 1024;

std::filesystem::path settings_path(const std::filesystem::path& project_folder);

// The file as it is on disk: missing is an empty document.
struct SettingsSnapshot {
  bool existed = false;
  std::string bytes;
  ordered_json document = ordered_json::object();
};

// Refused, with a message naming the file: not valid JSON (a repeated key included), not
// an object, a symbolic link or anything but a regular file, larger than 1 MiB, or in a
// folder (or a .claude folder) that we cannot write.
Result<SettingsSnapshot> read_settings(const std::filesystem::path& project_folder);

// What a change did: the file before and after (for putting it back).
struct SettingsChange {
  SettingsSnapshot before;
  bool exists_after = false;
  std::string bytes_after;
  bool changed = false;
  bool created_folder = false;
};

using SettingsEdit = std::function<Result<ordered_json>(const ordered_json&)>;

// Applies `edit` to the current document and writes the result; an unchanged document is
// not written. When `remove_if_empty` and the result is {}, the file is removed instead.
Result<SettingsChange> change_settings(const std::filesystem::path& project_folder,
                                       const SettingsEdit& edit, bool remove_if_empty);

// Puts the file back as it was before `change`, byte for byte, when it still holds what
// the change wrote; otherwise takes our entries for the project out of what is there.
Status<> undo_settings_change(const std::filesystem::path& project_folder,
                              const SettingsChange& change, std::string_view project_id);

}  // namespace glimmerton
