// Identity: a project's 32-byte key and the keyed derivation of every stored identifier.
// Pure computation; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace glimmerton {

class Identity {
 public:
  using Key = std::array<std::uint8_t, 32>;

  explicit Identity(const Key& key) : key_(key) {}

  // HMAC-SHA-256 over the length-prefixed label and parts (u64 big-endian lengths),
  // as 64 lowercase hexadecimal digits.
  std::string id(std::string_view label, const std::vector<std::string_view>& parts) const;

 private:
  Key key_;
};

}  // namespace glimmerton
