// HMAC-SHA-256, random bytes from the system's entropy source, and version-4 UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glimmerton {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view message);

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Fills the buffer from getentropy; false when the entropy source fails.
bool random_bytes(std::span<std::uint8_t> out);

// A fresh random UUID (version 4) in lowercase hyphenated form, or nothing when the
// entropy source fails.
std::optional<std::string> new_uuid_v4();

// True when the text is a UUID in one of its standard textual forms: 32 hex digits,
// 8-4-4-4-12, that form in braces, or after "urn:uuid:"; digits of either case.
bool is_uuid_text(std::string_view text);

}  // namespace glimmerton
