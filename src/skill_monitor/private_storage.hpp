// The private storage below the monitoring directory: private directories, checked
// files, atomic owner-only replacement, the per-project operation lock and the journal
// directory. Every failure is one message string; hook mode discards them.
// Stateless functions; hook mode is single-threaded, so nothing here is shared.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace glimmerton {

inline constexpr const char* MSG_PRIVATE_DATA = "Could not access private local monitoring data";
inline constexpr const char* MSG_DIR_NOT_PRIVATE = "Monitoring directory must be private (0700)";
inline constexpr const char* MSG_NOT_REAL_DIR = "Choose a real project directory, not a symlink";
inline constexpr const char* MSG_ROOT_DIR = "Choose a project folder, not the filesystem root";
inline constexpr const char* MSG_UNSAFE_FILE = "Unsafe file path";
inline constexpr const char* MSG_INVALID_PROJECT_ID = "Invalid project ID";
inline constexpr const char* MSG_BUSY = "Project activity is busy; try again";

inline constexpr const char* OPERATION_LOCK_FILE = "operation.lock";

Status<> private_dir(const std::filesystem::path& path);
Result<std::filesystem::path> directory(const std::filesystem::path& path);
Status<> regular(const std::filesystem::path& path);
Status<> write_private(const std::filesystem::path& path, std::string_view bytes);
Result<UniqueFd> project_operation_lock(const std::filesystem::path& journal_directory);
Result<std::filesystem::path> journal(const std::filesystem::path& monitoring_directory,
                                      std::string_view project_id);

// An existing regular file opened for reading, never through a final symbolic link and
// never blocking on a FIFO; `status` is fstat of the open descriptor.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};
// "Unsafe file path" when the path is a symbolic link or the opened object is not a
// regular file; "Could not access private local monitoring data" for other failures.
Result<OpenedFile> open_regular(const std::filesystem::path& path);

}  // namespace glimmerton
