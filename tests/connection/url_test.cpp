// Expected results follow the WHATWG URL Standard's parser (the behaviour browsers share),
// for absolute URLs without a base.
#include "connection/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace glimmerton {
namespace {

using namespace std::string_literals;

struct HrefCase {
  std::string input;
  std::optional<std::string> href;  // nothing: the input does not parse
};

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    const auto url = parse_url(c.input);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), *c.href);
    // Parsing a serialization gives the same URL again.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *url);
  }
}

TEST(ParseUrl, StripsOuterControlsAndSpacesAndDropsTabsAndNewlines) {
  expect_hrefs({
      {"  https://example.com/  ", "https://example.com/"},
      {"\t\n\x01 https://example.com \x1f", "https://example.com/"},
      {"http://example\t.\norg", "http://example.org/"},
      {"h\tt\nt\rp://h\to\ns\rt:9\t0\n0\r0/p\ta\nt\rh?q\tu\ne\rry#f\tr\na\rg",
       "http://host:9000/path?query#frag"},
      {"a:\t foo.com", "a: foo.com"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  });
}

TEST(ParseUrl, SchemeIsLowerCasedAndRequired) {
  expect_hrefs({
      {"HTTP://EXAMPLE.COM/", "http://example.com/"},
      {"HtTpS://Example.Com:443/A", "https://example.com/A"},
      {"a1+-.b:x", "a1+-.b:x"},
      {"localhost:8080", "localhost:8080"},
      {"example.com:8080", "example.com:8080"},
      {"127.0.0.1:8080", std::nullopt},
      {"example.com", std::nullopt},
      {"1http://x", std::nullopt},
      {"://x", std::nullopt},
      {"http", std::nullopt},
      {"ht tp://x", std::nullopt},
      {"/path", std::nullopt},
  });
}

TEST(ParseUrl, SpecialSchemesTolerateMissingOrExtraSlashesAndBackslashes) {
  expect_hrefs({
      {"https:example.org", "https://example.org/"},
      {"https:/example.com/", "https://example.com/"},
      {"https://////example.com///", "https://example.com///"},
      {"http:///example.com/", "http://example.com/"},
      {"ws:example.com/", "ws://example.com/"},
      {"http:\\\\foo.com\\", "http://foo.com/"},
      {"http:\\\\a\\b:c\\d@foo.com\\", "http://a/b:c/d@foo.com/"},
      {"https://example.org\\path\\to\\file", "https://example.org/path/to/file"},
      {"http://foo.com/\\@", "http://foo.com//@"},
      // Not special: a backslash is an ordinary character, and forbidden in a host.
      {"foo:/example.com/", "foo:/example.com/"},
      {"foo://host\\x", std::nullopt},
      {"foo://host/a\\b", "foo://host/a\\b"},
  });
}

TEST(ParseUrl, Credentials) {
  expect_hrefs({
      {"http://user:pass@foo:21/bar;par?b#c", "http://user:pass@foo:21/bar;par?b#c"},
      {"https://test:@test", "https://test@test/"},
      {"https://:@test", "https://test/"},
      {"http://@www.example.com", "http://www.example.com/"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"http://foo.com:b@d/", "http://foo.com:b@d/"},
      {"http://a b:c\xC3\xBC@x/", "http://a%20b:c%C3%BC@x/"},
      {"non-special://test:@test/x", "non-special://test@test/x"},
      {"https://user@/p", std::nullopt},
      {"https://user:pass@", std::nullopt},
      {"https://@", std::nullopt},
  });
}

TEST(ParseUrl, PortsAreDigitsInRangeAndTheDefaultPortIsDropped) {
  expect_hrefs({
      {"http://f:0/c", "http://f:0/c"},
      {"http://f:00000000000000/c", "http://f:0/c"},
      {"http://f:00000000000000000000080/c", "http://f/c"},
      {"http://f:/c", "http://f/c"},
      {"http://f:\n/c", "http://f/c"},
      {"http://f:65535/", "http://f:65535/"},
      {"https://x:443/", "https://x/"},
      {"https://x:80/", "https://x:80/"},
      {"http://x:443", "http://x:443/"},
      {"ws://x:80", "ws://x/"},
      {"wss://x:443", "wss://x/"},
      {"ftp://x:21/", "ftp://x/"},
      {"sc://x:80/", "sc://x:80/"},
      {"http://[2001::1]:80", "http://[2001::1]/"},
      {"http://f:65536/", std::nullopt},
      {"http://f:999999/c", std::nullopt},
      {"non-special://f:999999/c", std::nullopt},
      {"http://f:b/c", std::nullopt},
      {"http://f: /c", std::nullopt},
      {"http://f:fifty-two/c", std::nullopt},
      {"https://example.com:demo", std::nullopt},
      {"http://[1::2]:3:4", std::nullopt},
      {"https://:443", std::nullopt},
  });
}

TEST(ParseUrl, HostsArePercentDecodedAndForbiddenCodePointsFail) {
  expect_hrefs({
      {"http://ex%61mple.COM", "http://example.com/"},
      {"http://%41.com", "http://a.com/"},
      {"https://%C3%BC.example", "https://xn--tda.example/"},
      {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
      {"http://ho%09st/", std::nullopt},
      {"http://ho%00st/", std::nullopt},
      {"http://ho%20st/", std::nullopt},
      {"http://ho%25st/", std::nullopt},
      {"http://ho%3Ast/", std::nullopt},
      {"https://exa%23mple.org", std::nullopt},
      {"https://example.com%80/", std::nullopt},
      {"https://%C3.example", std::nullopt},
      {"http://a%b/", std::nullopt},
      {"http://a b/", std::nullopt},
      {"http://a<b", std::nullopt},
      {"http://a>b", std::nullopt},
      {"http://a[b/", std::nullopt},
      {"http://a]b/", std::nullopt},
      {"http://a^b", std::nullopt},
      {"http://a|b/", std::nullopt},
      {"http://a\x7f" "b/", std::nullopt},
      {"http://a\x01" "b/", std::nullopt},
      {"https://ex ample.org/", std::nullopt},
      {"http://\xff.com/", std::nullopt},
      {"http://", std::nullopt},
      {"https://#fragment", std::nullopt},
      {"https://?q", std::nullopt},
  });
}

TEST(ParseUrl, OpaqueHostsOfOtherSchemesKeepTheirText) {
  expect_hrefs({
      {"sc://EXAMPLE.COM/", "sc://EXAMPLE.COM/"},
      {"non-special://H%4fSt/path", "non-special://H%4fSt/path"},
      {"non-special://%E2%80%A0/", "non-special://%E2%80%A0/"},
      {"sc://\xC3\xB1", "sc://%C3%B1"},
      {"sc://%/", "sc://%/"},
      {"sc://0x7f.1/", "sc://0x7f.1/"},
      {"sc://\x01\x7f!/", "sc://%01%7F!/"},
      {"sc://\xff", "sc://%EF%BF%BD"},
      {"sc://[::1]/", "sc://[::1]/"},
      {"foo://", "foo://"},
      {"sc://a b/", std::nullopt},
      {"sc://a^b/", std::nullopt},
      {"foo://exa[mple.org", std::nullopt},
  });
}

TEST(ParseUrl, Ipv4FormsAreCanonicalised) {
  expect_hrefs({
      {"http://127.0.0.1", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://2130706433", "http://127.0.0.1/"},
      {"http://0177.0.0.1", "http://127.0.0.1/"},
      {"http://0x7F000001", "http://127.0.0.1/"},
      {"http://127.0.0x0.1", "http://127.0.0.1/"},
      {"http://192.168.257", "http://192.168.1.1/"},
      {"http://4294967295", "http://255.255.255.255/"},
      {"http://0xffffffff", "http://255.255.255.255/"},
      {"http://0", "http://0.0.0.0/"},
      {"http://0x", "http://0.0.0.0/"},
      {"http://1.2.3.0x", "http://1.2.3.0/"},
      {"http://1.2.3.4.", "http://1.2.3.4/"},
      {"https://127.0.0.1./", "https://127.0.0.1/"},
      {"http://\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBD\x83\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x92"
       "\xEF\xBC\x95\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x91",  // full-width 0Xc0.0250.01
       "http://192.168.0.1/"},
      // Not ending in a number: a domain.
      {"http://1.2.3.4x", "http://1.2.3.4x/"},
      {"http://123.45.67.89.x", "http://123.45.67.89.x/"},
      {"http://0x7f.0.0.0x7g", "http://0x7f.0.0.0x7g/"},
      {"http://0X7F.0.0.0X7G", "http://0x7f.0.0.0x7g/"},
      {"http://foo.09..", "http://foo.09../"},
      // Ending in a number but not an address.
      {"http://192.168.0.257", std::nullopt},
      {"http://256.0.0.1", std::nullopt},
      {"http://255.255.4000.1", std::nullopt},
      {"http://4294967296", std::nullopt},
      {"http://0xffffffff1", std::nullopt},
      {"http://99999999999999999999999", std::nullopt},
      {"http://1.2.3.09", std::nullopt},
      {"http://09.2.3.4", std::nullopt},
      {"http://09", std::nullopt},
      {"http://1.2.3.4.5", std::nullopt},
      {"http://0..0x300/", std::nullopt},
      {"http://test.42", std::nullopt},
      {"http://0x100.2.3.4", std::nullopt},
      {"http://1.2.3.08.", std::nullopt},
      {"http://0999999999999999999/", std::nullopt},
      {"http://foo.0x", std::nullopt},
      {"http://foo.0XFfFfFfFfFfFfFfFfFfAcE123", std::nullopt},
      {"http://foo.0x4", std::nullopt},
      {"http://example.255", std::nullopt},
  });
}

TEST(ParseUrl, Ipv6AddressesAreCompressedAndLowerCased) {
  expect_hrefs({
      {"http://[::1]", "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
      {"http://[0:0::1]:8080", "http://[::1]:8080/"},
      {"http://[2001::1]", "http://[2001::1]/"},
      {"http://[::]", "http://[::]/"},
      {"http://[1:0::]", "http://[1::]/"},
      {"http://[ABCD::EF]", "http://[abcd::ef]/"},
      {"http://[0:0:1:0:0:0:0:1]", "http://[0:0:1::1]/"},
      {"http://[1:0:0:2::3:0]", "http://[1::2:0:0:3:0]/"},
      {"http://[1:0:2:3:4:5:6:7]", "http://[1:0:2:3:4:5:6:7]/"},
      {"http://[0001:0db8:0000:0000:0000:ff00:0042:8329]", "http://[1:db8::ff00:42:8329]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
      {"http://[0:1:0:1:0:1:0:1]", "http://[0:1:0:1:0:1:0:1]/"},
      {"non-special://[1:2:0:0:5:0:0:0]/", "non-special://[1:2:0:0:5::]/"},
      {"non-special://[:80/", std::nullopt},
      {"http://[::127.0.0.0.1]", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[0:0::1%5D", std::nullopt},
      {"http://[0:0::%31]", std::nullopt},
      {"http://[:1]", std::nullopt},
      {"http://[1:2:3]", std::nullopt},
      {"http://[1:2:3:]", std::nullopt},
      {"http://[1:2:3!:4]", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]", std::nullopt},
      {"http://[1::1::1]", std::nullopt},
      {"http://[12345::1]", std::nullopt},
      {"http://[1:1:1:1:1:1:1:127.0.0.1]", std::nullopt},
      {"http://[ffff::.0.0.1]", std::nullopt},
      {"http://[ffff::127.0.xyz.1]", std::nullopt},
      {"http://[ffff::127.0xyz]", std::nullopt},
      {"http://[ffff::127.00.0.1]", std::nullopt},
      {"http://[ffff::127.0.0.1.2]", std::nullopt},
      {"http://[ffff::127.0.0.4000]", std::nullopt},
      {"http://[ffff::127.0.0]", std::nullopt},
      {"http://[www.example.com]/", std::nullopt},
      {"http://2001::1]", std::nullopt},
      {"http://2001::1", std::nullopt},
  });
}

TEST(ParseUrl, DomainsGoThroughIdna) {
  const std::string long_label(70, 'a');
  expect_hrefs({
      {"https://B\xC3\x9C" "cher.example", "https://xn--bcher-kva.example/"},
      {"https://fa\xC3\x9F.example", "https://xn--fa-hia.example/"},
      {"https://XN--BCHER-KVA.example", "https://xn--bcher-kva.example/"},
      {"https://a\xEF\xBC\x8E" "b", "https://a.b/"},  // full-width full stop
      {"https://a\xE3\x80\x82" "b", "https://a.b/"},  // ideographic full stop
      {"https://\xEF\xBC\xAC\xEF\xBC\xAF\xEF\xBC\xA3\xEF\xBC\xA1\xEF\xBC\xAC\xEF\xBD\x88\xEF\xBD\x8F"
       "\xEF\xBD\x93\xEF\xBD\x94",  // full-width LOCALhost
       "https://localhost/"},
      {"http://a\xC2\xAD" "b", "http://ab/"},  // soft hyphen is ignored
      // ASCII labels are only lower-cased: no hyphen or length rules.
      {"https://ab--c.example", "https://ab--c.example/"},
      {"https://-x.example-", "https://-x.example-/"},
      {"https://a_b.example", "https://a_b.example/"},
      {"https://" + long_label + ".example", "https://" + long_label + ".example/"},
      {"https://example.com.", "https://example.com./"},
      {"https://a..b", "https://a..b/"},
      {"https://xn--a.example", std::nullopt},  // invalid punycode
      {"http://\xC2\xAD/", std::nullopt},       // nothing left
      {"http://a\xC2\xA0" "b/", std::nullopt},  // no-break space maps to a space
      {"http://\xEF\xBF\xBD", std::nullopt},
      {"http://a\xEF\xBC\x85" "b", std::nullopt},  // full-width percent sign maps to "%"
  });
}

TEST(ParseUrl, SymbolsThatOnlyIdna2008DisallowsAreConverted) {
  // UTS #46 keeps symbols and emoji that IDNA2008 disallows; the standard converts them.
  expect_hrefs({
      {"https://%e2%98%83", "https://xn--n3h/"},
      {"https://\xE2\x98\x95.example", "https://xn--53h.example/"},
      {"https://XN--N3H.example", "https://xn--n3h.example/"},
      {"https://\xEF\xBC\xA1\xE2\x98\x83", "https://xn--a-1xp/"},        // full-width A is mapped
      {"https://\xC2\xBC.example", "https://xn--14-c6t.example/"},          // 1/4 maps to 1, U+2044, 4
      {"https://\xE2\x98\x83-x\xC3\xA9.example", "https://xn---x-cja3019a.example/"},
      {"ftp://%e2%98%83", "ftp://xn--n3h/"},
      // Still refused where the standard refuses too...
      {"https://\xEE\x80\x80", std::nullopt},                 // private use
      {"https://\xE2\x92\x88", std::nullopt},                 // U+2488 DIGIT ONE FULL STOP
      {"https://\xCC\x81\xE2\x98\x83", std::nullopt},       // leading combining mark
      // ...and, on the strict side, where the label also holds what only the full
      // IDNA2008 lookup can judge: a deviation character, right-to-left text, other ASCII.
      {"https://\xE2\x98\x83\xC3\x9F", std::nullopt},       // with U+00DF
      {"https://\xE2\x98\x83\xD7\x90", std::nullopt},       // with Hebrew alef
      {"https://\xE2\x98\x83_a", std::nullopt},
  });
}

TEST(ParseUrl, PathDotSegmentsAndPercentEncoding) {
  expect_hrefs({
      {"http://example.com", "http://example.com/"},
      {"http://example.com/././foo", "http://example.com/foo"},
      {"http://example.com/./.foo", "http://example.com/.foo"},
      {"http://example.com/foo/../bar", "http://example.com/bar"},
      {"http://example.com/foo/%2e%2E/bar", "http://example.com/bar"},
      {"http://example.com/foo/.%2e/bar", "http://example.com/bar"},
      {"http://example.com/foo/%2e", "http://example.com/foo/"},
      {"http://example.com/foo/..", "http://example.com/"},
      {"http://example.com/../..", "http://example.com/"},
      {"http://example.com/foo/..bar", "http://example.com/foo/..bar"},
      {"http://example.com/foo/%2e%2", "http://example.com/foo/%2e%2"},
      {"https://EXAMPLE.com/../x", "https://example.com/x"},
      {"https://example.org//", "https://example.org//"},
      {"http://example.com/foo bar", "http://example.com/foo%20bar"},
      {"http://example.com/\"<>`{}^|", "http://example.com/%22%3C%3E%60%7B%7D%5E|"},
      {"http://example.com/\xC3\xBC", "http://example.com/%C3%BC"},
      {"http://example.com/\xff", "http://example.com/%EF%BF%BD"},
      {"http://example.com/%zz/a%2fb", "http://example.com/%zz/a%2fb"},
      {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", "https://example/%?%#%"},
      {"foo://host", "foo://host"},
      {"foo://host/a/../b", "foo://host/b"},
      // A host-less path starting with "//" keeps a "/." so it does not read as a host.
      {"foo:/.//x", "foo:/.//x"},
      {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
  });
}

TEST(ParseUrl, QueryAndFragmentAreEncodedWithTheirOwnSets) {
  expect_hrefs({
      {"http://example.com/?a b'\"<>`#c d`'\"<>", "http://example.com/?a%20b%27%22%3C%3E`#c%20d%60'%22%3C%3E"},
      {"sc://x/?a'b", "sc://x/?a'b"},
      {"http://foo/path;a??e#f#g", "http://foo/path;a??e#f#g"},
      {"http://foo/abcd#foo?bar", "http://foo/abcd#foo?bar"},
      {"http://foo.bar/baz?qux#foo\bbar", "http://foo.bar/baz?qux#foo%08bar"},
      {"http://example.com/?\xC3\xBC#\xC3\xBC", "http://example.com/?%C3%BC#%C3%BC"},
      {"http://example.com?", "http://example.com/?"},
      {"http://example.com#", "http://example.com/#"},
      {"http://example.com?#", "http://example.com/?#"},
  });
}

TEST(ParseUrl, EachComponentHasItsOwnPercentEncodeSet) {
  expect_hrefs({
      {"foo:// !\"$%&'()*+,-.;<=>@[\\]^_`{|}~@host/",
       "foo://%20!%22$%&'()*+,-.%3B%3C%3D%3E%40%5B%5C%5D%5E_%60%7B%7C%7D~@host/"},
      {"wss://joe: !\"$%&'()*+,-.:;<=>@[]^_`{|}~@host/",
       "wss://joe:%20!%22$%&'()*+,-.%3A%3B%3C%3D%3E%40%5B%5D%5E_%60%7B%7C%7D~@host/"},
      {"https://user:pass[\x7f@foo/bar", "https://user:pass%5B%7F@foo/bar"},
      {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
       "foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~"},
      {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
       "wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~"},
      {"foo://host/dir/? !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "foo://host/dir/?%20!%22$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {"wss://host/dir/? !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "wss://host/dir/?%20!%22$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {"wss://host/dir/# !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "wss://host/dir/#%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
      {"https://www.example.com/path{\x7Fpath.html?query'\x7F=query#fragment<\x7F" "fragment",
       "https://www.example.com/path%7B%7Fpath.html?query%27%7F=query#fragment%3C%7Ffragment"},
      {"http://example.org/test?a#b\0c"s, "http://example.org/test?a#b%00c"},
  });
}

TEST(ParseUrl, OpaquePaths) {
  expect_hrefs({
      {"mailto:user@example.org", "mailto:user@example.org"},
      {"urn:isbn:9780307476463", "urn:isbn:9780307476463"},
      {"data:text/html,test#test", "data:text/html,test#test"},
      {"lolscheme:x x#x x", "lolscheme:x x#x%20x"},
      {"sc:x ?y", "sc:x%20?y"},
      {"sc:\xC3\xBC\x01x", "sc:%C3%BC%01x"},
      {"sc:", "sc:"},
      {"tel:1234567890", "tel:1234567890"},
      {"non-special:cannot-be-a-base-url-\x00\x01\x1F\x1E\x7E\x7F\xC2\x80"s,
       "non-special:cannot-be-a-base-url-%00%01%1F%1E~%7F%C2%80"},
      {"blob:https://example.com:443/", "blob:https://example.com:443/"},
      {"non-special:/..//path", "non-special:/.//path"},
  });
}

TEST(ParseUrl, FileUrls) {
  expect_hrefs({
      {"file:///C|/demo", "file:///C:/demo"},
      {"file://loc%61lhost/", "file:///"},
      {"file://localhost/x", "file:///x"},
      {"file:/foo", "file:///foo"},
      {"file:foo", "file:///foo"},
      {"file:", "file:///"},
      {"FILE://HOST/x", "file://host/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:///C:/../..", "file:///C:/"},
      {"file://[::1]/", "file://[::1]/"},
      {"file://127.1/x?q#f", "file://127.0.0.1/x?q#f"},
      {"file:\\\\server\\share", "file://server/share"},
      {"file://ex ample/", std::nullopt},
  });
}

TEST(ParseUrl, GivesTheComponents) {
  const auto url = parse_url("https://us%65r:p%40ss@Example.COM:8443/p/a?q=1#f");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/p/a");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "f");

  const auto origin = parse_url("http://localhost");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->host, "localhost");
  EXPECT_EQ(origin->port, std::nullopt);
  EXPECT_EQ(origin->path, "/");
  EXPECT_EQ(origin->query, std::nullopt);
  EXPECT_EQ(origin->fragment, std::nullopt);

  const auto empty_parts = parse_url("http://localhost/?#");
  ASSERT_TRUE(empty_parts);
  EXPECT_EQ(empty_parts->query, "");
  EXPECT_EQ(empty_parts->fragment, "");

  const auto scheme_like = parse_url("localhost:8080");
  ASSERT_TRUE(scheme_like);
  EXPECT_EQ(scheme_like->scheme, "localhost");
  EXPECT_EQ(scheme_like->host, std::nullopt);
  EXPECT_EQ(scheme_like->path, "8080");

  const auto empty_host = parse_url("foo://");
  ASSERT_TRUE(empty_host);
  EXPECT_EQ(empty_host->host, "");
  EXPECT_EQ(empty_host->path, "");
}

TEST(ParseUrl, SurvivesLargeAndHostileInput) {
  std::string many_ats = "http://";
  for (int i = 0; i < 20000; ++i) many_ats += "a@";
  many_ats += "x/";
  const auto url = parse_url(many_ats);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "x");

  EXPECT_FALSE(parse_url("http://[" + std::string(100000, ':') + "]"));
  EXPECT_FALSE(parse_url(std::string(100000, '\x01')));
  EXPECT_FALSE(parse_url(std::string("http://a\0b/", 11)));
  const auto nul_in_path = parse_url(std::string("sc:a\0b", 6));
  ASSERT_TRUE(nul_in_path);
  EXPECT_EQ(nul_in_path->path, "a%00b");
  EXPECT_FALSE(parse_url(std::string("https://\xC3\xBC\0x", 12)));
}

}  // namespace
}  // namespace glimmerton
