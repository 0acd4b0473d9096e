// SHA-256 through OpenSSL's block functions: its EVP route first loads the provider
// machinery and configuration, which would double the memory and add milliseconds to
// every short-lived hook run for one HMAC.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "support/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace glimmerton {

// HMAC as in RFC 2104, with SHA-256's 64-byte block.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
  // The zero fill is the padding HMAC needs: a 32-byte key is followed by 32 zero bytes.
  std::array<std::uint8_t, SHA256_CBLOCK> block_key{};
  SHA256_CTX ctx;
  // A key longer than 64 bytes is replaced by its 32-byte digest; one of exactly 64 is used as it
  // is.
  if (key.size() > block_key.size()) {
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, key.data(), key.size());
    SHA256_Final(block_key.data(), &ctx);
  } else {
    std::copy(key.begin(), key.end(), block_key.begin());
  }
  std::array<std::uint8_t, SHA256_CBLOCK> pad{};
  Sha256Digest inner{}, out{};

  // Inner hash: the padded key XOR 0x36, then the message.
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block_key[i] ^ 0x36;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad.data(), pad.size());
  SHA256_Update(&ctx, message.data(), message.size());
  SHA256_Final(inner.data(), &ctx);

  // Outer hash: pad is rebuilt from block_key, not from its inner value, and hashed with the
  // 32-byte inner digest.
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = block_key[i] ^ 0x5c;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad.data(), pad.size());
  SHA256_Update(&ctx, inner.data(), inner.size());
  SHA256_Final(out.data(), &ctx);

  // The pad gives the key back by a simple XOR and the context has absorbed it, so all three are
  // wiped. OPENSSL_cleanse is used because a plain memset before return may be optimised away.
  OPENSSL_cleanse(block_key.data(), block_key.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xa7 gives 'a', then '7'.
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0f]);
  }
  return out;
}

bool random_bytes(std::span<std::uint8_t> out) {
  // getentropy serves at most 256 bytes per call.
  for (std::size_t done = 0; done < out.size();) {
    // A 600-byte buffer is filled in steps of 256, 256 and 88. If a step fails, the earlier part
    // is already overwritten, so the caller must not use the buffer.
    const std::size_t n = std::min<std::size_t>(256, out.size() - done);
    if (::getentropy(out.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
}

std::optional<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (!random_bytes(b)) return std::nullopt;
  // Bits fixed by the UUID format: the high half of byte 6 is the version, so 0xf3 becomes 0x43.
  // The top two bits of byte 8 are the variant, so 0xff becomes 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

namespace {

// True for empty text; the caller has already fixed the length at 32.
bool all_hex(std::string_view s) {
  for (char c : s) {
    // The cast is needed because isxdigit is undefined for negative char values other than EOF.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

// The length picks the form: 32, 36, 38 or 45 characters. Version and variant digits are not
// checked, so UUIDs of other versions pass too.
bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 36) return is_hyphenated(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated(text.substr(1, 36));
  }
  constexpr std::string_view URN = "urn:uuid:";
  if (text.size() == URN.size() + 36) {
    for (std::size_t i = 0; i < URN.size(); ++i) {
      // Only the text is lowered, since URN is already lowercase; "URN:UUID:" is accepted.
      if (std::tolower(static_cast<unsigned char>(text[i])) != URN[i]) return false;
    }
    return is_hyphenated(text.substr(URN.size()));
  }
  return false;
}

}  // namespace glimmerton
