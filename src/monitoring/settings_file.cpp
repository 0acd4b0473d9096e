/*
 * Changes the agent's settings file without a lock, by comparing content instead. change_settings
 * reads a snapshot, gives its document to the edit, and commits the result only if the file on
 * disk still equals that snapshot; otherwise it starts again from a new read. The temporary file,
 * the comparison and the rename are in replace_if_still, and remove_if_still is its counterpart
 * for deleting. The returned SettingsChange holds both sides of the change, which
 * undo_settings_change needs to tell whether the file is still as we left it.
 */
#include "monitoring/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/crypto.hpp"
#include "support/file_io.hpp"
#include "support/strict_json.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

constexpr const char* SETTINGS_FOLDER = ".claude";
constexpr const char* SETTINGS_FILE = "settings.local.json";
// The agent may rewrite the file while we merge; a few rounds settle any ordinary race.
constexpr int MAX_ROUNDS = 5;

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

// Starts with a space to follow a finished sentence. The failure after the rename in
// replace_if_still leaves this note out, because the file has been replaced by then.
std::string unchanged_note() { return " Nothing was changed."; }

// What is on disk now: existence and bytes, with the file checks.
Result<SettingsSnapshot> read_raw(const fs::path& path) {
  SettingsSnapshot snapshot;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is a success: `existed` stays false and the document stays {}.
    if (errno == ENOENT) return snapshot;
    return fail("Could not read " + shown(path) + "." + unchanged_note());
  }
  if (S_ISLNK(st.st_mode))
    return fail(shown(path) + " is a symbolic link; skill monitoring changes only a real file there." + unchanged_note());
  if (!S_ISREG(st.st_mode)) return fail(shown(path) + " is not a regular file." + unchanged_note());
  // The path may have been swapped since lstat, so the opened descriptor is checked again.
  // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO from hanging the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("Could not read " + shown(path) + "." + unchanged_note());
  if (st.st_size > static_cast<off_t>(MAX_SETTINGS_BYTES))
    return fail(shown(path) + " is larger than 1 MiB; skill monitoring does not change it." + unchanged_note());
  auto bytes = read_up_to(fd.get(), MAX_SETTINGS_BYTES + 1);
  if (!bytes) return fail("Could not read " + shown(path) + "." + unchanged_note());
  // The file can grow after fstat, so the limit is applied to the bytes really read as well.
  if (bytes->size() > MAX_SETTINGS_BYTES)
    return fail(shown(path) + " is larger than 1 MiB; skill monitoring does not change it." + unchanged_note());
  snapshot.existed = true;
  snapshot.bytes = std::move(*bytes);
  return snapshot;
}

// Write and search permission on the folder are both needed, since the temporary file is created
// and renamed inside it.
Status<> check_writable_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("Could not open " + shown(folder) + "." + unchanged_note());
    return {};  // created when first written; its parent is checked then
  }
  if (!S_ISDIR(st.st_mode))
    return fail(shown(folder) + " is not a real folder (a symbolic link or a file); skill monitoring "
                "writes the agent's settings only into a real folder." + unchanged_note());
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return fail("Cannot write to " + shown(folder) + ", where the agent's settings file " + SETTINGS_FILE +
                " goes." + unchanged_note());
  return {};
}

// Key order survives, but the file's own spacing does not; this is why undoing writes the saved
// bytes instead of dumping the old document.
std::string document_text(const ordered_json& document) {
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// True when the file still holds exactly `expected` (or is still missing).
Result<bool> still(const fs::path& path, const SettingsSnapshot& expected) {
  auto now = read_raw(path);
  if (!now) return fail(now.error());
  // Existence is compared too, because an empty file and a missing one both have empty bytes.
  return now->existed == expected.existed && now->bytes == expected.bytes;
}

// Writes `bytes` beside `path` and renames it over `path` when the file still holds
// `expected`. False when the file changed meanwhile (nothing written then).
Result<bool> replace_if_still(const fs::path& path, const SettingsSnapshot& expected, const std::string& bytes,
                              mode_t mode) {
  const auto uuid = new_uuid_v4();
  if (!uuid) return fail("Could not write " + shown(path) + "." + unchanged_note());
  std::string name = ".";
  name.append(SETTINGS_FILE).append(".").append(*uuid).append(".tmp");
  // Same folder as the target, because rename replaces a file atomically only within one file
  // system.
  const fs::path temporary = path.parent_path() / name;
  UniqueFd fd(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail("Cannot write to " + shown(path.parent_path()) + "." + unchanged_note());
  // The umask may have cut the mode given to open, so fchmod sets it exactly. The data is synced
  // before the rename, so a crash cannot leave the settings name on a half-written file. Closing
  // by hand lets a late write error count as a failure.
  const bool written = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), bytes).has_value() &&
                       ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    return fail("Could not write " + shown(path) + "." + unchanged_note());
  }
  // Compared after the slow writing and syncing, so that only the rename is left to do once the
  // content is known to match.
  auto same = still(path, expected);
  if (!same || !*same) {
    ::unlink(temporary.c_str());
    if (!same) return fail(same.error());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return fail("Could not write " + shown(path) + "." + unchanged_note());
  }
  if (!sync_directory(path.parent_path())) return fail("Could not write " + shown(path) + ".");
  return true;
}

// False means the content differs and nothing was removed. A file that disappears just before the
// unlink counts as removed.
Result<bool> remove_if_still(const fs::path& path, const SettingsSnapshot& expected) {
  auto same = still(path, expected);
  if (!same) return fail(same.error());
  if (!*same) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("Could not remove " + shown(path) + ".");
  if (!sync_directory(path.parent_path())) return fail("Could not remove " + shown(path) + ".");
  return true;
}

// The mask drops the file type and keeps the permissions: 0100600 becomes 0600. A file that does
// not exist yet gets 0644.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

}  // namespace

fs::path settings_path(const fs::path& project_folder) {
  return project_folder / SETTINGS_FOLDER / SETTINGS_FILE;
}

Result<SettingsSnapshot> read_settings(const fs::path& project_folder) {
  const fs::path path = settings_path(project_folder);
  if (auto folder = check_writable_folder(project_folder / SETTINGS_FOLDER); !folder) return fail(folder.error());
  // Without a .claude folder the first write has to create it, so the project folder itself must
  // then be writable.
  struct stat st {};
  if (::lstat((project_folder / SETTINGS_FOLDER).c_str(), &st) != 0 && ::access(project_folder.c_str(), W_OK | X_OK) != 0)
    return fail("Cannot write to " + shown(project_folder) + ", where the agent's settings go (" + shown(path) + ")." +
                unchanged_note());
  auto snapshot = read_raw(path);
  if (!snapshot || !snapshot->existed) return snapshot;
  // The strict parse comes first because ordered_json::parse accepts a repeated key without
  // complaint, and writing the document back would drop one of the values.
  if (!parse_strict(snapshot->bytes))
    return fail(shown(path) + " is not valid JSON; fix it, then try again." + unchanged_note());
  snapshot->document = ordered_json::parse(snapshot->bytes, nullptr, false);
  if (!snapshot->document.is_object())
    return fail(shown(path) + " does not hold a JSON object; fix it, then try again." + unchanged_note());
  return snapshot;
}

// `edit` may run up to MAX_ROUNDS times, each time on newly read content, so it must build its
// result from its argument alone and keep nothing from an earlier round.
Result<SettingsChange> change_settings(const fs::path& project_folder, const SettingsEdit& edit, bool remove_if_empty) {
  const fs::path folder = project_folder / SETTINGS_FOLDER;
  const fs::path path = settings_path(project_folder);
  for (int round = 0; round < MAX_ROUNDS; ++round) {
    auto before = read_settings(project_folder);
    if (!before) return fail(before.error());
    auto next = edit(before->document);
    if (!next) return fail(next.error());
    SettingsChange change;
    change.before = std::move(*before);
    // Returning here keeps the file's own formatting when the edit has nothing to do. A file that
    // already holds {} and stays {} also ends here, so it is kept even with `remove_if_empty`.
    if (*next == change.before.document && (change.before.existed || next->empty())) {
      change.exists_after = change.before.existed;
      change.bytes_after = change.before.bytes;
      return change;
    }
    if (remove_if_empty && next->empty()) {
      if (!change.before.existed) return change;
      auto removed = remove_if_still(path, change.before);
      if (!removed) return fail(removed.error());
      // The agent wrote in between; the next round applies the edit to its new content.
      if (!*removed) continue;
      change.changed = true;
      return change;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (::mkdir(folder.c_str(), 0755) != 0)
        return fail("Cannot write to " + shown(project_folder) + "." + unchanged_note());
      // Set only when this call made the folder, so neither the clean-up below nor a later undo
      // removes one that was already there.
      change.created_folder = true;
    }
    change.bytes_after = document_text(*next);
    auto replaced = replace_if_still(path, change.before, change.bytes_after, mode_of(path));
    if (!replaced || !*replaced) {
      // rmdir removes only an empty folder, so anything the agent has put there meanwhile keeps it
      // in place.
      if (change.created_folder) ::rmdir(folder.c_str());
      if (!replaced) return fail(replaced.error());
      continue;
    }
    change.exists_after = true;
    change.changed = true;
    return change;
  }
  return fail(shown(path) + " kept changing while skill monitoring was updating it; try again." + unchanged_note());
}

// Compares with what the change left, not with what was there before it. On a match the old bytes
// return, or the file goes if there was none. On a mismatch the old bytes would wipe out the
// agent's newer content, so only this project's hooks are taken out, and the file stays even if
// that leaves {}.
Status<> undo_settings_change(const fs::path& project_folder, const SettingsChange& change,
                              std::string_view project_id) {
  if (!change.changed) return {};
  const fs::path path = settings_path(project_folder);
  SettingsSnapshot after;
  after.existed = change.exists_after;
  after.bytes = change.bytes_after;
  Result<bool> restored = change.before.existed
                              ? replace_if_still(path, after, change.before.bytes, mode_of(path))
                              : remove_if_still(path, after);
  if (!restored) return fail(restored.error());
  if (*restored) {
    if (change.created_folder) ::rmdir((project_folder / SETTINGS_FOLDER).c_str());
    return {};
  }
  // The agent wrote the file since: keep what it wrote, without our entries.
  auto undone = change_settings(
      project_folder, [&](const ordered_json& document) -> Result<ordered_json> { return without_hooks(document, project_id); },
      false);
  if (!undone) return fail(undone.error());
  return {};
}

}  // namespace glimmerton
