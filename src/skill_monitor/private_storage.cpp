/*
 * Prepares and checks the owner-only directories and files that a hook run uses, and takes the
 * project's lock. journal builds on private_dir, which creates what is missing and then relies on
 * directory to refuse a link or a non-directory. Files are judged twice where they are opened
 * here: by lstat or O_NOFOLLOW for the path, then by fstat for the object really opened. No state
 * is kept between calls; the lock lives in the descriptor handed to the caller.
 */
#include "skill_monitor/private_storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "support/crypto.hpp"
#include "support/file_io.hpp"
#include "support/text.hpp"

namespace glimmerton {

namespace fs = std::filesystem;

namespace {

// "dir/" would make lstat look through a symbolic link named dir, so trailing
// separators are dropped before any check ("/" stays "/").
std::string checked_name(const fs::path& path) { return std::string(without_trailing_slashes(path.native())); }

// mkdir -p where every directory created gets bits 0700 from the start.
bool make_private_directories(const std::string& path) {
  if (path.empty()) return false;
  std::string prefix;
  std::size_t pos = 0;
  // Each pass creates one longer prefix. "/a//b" skips the empty prefix at 0, makes "/a", skips
  // the doubled separator, then makes "/a//b".
  while (pos <= path.size()) {
    const std::size_t next = path.find('/', pos);
    const std::size_t end = next == std::string::npos ? path.size() : next;
    prefix.assign(path, 0, end);
    pos = end + 1;
    if (end == 0 || path[end - 1] == '/') continue;  // leading or doubled separator
    // EEXIST is normal for ancestors and when another run creates the same directory first. It
    // says nothing about the entry's type, so private_dir checks the final one afterwards.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// An existing directory with wider permissions is refused, not repaired. A dangling link fails
// stat, gets EEXIST from mkdir and is then turned down by directory.
Status<> private_dir(const fs::path& path) {
  const std::string target = checked_name(path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 && !make_private_directories(target)) {
    return fail(MSG_PRIVATE_DATA);
  }
  if (auto checked = directory(target); !checked) return fail(checked.error());
  if (::stat(target.c_str(), &st) != 0) return fail(MSG_PRIVATE_DATA);
  // Any group or other bit fails: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return fail(MSG_DIR_NOT_PRIVATE);
  return {};
}

// Only the last component must not be a link; links earlier in the path are resolved by realpath
// into the returned canonical path.
Result<fs::path> directory(const fs::path& path) {
  const std::string target = checked_name(path);
  struct stat st {};
  if (target.empty() || ::lstat(target.c_str(), &st) != 0) return fail(MSG_PRIVATE_DATA);
  if (!S_ISDIR(st.st_mode)) return fail(MSG_NOT_REAL_DIR);
  // With a null buffer realpath allocates the result with malloc, hence the free deleter.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(target.c_str(), nullptr),
                                                              &std::free);
  if (!resolved) return fail(MSG_PRIVATE_DATA);
  fs::path canonical(resolved.get());
  // Tested after resolving, so "/tmp/.." is caught as well as "/".
  if (!canonical.has_relative_path()) return fail(MSG_ROOT_DIR);
  return canonical;
}

Status<> regular(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(MSG_PRIVATE_DATA);
  if (!S_ISREG(st.st_mode)) return fail(MSG_UNSAFE_FILE);
  return {};
}

// The bytes go to a temporary sibling that is renamed over the path, so a reader finds the old
// content or the whole new content, never a part.
Status<> write_private(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (auto checked = regular(path); !checked) return checked;
  }
  const std::optional<std::string> uuid = new_uuid_v4();
  if (!uuid) return fail(MSG_PRIVATE_DATA);
  fs::path temporary = path;
  // "identity.key" becomes "identity.<uuid>.tmp" in the same directory, which keeps the rename
  // within one directory.
  temporary.replace_extension(*uuid + ".tmp");

  UniqueFd fd(::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(MSG_PRIVATE_DATA);
  // The order matters: data is flushed before the rename makes it visible. release gives up
  // ownership before close, so the reset below cannot close the same descriptor twice.
  const bool written = write_all(fd.get(), bytes).has_value() && ::fsync(fd.get()) == 0 &&
                       ::close(fd.release()) == 0 &&
                       ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!written) {
    fd.reset();
    // Leave no half-written key behind; if even this fails the outcome is the same.
    ::unlink(temporary.c_str());
    return fail(MSG_PRIVATE_DATA);
  }
  // Without this the rename may not survive a crash: a new identity key would be lost and
  // the project's later pseudonyms would differ from those already recorded.
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  // A failure here is reported although the new file is already in place.
  if (!sync_directory(parent)) return fail(MSG_PRIVATE_DATA);
  return {};
}

// The lock belongs to the open descriptor, so the caller must keep the returned UniqueFd until its
// work is done; closing it releases the lock. The file itself stays.
Result<UniqueFd> project_operation_lock(const fs::path& journal_directory) {
  const fs::path path = journal_directory / OPERATION_LOCK_FILE;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(MSG_UNSAFE_FILE);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return fail(MSG_PRIVATE_DATA);
  // The entry may have been swapped between the check and the open.
  if (::fstat(fd.get(), &st) != 0) return fail(MSG_PRIVATE_DATA);
  if (!S_ISREG(st.st_mode)) return fail(MSG_UNSAFE_FILE);
  // LOCK_NB makes a second run fail at once with MSG_BUSY instead of waiting.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(MSG_BUSY);
  return fd;
}

Result<fs::path> journal(const fs::path& monitoring_directory, std::string_view project_id) {
  // This must come before the join: UUID text holds no slash or dot, so the ID cannot lead out of
  // the monitoring directory.
  if (!is_uuid_text(project_id)) return fail(MSG_INVALID_PROJECT_ID);
  fs::path journal_directory = monitoring_directory / fs::path(std::string(project_id));
  if (auto prepared = private_dir(journal_directory); !prepared) return fail(prepared.error());
  return journal_directory;
}

Result<OpenedFile> open_regular(const fs::path& path) {
  OpenedFile file;
  file.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // With O_NOFOLLOW, a symbolic link as the last component gives ELOOP.
  if (!file.fd) return fail(errno == ELOOP ? MSG_UNSAFE_FILE : MSG_PRIVATE_DATA);
  if (::fstat(file.fd.get(), &file.status) != 0) return fail(MSG_PRIVATE_DATA);
  if (!S_ISREG(file.status.st_mode)) return fail(MSG_UNSAFE_FILE);
  return file;
}

}  // namespace glimmerton
