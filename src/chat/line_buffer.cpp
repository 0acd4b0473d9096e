#include "chat/line_buffer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace glimmerton {

bool LineBuffer::append(std::string_view chunk) {
  const std::size_t pending = unread();
  if (chunk.size() > limit_ || pending > limit_ - chunk.size()) return false;
  // Drop the consumed front when moving the rest costs no more than what was consumed
  // (each byte is paid for once), or when keeping it would hold more than the limit (the
  // moved bytes are one unfinished line, which the next line feed consumes as a whole).
  if (read_ > 0 && (read_ >= pending || data_.size() + chunk.size() > limit_)) {
    moved_ += pending;
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(read_));
    scan_ -= read_;
    read_ = 0;
  }
  // Here data_.size() + chunk.size() <= limit_. Grow geometrically, but never past the
  // limit (vector::reserve allocates exactly what it is asked for).
  const std::size_t needed = data_.size() + chunk.size();
  if (needed > data_.capacity()) data_.reserve(std::min(limit_, std::max(needed, 2 * data_.capacity())));
  data_.insert(data_.end(), chunk.begin(), chunk.end());
  return true;
}

std::optional<std::string_view> LineBuffer::next_line() {
  if (scan_ < read_) scan_ = read_;
  const char* base = data_.data();
  const void* found = scan_ < data_.size() ? std::memchr(base + scan_, '\n', data_.size() - scan_) : nullptr;
  if (!found) {
    scanned_ += data_.size() - scan_;
    scan_ = data_.size();
    return std::nullopt;
  }
  const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - base) + 1;
  scanned_ += end - scan_;
  const std::string_view line(base + read_, end - read_);
  read_ = end;
  scan_ = end;
  return line;
}

}  // namespace glimmerton
