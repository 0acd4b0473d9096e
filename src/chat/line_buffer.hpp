// LineBuffer: the bytes of a streamed body not yet taken out as lines, bounded in size.
// Appending scans only the new bytes for line feeds, and lines leave the buffer by moving
// a read offset; the consumed front is dropped only when that is cheap relative to the
// bytes already taken out. So a stream costs time linear in its size, whatever its line
// lengths, and the buffer never holds more than its limit. Not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace glimmerton {

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t limit) : limit_(limit) {}

  // Adds a chunk. False, and nothing added, when the unread bytes and the chunk together
  // are longer than the limit.
  [[nodiscard]] bool append(std::string_view chunk);

  // The oldest complete line, its line feed included; it leaves the buffer. The view
  // stays valid until the next append.
  std::optional<std::string_view> next_line();

  // Bytes appended and not yet taken out as lines.
  std::size_t unread() const { return data_.size() - read_; }

  // The work done so far, for tests of the cost bound: bytes searched for line feeds and
  // bytes moved to the front; each stays within the bytes appended. And the memory held.
  std::size_t bytes_scanned() const { return scanned_; }
  std::size_t bytes_moved() const { return moved_; }
  std::size_t capacity() const { return data_.capacity(); }

 private:
  std::size_t limit_;
  std::vector<char> data_;  // grown to exact sizes, so its capacity stays within the limit
  std::size_t read_ = 0;  // start of the unread bytes
  std::size_t scan_ = 0;  // bytes before this hold no line feed that is still unread
  std::size_t scanned_ = 0;
  std::size_t moved_ = 0;
};

}  // namespace glimmerton
