/*
 * Reads, rewrites and puts back projects.json, and checks that the directory holding it is
 * private. The functions fit together in this order: check the directory, take the lock, read,
 * edit the returned document, write, and restore from the earlier snapshot if a later step fails.
 * Reading, writing and restoring do not take the lock themselves, so the caller has to hold it
 * across all of them. Text passes through parse_state on the way in and on the way out, so an edit
 * that breaks the format is refused before it reaches the disk.
 */
#include "monitoring/projects_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "skill_monitor/private_storage.hpp"
#include "support/file_io.hpp"
#include "support/utf8.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

// Holders only read and rewrite a small file; a second writer waits at most this long.
constexpr auto LOCK_WAIT = std::chrono::seconds(5);
// flock has no time-out of its own, so waiting means trying without blocking, here at most about
// 500 times in five seconds.
constexpr auto LOCK_POLL = std::chrono::milliseconds(10);

// Path bytes need not be valid UTF-8; the converted text is for messages and must not be used to
// open a file.
std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

std::string unreadable(const fs::path& path) {
  return "The list of monitored projects (" + shown(path) +
         ") cannot be read, so the hooks record nothing and it is left as it is; fix or remove it, then "
         "try again.";
}

// Expects `st` from lstat: with stat, a symbolic link to a directory would pass as the directory
// itself.
Status<> check_private(const fs::path& directory, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return fail(std::string(MSG_NOT_REAL_DIR) + ": " + shown(directory));
  // 077 selects the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
    return fail(std::string(MSG_DIR_NOT_PRIVATE) + ": " + shown(directory));
  return {};
}

}  // namespace

// Only ENOENT gives false; other lstat errors are failures, so that a directory we cannot examine
// is not taken for a missing one.
Result<bool> existing_monitoring_directory(const fs::path& directory) {
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail(std::string(MSG_PRIVATE_DATA) + ": " + shown(directory));
  }
  if (auto checked = check_private(directory, st); !checked) return fail(checked.error());
  return true;
}

Status<> prepare_monitoring_directory(const fs::path& directory) {
  if (auto made = private_dir(directory); !made) return fail(made.error() + ": " + shown(directory));
  auto existing = existing_monitoring_directory(directory);
  if (!existing) return fail(existing.error());
  return {};
}

// The lock belongs to the open descriptor, so it lasts as long as the returned object. The lock
// file stays on disk: if it were deleted, a later writer could lock a new file while an earlier
// one still held the old.
Result<ProjectsLock> ProjectsLock::take(const fs::path& directory) {
  const fs::path path = directory / PROJECTS_LOCK_FILE;
  // O_CLOEXEC keeps a program we start from inheriting the descriptor and holding the lock on
  // after us.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(std::string(MSG_PRIVATE_DATA) + ": " + shown(path));
  const auto deadline = std::chrono::steady_clock::now() + LOCK_WAIT;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // A held lock or an interrupting signal means another try; other errors give up at once.
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
      return fail("The list of monitored projects is being changed by another window; try again.");
    std::this_thread::sleep_for(LOCK_POLL);
  }
  return ProjectsLock(std::move(fd));
}

Result<ProjectsDocument> read_projects(const fs::path& directory) {
  const fs::path path = directory / PROJECTS_FILE;
  ProjectsDocument out;
  out.document = ordered_json{{"selectedProjectId", nullptr}, {"projects", ordered_json::array()}};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return fail(unreadable(path));
  }
  // Hook mode's own reader decides: what it cannot read we never replace.
  auto state = read_state(directory);
  if (!state) return fail(unreadable(path));
  auto file = open_regular(path);
  if (!file) return fail(unreadable(path));
  // The one extra byte tells a file that is too large from one exactly at the limit.
  auto bytes = read_up_to(file->fd.get(), MAX_PROJECTS_FILE + 1);
  if (!bytes || bytes->size() > MAX_PROJECTS_FILE) return fail(unreadable(path));
  // read_state read the file separately, and it may have been replaced since. Parsing these bytes
  // again makes the state, the document and the saved bytes describe the same content.
  auto again = parse_state(*bytes);
  if (!again) return fail(unreadable(path));
  out.existed = true;
  out.bytes = std::move(*bytes);
  // With exceptions off, a parse error gives a discarded value, which the is_object check below
  // turns into a failure.
  out.document = ordered_json::parse(out.bytes, nullptr, false);
  out.state = std::move(*again);
  if (!out.document.is_object()) return fail(unreadable(path));
  return out;
}

Status<> write_projects(const fs::path& directory, const ordered_json& document) {
  const std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
  // Never write what hook mode would then refuse to read.
  if (!parse_state(text)) return fail(unreadable(directory / PROJECTS_FILE));
  if (auto written = write_private(directory / PROJECTS_FILE, text); !written)
    return fail("Could not save the list of monitored projects (" + shown(directory / PROJECTS_FILE) +
                "): " + written.error());
  return {};
}

// Overwrites without comparing, so the lock must still be held from the change being undone;
// otherwise another writer's update would be lost.
Status<> restore_projects(const fs::path& directory, const ProjectsDocument& before) {
  const fs::path path = directory / PROJECTS_FILE;
  if (before.existed) {
    if (auto written = write_private(path, before.bytes); !written)
      return fail("Could not put back " + shown(path) + ": " + written.error());
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("Could not put back " + shown(path) + ".");
  if (!sync_directory(directory)) return fail("Could not put back " + shown(path) + ".");
  return {};
}

// The pointer leads into `document` and is good only until the projects array is resized or the
// document replaced. Elements that are not objects, or have no string ID, are passed over.
ordered_json* project_entry(ordered_json& document, std::string_view id) {
  auto projects = document.find("projects");
  if (projects == document.end() || !projects->is_array()) return nullptr;
  for (auto& project : *projects) {
    const auto found = project.find("id");
    if (found != project.end() && found->is_string() && found->get_ref<const std::string&>() == id) return &project;
  }
  return nullptr;
}

}  // namespace glimmerton
