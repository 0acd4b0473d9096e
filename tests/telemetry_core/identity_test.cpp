/*
 * Pins down Identity::id, which turns a label and a list of parts into a keyed hexadecimal digest.
 * One test compares digests with constants computed elsewhere; the others check that the result
 * depends on the key and on how the text is divided, and that its form stays the same for unusual
 * parts.
 */
#include <gtest/gtest.h>

#include <set>

#include "telemetry_core/identity.hpp"

namespace glimmerton {
namespace {

// Byte i of the key holds i, so its 32 bytes run from 00 to 1f and match the hexkey given to
// openssl below. Another pattern would invalidate the expected digests.
Identity::Key counting_key() {
  Identity::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Expected values were computed outside this code base: the message bytes written to a
// file by hand (u64 big-endian lengths) and signed with
// `openssl dgst -sha256 -mac HMAC -macopt hexkey:000102...1f`.
TEST(IdentityId, MatchesIndependentlyComputedHmac) {
  const Identity identity(counting_key());
  const struct {
    std::string label;
    std::vector<std::string_view> parts;
    std::string expected;
  } cases[] = {
      {"session", {"abc", "de"}, "4d72637d1b21f76ada9551e08a27907af466eb7f10f03ba8252797693636781d"},
      {"project", {""}, "4b826946e454ad81055e341b6d5e81559264a3b07406aebcf8c40ce8396b4f63"},
      {"hook-event", {"caf\xc3\xa9", "", "SessionStart"},
       "dbd537edd8066e6a8039cf06bde730531c4d84684a51096cab6fc06eec75462d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(identity.id(c.label, c.parts), c.expected);
  }
}

// Rows one to three all spell "sessionAB" when joined, so without lengths their digests would
// collide. The last four check that an empty part differs from no part.
TEST(IdentityId, LengthPrefixesSeparateEverySplit) {
  const Identity identity(counting_key());
  const std::string ids[] = {
      identity.id("session", {"A", "B"}),
      identity.id("session", {"AB"}),
      identity.id("sessionA", {"B"}),
      identity.id("session", {"A"}),
      identity.id("session", {"A", ""}),
      identity.id("session", {}),
      identity.id("session", {""}),
  };
  EXPECT_EQ(std::set<std::string>(std::begin(ids), std::end(ids)).size(), std::size(ids));
}

TEST(IdentityId, DeterministicPerKeyAndDifferentAcrossKeys) {
  Identity::Key other = counting_key();
  // Flips the lowest bit of the last byte, 1f to 1e, so a digest that ignored even the end of the
  // key would fail here.
  other[31] ^= 1;
  const Identity a(counting_key()), b(other);
  EXPECT_EQ(a.id("project", {"/work/app"}), a.id("project", {"/work/app"}));
  EXPECT_NE(a.id("project", {"/work/app"}), b.id("project", {"/work/app"}));
}

TEST(IdentityId, AlwaysSixtyFourLowercaseHexDigits) {
  const Identity identity(Identity::Key{});
  // The last part gives its length as 2 because construction from a plain literal would stop at
  // the leading NUL and yield an empty string.
  const std::string parts[] = {"", "x", std::string(100000, 'y'), std::string("\0\xff", 2)};
  for (const std::string& part : parts) {
    const std::string id = identity.id("invocation", {part, part});
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace glimmerton
