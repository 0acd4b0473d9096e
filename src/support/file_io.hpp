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

// Why a small file of the person's could not be read. Only Absent is the quiet case: the
// others are something at the path that is not a plain file to read (a FIFO, a device, a
// folder, a symbolic link), one too large for its purpose, or a failed read.
enum class SmallFileError { Absent, NotRegularFile, TooLarge, Unreadable };

// A plain file of at most `max_bytes`, read without following a symbolic link and without
// ever blocking: it is opened non-blocking and checked with fstat before a byte is read, so
// a FIFO or a device put at the path cannot stall the reader.
Result<std::string, SmallFileError> read_small_regular_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes);

// A phrase for messages: "is not a regular file" and the like.
const char* describe(SmallFileError error);

// Flushes a directory's entries to stable storage, so that a rename into it survives a
// crash; the directory itself is opened without following a link.
Status<int> sync_directory(const std::filesystem::path& directory);

}  // namespace glimmerton
