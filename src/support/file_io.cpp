/*
 * Loops over POSIX read and write until the whole job is done, and builds a guarded small-file
 * reader and a directory flush on top. The loops retry after EINTR and pass other failures on as
 * errno values. The small-file reader opens first and then examines the open descriptor, so its
 * checks apply to the same object it reads. Nothing is shared between calls.
 */
#include "support/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "support/unique_fd.hpp"

namespace glimmerton {

Status<int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    // No progress and no errno: reported as EIO, since looping again might never end.
    if (n == 0) return fail_with(EIO);
    // After 4 of 10 bytes are written, the next pass offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    // Capped by what is left, so the result never exceeds limit: 65537 needs at least two reads,
    // the last for a single byte.
    const std::size_t want = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    // Only zero means end of file; a short read, as from a pipe, just goes round again.
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string, SmallFileError> read_small_regular_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // ENOTDIR means a parent in the path is not a directory, so the file cannot exist and counts
    // as absent.
    if (errno == ENOENT || errno == ENOTDIR) return fail_with(SmallFileError::Absent);
    // O_NOFOLLOW on a link, or a device that refuses a non-blocking open.
    if (errno == ELOOP || errno == ENXIO || errno == EWOULDBLOCK) return fail_with(SmallFileError::NotRegularFile);
    return fail_with(SmallFileError::Unreadable);
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return fail_with(SmallFileError::Unreadable);
  if (!S_ISREG(info.st_mode)) return fail_with(SmallFileError::NotRegularFile);
  // Turns away an oversized file before reading; the check after the read covers growth.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail_with(SmallFileError::TooLarge);
  auto text = read_up_to(fd.get(), max_bytes + 1);
  if (!text) return fail_with(SmallFileError::Unreadable);
  // It may have grown since fstat.
  if (text->size() > max_bytes) return fail_with(SmallFileError::TooLarge);
  return std::move(*text);
}

const char* describe(SmallFileError error) {
  switch (error) {
    case SmallFileError::Absent:
      return "does not exist";
    case SmallFileError::NotRegularFile:
      return "is not a regular file";
    case SmallFileError::TooLarge:
      return "is too large";
    case SmallFileError::Unreadable:
      return "could not be read";
  }
  // Reached only for a value outside the enumerators; with no default in the switch, compilers can
  // warn when a new one is not handled.
  return "could not be read";
}

Status<int> sync_directory(const std::filesystem::path& directory) {
  // fsync needs a descriptor, and read-only is enough for a directory; O_DIRECTORY makes the open
  // fail on anything else.
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail_with(errno);
  if (::fsync(dir.get()) != 0) return fail_with(errno);
  return {};
}

}  // namespace glimmerton
