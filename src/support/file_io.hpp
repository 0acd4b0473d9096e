// Whole-buffer reads and writes on a descriptor, and making a rename durable. Errors are
// errno values; each caller turns them into its own kind or message. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace glimmerton {

// Writes every byte, resuming after interruptions and short writes.
Status<int> write_all(int fd, std::string_view bytes);

// Reads until end of file or `limit` bytes; the caller compares the length against its
// own bound (read limit + 1 to tell "too long" from "exactly the limit").
Result<std::string, int> read_up_to(int fd, std::size_t limit);

// Flushes a directory's entries to stable storage, so that a rename into it survives a
// crash; the directory itself is opened without following a link.
Status<int> sync_directory(const std::filesystem::path& directory);

}  // namespace glimmerton
