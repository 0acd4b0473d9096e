#include "telemetry_core/identity.hpp"

#include "support/crypto.hpp"

namespace glimmerton {

namespace {

// Length prefixes keep the encoding unambiguous: moving bytes between the label and the
// parts, or between parts, always changes the message.
void append_prefixed(std::string& message, std::string_view text) {
  const std::uint64_t length = text.size();
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<char>((length >> shift) & 0xff));
  }
  message.append(text);
}

}  // namespace

std::string Identity::id(std::string_view label, const std::vector<std::string_view>& parts) const {
  std::string message;
  std::size_t size = 8 + label.size();
  for (std::string_view part : parts) size += 8 + part.size();
  message.reserve(size);
  append_prefixed(message, label);
  for (std::string_view part : parts) append_prefixed(message, part);
  return to_hex(hmac_sha256(key_, message));
}

}  // namespace glimmerton
